/*
 * Runs the HTTPS server on an already-listening descriptor. serve sets up TLS and an io_context
 * run by the requested number of threads, and accept_loop gives each new socket its own strand and
 * spawns serve_connection there. serve_connection does the TLS handshake, then loops: it reads a
 * header and body, runs the App synchronously on that strand, and writes the reply. A deferred
 * reply is awaited before it is written, and a WebSocket upgrade hands the stream to run_websocket
 * until it closes. Shared holds references to objects on serve's stack, which stay alive while
 * io.run() is running.
 */
#include "platform/web/server.hpp"

#include <openssl/ssl.h>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>

#include <array>
#include <csignal>
#include <deque>
#include <atomic>
#include <memory>
#include <thread>

#include "platform/web/ctx.hpp"
#include "platform/web/tls_stream.hpp"

namespace web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
// Concrete executor types everywhere: the type-erased default costs a measurable share per request.
using IoExecutor = asio::io_context::executor_type;
using Executor = asio::strand<IoExecutor>;
using Stream = TlsStream<Executor>;
using Acceptor = asio::basic_socket_acceptor<tcp, IoExecutor>;
template <typename T = void>
using Task = asio::awaitable<T, Executor>;
// as_tuple delivers the error code as the first tuple element instead of throwing, so every step
// below branches on it; use_io_tuple does the same for the acceptor's plain executor.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable_t<Executor>{});
constexpr auto use_io_tuple = asio::as_tuple(asio::use_awaitable_t<IoExecutor>{});

// Returns the error text, or nullopt when the context is usable. The key check must come after
// both files are loaded, because it compares the loaded key with the loaded certificate.
std::optional<std::string> configure_tls(ssl::context& tls, const std::string& cert_file, const std::string& key_file) {
  tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                  ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_2_VERSION);
  // Client-started renegotiation only costs the server work; no client of ours needs it.
  SSL_CTX_set_options(tls.native_handle(), SSL_OP_NO_RENEGOTIATION);
  boost::system::error_code ec;
  tls.use_certificate_chain_file(cert_file, ec);
  if (ec) return fmt::format("tls: cannot load certificate {}: {}", cert_file, ec.message());
  tls.use_private_key_file(key_file, ssl::context::pem, ec);
  if (ec) return fmt::format("tls: cannot load key {}: {}", key_file, ec.message());
  if (SSL_CTX_check_private_key(tls.native_handle()) != 1)
    return fmt::format("tls: key {} does not match certificate {}", key_file, cert_file);
  return std::nullopt;
}

// Atomic because connections on different strands run on different threads.
std::atomic<long> g_open_connections{0};

// Declared first in serve_connection, so the count drops on every way out, including an early
// co_return after a failed handshake.
struct ConnectionCount {
  ConnectionCount() { ++g_open_connections; }
  ~ConnectionCount() { --g_open_connections; }
};

struct Shared {
  const App& app;
  const ServeOptions& options;
  ssl::context& tls;
  asio::io_context& io;
};

// Always asks to close, and the write result is dropped: every caller ends the connection right
// after.
Task<> write_plain(Stream& stream, http::status status, unsigned version, std::string text) {
  http::response<http::string_body> res{status, version};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.keep_alive(false);
  res.body() = std::move(text);
  res.prepare_payload();
  co_await http::async_write(stream, res, use_tuple);
}

// insert rather than set, so repeated names such as several Set-Cookie lines stay separate.
void copy_headers(const Response& from, http::response_header<>& to) {
  for (const auto& [name, value] : from.headers) to.insert(name, value);
}

