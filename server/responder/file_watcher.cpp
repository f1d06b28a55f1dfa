/*
 * Compares snapshots of path, time and size to tell whether the listed files changed. The
 * constructor takes the first; after Start, the loop in Run takes the others through Changed and
 * calls the action. The mutex guards the two flags that Trigger and Stop set, not the snapshot,
 * which is the thread's own.
 */
#include "server/responder/file_watcher.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace blockpage::server {

namespace fs = std::filesystem;

FileWatcher::FileWatcher(Listing listing) : listing_(std::move(listing)), files_(Look()) {}

FileWatcher::~FileWatcher() {
    Stop();
    if (thread_.joinable()) thread_.join();
}

std::vector<FileWatcher::FileState> FileWatcher::Look() const {
    std::vector<FileState> files;
    for (fs::path& path : listing_()) {
        std::error_code error;
        FileState state{std::move(path), {}, 0};
        state.time = fs::last_write_time(state.path, error);
        if (error) state.time = {};
        state.size = fs::is_directory(state.path, error) ? 0 : fs::file_size(state.path, error);
        // The largest value marks a file that cannot be sized, so it differs from an empty one.
        if (error) state.size = static_cast<std::uintmax_t>(-1);
        files.push_back(std::move(state));
    }
    // Directory order is unspecified; unsorted, the same files could compare as changed.
    std::sort(files.begin(), files.end(), [](const FileState& a, const FileState& b) { return a.path < b.path; });
    return files;
}

bool FileWatcher::Changed() {
    std::vector<FileState> files = Look();
    if (files == files_) return false;
    files_ = std::move(files);
    return true;
}

void FileWatcher::Start(std::chrono::milliseconds interval, std::function<void()> action) {
    action_ = std::move(action);
    thread_ = std::thread([this, interval] { Run(interval); });
}

void FileWatcher::Trigger() {
    {
        const std::lock_guard lock(mutex_);
        triggered_ = true;
    }
    wake_.notify_one();
}

void FileWatcher::Stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
}

void FileWatcher::Run(std::chrono::milliseconds interval) {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, interval, [this] { return triggered_ || stopping_; });
        if (stopping_) return;
        const bool triggered = std::exchange(triggered_, false);
        lock.unlock();
        // Changed runs even when triggered: otherwise the next round would find the same change
        // and repeat the action.
        if (Changed() || triggered) action_();
        lock.lock();
    }
}

} // namespace blockpage::server
