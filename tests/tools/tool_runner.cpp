/*
 * Runs the blockpage program as a separate process and returns its exit status with the text of
 * both output streams. Each run sends the streams to two temporary files of its own, reads them
 * once the program has ended and removes them on return. A test can close standard output or point
 * it elsewhere, except on Windows. The program is found through an environment variable.
 */
#include "tool_runner.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <blockpage_host/process.h>

#include <oru/windows_api.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace blockpage::test {

namespace {

namespace fs = std::filesystem;

// A file that does not exist reads as an empty string, which is what a run with redirected
// standard output relies on.
std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Files that receive the program's two output streams, unique within this test program.
struct OutputFiles {
    OutputFiles() {
        static std::atomic<unsigned> counter{0};
        // The counter separates the runs of one process, and the process id separates test
        // programs that run at the same time.
        const std::string stem = "blockpage-tool-test-" + std::to_string(counter++) + "-" +
#if defined(_WIN32)
                                 std::to_string(GetCurrentProcessId());
#else
                                 std::to_string(getpid());
#endif
        out = fs::temp_directory_path() / (stem + ".out");
        err = fs::temp_directory_path() / (stem + ".err");
    }
    ~OutputFiles() {
        // Errors are ignored, since a file may never have been created and a destructor must not
        // throw.
        std::error_code error;
        fs::remove(out, error);
        fs::remove(err, error);
    }
    fs::path out;
    fs::path err;
};

} // namespace

fs::path ToolPath() {
#if defined(_WIN32)
    const wchar_t* value = _wgetenv(L"BLOCKPAGE_TOOL");
    return value ? fs::path(value) : fs::path();
#else
    const char* value = std::getenv("BLOCKPAGE_TOOL");
    return value ? fs::path(value) : fs::path();
#endif
}

ToolResult RunTool(const std::vector<std::string>& arguments, const StandardOutput& output) {
    // Has to live until both files are read, because its destructor deletes them.
    const OutputFiles files;
    host::ProgramOptions options;
    options.out = files.out;
    options.err = files.err;
#if !defined(_WIN32)
    options.outClosed = output.closed;
    if (!output.path.empty()) {
        // The capture file is then bypassed, so result.out stays empty and a test has to judge the
        // run by its status and standard error.
        options.out = output.path;
        options.outAsItIs = true;
    }
#else
    (void)output;
#endif
    ToolResult result;
    result.status = host::RunProgram(ToolPath(), arguments, options);
    result.out = ReadAll(files.out);
    result.err = ReadAll(files.err);
    return result;
}

// Splits at newlines and drops a carriage return before them, so output compares alike on Windows.
// Blank lines are kept, but a final newline adds no empty line: "a\r\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

} // namespace blockpage::test
