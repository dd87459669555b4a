#pragma once
// A socket.io server (Engine.IO revisions 3 and 4, long-polling and WebSocket with upgrade; socket.io
// revisions 4 and 5) mounted on the web framework's routes. Sockets live in the process that accepted
// them; the table of connected sockets answers at once and is safe for concurrent use.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/value/value.hpp"
#include "platform/web/handler.hpp"
#include "platform/web/request.hpp"

namespace socketio {

struct Options {
  std::chrono::milliseconds ping_interval{25000};
  std::chrono::milliseconds ping_timeout{20000};
  std::size_t max_payload = 1'000'000;
  std::chrono::milliseconds connect_timeout{45000};
  std::chrono::milliseconds upgrade_timeout{10000};
  // Origins answered with themselves and credentials allowed; every other origin gets "*".
  std::vector<std::string> credentialed_origins;
  bool log_connections = false;  // one line per open, upgrade and close
  // Plain Engine.IO: messages are not read as socket.io packets but handed to this callback, which may
  // answer through the given sender (text or binary).
  std::function<void(const std::string& data, bool binary, const std::function<void(std::string, bool)>& reply)>
      engine_message;
};

class Session;
class Server;

// A socket of one namespace.
class Socket : public std::enable_shared_from_this<Socket> {
 public:
  using Handler = std::function<void(Socket&, value::List args, std::optional<long long> ack_id)>;

  const std::string& id() const { return id_; }
  const std::string& nsp() const { return nsp_; }
  const value::Value& auth() const { return auth_; }
  // The headers of the request that opened the connection.
  const web::HeaderList& handshake_headers() const { return handshake_headers_; }
  std::optional<std::string> handshake_cookie(std::string_view name) const;

  // Handlers run in the order the connection's packets arrived; "disconnect" gets the reason.
  void on(const std::string& event, Handler handler);
  // Sends an event (byte strings travel as attachments); safe from any thread.
  void emit(const std::string& event, value::List args);
  // Answers an acknowledgement request.
  void ack(long long id, value::List args);
  void disconnect();
  bool connected() const;

 private:
  friend class Session;
  friend class Server;
  std::string id_;
  std::string nsp_;
  value::Value auth_;
  web::HeaderList handshake_headers_;
  std::weak_ptr<Session> session_;
  std::map<std::string, std::vector<Handler>> handlers_;
  mutable std::mutex mutex_;
  bool connected_ = true;
  void dispatch(const std::string& event, value::List args, std::optional<long long> ack_id);
};

class Server : public std::enable_shared_from_this<Server> {
 public:
  static std::shared_ptr<Server> create(Options options);
  ~Server();

  // Called for every socket that joins the namespace; only namespaces with a handler can be joined.
  void on_connection(const std::string& nsp, std::function<void(std::shared_ptr<Socket>)> handler);
  // The handler for GET, POST and OPTIONS under the mount path.
  web::Handler http_handler();
  // Every socket of `nsp` connected to this process.
  std::vector<std::shared_ptr<Socket>> sockets(const std::string& nsp = "/") const;

  const Options& options() const { return options_; }

 private:
  friend class Session;
  explicit Server(Options options);
  web::MaybeError handle(web::Ctx& c);
  void tick();
  void remove_session(const std::string& sid);
  void add_socket(const std::shared_ptr<Socket>& socket);
  void remove_socket(const Socket& socket);
  std::function<void(std::shared_ptr<Socket>)> connection_handler(const std::string& nsp) const;

  Options options_;
  mutable std::shared_mutex mutex_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
  std::map<std::string, std::map<std::string, std::shared_ptr<Socket>>> sockets_;
  std::map<std::string, std::function<void(std::shared_ptr<Socket>)>> connection_handlers_;
  std::thread ticker_;
  bool stopping_ = false;
};

// A URL-safe random identifier (15 random bytes, 20 characters).
std::string random_id();

}  // namespace socketio