// Writes the application's reply. Returns false when the connection cannot go on.
Task<bool> write_reply(Stream& stream, Response& reply, bool head, bool keep_alive, unsigned version) {
  auto status = static_cast<http::status>(reply.status);
  if (!reply.file_path.empty()) {
    http::file_body::value_type file;
    beast::error_code ec;
    // If the file cannot be opened, the reply becomes a 404 and the connection ends, whatever
    // status the application chose.
    file.open(reply.file_path.c_str(), beast::file_mode::scan, ec);
    if (ec) {
      co_await write_plain(stream, http::status::not_found, version, "Not Found");
      co_return false;
    }
    // HEAD gets the Content-Length a GET would carry, taken from the file size, with no body.
    if (head) {
      http::response<http::empty_body> res{status, version};
      copy_headers(reply, res.base());
      res.set(http::field::content_length, std::to_string(file.size()));
      res.keep_alive(keep_alive);
      auto [wec, n] = co_await http::async_write(stream, res, use_tuple);
      co_return !wec;
    }
    http::response<http::file_body> res{status, version};
    copy_headers(reply, res.base());
    res.body() = std::move(file);
    res.keep_alive(keep_alive);
    res.prepare_payload();
    auto [wec, n] = co_await http::async_write(stream, res, use_tuple);
    co_return !wec;
  }
  if (head) {
    http::response<http::empty_body> res{status, version};
    copy_headers(reply, res.base());
    // 1xx, 204 and 304 replies carry no Content-Length; for example a HEAD answered with 204 gets
    // none.
    if (reply.status >= 200 && reply.status != 204 && reply.status != 304)
      res.set(http::field::content_length, std::to_string(reply.body.size()));
    res.keep_alive(keep_alive);
    auto [wec, n] = co_await http::async_write(stream, res, use_tuple);
    co_return !wec;
  }
  http::response<http::string_body> res{status, version};
  copy_headers(reply, res.base());
  res.body() = std::move(reply.body);
  res.keep_alive(keep_alive);
  res.prepare_payload();
  // prepare_payload sets a length for every string body, so it is removed again for the statuses
  // that must not carry one.
  if (reply.status == 204 || reply.status == 304 || reply.status < 200) res.erase(http::field::content_length);
  auto [wec, n] = co_await http::async_write(stream, res, use_tuple);
  co_return !wec;
}

// Splits the target at the first '?': "/a?b=1" gives path "/a" and query "b=1". Without a '?',
// substr(0, npos) keeps the whole target as the path and the query stays empty. Headers are copied
// in arrival order, repeats included.
Request make_request(const http::request<http::buffer_body>& msg, RequestBody body, const tcp::endpoint& remote) {
  Request request;
  request.method = std::string(msg.method_string());
  request.target = std::string(msg.target());
  std::size_t q = request.target.find('?');
  request.path = request.target.substr(0, q);
  if (q != std::string::npos) request.query = request.target.substr(q + 1);
  for (const auto& field : msg) request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.body = std::move(body);
  request.remote_address = remote.address().to_string();
  request.remote_port = remote.port();
  return request;
}

// serve_connection checks websocket first, then deferred, and otherwise writes response.
struct Handled {
  Response response;
  std::shared_ptr<DeferredReply> deferred;
  std::shared_ptr<WebSocketHandler> websocket;
};

// Runs the application on the calling strand's thread. A std::exception becomes a 500 whose body
// is the exception text, and anything the handler had already set on ctx is dropped.
Handled handle_request(const App& app, Request& request) {
  Ctx ctx(app, request);
  Handled out;
  try {
    app.handle(ctx);
    out.response = std::move(ctx.response());
    out.deferred = ctx.deferred();
    out.websocket = ctx.websocket();
  } catch (const std::exception& fault) {
    out.response.status = 500;
    out.response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    out.response.body = fault.what();
  }
  return out;
}

using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, Executor>;

// Waits on the connection's strand until a deferred reply is completed from elsewhere.
Task<Response> await_deferred(Executor executor, const std::shared_ptr<DeferredReply>& deferred) {
  // The timer never fires by itself: cancel is the wakeup. The cancel is posted onto the strand,
  // and this coroutine does not yield between finished() and async_wait, so a finish that lands in
  // between still wakes the wait. An empty take() yields a default Response.
  auto signal = std::make_shared<Timer>(executor, std::chrono::steady_clock::time_point::max());
  deferred->on_finish([signal, executor] { asio::post(executor, [signal] { signal->cancel(); }); });
  if (!deferred->finished()) co_await signal->async_wait(use_tuple);
  co_return deferred->take().value_or(Response{});
}

// The application's side of one WebSocket: sends are queued on the connection's strand.
class WsConnection : public WebSocketConnection, public std::enable_shared_from_this<WsConnection> {
 public:
  // send and close may be called from any thread. They post onto the strand, so queue_ and
  // closing_ are only touched there. Each posted lambda holds shared_from_this, which keeps the
  // object alive until it runs.
  explicit WsConnection(Executor executor) : executor_(executor), signal_(executor, std::chrono::steady_clock::time_point::max()) {}
  void send(std::string data, bool binary) override {
    asio::post(executor_, [self = shared_from_this(), data = std::move(data), binary]() mutable {
      // Once closing, later sends are dropped.
      if (self->closing_) return;
      self->queue_.emplace_back(std::move(data), binary);
      self->signal_.cancel();
    });
  }
  void close() override {
    asio::post(executor_, [self = shared_from_this()] {
      self->closing_ = true;
      self->signal_.cancel();
    });
  }

