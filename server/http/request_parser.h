// The request parser of a connection: Beast's parser, the request's body dropped as it is read, and the framing it
// accepts narrowed to what is safe behind a shared front proxy.
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/optional/optional.hpp>

#include <cstddef>
#include <cstdint>

namespace blockpage::server {

// The body of a request: read to keep the framing, counted against the body limit, and never stored.
struct DroppedBody {
    struct value_type {};
    class reader {
    public:
        template <bool isRequest, class Fields> reader(boost::beast::http::header<isRequest, Fields>&, value_type&) {}
        void init(const boost::optional<std::uint64_t>&, boost::beast::error_code& error) { error = {}; }
        template <class Buffers> std::size_t put(const Buffers& buffers, boost::beast::error_code& error) {
            error = {};
            std::size_t bytes = 0;
            for (auto buffer = boost::asio::buffer_sequence_begin(buffers);
                 buffer != boost::asio::buffer_sequence_end(buffers); ++buffer)
                bytes += boost::asio::buffer(*buffer).size();
            return bytes;
        }
        void finish(boost::beast::error_code& error) { error = {}; }
    };
};

using Request = boost::beast::http::request<DroppedBody>;

// Besides Beast's own checks it refuses, as it reads them: a field too long to be stored and more fields than the
// limit (header_limit); trailer fields over their limit (header_limit); a chunk extension over its limit
// (bad_chunk_extension); a Host value that is no host[:port] (bad_value); and any Transfer-Encoding other than one
// "chunked" in HTTP/1.1 (bad_transfer_encoding): a coding it does not implement, or one after chunked, would leave the
// end of the body unknown, and what follows would be read as the next request.
class RequestParser : public boost::beast::http::request_parser<DroppedBody> {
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
