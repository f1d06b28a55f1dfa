// What the HTTP front end reads of a request at most. Each byte a client sends is held within one of these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

namespace blockpage::server {

inline constexpr std::size_t kTargetLimit = 64 * 1024;
inline constexpr std::size_t kHeaderFieldsLimit = 16 * 1024;
// The request line and the fields together; what is over either part alone is found once they are read.
inline constexpr std::size_t kHeaderLimit = kTargetLimit + kHeaderFieldsLimit + 64;
// Fields of a request, header and trailer together: each costs the parser room beyond its bytes.
inline constexpr std::size_t kFieldCountLimit = 100;
// The longest field name or value Beast stores (it throws for a longer one): a field past it is refused as it is
// read, before it is stored.
inline constexpr std::size_t kFieldPartLimit = std::numeric_limits<std::uint16_t>::max() - 2;
// A body is read and dropped up to this many bytes (chunked or not).
inline constexpr std::size_t kBodyLimit = 64 * 1024;
// The extensions of one chunk-size line (";name=value...").
inline constexpr std::size_t kChunkExtensionLimit = 4 * 1024;
// The trailer fields of a chunked body, as the header fields.
inline constexpr std::size_t kTrailerFieldsLimit = kHeaderFieldsLimit;
// What a connection's read buffer holds at most: a request line with its fields, then any one chunk-size line or
// trailer section of its body, must fit whole; one that needs more room is refused. A body streams through it.
inline constexpr std::size_t kReadBufferLimit = kHeaderLimit;

} // namespace blockpage::server
