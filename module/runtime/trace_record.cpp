/*
 * Borrows a buffer from the host tracer, appends formatted text to it and hands it back with the
 * final length. Each output path ends in Put, which asks Reserve for room before it copies. Growth
 * also goes through the tracer, so the writer allocates nothing itself. Where no buffer is
 * granted, writes do nothing and nothing is committed.
 */
#include "runtime/trace_record.h"
#include "runtime/conversions.h"

#include <oru/utf.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace oru {

// A refused request resets the pointer, so a non-null buffer_ means that the tracer granted one.
TraceRecord::TraceRecord(ITracer* tracer) noexcept : tracer_(tracer) {
    if (tracer_ && tracer_->RequestRecordBuffer(ITracer::kOpenRecord, &buffer_, kInitialSize) != 0) buffer_ = nullptr;
}

TraceWriter::TraceWriter(const TraceRecord& record) noexcept
    : tracer_(record.Tracer()), buffer_(record.Buffer()), capacity_(buffer_ ? TraceRecord::kInitialSize : 0) {}

// Makes room for count more bytes, at least doubling the capacity. With 500 of 512 bytes used, 100
// more need 600 and request 1024, while 2000 more need 2500 and request exactly that.
bool TraceWriter::Reserve(std::uint32_t count) noexcept {
    const std::uint64_t need = std::uint64_t{length_} + count;
    // Lengths are 32-bit, so a larger total is turned down here with the text so far left intact.
    if (need > 0xFFFFFFFFu) return false;
    if (capacity_ < need) {
        const auto grown =
            static_cast<std::uint32_t>(std::max<std::uint64_t>(std::uint64_t{capacity_} * 2, need) & 0xFFFFFFFFu);
        // Doubling can wrap once cut to 32 bits: 0x80000000 becomes 0, and the exact need is used
        // instead.
        const std::uint32_t wanted = grown < need ? static_cast<std::uint32_t>(need) : grown;
        if (tracer_ && tracer_->RequestRecordBuffer(ITracer::kGrowRecord, &buffer_, wanted) == 0) {
            capacity_ = wanted;
        } else {
            // A refused growth drops the text gathered so far; the next write asks the tracer
            // again and starts at position 0.
            length_ = 0;
            capacity_ = 0;
        }
    }
    return buffer_ && capacity_ >= need;
}

void TraceWriter::Put(const char* bytes, std::uint32_t count) noexcept {
    if (count == 0 || !Reserve(count)) return;
    std::memcpy(buffer_ + length_, bytes, count);
    length_ += count;
}

// Writes the fill in runs of up to 64 bytes: 150 becomes 64, 64 and 22.
void TraceWriter::PutFill(std::uint32_t count) noexcept {
    char run[64];
    std::memset(run, fill_, sizeof run);
    while (count > 0) {
        const std::uint32_t chunk = std::min<std::uint32_t>(count, sizeof run);
        Put(run, chunk);
        count -= chunk;
    }
}

// Width 8 with 3 written gives 5. Testing width_ > 0 first keeps a negative width from turning
// huge in the unsigned cast.
std::uint32_t TraceWriter::Pad(std::uint64_t written) const noexcept {
    return width_ > 0 && static_cast<std::uint64_t>(width_) > written
               ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(width_) - written)
               : 0;
}

// Internal adjustment pads between prefix and text: width 6, fill '0', prefix "0x" and text "1f"
// give "0x001f". The width is spent on this one item and then cleared.
void TraceWriter::WriteText(const char* prefix, std::uint32_t prefixLength, const char* text,
                            std::uint32_t textLength) noexcept {
    const std::uint32_t pad = Pad(std::uint64_t{prefixLength} + textLength);
    const std::uint32_t adjust = flags_ & kAdjustField;
    if (adjust != kLeft && adjust != kInternal && pad) PutFill(pad);
    if (prefixLength) Put(prefix, prefixLength);
    if (adjust == kInternal && pad) PutFill(pad);
    Put(text, textLength);
    if (adjust == kLeft && pad) PutFill(pad);
    width_ = 0;
}

TraceWriter& TraceWriter::WriteCString(const char* text) noexcept {
    if (!text) text = "(null)";
    WriteText(nullptr, 0, text, static_cast<std::uint32_t>(std::strlen(text)));
    return *this;
}

TraceWriter& TraceWriter::WriteWideString(const char16_t* text) noexcept {
    if (!text) return WriteCString(nullptr);
    std::uint32_t length = 0;
    while (text[length])
        ++length;
    return WriteWideString(text, length);
}

// Padding counts UTF-16 units, not the bytes written, so a character that encodes to two bytes
// still takes one column. With no prefix to split off, internal adjustment pads in front like the
// default.
TraceWriter& TraceWriter::WriteWideString(const char16_t* text, std::uint32_t length) noexcept {
    if (!text) return WriteCString(nullptr);
    const std::uint32_t pad = Pad(length);
    const std::uint32_t adjust = flags_ & kAdjustField;
    if (adjust != kLeft && pad) PutFill(pad);
    char bytes[MB_LEN_MAX > 4 ? MB_LEN_MAX : 4];
    // The loop has no increment of its own; NextCodePoint moves i forward.
    for (std::size_t i = 0; i < length;) {
        const int count = EncodeMultibyteCharacter(utf::NextCodePoint(text, length, i), bytes);
        if (count < 0) {
            // A character that the multibyte encoding can't express becomes a question mark, and
            // the rest of the text still goes out.
            Put("?", 1);
        } else {
            Put(bytes, static_cast<std::uint32_t>(count));
        }
    }
    if (adjust == kLeft && pad) PutFill(pad);
    width_ = 0;
    return *this;
}

void TraceWriter::WriteNumber(std::uint32_t magnitude, bool negative) noexcept {
    const std::uint32_t basefield = flags_ & kBaseField;
    const std::uint32_t base = basefield == kOct ? 8 : basefield == kHex ? 16 : 10;
    char digits[40];
    char* end = digits + sizeof digits;
    char* p = end;
    // Digits are stored backwards from the end of the array; the do-while makes zero give one
    // digit.
    do {
        *--p = "0123456789abcdef"[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    const char* prefix = "";
    std::uint32_t prefixLength = 0;
    if (negative) {
        prefix = "-";
        prefixLength = 1;
    } else if (flags_ & kShowBase) {
        if (base == 16) prefix = "0x", prefixLength = 2;
        if (base == 8) prefix = "0", prefixLength = 1;
    }
    WriteText(prefix, prefixLength, p, static_cast<std::uint32_t>(end - p));
}

// Octal and hex show the bit pattern, so -1 in hex is ffffffff. In decimal the magnitude is
// computed unsigned, which also works for -2147483648, whose positive value doesn't fit in
// int32_t.
TraceWriter& TraceWriter::WriteSigned(std::int32_t value) noexcept {
    const std::uint32_t basefield = flags_ & kBaseField;
    if (basefield == kOct || basefield == kHex || value >= 0) {
        WriteNumber(static_cast<std::uint32_t>(value), false);
    } else {
        WriteNumber(0u - static_cast<std::uint32_t>(value), true);
    }
    return *this;
}

TraceWriter& TraceWriter::WriteUnsigned(std::uint32_t value) noexcept {
    WriteNumber(value, false);
    return *this;
}

void TraceWriter::Commit() noexcept {
    // Lets an explicit call and the destructor's call coexist; text put after the first commit is
    // no longer passed on.
    if (committed_) return;
    committed_ = true;
    if (tracer_ && buffer_) tracer_->CommitRecord(buffer_, length_);
}

} // namespace oru
