/*
 * Finds a Chromium and has it write a PNG for each composed page. TakeScreenshots starts a few
 * worker threads that draw page numbers from a shared counter, and each worker runs one browser
 * process at a time with its own profile folder. An image is first written under a partial name
 * and renamed only once it has passed the checks. Failures are gathered as messages, so one bad
 * page does not stop the others.
 */
#include "gallery/screenshots.h"

#include "common/paths.h"
#include "gallery/html_text.h"

#include <blockpage_host/process.h>
#include <blockpage_host/text.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace blockpage::tool {

namespace {

namespace fs = std::filesystem;

bool RunningAsRoot() {
#if defined(_WIN32)
    return false;
#else
    return geteuid() == 0;
#endif
}

// One screenshot, through a private profile folder so that browsers running at once do not meet.
std::optional<std::string> TakeOne(const fs::path& browser, const Screenshot& shot, const fs::path& profile,
                                   std::chrono::milliseconds timeout) {
    // For "a.png" the browser writes "a.png.partial.png" in the same folder, which lets the rename
    // below put the finished image in place.
    fs::path partial = shot.image;
    partial += ".partial.png";
    std::error_code error;
    // A partial file left by an earlier run could otherwise pass for this run's result.
    fs::remove(partial, error);
    std::vector<std::string> arguments = {"--headless", "--disable-gpu"};
    // The browser's sandbox does not start for root; only then is it turned off.
    if (RunningAsRoot()) arguments.push_back("--no-sandbox");
    arguments.insert(arguments.end(),
                     {"--hide-scrollbars", "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                      "--user-data-dir=" + host::PathToUtf8(profile), "--screenshot=" + host::PathToUtf8(partial),
                      "--window-size=1024,900", FileUrl(fs::absolute(shot.page))});
    host::ProgramOptions options;
    options.noWindow = true;
    options.timeout = timeout;
    const int status = host::RunProgram(browser, arguments, options);
    if (status == host::kTimedOut) {
        fs::remove(partial, error);
        return "no screenshot of '" + host::PathToUtf8(shot.page) + "': the browser took more than " +
               std::to_string(timeout.count() / 1000) + " s and was stopped";
    }
    // An exit status of 0 is not enough: a missing or empty file counts as a failure too.
    if (status != 0 || !fs::is_regular_file(partial, error) || fs::file_size(partial, error) == 0) {
        fs::remove(partial, error);
        return "no screenshot of '" + host::PathToUtf8(shot.page) + "' (the browser ended with status " +
               std::to_string(status) + ")";
    }
    fs::rename(partial, shot.image, error);
    if (error) {
        fs::remove(partial, error);
        return "cannot write '" + host::PathToUtf8(shot.image) + "'";
    }
    return std::nullopt;
}

} // namespace

// A path from the option or the environment is returned without a look at the disk; the caller
// checks that the file exists.
std::optional<fs::path> FindBrowser(const std::optional<std::string>& option) {
    if (option) return host::PathFromUtf8(*option);
    if (auto value = EnvironmentValue("BLOCKPAGE_CHROMIUM")) return host::PathFromUtf8(*value);
    for (const char* name : {"chromium", "chromium-browser"}) {
        if (auto found = FindOnPath(name)) return found;
    }
    return std::nullopt;
}

std::vector<std::string> TakeScreenshots(const fs::path& browser, const std::vector<Screenshot>& shots,
                                         std::chrono::milliseconds timeout) {
    std::vector<std::string> failures;
    std::mutex mutex;
    std::atomic<std::size_t> next{0};
    // Half the hardware threads, between 1 and 4: 2 give one worker, 6 give three, 16 give four.
    // The standard lets the count be 0 when unknown, which also gives one.
    const unsigned workers = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 4u);
    std::vector<std::thread> threads;
    for (unsigned worker = 0; worker < workers; ++worker) {
        threads.emplace_back([&, worker] {
            std::error_code error;
            // One profile serves all of a worker's pages in turn and is removed once the worker
            // has run out of them.
            const fs::path profile =
                fs::temp_directory_path(error) /
                ("blockpage-browser-" + std::to_string(worker) + "-" +
                 std::to_string(std::hash<std::thread::id>()(std::this_thread::get_id()) % 100000));
            // The atomic increment gives each index to exactly one worker; a worker ends when its
            // number is past the last shot.
            for (std::size_t i = next++; i < shots.size(); i = next++) {
                if (auto failure = TakeOne(browser, shots[i], profile, timeout)) {
                    const std::lock_guard lock(mutex);
                    failures.push_back(*failure);
                }
            }
            fs::remove_all(profile, error);
        });
    }
    // The workers refer to this function's locals, so all must have ended before it returns. After
    // the joins the failures can be read without the lock.
    for (std::thread& thread : threads)
        thread.join();
    return failures;
}

} // namespace blockpage::tool
