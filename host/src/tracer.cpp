#include <blockpage_host/tracer.h>

#include "boundary_guard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace blockpage::host {

Tracer::~Tracer() {
    for (const auto& [buffer, size] : lent_)
        std::free(const_cast<char*>(buffer));
}

oru::ResultCode ORU_CALL Tracer::RequestRecordBuffer(std::int32_t code, char** buffer, std::uint32_t size) {
    if (!buffer) return oru::rc::kInvalidArgument;
    return Guard(OutOfMemory{}, [&] {
        if (code == oru::ITracer::kOpenRecord) {
            *buffer = nullptr;
            std::uint32_t limit = 0;
            {
                std::lock_guard lock(mutex_);
                ++openRequests_;
                limit = maxRecordSize_;
            }
            if (recordFault_.Pass()) return recordFault_.Code();
            if (size > limit) return oru::rc::kOutOfMemory;
            char* fresh = static_cast<char*>(std::malloc(size ? size : 1));
            if (!fresh) return oru::rc::kOutOfMemory;
            std::lock_guard lock(mutex_);
            try {
                lent_.emplace(fresh, size);
            } catch (...) {
                std::free(fresh);
                throw;
            }
            *buffer = fresh;
            return oru::rc::kOk;
        }
        if (code == oru::ITracer::kGrowRecord) {
            std::unique_lock lock(mutex_);
            ++growRequests_;
            const auto it = lent_.find(*buffer);
            if (it == lent_.end()) return oru::rc::kInvalidArgument;
            if (growthFault_.Pass()) return growthFault_.Code();
            if (size <= it->second) return oru::rc::kOk;
            if (size > maxRecordSize_) return oru::rc::kOutOfMemory;
            char* moved = static_cast<char*>(std::realloc(*buffer, size));
            if (!moved) return oru::rc::kOutOfMemory;
            // Re-key the entry in place: reusing its node means nothing here can fail after the realloc.
            auto node = lent_.extract(it);
            node.key() = moved;
            node.mapped() = size;
            lent_.insert(std::move(node));
            *buffer = moved;
            return oru::rc::kOk;
        }
        return oru::rc::kNotSupported;
    });
}

oru::ResultCode ORU_CALL Tracer::CommitRecord(char* buffer, std::uint32_t length) {
    return Guard(OutOfMemory{}, [&] {
        std::lock_guard lock(mutex_);
        std::string record;
        if (buffer) {
            const auto it = lent_.find(buffer);
            if (it == lent_.end()) {
                ++badCommits_;
                return oru::rc::kInvalidArgument;
            }
            const std::uint32_t size = it->second;
            lent_.erase(it);
            if (length > size) {
                std::free(buffer);
                ++badCommits_;
                return oru::rc::kInvalidArgument;
            }
            try {
                record.assign(buffer, length);
            } catch (...) {
                std::free(buffer);
                throw;
            }
            std::free(buffer);
        }
        if (echo_) {
            std::fwrite(record.data(), 1, record.size(), stderr);
            std::fputc('\n', stderr);
        }
        records_.push_back(std::move(record));
        return oru::rc::kOk;
    });
}

void Tracer::SetEcho(bool echo) {
    std::lock_guard lock(mutex_);
    echo_ = echo;
}

void Tracer::SetMaxRecordSize(std::uint32_t bytes) {
    std::lock_guard lock(mutex_);
    maxRecordSize_ = bytes;
}

std::vector<std::string> Tracer::Records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

std::size_t Tracer::RecordCount() const {
    std::lock_guard lock(mutex_);
    return records_.size();
}

void Tracer::Clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

std::size_t Tracer::OutstandingBuffers() const {
    std::lock_guard lock(mutex_);
    return lent_.size();
}

std::uint64_t Tracer::BadCommits() const {
    std::lock_guard lock(mutex_);
    return badCommits_;
}

std::uint64_t Tracer::OpenRequests() const {
    std::lock_guard lock(mutex_);
    return openRequests_;
}

std::uint64_t Tracer::GrowRequests() const {
    std::lock_guard lock(mutex_);
    return growRequests_;
}

} // namespace blockpage::host
