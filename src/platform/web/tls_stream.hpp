#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <type_traits>
#include <utility>

namespace web {

// TLS on a non-blocking socket that OpenSSL reads and writes itself; Asio only waits until the socket is
// ready. Unlike asio::ssl::stream (two fixed 17 KiB buffers plus a 2 × 17 KiB BIO pair per connection) it
// keeps no record buffers of its own, and OpenSSL gives its buffers back while the connection is idle: a
// server holding thousands of mostly silent WebSockets pays little per connection. One socket read takes
// whatever the kernel has (read-ahead) instead of one record header and body at a time.
//
// Operations of one stream run on its executor (a strand); a read and a write may be pending together.
// OpenSSL writes with write(2): the process must ignore SIGPIPE.
template <typename Executor>
class TlsStream {
 public:
  using executor_type = Executor;
  using socket_type = boost::asio::basic_stream_socket<boost::asio::ip::tcp, Executor>;

  TlsStream(socket_type socket, SSL_CTX* context) : state_(std::make_shared<State>(std::move(socket), context)) {}
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  executor_type get_executor() noexcept { return state_->socket.get_executor(); }
  SSL* native_handle() noexcept { return state_->ssl; }

  // As with beast::basic_stream: an operation still running when the time is up, or started after it,
  // fails with beast::error::timeout.
  void expires_after(std::chrono::steady_clock::duration after) {
    State& state = *state_;
    unsigned generation = ++state.generation;
    state.timed_out = false;
    state.timer.expires_after(after);
    state.timer.async_wait([weak = std::weak_ptr<State>(state_), generation](boost::system::error_code ec) {
      auto alive = weak.lock();
      if (ec || !alive || alive->generation != generation) return;
      alive->timed_out = true;
      boost::system::error_code ignored;
      alive->socket.cancel(ignored);
    });
  }

  void expires_never() {
    ++state_->generation;
    state_->timed_out = false;
    state_->timer.cancel();
  }

  // Closes the socket; operations after this fail. OpenSSL never sees the descriptor number again, which
  // the kernel may hand to another connection.
  void close() {
    boost::system::error_code ignored;
    state_->socket.close(ignored);
  }

  template <typename Token>
  auto async_handshake(Token&& token) {
    return start<Done>(Kind::handshake, nullptr, 0, std::forward<Token>(token));
  }

  // Sends close_notify and waits for the peer's (or its end of the connection).
  template <typename Token>
  auto async_shutdown(Token&& token) {
    return start<Done>(Kind::shutdown, nullptr, 0, std::forward<Token>(token));
  }

  template <typename MutableBuffers, typename Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    boost::asio::mutable_buffer first = first_nonempty(buffers);
    return start<Transferred>(Kind::read, first.data(), first.size(), std::forward<Token>(token));
  }

