// Watches a set of files for change on a thread of its own: a file whose time or size changed, a file or
// folder that came or went. On a change, or when asked (SIGHUP), it calls the action on that thread, so that
// whatever the action rebuilds is never rebuilt on a thread that serves requests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace blockpage::server {

class FileWatcher {
public:
    // The files and folders to look at, listed afresh each time (a folder's new files are found).
    using Listing = std::function<std::vector<std::filesystem::path>()>;

    // Looks at the files once: what they are now is the state a change is measured from.
    explicit FileWatcher(Listing listing);
    // Stops and waits for the thread.
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // Whether anything changed since the last look; the state looked at becomes the new one.
    bool Changed();

    // Looks every interval and calls action after a change, or at once after Trigger.
    void Start(std::chrono::milliseconds interval, std::function<void()> action);
    // Calls the action soon, changed or not (the state is looked at again first).
    void Trigger();
    // Asks the thread to end after the action under way, if any; the destructor waits for it.
    void Stop();

private:
    struct FileState {
        std::filesystem::path path;
        std::filesystem::file_time_type time;
        std::uintmax_t size;
        bool operator==(const FileState&) const = default;
    };
    std::vector<FileState> Look() const;
    void Run(std::chrono::milliseconds interval);

    Listing listing_;
    std::vector<FileState> files_; // on the thread only, once it runs
    std::function<void()> action_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool triggered_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace blockpage::server
