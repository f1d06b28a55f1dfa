// TLS over a connection's TCP socket, OpenSSL reading and writing the socket's descriptor itself. A connection
// then holds no buffer but OpenSSL's own, which it gives back while the connection waits
// (SSL_MODE_RELEASE_BUFFERS); Asio's SSL stream keeps two 17 KB buffers and a BIO pair of two more for the whole
// life of every connection, some 70 KB of the 80 KB an idle TLS connection cost. The operations are those of
// Asio's stream that the connections use, with its error codes: eof for the peer's close_notify,
// stream_truncated for a close without one, OpenSSL's reason (the SSL category) for a failure.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream_base.hpp>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <utility>
#include <vector>

namespace blockpage::server {

class TlsStream {
public:
    using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;
    using executor_type = Socket::executor_type;

    // The server's side of a handshake to come, on a socket that is made non-blocking.
    TlsStream(Socket&& socket, boost::asio::ssl::context& context)
        : socket_(std::move(socket)), ssl_(SSL_new(context.native_handle())) {
        boost::system::error_code ignored;
        socket_.non_blocking(true, ignored);
        if (ssl_) {
            SSL_set_fd(ssl_, static_cast<int>(socket_.native_handle()));
            SSL_set_accept_state(ssl_);
            // Whatever the client has sent is read at once, as far as the record buffer goes: fewer reads, and a
            // handshake refused over its first bytes does not leave the rest unread, which would make the close a
            // reset before the client had read the alert.
            SSL_set_read_ahead(ssl_, 1);
        }
    }
    TlsStream(TlsStream&& other) noexcept
        : socket_(std::move(other.socket_)), ssl_(std::exchange(other.ssl_, nullptr)) {}
    TlsStream& operator=(TlsStream&&) = delete;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;
    ~TlsStream() {
        if (ssl_) SSL_free(ssl_);
    }

    SSL* native_handle() noexcept { return ssl_; }
    Socket& next_layer() noexcept { return socket_; }
    executor_type get_executor() noexcept { return socket_.get_executor(); }

    template <class Handler> void async_handshake(boost::asio::ssl::stream_base::handshake_type, Handler&& handler) {
        Start([](SSL* ssl, std::size_t&) { return SSL_do_handshake(ssl); },
              [handler = std::forward<Handler>(handler)](boost::system::error_code error, std::size_t) mutable {
                  handler(error);
              });
    }

    // Sends the server's close_notify and waits for the client's (or its close).
    template <class Handler> void async_shutdown(Handler&& handler) {
        Start(
            [](SSL* ssl, std::size_t&) {
                const int result = SSL_shutdown(ssl);
                return result == 0 ? SSL_shutdown(ssl) : result;
            },
            [handler = std::forward<Handler>(handler)](boost::system::error_code error, std::size_t) mutable {
                handler(error);
            });
    }

    template <class Buffers, class Handler> void async_read_some(const Buffers& buffers, Handler&& handler) {
        const boost::asio::mutable_buffer buffer = First<boost::asio::mutable_buffer>(buffers);
        Start([buffer](SSL* ssl, std::size_t& done) { return SSL_read_ex(ssl, buffer.data(), buffer.size(), &done); },
              std::forward<Handler>(handler), buffer.size() == 0);
    }

    // A short first buffer goes out joined with what follows it, up to a record: an answer's header and a page of
    // a few KB are one record and one send rather than two.
    template <class Buffers, class Handler> void async_write_some(const Buffers& buffers, Handler&& handler) {
        const boost::asio::const_buffer buffer = First<boost::asio::const_buffer>(buffers);
        const std::size_t total = boost::asio::buffer_size(buffers);
        if (buffer.size() < kJoinBelow && total > buffer.size()) {
            std::vector<unsigned char> joined(std::min(total, kRecordBytes));
            boost::asio::buffer_copy(boost::asio::buffer(joined), buffers);
            Start([joined = std::move(joined)](
                      SSL* ssl, std::size_t& done) { return SSL_write_ex(ssl, joined.data(), joined.size(), &done); },
                  std::forward<Handler>(handler));
            return;
        }
        Start([buffer](SSL* ssl, std::size_t& done) { return SSL_write_ex(ssl, buffer.data(), buffer.size(), &done); },
              std::forward<Handler>(handler), buffer.size() == 0);
    }

private:
    static constexpr std::size_t kJoinBelow = 8192;
    static constexpr std::size_t kRecordBytes = 16384;

    template <class Buffer, class Buffers> static Buffer First(const Buffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            if (Buffer buffer(*it); buffer.size() != 0) return buffer;
        }
        return Buffer();
    }

    // The operation now; its handler runs later, never within the call that started it.
    template <class Call, class Handler> void Start(Call call, Handler&& handler, bool empty = false) {
        if (empty || !ssl_) {
            const boost::system::error_code error =
                ssl_ ? boost::system::error_code() : boost::asio::error::make_error_code(boost::asio::error::no_memory);
            boost::asio::post(socket_.get_executor(),
                              [handler = std::forward<Handler>(handler), error]() mutable { handler(error, 0); });
            return;
        }
        Perform(std::move(call), std::forward<Handler>(handler), true);
    }

    // Calls OpenSSL until the operation is done or fails; what it waits for meanwhile, the socket is waited on.
    template <class Call, class Handler> void Perform(Call call, Handler&& handler, bool started) {
        ERR_clear_error();
        errno = 0;
        std::size_t done = 0;
        const int result = call(ssl_, done);
        boost::system::error_code error;
        if (result <= 0) {
            const int kind = SSL_get_error(ssl_, result);
            if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
                socket_.async_wait(kind == SSL_ERROR_WANT_READ ? Socket::wait_read : Socket::wait_write,
                                   [this, call = std::move(call), handler = std::forward<Handler>(handler)](
                                       boost::system::error_code waited) mutable {
                                       if (waited) return handler(waited, std::size_t{0});
                                       Perform(std::move(call), std::move(handler), false);
                                   });
                return;
            }
            error = ErrorOf(kind);
            done = 0;
        }
        if (!started) return handler(error, done);
        boost::asio::post(socket_.get_executor(),
                          [handler = std::forward<Handler>(handler), error, done]() mutable { handler(error, done); });
    }

    // Asio's error for what OpenSSL said, as its SSL stream gives it.
    static boost::system::error_code ErrorOf(int kind) {
        const unsigned long queued = ERR_get_error();
        ERR_clear_error();
        if (kind == SSL_ERROR_ZERO_RETURN) return boost::asio::error::eof;
        if (kind == SSL_ERROR_SSL && ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return boost::asio::ssl::error::stream_truncated;
        if (kind == SSL_ERROR_SYSCALL && queued == 0) {
            if (errno == 0) return boost::asio::ssl::error::stream_truncated;
            return {errno, boost::system::system_category()};
        }
        if (queued != 0) return {static_cast<int>(queued), boost::asio::error::get_ssl_category()};
        return boost::asio::ssl::error::unexpected_result;
    }

    Socket socket_;
    SSL* ssl_;
};

} // namespace blockpage::server