  template <typename ConstBuffers, typename Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    boost::asio::const_buffer first = first_nonempty(buffers);
    std::size_t total = boost::asio::buffer_size(buffers);
    // Small pieces (a header, a chunk marker, a body) go out joined: one record and one system call.
    if (first.size() < total && first.size() < kRecord) {
      std::size_t size = std::min(total, kRecord);
      std::unique_ptr<char[]> joined(new char[size]);
      char* bytes = joined.get();  // taken before the owner moves into the operation
      boost::asio::buffer_copy(boost::asio::buffer(bytes, size), buffers);
      return start<Transferred>(Kind::write, bytes, size, std::forward<Token>(token), std::move(joined));
    }
    return start<Transferred>(Kind::write, const_cast<void*>(first.data()), first.size(), std::forward<Token>(token));
  }

 private:
  static constexpr std::size_t kRecord = 16 * 1024;
  enum class Kind { read, write, handshake, shutdown };
  using Transferred = void(boost::system::error_code, std::size_t);
  using Done = void(boost::system::error_code);
  using Timer = boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                                  boost::asio::wait_traits<std::chrono::steady_clock>, Executor>;

  struct State {
    State(socket_type s, SSL_CTX* context) : socket(std::move(s)), ssl(SSL_new(context)), timer(socket.get_executor()) {
      boost::system::error_code ignored;
      socket.non_blocking(true, ignored);
      if (!ssl) return;
      SSL_set_fd(ssl, static_cast<int>(socket.native_handle()));  // the descriptor stays the socket's to close
      SSL_set_accept_state(ssl);
      SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
      SSL_set_read_ahead(ssl, 1);
    }
    ~State() { SSL_free(ssl); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    socket_type socket;
    SSL* ssl;
    Timer timer;
    unsigned generation = 0;
    bool timed_out = false;
  };

  template <typename Buffers>
  static auto first_nonempty(const Buffers& buffers) {
    using Buffer = std::conditional_t<boost::asio::is_mutable_buffer_sequence<Buffers>::value,
                                      boost::asio::mutable_buffer, boost::asio::const_buffer>;
    for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers); ++it) {
      Buffer buffer(*it);
      if (buffer.size() > 0) return buffer;
    }
    return Buffer();
  }

  // One OpenSSL call after another until it finishes or needs the socket ready; a result that is there at
  // once is still delivered through the executor, never inside the initiating call.
  template <typename Signature>
  struct Op {
    Op(State* s, Kind k, void* d, std::size_t n, std::unique_ptr<char[]> o)
        : state(s), kind(k), data(d), size(n), owned(std::move(o)) {}

    State* state;
    Kind kind;
    void* data;
    std::size_t size;
    std::unique_ptr<char[]> owned;
    bool waited = false;
    bool delivering = false;
    boost::system::error_code result;
    std::size_t transferred = 0;

    template <typename Self>
    void complete(Self& self, boost::system::error_code ec, std::size_t n) {
      if constexpr (std::is_same_v<Signature, Done>)
        self.complete(ec);
      else
        self.complete(ec, n);
    }

    template <typename Self>
    void operator()(Self& self, boost::system::error_code ec = {}) {
      if (delivering) return complete(self, result, transferred);
      if (ec) return finish(self, state->timed_out ? boost::beast::error::timeout : ec, 0);
      if (state->timed_out) return finish(self, boost::beast::error::timeout, 0);
      if (!state->socket.is_open() || !state->ssl) return finish(self, boost::asio::error::bad_descriptor, 0);
      if ((kind == Kind::read || kind == Kind::write) && size == 0) return finish(self, {}, 0);

      SSL* ssl = state->ssl;
      ERR_clear_error();
      errno = 0;
      std::size_t n = 0;
      int r = 0;
      switch (kind) {
        case Kind::read: r = SSL_read_ex(ssl, data, size, &n); break;
        case Kind::write: r = SSL_write_ex(ssl, data, size, &n); break;
        case Kind::handshake: r = SSL_do_handshake(ssl); break;
        case Kind::shutdown:
          r = SSL_shutdown(ssl);
          if (r == 0) r = SSL_shutdown(ssl);
          break;
      }
      if (r == 1) return finish(self, {}, n);
      switch (SSL_get_error(ssl, r)) {
        case SSL_ERROR_WANT_READ:
          waited = true;
          return state->socket.async_wait(boost::asio::socket_base::wait_read, std::move(self));
        case SSL_ERROR_WANT_WRITE:
          waited = true;
          return state->socket.async_wait(boost::asio::socket_base::wait_write, std::move(self));
        case SSL_ERROR_ZERO_RETURN:
          return finish(self, boost::asio::error::eof, 0);
        case SSL_ERROR_SYSCALL:
          if (ERR_peek_error() == 0) {
            // The peer closed without close_notify, or the socket failed.
            if (errno == 0) return finish(self, boost::asio::ssl::error::stream_truncated, 0);
            return finish(self, boost::system::error_code(errno, boost::asio::error::get_system_category()), 0);
          }
          [[fallthrough]];
        default: {
          unsigned long e = ERR_get_error();
          if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            return finish(self, boost::asio::ssl::error::stream_truncated, 0);
          return finish(self, boost::system::error_code(static_cast<int>(e), boost::asio::error::get_ssl_category()), 0);
        }
      }
    }

    template <typename Self>
    void finish(Self& self, boost::system::error_code ec, std::size_t n) {
      if (waited) return complete(self, ec, n);
      delivering = true;
      result = ec;
      transferred = n;
      auto executor = state->socket.get_executor();
      boost::asio::post(executor, std::move(self));
    }
  };

  template <typename Signature, typename Token>
  auto start(Kind kind, void* data, std::size_t size, Token&& token, std::unique_ptr<char[]> owned = nullptr) {
    return boost::asio::async_compose<Token, Signature>(Op<Signature>(state_.get(), kind, data, size, std::move(owned)),
                                                        token, state_->socket);
  }

  std::shared_ptr<State> state_;
};

// The WebSocket layer ends a connection through these (found by argument-dependent lookup).
template <typename Executor, typename Handler>
void async_teardown(boost::beast::role_type, TlsStream<Executor>& stream, Handler&& handler) {
  auto executor = boost::asio::get_associated_executor(handler, stream.get_executor());
  stream.async_shutdown(boost::asio::bind_executor(
      executor, [handler = std::forward<Handler>(handler)](boost::system::error_code ec) mutable {
        std::move(handler)(ec);
      }));
}

template <typename Executor>
void beast_close_socket(TlsStream<Executor>& stream) {
  stream.close();
}

}  // namespace web
