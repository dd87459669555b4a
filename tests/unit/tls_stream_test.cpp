// The server's TLS stream against Asio's own TLS client over loopback: bulk data both ways at once (the
// server's writes block on a full socket while a read is pending), how a peer's ending is reported,
// time-outs, and completions that never run inside the initiating call.
#include "platform/web/tls_stream.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl.hpp>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Executor = asio::io_context::executor_type;
using ServerStream = web::TlsStream<Executor>;
using ClientStream = asio::ssl::stream<tcp::socket>;
// Awaited operations return their error code in a tuple instead of throwing, so each test can
// check the code itself.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

// A throw-away self-signed certificate and key, made in memory.
std::shared_ptr<SSL_CTX> server_context() {
  // Builds an EC key and a version-3 certificate (OpenSSL counts versions from 0), valid for one
  // hour, issued by itself and signed with SHA-256.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  X509_sign(cert, key, EVP_sha256());
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // SSL_CTX_use_certificate and SSL_CTX_use_PrivateKey take their own references, so releasing the
  // local ones below leaves the context holding both.
  SSL_CTX_use_certificate(ctx, cert);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_free(cert);
  EVP_PKEY_free(key);
  return std::shared_ptr<SSL_CTX>(ctx, SSL_CTX_free);
}

struct Loopback {
  Loopback() { ::signal(SIGPIPE, SIG_IGN); }  // as the server does: a peer gone gives EPIPE

  asio::io_context io;
  std::shared_ptr<SSL_CTX> server_tls = server_context();
  asio::ssl::context client_tls{asio::ssl::context::tls_client};
  // Port 0 lets the system pick a free loopback port, which connect() reads back through
  // local_endpoint().
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};

  // A connected pair: the server's end (not yet shaken hands) and a plain client socket.
  std::pair<std::unique_ptr<ServerStream>, tcp::socket> connect() {
    tcp::socket client(io);
    // The blocking connect completes against the listening backlog before accept is called, so
    // both calls can run on one thread.
    client.connect(acceptor.local_endpoint());
    ServerStream::socket_type accepted(io.get_executor());
    acceptor.accept(accepted);
    // The server stream gets the raw SSL_CTX pointer, which server_tls keeps alive. The Loopback
    // must therefore outlive every stream it makes, which each test ensures by declaring it first.
    return {std::make_unique<ServerStream>(std::move(accepted), server_tls.get()), std::move(client)};
  }

  void run(asio::awaitable<void> server, asio::awaitable<void> client) {
    bool server_done = false, client_done = false;
    // A coroutine's exception is rethrown from its completion handler, so it escapes io.run_for
    // and fails the test instead of being lost.
    asio::co_spawn(io, std::move(server), [&](std::exception_ptr e) {
      server_done = true;
      if (e) std::rethrow_exception(e);
    });
    asio::co_spawn(io, std::move(client), [&](std::exception_ptr e) {
      client_done = true;
      if (e) std::rethrow_exception(e);
    });
    // run_for bounds a hung exchange at 20 seconds, and the flags then tell a finished run from
    // one that was cut off.
    io.run_for(std::chrono::seconds(20));
    EXPECT_TRUE(server_done && client_done) << "the exchange did not finish";
  }
};

std::string pattern(std::size_t size, unsigned seed) {
  std::string out(size, '\0');
  // Bytes repeat every 251 positions. The different seeds make the upload and the download differ,
  // so data delivered the wrong way fails the comparison.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + seed) % 251);
  return out;
}

TEST(TlsStream, CarriesBulkDataBothWaysAtOnce) {
  using namespace asio::experimental::awaitable_operators;
  Loopback net;
  auto [server, client_socket] = net.connect();
  ClientStream client(std::move(client_socket), net.client_tls);
  const std::string up = pattern(4 << 20, 1), down = pattern(4 << 20, 7);
  std::string server_got(up.size(), '\0'), client_got(down.size(), '\0');

  auto server_side = [&]() -> asio::awaitable<void> {
    auto [hec] = co_await server->async_handshake(tuple);
    EXPECT_FALSE(hec) << hec.message();
    // The reply goes out as many small pieces, which the stream joins into records.
    std::vector<asio::const_buffer> pieces;
    // 4 << 20 = 4194304 bytes, which in 1000-byte pieces makes 4195 buffers, the last one 304
    // bytes.
    for (std::size_t at = 0; at < down.size(); at += 1000)
      pieces.push_back(asio::buffer(down.data() + at, std::min<std::size_t>(1000, down.size() - at)));
    auto read_all = [&]() -> asio::awaitable<void> {
      auto [ec, n] = co_await asio::async_read(*server, asio::buffer(server_got), tuple);
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_EQ(n, up.size());
    };
    auto write_all = [&]() -> asio::awaitable<void> {
      auto [ec, n] = co_await asio::async_write(*server, pieces, tuple);
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_EQ(n, down.size());
    };
    // The && operator runs both directions at once and waits for both, so the server keeps reading
    // while its writes are blocked.
    co_await (read_all() && write_all());
  };
  auto client_side = [&]() -> asio::awaitable<void> {
    auto [hec] = co_await client.async_handshake(asio::ssl::stream_base::client, tuple);
    EXPECT_FALSE(hec) << hec.message();
    auto write_all = [&]() -> asio::awaitable<void> {
      auto [ec, n] = co_await asio::async_write(client, asio::buffer(up), tuple);
      EXPECT_FALSE(ec) << ec.message();
    };
    auto read_late = [&]() -> asio::awaitable<void> {
      // Reading starts late, so the server's writes find the socket full and have to wait.
      asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(300));
      co_await pause.async_wait(tuple);
      auto [ec, n] = co_await asio::async_read(client, asio::buffer(client_got), tuple);
      EXPECT_FALSE(ec) << ec.message();
    };
    co_await (write_all() && read_late());
  };
  net.run(server_side(), client_side());
  EXPECT_TRUE(server_got == up);
  EXPECT_TRUE(client_got == down);
}

