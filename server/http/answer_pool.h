// The answers of one thread's requests in flight. A connection takes one when its request is read and gives it
// back once the answer is written: idle connections hold none, and a busy thread reuses the room of the
// strings (the composed page, its header) instead of allocating them for each request.
#pragma once

#include "server/request_answer.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace blockpage::server {

// An answer and its serialised header, written together.
struct PendingAnswer {
    Answer answer;
    std::string header;
};

// Used by one thread only: no lock.
class AnswerPool {
public:
    AnswerPool() { free_.reserve(kKept); }

    std::unique_ptr<PendingAnswer> Take() {
        if (free_.empty()) return std::make_unique<PendingAnswer>();
        std::unique_ptr<PendingAnswer> answer = std::move(free_.back());
        free_.pop_back();
        return answer;
    }

    // Keeps the answer for the next request, unless enough are kept or its body holds an unusually large room.
    void Give(std::unique_ptr<PendingAnswer> answer) noexcept {
        if (answer && free_.size() < kKept && answer->answer.body.capacity() <= kLargestKept)
            free_.push_back(std::move(answer));
    }

    // Frees the kept answers past keep, when a storm of connections is over.
    void Shrink(std::size_t keep) noexcept {
        if (free_.size() > keep) free_.resize(keep);
    }

private:
    static constexpr std::size_t kKept = 256;
    static constexpr std::size_t kLargestKept = 256 * 1024;
    std::vector<std::unique_ptr<PendingAnswer>> free_;
};

} // namespace blockpage::server
