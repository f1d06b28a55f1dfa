/*
 * Beast calls these two overrides while it parses, before it stores a field or takes in a chunk,
 * and an error set here ends the parse. The field count, trailer bytes and flag are never reset,
 * so each request needs a parser of its own.
 */
#include "server/http/request_parser.h"

#include "server/http/host_value.h"
#include "server/http/request_limits.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <string_view>

namespace blockpage::server {

namespace beast = boost::beast;
namespace http = beast::http;

void RequestParser::on_field_impl(http::field name, beast::string_view nameText, beast::string_view value,
                                  beast::error_code& error) {
    // The lengths come first, so a field too long is never counted; the 100th field passes and the
    // 101st is refused.
    if (nameText.size() > kFieldPartLimit || value.size() > kFieldPartLimit || ++fields_ > kFieldCountLimit) {
        error = http::error::header_limit;
        return;
    }
    // Leaving here keeps a trailer from changing the framing or the Host already accepted.
    if (is_header_done()) {
        // A trailer field: counted and dropped.
        trailerBytes_ += nameText.size() + value.size() + 4;
        if (trailerBytes_ > kTrailerFieldsLimit) error = http::error::header_limit;
        return;
    }
    if (name == http::field::transfer_encoding) {
        // The value must match whole: "gzip, chunked" fails, and so does a second field that says
        // "chunked" again.
        if (transferEncoding_ || get().version() < 11 || !beast::iequals(value, "chunked")) {
            error = http::error::bad_transfer_encoding;
            return;
        }
        transferEncoding_ = true;
    }
    if (name == http::field::host && !IsHostValue(std::string_view(value.data(), value.size()))) {
        error = http::error::bad_value;
        return;
    }
    get().insert(name, nameText, value);
}

void RequestParser::on_chunk_header_impl(std::uint64_t, beast::string_view extensions, beast::error_code& error) {
    error = extensions.size() > kChunkExtensionLimit ? beast::error_code(http::error::bad_chunk_extension)
                                                     : beast::error_code();
}

} // namespace blockpage::server
