// The byte stream of a connection: the TCP socket itself, or TLS over it. Reads and writes go to whichever the
// connection has, so that plain and TLS connections share all of the HTTP code above it.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <optional>
#include <utility>

#if BLOCKPAGE_TLS
#include "server/http/tls_stream.h"
#endif

namespace blockpage::server {

class ConnectionStream {
public:
    using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
    using executor_type = Socket::executor_type;

    explicit ConnectionStream(Socket&& socket) : plain_(std::move(socket)) {}
#if BLOCKPAGE_TLS
    using TlsStream = server::TlsStream;
    ConnectionStream(Socket&& socket, boost::asio::ssl::context& context)
        : tls_(std::in_place, std::move(socket), context) {}
    TlsStream* Tls() noexcept {
        return tls_ ? &*tls_ : nullptr;
    }
#else
    void* Tls() noexcept {
        return nullptr;
    }
#endif

    // The TCP socket under the stream: addresses, options, shutdown and close.
    Socket& Tcp() noexcept {
#if BLOCKPAGE_TLS
        if (tls_) return tls_->next_layer();
#endif
        return *plain_;
    }
    executor_type get_executor() noexcept {
        return Tcp().get_executor();
    }

    template <class Buffers, class Handler> void async_read_some(const Buffers& buffers, Handler&& handler) {
#if BLOCKPAGE_TLS
        if (tls_) return tls_->async_read_some(buffers, std::forward<Handler>(handler));
#endif
        plain_->async_read_some(buffers, std::forward<Handler>(handler));
    }
    template <class Buffers, class Handler> void async_write_some(const Buffers& buffers, Handler&& handler) {
#if BLOCKPAGE_TLS
        if (tls_) return tls_->async_write_some(buffers, std::forward<Handler>(handler));
#endif
        plain_->async_write_some(buffers, std::forward<Handler>(handler));
    }

private:
    std::optional<Socket> plain_;
#if BLOCKPAGE_TLS
    std::optional<TlsStream> tls_;
#endif
};

} // namespace blockpage::server
