#include "server/http/request_parser.h"

#include "server/http/request_limits.h"

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <string_view>

namespace blockpage::server {

namespace beast = boost::beast;
namespace http = beast::http;

namespace {

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// RFC 3986's unreserved and sub-delims characters, which a reg-name (and an IP literal's inside) is made of.
bool IsNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=").find(c) != std::string_view::npos;
}

// A Host value is RFC 3986's host [":" port] (or empty): an IP literal in brackets or a reg-name, then digits.
// Blanks, "/", "@", markup and bytes that are not ASCII make it something else.
bool IsHostValue(std::string_view value) {
    std::size_t at = 0;
    if (value.starts_with('[')) {
        const std::size_t close = value.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        for (const char c : value.substr(1, close - 1))
            if (!IsNameCharacter(c) && c != ':') return false;
        at = close + 1;
    } else {
        while (at < value.size() && value[at] != ':') {
            if (value[at] == '%') {
                if (at + 2 >= value.size() || !IsHexDigit(value[at + 1]) || !IsHexDigit(value[at + 2])) return false;
                at += 3;
            } else if (IsNameCharacter(value[at])) {
                ++at;
            } else {
                return false;
            }
        }
    }
    if (at == value.size()) return true;
    if (value[at] != ':') return false;
    for (const char c : value.substr(at + 1))
        if (c < '0' || c > '9') return false;
    return true;
}

} // namespace

void RequestParser::on_field_impl(http::field name, beast::string_view nameText, beast::string_view value,
                                  beast::error_code& error) {
    if (nameText.size() > kFieldPartLimit || value.size() > kFieldPartLimit || ++fields_ > kFieldCountLimit) {
        error = http::error::header_limit;
        return;
    }
    if (is_header_done()) {
        // A trailer field: counted and dropped.
        trailerBytes_ += nameText.size() + value.size() + 4;
        if (trailerBytes_ > kTrailerFieldsLimit) error = http::error::header_limit;
        return;
    }
    if (name == http::field::transfer_encoding) {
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