TEST(TlsStream, ReportsHowThePeerEnded) {
  struct Case {
    const char* name;
    bool close_notify;
    boost::system::error_code expected;
  };
  // A close_notify shutdown must be reported as eof, and a bare TCP close as stream_truncated.
  for (const Case& c : {Case{"close_notify", true, asio::error::eof},
                        Case{"connection dropped", false, asio::ssl::error::stream_truncated}}) {
    Loopback net;
    auto [server, client_socket] = net.connect();
    ClientStream client(std::move(client_socket), net.client_tls);
    boost::system::error_code got;
    auto server_side = [&]() -> asio::awaitable<void> {
      co_await server->async_handshake(tuple);
      char byte;
      // No data is ever sent, so this read completes only with the way the peer ended.
      auto [ec, n] = co_await server->async_read_some(asio::buffer(&byte, 1), tuple);
      got = ec;
      server->close();  // ends the client's wait for an answering close_notify
    };
    auto client_side = [&]() -> asio::awaitable<void> {
      co_await client.async_handshake(asio::ssl::stream_base::client, tuple);
      if (c.close_notify)
        co_await client.async_shutdown(tuple);
      else
        client.next_layer().close();
    };
    net.run(server_side(), client_side());
    EXPECT_EQ(got, c.expected) << c.name << ": " << got.message();
  }
}

TEST(TlsStream, TimesOutAHandshakeThatNeverComes) {
  Loopback net;
  // The client socket stays open but never speaks, so only the expiry can end the handshake. The
  // empty client coroutine just lets run() see both sides finish.
  auto [server, silent_client] = net.connect();
  boost::system::error_code got;
  auto server_side = [&]() -> asio::awaitable<void> {
    server->expires_after(std::chrono::milliseconds(100));
    auto [ec] = co_await server->async_handshake(tuple);
    got = ec;
  };
  auto nothing = []() -> asio::awaitable<void> { co_return; };
  net.run(server_side(), nothing());
  EXPECT_EQ(got, boost::beast::error::timeout);
}

TEST(TlsStream, AnExpiryThatWasCalledOffDoesNotFire) {
  Loopback net;
  auto [server, client_socket] = net.connect();
  ClientStream client(std::move(client_socket), net.client_tls);
  boost::system::error_code got;
  auto server_side = [&]() -> asio::awaitable<void> {
    server->expires_after(std::chrono::milliseconds(50));
    // expires_never must cancel the 50 ms expiry. The client waits 200 ms, well past it, and the
    // handshake must still succeed.
    server->expires_never();
    auto [ec] = co_await server->async_handshake(tuple);
    got = ec;
  };
  auto client_side = [&]() -> asio::awaitable<void> {
    asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(200));
    co_await pause.async_wait(tuple);
    co_await client.async_handshake(asio::ssl::stream_base::client, tuple);
  };
  net.run(server_side(), client_side());
  EXPECT_FALSE(got) << got.message();
}

TEST(TlsStream, ResultsAvailableAtOnceStillCompleteLater) {
  Loopback net;
  auto [server, client_socket] = net.connect();
  ClientStream client(std::move(client_socket), net.client_tls);
  bool initiated = false, completed = false;
  auto server_side = [&]() -> asio::awaitable<void> {
    co_await server->async_handshake(tuple);
    // A small write fits the socket at once.
    server->async_write_some(asio::buffer("hello", 5), [&](boost::system::error_code ec, std::size_t n) {
      EXPECT_TRUE(initiated) << "completed inside the initiating call";
      EXPECT_FALSE(ec);
      EXPECT_EQ(n, 5u);
      completed = true;
    });
    // The coroutine ends without awaiting the write. The handler only touches the test's locals,
    // which outlive net.run.
    initiated = true;
  };
  auto client_side = [&]() -> asio::awaitable<void> {
    co_await client.async_handshake(asio::ssl::stream_base::client, tuple);
    char got[5];
    // Reading the five bytes lets both sides finish.
    co_await asio::async_read(client, asio::buffer(got), tuple);
  };
  net.run(server_side(), client_side());
  EXPECT_TRUE(completed);
}

}  // namespace