  Executor executor_;
  Timer signal_;
  std::deque<std::pair<std::string, bool>> queue_;
  bool closing_ = false;
};

using WsStream = beast::websocket::stream<Stream&>;

// Reads whole messages up to read_message_max. The buffer is emptied after each copy, and
// got_text() decides the binary flag. Any read error, including the peer's close, ends the reader.
Task<> ws_reader(WsStream& ws, WebSocketHandler& handler) {
  beast::flat_buffer buffer;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(buffer, use_tuple);
    if (ec) co_return;
    std::string data = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    handler.on_message(std::move(data), !ws.got_text());
  }
}

// Sends queued messages in order, setting the frame type for each one. The queue and closing_ are
// checked again before every wait, so a wakeup that arrives while a write is running is not lost.
Task<> ws_writer(WsStream& ws, WsConnection& connection) {
  for (;;) {
    while (!connection.queue_.empty()) {
      auto [data, binary] = std::move(connection.queue_.front());
      connection.queue_.pop_front();
      ws.binary(binary);
      auto [ec, n] = co_await ws.async_write(asio::buffer(data), use_tuple);
      if (ec) co_return;
    }
    if (connection.closing_) {
      co_await ws.async_close(beast::websocket::close_code::normal, use_tuple);
      co_return;
    }
    // Re-arms the timer so that the next cancel from send or close completes this wait.
    connection.signal_.expires_at(std::chrono::steady_clock::time_point::max());
    co_await connection.signal_.async_wait(use_tuple);
  }
}

// Takes the connection over after a WebSocket upgrade; returns when the WebSocket is closed.
template <typename Request>
Task<> run_websocket(Stream& stream, const Request& upgrade, std::shared_ptr<WebSocketHandler> handler) {
  using namespace asio::experimental::awaitable_operators;
  // The WebSocket borrows the TLS stream by reference. With auto_fragment off, each message goes
  // out as a single frame, and async_accept answers the upgrade request that was already read.
  WsStream ws(stream);
  ws.read_message_max(handler->max_message_size());
  ws.auto_fragment(false);
  auto [ec] = co_await ws.async_accept(upgrade, use_tuple);
  if (ec) co_return;
  auto connection = std::make_shared<WsConnection>(co_await asio::this_coro::executor);
  handler->on_open(connection);
  // Runs reader and writer together; when the first one finishes, the other is cancelled.
  co_await (ws_reader(ws, *handler) || ws_writer(ws, *connection));
  // Set before on_close, so sends made from then on are dropped.
  connection->closing_ = true;
  handler->on_close();
}

