// The request parser of a connection: Beast's parser, the request's body dropped as it is read (a form's kept), and the
// framing it accepts narrowed to what is safe behind a shared front proxy.
#pragma once

#include "server/request_answer.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional/optional.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace blockpage::server {

// The body of a request: read to keep the framing and counted against the body limit. The body of a POST of
// application/x-www-form-urlencoded is kept, up to kFormBodyLimit (a longer one fails as over the body limit);
// any other is never stored.
struct RequestBody {
    struct value_type {
        bool form = false; // a form's body, kept in bytes
        std::string bytes;
    };
    class reader {
    public:
        // Made with the parser, before its header is read: the header is read at init, once it is whole.
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields>& header, value_type& body)
            : isForm_([&header] {
                  if constexpr (isRequest) {
                      const auto type = header[boost::beast::http::field::content_type];
                      return header.method() == boost::beast::http::verb::post &&
                             IsFormContentType(std::string_view(type.data(), type.size()));
                  } else {
                      return false;
                  }
              }),
              body_(body) {}
        void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& error) {
            error = {};
            body_.form = isForm_();
            if (body_.form && length && *length > kFormBodyLimit) error = boost::beast::http::error::body_limit;
        }
        template <class Buffers> std::size_t put(const Buffers& buffers, boost::beast::error_code& error) {
            error = {};
            std::size_t bytes = 0;
            for (auto buffer = boost::asio::buffer_sequence_begin(buffers);
                 buffer != boost::asio::buffer_sequence_end(buffers); ++buffer) {
                const boost::asio::const_buffer part = boost::asio::buffer(*buffer);
                if (body_.form) {
                    if (body_.bytes.size() + part.size() > kFormBodyLimit) {
                        error = boost::beast::http::error::body_limit;
                        return bytes;
                    }
                    body_.bytes.append(static_cast<const char*>(part.data()), part.size());
                }
                bytes += part.size();
            }
            return bytes;
        }
        void finish(boost::beast::error_code& error) { error = {}; }

    private:
        std::function<bool()> isForm_;
        value_type& body_;
    };
};

using Request = boost::beast::http::request<RequestBody>;

// Besides Beast's own checks it refuses, as it reads them: a field too long to be stored and more fields than the
// limit (header_limit); trailer fields over their limit (header_limit); a chunk extension over its limit
// (bad_chunk_extension); a Host value that is no host[:port] (bad_value); and any Transfer-Encoding other than one
// "chunked" in HTTP/1.1 (bad_transfer_encoding): a coding it does not implement, or one after chunked, would leave the
// end of the body unknown, and what follows would be read as the next request.
class RequestParser : public boost::beast::http::request_parser<RequestBody> {
private:
    void on_field_impl(boost::beast::http::field name, boost::beast::string_view nameText,
                       boost::beast::string_view value, boost::beast::error_code& error) override;
    void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view extensions,
                              boost::beast::error_code& error) override;

    std::size_t fields_ = 0;
    std::size_t trailerBytes_ = 0;
    bool transferEncoding_ = false;
};

} // namespace blockpage::server
