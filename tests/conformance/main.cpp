// Conformance server for the realtime layer, with the settings the public protocol compliance suites
// expect (ping 300 ms / 200 ms, 1,000,000-byte messages, 1 s to join a namespace, any origin).
//   /engine.io/  plain Engine.IO: every message is echoed back as it came (text or binary)
//   /socket.io/  on connection emits "auth" with the handshake's auth payload; "message" is answered by
//                "message-back" with the same arguments, "message-with-ack" through its acknowledgement;
//                namespace "/custom" emits "auth" on connection.
// Usage: vemora_conformance PORT CERT KEY   (TLS on 127.0.0.1:PORT)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/socketio/server.hpp"
#include "platform/web/app.hpp"
#include "platform/web/middleware/recover.hpp"
#include "platform/web/server.hpp"

namespace {

socketio::Options compliance_options() {
  socketio::Options o;
  o.ping_interval = std::chrono::milliseconds(300);
  o.ping_timeout = std::chrono::milliseconds(200);
  o.max_payload = 1'000'000;
  o.connect_timeout = std::chrono::milliseconds(1000);
  return o;
}

void mount(web::App& app, const std::string& path, const std::shared_ptr<socketio::Server>& server) {
  for (const char* method : {"GET", "POST", "OPTIONS"}) app.add(method, path, server->http_handler());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT CERT KEY\n", argv[0]);
    return 2;
  }
  web::App app({});
  app.use(web::middleware::recover());

  socketio::Options engine_options = compliance_options();
  engine_options.engine_message = [](const std::string& data, bool binary, const auto& reply) { reply(data, binary); };
  auto engine = socketio::Server::create(engine_options);
  mount(app, "/engine.io/", engine);

  auto sio = socketio::Server::create(compliance_options());
  sio->on_connection("/", [](std::shared_ptr<socketio::Socket> socket) {
    socket->emit("auth", value::List{socket->auth()});
    socket->on("message", [](socketio::Socket& s, value::List args, std::optional<long long>) {
      s.emit("message-back", std::move(args));
    });
    socket->on("message-with-ack", [](socketio::Socket& s, value::List args, std::optional<long long> ack) {
      if (ack) s.ack(*ack, std::move(args));
    });
  });
  sio->on_connection("/custom", [](std::shared_ptr<socketio::Socket> socket) {
    socket->emit("auth", value::List{socket->auth()});
  });
  mount(app, "/socket.io/", sio);

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0) {
    std::perror("listen");
    return 1;
  }
  web::ServeOptions options;
  options.listen_fd = fd;
  options.cert_file = argv[2];
  options.key_file = argv[3];
  options.handler_threads = 4;
  auto error = web::serve(app, options, [] { std::puts("ready"), std::fflush(stdout); });
  if (error) std::fprintf(stderr, "%s\n", error->c_str());
  return error ? 1 : 0;
}