// The handshake and each request header must finish within header_timeout.
Task<> serve_connection(Shared& shared, asio::basic_stream_socket<tcp, Executor> socket) {
  ConnectionCount counted;
  boost::system::error_code ec;
  tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) co_return;
  socket.set_option(tcp::no_delay(true), ec);
  Stream stream(std::move(socket), shared.tls.native_handle());
  const ServeOptions& options = shared.options;
  const Config& config = shared.app.config();

  stream.expires_after(options.header_timeout);
  auto [hec] = co_await stream.async_handshake(use_tuple);
  if (hec) co_return;

  // buffer outlives each request, so bytes already read beyond one request carry over to the next.
  // The 64 KiB chunk is only allocated once some request has a body.
  beast::flat_buffer buffer;
  std::unique_ptr<std::array<char, 64 * 1024>> chunk;
  for (;;) {
    // A parser serves one message, so each request gets a fresh one.
    http::request_parser<http::buffer_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
    parser.body_limit(config.body_limit);

    stream.expires_after(options.header_timeout);
    auto [rec, rn] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    // The deadline covers only the header; the body read and the handler are not cut off by it.
    stream.expires_never();
    // A declared length over the limit is reported during the header read. The reply uses HTTP/1.1
    // because no message is available yet.
    if (rec == http::error::body_limit) {
      co_await write_plain(stream, http::status::payload_too_large, 11, "Request Entity Too Large");
      break;
    }
    if (rec) break;
    auto& msg = parser.get();

    // The client waits for this interim 100 before sending the body.
    if (beast::iequals(msg[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go_on{http::status::continue_, msg.version()};
      auto [cec, cn] = co_await http::async_write(stream, go_on, use_tuple);
      if (cec) break;
    }

    RequestBody body;
    bool body_ok = true;
    while (!parser.is_done()) {
      if (!chunk) chunk = std::make_unique<std::array<char, 64 * 1024>>();
      msg.body().data = chunk->data();
      msg.body().size = chunk->size();
      auto [bec, bn] = co_await http::async_read(stream, buffer, parser, use_tuple);
      // need_buffer only means the chunk is full.
      if (bec == http::error::need_buffer) bec = {};
      if (bec == http::error::body_limit) {
        co_await write_plain(stream, http::status::payload_too_large, msg.version(), "Request Entity Too Large");
        body_ok = false;
        break;
      }
      if (bec) {
        body_ok = false;
        break;
      }
      // Bytes written this round: if the 65536-byte chunk has 1536 bytes left, got is 64000. The
      // body keeps them in memory or spools them to spool_dir past spool_threshold.
      std::size_t got = chunk->size() - msg.body().size;
      if (got > 0 && !body.append(chunk->data(), got, config.spool_threshold, config.spool_dir)) {
        co_await write_plain(stream, http::status::internal_server_error, msg.version(), "Internal Server Error");
        body_ok = false;
        break;
      }
    }
    // If the body is bad or cannot be finished, the connection ends without a reply.
    if (!body_ok || !body.finish()) break;

    bool keep_alive = msg.keep_alive();
    bool head = msg.method() == http::verb::head;
    unsigned version = msg.version();
    Request request = make_request(msg, std::move(body), remote);
    Handled handled = handle_request(shared.app, request);
    // Only a real upgrade request becomes a WebSocket; otherwise the normal response is written.
    // The co_return skips the shutdown below, because the WebSocket layer ends the connection
    // itself.
    if (handled.websocket && beast::websocket::is_upgrade(msg)) {
      co_await run_websocket(stream, msg, std::move(handled.websocket));
      co_return;
    }
    Response reply = std::move(handled.response);
    if (handled.deferred) {
      // (g++ 12 miscompiles co_await inside a conditional expression: keep it a statement.)
      auto executor = co_await asio::this_coro::executor;
      reply = co_await await_deferred(executor, handled.deferred);
    }
    // The loop ends on a failed write or when keep-alive was not requested.
    if (!co_await write_reply(stream, reply, head, keep_alive, version) || !keep_alive) break;
  }

  // Shutdown gets five seconds, and its result is ignored.
  stream.expires_after(std::chrono::seconds(5));
  co_await stream.async_shutdown(use_tuple);
}

asio::awaitable<void, IoExecutor> accept_loop(Shared& shared, Acceptor& acceptor) {
  for (;;) {
    // Each connection runs on a strand of its own: its steps never overlap, different connections run on
    // whichever thread is free.
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(shared.io), use_io_tuple);
    if (ec) {
      // Out of descriptors and similar: wait a moment rather than spin.
      asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, IoExecutor>
          pause(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await pause.async_wait(use_io_tuple);
      continue;
    }
    // The socket's executor is its new strand, so serve_connection runs entirely on it.
    auto executor = socket.get_executor();
    asio::co_spawn(executor, serve_connection(shared, std::move(socket)), asio::detached);
  }
}

}  // namespace

long open_connections() { return g_open_connections.load(); }

// Uses a throwaway context, so files are checked exactly as serve would load them.
std::optional<std::string> check_tls_files(const std::string& cert_file, const std::string& key_file) {
  ssl::context tls(ssl::context::tls_server);
  return configure_tls(tls, cert_file, key_file);
}

std::optional<std::string> serve(const App& app, const ServeOptions& options, const std::function<void()>& on_ready) {
  // OpenSSL writes to the sockets with write(2): a peer that has gone must give EPIPE, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  ssl::context tls(ssl::context::tls_server);
  if (auto error = configure_tls(tls, options.cert_file, options.key_file)) return error;

  // The thread count is passed as the concurrency hint.
  asio::io_context io(static_cast<int>(options.handler_threads));
  Acceptor acceptor(io.get_executor());
  boost::system::error_code ec;
  // The descriptor is taken as IPv4.
  acceptor.assign(tcp::v4(), options.listen_fd, ec);
  if (ec) return fmt::format("listen: {}", ec.message());

  Shared shared{app, options, tls, io};
  asio::co_spawn(io.get_executor(), accept_loop(shared, acceptor), asio::detached);
  // Called on the calling thread once the accept loop is queued, before any thread runs the loop.
  if (on_ready) on_ready();
  std::vector<std::thread> threads;
  // The calling thread is one of the handler_threads, so a value of 0 or 1 uses it alone.
  for (std::size_t i = 1; i < options.handler_threads; ++i) threads.emplace_back([&io] { io.run(); });
  io.run();
  for (auto& t : threads) t.join();
  return std::nullopt;
}

}  // namespace web
