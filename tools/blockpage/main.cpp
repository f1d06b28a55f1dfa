// blockpage: composes the module's pages and placeholders through its exports, and checks templates and
// translations. Every failure ends as one line on standard error and a non-zero exit status.
#include "cli.h"
#include "common/output.h"
#include "common/tool_error.h"
#include "pages/page_error.h"

#include <blockpage_host/text.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <oru/windows_api.h>

#if defined(_WIN32)
#include <shellapi.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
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

// A standard stream the tool was started without stays unusable: a read-only /dev/null takes its number, so that
// writes to it fail as they should and no file the tool opens later takes its place.
void KeepStandardStreamsClosed() {
#if !defined(_WIN32)
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
#endif
}

int Fail(const std::string& text, blockpage::tool::ExitStatus status) {
    // One line of a readable length, whatever the message quotes.
    const std::string message = blockpage::host::Shorten(text, 600);
    std::fflush(stdout);
    std::fprintf(stderr, "blockpage: %s\n", message.c_str());
    std::fflush(stderr);
    return static_cast<int>(status);
}

} // namespace

int main(int argc, char** argv) {
    KeepStandardStreamsClosed();
    try {
        const blockpage::tool::ExitStatus status = blockpage::tool::RunCommandLine(Arguments(argc, argv));
        // What went to standard output was written whole, or the command failed.
        blockpage::tool::FlushStandardOutput();
        return static_cast<int>(status);
    } catch (const blockpage::tool::ToolError& error) {
        return Fail(error.what(), error.Status());
    } catch (const blockpage::pages::PageError& error) {
        const bool usage = error.GetCause() == blockpage::pages::PageError::Cause::kInput;
        return Fail(error.what(), usage ? blockpage::tool::ExitStatus::kUsage : blockpage::tool::ExitStatus::kFailed);
    } catch (const std::bad_alloc&) {
        return Fail("out of memory", blockpage::tool::ExitStatus::kFailed);
    } catch (const std::exception& error) {
        return Fail(error.what(), blockpage::tool::ExitStatus::kFailed);
    } catch (...) {
        return Fail("unexpected failure", blockpage::tool::ExitStatus::kFailed);
    }
}
