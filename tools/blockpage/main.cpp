// blockpage: composes the module's pages and placeholders through its exports, and checks templates and
// translations. Every failure ends as one line on standard error and a non-zero exit status.
#include "cli.h"
#include "tool_error.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <oru/windows_api.h>

#if defined(_WIN32)
#include <blockpage_host/text.h>
#include <shellapi.h>
#endif

namespace {

// The arguments as UTF-8, without the program name. On Windows they come from the wide command line, so
// that text outside the console's code page survives.
std::vector<std::string> Arguments(int argc, char** argv) {
#if defined(_WIN32)
    (void)argc;
    (void)argv;
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; ++i) {
        const std::wstring argument(wide[i]);
        arguments.push_back(blockpage::host::Utf16ToUtf8(std::u16string(argument.begin(), argument.end())));
    }
    if (wide) LocalFree(wide);
    return arguments;
#else
    return std::vector<std::string>(argv + 1, argv + argc);
#endif
}

int Fail(const char* message, blockpage::tool::ExitStatus status) {
    std::fflush(stdout);
    std::fprintf(stderr, "blockpage: %s\n", message);
    std::fflush(stderr);
    return static_cast<int>(status);
}

} // namespace

int main(int argc, char** argv) {
    try {
        return static_cast<int>(blockpage::tool::RunCommandLine(Arguments(argc, argv)));
    } catch (const blockpage::tool::ToolError& error) {
        return Fail(error.what(), error.Status());
    } catch (const std::bad_alloc&) {
        return Fail("out of memory", blockpage::tool::ExitStatus::kFailed);
    } catch (const std::exception& error) {
        return Fail(error.what(), blockpage::tool::ExitStatus::kFailed);
    } catch (...) {
        return Fail("unexpected failure", blockpage::tool::ExitStatus::kFailed);
    }
}
