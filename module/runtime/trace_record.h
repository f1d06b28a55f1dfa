// One trace record lent by the host tracer, and the formatter that fills it.
#pragma once

#include <oru/basic_string.h>
#include <oru/interfaces.h>
#include <oru/objptr.h>

#include <cstdint>

namespace oru {

// Holds the tracer and the buffer it lent, but never commits; that is left to a TraceWriter built
// on the record.
class TraceRecord {
public:
    static constexpr std::uint32_t kInitialSize = 512;

    // Asks the tracer (which may be null) for a 512-byte buffer with code 300.
    explicit TraceRecord(ITracer* tracer) noexcept;
    // A copy would let two records refer to the same lent buffer.
    TraceRecord(const TraceRecord&) = delete;
    TraceRecord& operator=(const TraceRecord&) = delete;

    ITracer* Tracer() const noexcept { return tracer_.get(); }
    char* Buffer() const noexcept { return buffer_; }
    // False for a null tracer or a refused request, so callers can skip the formatting work.
    explicit operator bool() const noexcept { return buffer_ != nullptr; }

private:
    objptr_t<ITracer> tracer_;
    char* buffer_ = nullptr;
};

// Writes texts and numbers into a granted record with stream-style width, fill, adjustment and base;
// commits exactly once, also when an exception leaves its scope. Never throws.
class TraceWriter {
public:
    static constexpr std::uint32_t kShowBase = 0x0008;
    static constexpr std::uint32_t kLeft = 0x0040;
    static constexpr std::uint32_t kInternal = 0x0100;
    // Spans kLeft, kInternal and the bit 0x0080. Any value other than exactly kLeft or kInternal
    // pads in front.
    static constexpr std::uint32_t kAdjustField = 0x01C0;
    static constexpr std::uint32_t kOct = 0x0400;
    static constexpr std::uint32_t kHex = 0x0800;
    static constexpr std::uint32_t kBaseField = 0x0E00;
    // Sets no adjustment bit and neither kOct nor kHex, so output starts out padded in front and
    // decimal.
    static constexpr std::uint32_t kInitialFlags = 0x0201;

    explicit TraceWriter(const TraceRecord& record) noexcept;
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;
    ~TraceWriter() { Commit(); }

    void WriteText(const char* prefix, std::uint32_t prefixLength, const char* text, std::uint32_t textLength) noexcept;
    TraceWriter& WriteCString(const char* text) noexcept;
    TraceWriter& WriteWideString(const char16_t* text, std::uint32_t length) noexcept;
    TraceWriter& WriteWideString(const char16_t* text) noexcept;
    // Passes the stored size, so a null unit inside the string doesn't end the output.
    TraceWriter& WriteWideString(const string16_t& text) noexcept { return WriteWideString(text.data(), text.size()); }
    TraceWriter& WriteSigned(std::int32_t value) noexcept;
    TraceWriter& WriteUnsigned(std::uint32_t value) noexcept;
    // Clears 0x0200 and kOct before setting kHex, because WriteNumber compares the whole base
    // field: 0x0201 becomes 0x0801. The base stays until the flags change again.
    TraceWriter& Hex() noexcept {
        flags_ = (flags_ & ~0x0600u) | kHex;
        return *this;
    }
    // Replaces the whole set, including base and kShowBase, rather than adding to it.
    TraceWriter& SetFlags(std::uint32_t flags) noexcept {
        flags_ = flags;
        return *this;
    }
    // Applies to the next item only, unlike fill and flags, which stay in force.
    TraceWriter& SetWidth(std::int32_t width) noexcept {
        width_ = width;
        return *this;
    }
    TraceWriter& SetFill(char fill) noexcept {
        fill_ = fill;
        return *this;
    }
    void Commit() noexcept;

    // Bytes written so far; falls back to 0 when the tracer refuses to grow the buffer.
    std::uint32_t Length() const noexcept { return length_; }
    std::uint32_t Capacity() const noexcept { return capacity_; }

private:
    void Put(const char* bytes, std::uint32_t count) noexcept;
    void PutFill(std::uint32_t count) noexcept;
    bool Reserve(std::uint32_t count) noexcept;
    std::uint32_t Pad(std::uint64_t written) const noexcept;
    void WriteNumber(std::uint32_t magnitude, bool negative) noexcept;

    // Plain pointer taken from the record, which should stay alive until the writer has committed.
    ITracer* tracer_;
    char* buffer_;
    // Size of the granted buffer in bytes, 0 without one; length_ must not pass it.
    std::uint32_t capacity_;
    std::uint32_t length_ = 0;
    std::uint32_t flags_ = kInitialFlags;
    std::int32_t width_ = 0;
    char fill_ = ' ';
    bool committed_ = false;
};

} // namespace oru
