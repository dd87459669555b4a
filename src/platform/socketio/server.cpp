/*
 * Serves Engine.IO sessions over HTTP long-polling and WebSocket, and runs socket.io namespaces on
 * top of them. Server::handle routes each request. A handshake creates a Session registered under
 * its sid. Later requests find the session to poll, post packets, or open a WebSocket that either
 * carries the session or probes an upgrade. A Session delivers outgoing packets on its WebSocket
 * or to a held GET, assembles incoming socket.io packets with their attachments, and passes socket
 * events to handlers through a per-session queue drained on a shared thread pool. A ticker thread
 * calls Server::tick every 25 ms for pings, timeouts and stale probes.
 */
#include "platform/socketio/server.hpp"

#include <openssl/rand.h>

#include <fmt/format.h>

#include <condition_variable>
#include <deque>
#include <stdexcept>

#include "platform/log/log.hpp"
#include "platform/socketio/packet.hpp"
#include "platform/value/json.hpp"
#include "platform/value/number_text.hpp"
#include "platform/web/async_reply.hpp"
#include "platform/web/ctx.hpp"

namespace socketio {

using Clock = std::chrono::steady_clock;

// 15 random bytes encode to 20 base64 characters with no padding. '+' and '/' become '-' and '_'
// so the id can appear in a query string without escaping. Throws if OpenSSL cannot supply the
// bytes.
std::string random_id() {
  unsigned char bytes[15];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  std::string id = value::base64(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  for (char& ch : id) {
    if (ch == '+') ch = '-';
    if (ch == '/') ch = '_';
  }
  return id;
}

namespace {

// Socket handlers may wait on a database: they run on a pool of their own so the network threads keep
// accepting, shaking hands and answering heartbeats. The tasks of one session run one at a time, in order.
class EventPool {
 public:
  // All workers share one deque, and any worker may take any task. Per-session ordering comes from
  // Session::later, which keeps at most one task of a session in this pool at a time.
  explicit EventPool(std::size_t threads) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }
  // Workers finish every queued task before exiting, because work returns only once stopping_ is
  // set and the queue is empty.
  ~EventPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void run(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      // The task runs outside the lock, so other workers can take tasks meanwhile.
      task();
    }
  }
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

// Created on first use and shared by every server in the process. Its 16 threads cap how many
// sessions' handlers run at the same time.
EventPool& event_pool() {
  static EventPool pool(16);
  return pool;
}

// Builds an Engine.IO error body. Code 4 is answered with 403 and every other code with 400.
// message is inserted as it is, and callers pass fixed literals that need no JSON escaping.
web::Response json_error(int code, const char* message, const web::HeaderList& cors) {
  web::Response r;
  r.status = code == 4 ? 403 : 400;
  r.headers = cors;
  r.headers.emplace_back("Content-Type", "application/json");
  r.body = fmt::format(R"({{"code":{},"message":"{}"}})", code, message);
  return r;
}

// A null type adds no Content-Type. Every reply carries no-store.
web::Response plain(int status, std::string body, const char* type, const web::HeaderList& cors) {
  web::Response r;
  r.status = status;
  r.headers = cors;
  if (type) r.headers.emplace_back("Content-Type", type);
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body = std::move(body);
  return r;
}

}  // namespace

// One Engine.IO session with its socket.io sockets.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // With an engine_message hook, the session counts as joined from the start, so the connect
  // timeout never applies to it. Without the hook, the session must join a namespace before
  // connect_timeout passes.
  Session(std::shared_ptr<Server> server, int revision, bool b64, web::HeaderList headers, bool websocket)
      : server_(server), sid(random_id()), revision(revision), b64(b64), headers(std::move(headers)),
        websocket_transport(websocket) {
    auto now = Clock::now();
    next_ping = now + server->options().ping_interval;
    last_client_ping = now;
    connect_deadline = now + server->options().connect_timeout;
    joined_any_ = static_cast<bool>(server->options().engine_message);
  }

  // A session already on WebSocket offers no upgrades; a polling session offers websocket. The
  // durations are written with count(), so the units of the Options durations are the units the
  // client receives.
  std::string open_packet() const {
    const Options& o = server_.lock()->options();
    return fmt::format(R"({{"sid":"{}","upgrades":{},"pingInterval":{},"pingTimeout":{},"maxPayload":{}}})", sid,
                       websocket_transport ? "[]" : "[\"websocket\"]", o.ping_interval.count(),
                       o.ping_timeout.count(), o.max_payload);
  }

  // Queues packets (one socket.io packet with its attachments stays together) and delivers what can go.
  void send(std::vector<EioPacket> packets) {
    // On WebSocket, frames are sent at once while mutex_ is held, so the packets of one call stay
    // adjacent and in order with respect to other sends.
    std::lock_guard lock(mutex_);
    if (closed_) return;
    if (ws_) {
      for (const auto& p : packets) {
        auto [data, binary] = encode_frame(p, revision, b64);
        ws_->send(std::move(data), binary);
      }
      return;
    }
    for (auto& p : packets) outbox_.push_back(std::move(p));
    flush_locked();
  }

  // A polling GET: answered now when something waits, else held.
  void poll(web::Ctx& c, const web::HeaderList& cors) {
    std::unique_lock lock(mutex_);
    // A second GET while one is held breaks the protocol. The new request gets a 400, and close()
    // answers the held request with a close packet.
    if (pending_get_) {
      lock.unlock();
      c.send("", "text/plain");
      c.set_status(400);
      close("multiple pending GET requests");
      return;
    }
    // The deferred reply is finished later by flush_locked, start_probe, finish_upgrade or close,
    // whichever comes first.
    pending_get_ = c.defer();
    pending_cors_ = cors;
    // While a WebSocket probe runs, the client waits for its running poll to end before it switches over:
    // a poll that arrives only after the probe would otherwise be held until the next ping, and the
    // client's writes wait behind it.
    if (probe_ && outbox_.empty()) {
      auto reply = std::move(pending_get_);
      reply->finish(poll_response({EioPacket{'6', "", false}}));
      return;
    }
    flush_locked();
  }

  // The packets of a POST body (or of a WebSocket message), in order.
  void receive(const std::vector<EioPacket>& packets) {
    // Stops once the session has closed, so a close packet in the middle of a body drops the
    // packets after it.
    for (const auto& p : packets) {
      if (closed()) return;
      on_packet(p);
    }
  }

  void on_packet(const EioPacket& p) {
    switch (p.type) {
      case '1':
        close("client close");
        return;
      case '2':
        // Revision 3 clients send pings, and the server answers with a pong that echoes their
        // data. Revision 4 reverses the direction, so a ping from a revision 4 client closes the
        // session.
        if (revision == 3) {
          {
            std::lock_guard lock(mutex_);
            last_client_ping = Clock::now();
          }
          send({EioPacket{'3', p.data, false}});
        } else {
          close("invalid heartbeat direction");
        }
        return;
      case '3':
        if (revision == 4) {
          std::lock_guard lock(mutex_);
          awaiting_pong_ = false;
          // A pong schedules the next ping one interval later; tick sends it.
          next_ping = Clock::now() + server_.lock()->options().ping_interval;
        } else {
          close("invalid heartbeat direction");
        }
        return;
      case '4':
        on_message(p);
        return;
      // Noop packets, which appear around an upgrade, are ignored.
      case '6':
        return;
      default:
        close("parse error");
    }
  }

  // Decisions are made under mutex_, but the actions (closing a probe, closing the session,
  // sending a ping) happen after the lock is released, because close and send take mutex_
  // themselves.
  void tick(Clock::time_point now) {
    auto server = server_.lock();
    if (!server) return;
    const Options& o = server->options();
    std::shared_ptr<web::WebSocketConnection> stale_probe;
    std::string reason;
    bool ping = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      if (revision == 4) {
        // The revision 4 cycle: at next_ping a ping goes out and pong_deadline is set to now plus
        // ping_timeout, and a pong clears awaiting_pong_. Example with an interval of 25 s and a
        // timeout of 20 s: the ping goes out at t=25, and if no pong arrives by t=45 the session
        // closes.
        if (awaiting_pong_ && now > pong_deadline) reason = "ping timeout";
        else if (!awaiting_pong_ && now >= next_ping) {
          awaiting_pong_ = true;
          pong_deadline = now + o.ping_timeout;
          ping = true;
        }
      } else if (now > last_client_ping + o.ping_interval + o.ping_timeout) {
        reason = "ping timeout";
      }
      // The connect timeout applies only until the first namespace is joined.
      if (reason.empty() && !joined_any_ && now > connect_deadline) reason = "connect timeout";
      // A probe that has not upgraded by upgrade_deadline is closed, and the session stays on
      // polling.
      if (probe_ && now > upgrade_deadline) stale_probe = std::move(probe_);
    }
    if (stale_probe) stale_probe->close();
    if (!reason.empty()) {
      close(reason);  // its disconnect handlers run on the event pool
      return;
    }
    if (ping) send({EioPacket{'2', "", false}});
  }

  // WebSocket transport.
  void attach_websocket(std::shared_ptr<web::WebSocketConnection> ws) {
    {
      // Used when the session starts directly on WebSocket: the open packet is the first frame.
      std::lock_guard lock(mutex_);
      ws_ = ws;
    }
    ws->send("0" + open_packet(), false);
  }

  // Called on the probe's "2probe". It answers "3probe" and ends any held poll with a noop, so the
  // client is not left waiting on polling while it switches over.
  void start_probe(std::shared_ptr<web::WebSocketConnection> ws) {
    std::shared_ptr<web::DeferredReply> release;
    {
      std::lock_guard lock(mutex_);
      probe_ = ws;
      upgrade_deadline = Clock::now() + server_.lock()->options().upgrade_timeout;
      release = std::move(pending_get_);
    }
    ws->send("3probe", false);
    if (release) release->finish(poll_response({EioPacket{'6', "", false}}));
  }

  void finish_upgrade(const std::shared_ptr<web::WebSocketConnection>& ws) {
    std::shared_ptr<web::DeferredReply> release;
    std::deque<EioPacket> queued;
    {
      std::lock_guard lock(mutex_);
      // A closed session, or a connection that is no longer the current probe, leaves everything
      // as it is.
      if (closed_ || probe_ != ws) return;
      probe_.reset();
      ws_ = ws;
      websocket_transport = true;
      release = std::move(pending_get_);
      queued.swap(outbox_);
      // Queued polling packets are written to the WebSocket while the lock is still held, so no
      // later send can get ahead of them.
      for (const auto& p : queued) {
        auto [data, binary] = encode_frame(p, revision, b64);
        ws->send(std::move(data), binary);
      }
    }
    if (release) release->finish(poll_response({EioPacket{'6', "", false}}));
    log("upgrade");
  }

  void drop_probe(const std::shared_ptr<web::WebSocketConnection>& ws) {
    std::lock_guard lock(mutex_);
    if (probe_ == ws) probe_.reset();
  }

  // Only the connection that currently carries the session counts. A probe or a replaced
  // connection can close without closing the session.
  bool is_active(const std::shared_ptr<web::WebSocketConnection>& ws) {
    std::lock_guard lock(mutex_);
    return ws_ == ws;
  }

  bool closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

  bool engine_only() const {
    auto server = server_.lock();
    return server && server->options().engine_message;
  }

  // An upgrade is refused once the session is closed, once it is on WebSocket, or while another
  // probe is running.
  bool upgradable() {
    std::lock_guard lock(mutex_);
    return !closed_ && !websocket_transport && !probe_;
  }

  // Only the first call does anything. Everything is taken out under the lock and acted on
  // afterwards, so server callbacks, replies and WebSocket closes run without mutex_ held.
  void close(const std::string& reason) {
    std::shared_ptr<web::DeferredReply> pending;
    std::shared_ptr<web::WebSocketConnection> ws, probe;
    std::map<std::string, std::shared_ptr<Socket>> sockets;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
      closed_ = true;
      pending = std::move(pending_get_);
      ws = std::move(ws_);
      probe = std::move(probe_);
      sockets.swap(sockets_);
    }
    auto server = server_.lock();
    if (server) {
      server->remove_session(sid);
      for (auto& [nsp, socket] : sockets) server->remove_socket(*socket);
    }
    // A held poll is answered with a close packet, so a polling client learns of the close.
    if (pending) pending->finish(poll_response({EioPacket{'1', "", false}}));
    if (ws) ws->close();
    if (probe) probe->close();
    log("close reason=\"" + reason + "\"");
    for (auto& [nsp, socket] : sockets) {
      {
        // From now on emit on this socket does nothing.
        std::lock_guard lock(socket->mutex_);
        socket->connected_ = false;
      }
      // After every event of the session that is still waiting: a disconnect is never overtaken.
      later([socket, reason] { socket->dispatch("disconnect", value::List{reason}, std::nullopt); });
    }
  }

  // A namespace leave started by the server. The socket is removed from the session and from the
  // server and receives its disconnect event through the session queue, while the session stays
  // open.
  void leave(const std::string& nsp) {
    std::shared_ptr<Socket> socket;
    {
      std::lock_guard lock(mutex_);
      auto it = sockets_.find(nsp);
      if (it == sockets_.end()) return;
      socket = it->second;
      sockets_.erase(it);
    }
    if (auto server = server_.lock()) server->remove_socket(*socket);
    {
      std::lock_guard lock(socket->mutex_);
      socket->connected_ = false;
    }
    later([socket] { socket->dispatch("disconnect", value::List{"server namespace disconnect"}, std::nullopt); });
  }

  // Runs `task` on the event pool after every earlier task of this session.
  void later(std::function<void()> task) {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(task));
    if (draining_) return;
    draining_ = true;
    event_pool().run([self = shared_from_this()] { self->drain(); });
  }

  void log(const std::string& what) {
    auto server = server_.lock();
    if (server && server->options().log_connections)
      logging::app("socket.io: {} sid={} EIO={} transport={}", what, sid, revision,
                   websocket_transport ? "websocket" : "polling");
  }

  // Weak, so a session does not keep its server alive.
  std::weak_ptr<Server> server_;
  const std::string sid;
  const int revision;
  const bool b64;
  const web::HeaderList headers;
  // True once WebSocket carries the session, whether from the handshake or after an upgrade.
  bool websocket_transport;
  Clock::time_point next_ping, pong_deadline, last_client_ping, connect_deadline, upgrade_deadline;

 private:
  // Byte framing is used only in revision 3, when some packet is binary and the client did not ask
  // for b64. The body is then octet-stream; otherwise it is UTF-8 text.
  web::Response poll_response(const std::vector<EioPacket>& packets) {
    bool binary = false;
    for (const auto& p : packets) binary = binary || p.binary;
    bool framing = revision == 3 && binary && !b64;
    return plain(200, encode_payload(packets, revision, framing),
                 framing ? "application/octet-stream" : "text/plain; charset=UTF-8", pending_cors_);
  }

  // Answers a held GET with what is queued (at most 16 packets: one client library refuses more).
  void flush_locked() {
    // Without a held GET, or with nothing queued, nothing happens. Packets beyond the batch wait
    // for the next GET.
    if (!pending_get_ || outbox_.empty()) return;
    std::vector<EioPacket> batch;
    while (!outbox_.empty() && batch.size() < 16) {
      batch.push_back(std::move(outbox_.front()));
      outbox_.pop_front();
    }
    auto reply = std::move(pending_get_);
    reply->finish(poll_response(batch));
  }

  // With an engine_message hook, the socket.io layer is bypassed. The raw data goes to the hook
  // along with a reply callback that holds the session only weakly.
  void on_message(const EioPacket& p) {
    if (auto server = server_.lock(); server && server->options().engine_message) {
      std::weak_ptr<Session> weak = weak_from_this();
      server->options().engine_message(p.data, p.binary, [weak](std::string data, bool binary) {
        if (auto self = weak.lock()) self->send({EioPacket{'4', std::move(data), binary}});
      });
      return;
    }
    // Serializes parsing and delivery for packets arriving from different request threads or from
    // the WebSocket.
    std::unique_lock order(dispatch_mutex_);
    // A binary packet is waiting for attachments. Each following message must be binary and is
    // taken as the next attachment. When the count is reached, the placeholders are filled and the
    // packet is delivered.
    if (partial_) {
      if (!p.binary) {
        order.unlock();
        close("parse error");
        return;
      }
      parts_.push_back(p.data);
      if (parts_.size() < partial_->attachments) return;
      SioPacket complete = std::move(*partial_);
      partial_.reset();
      // A placeholder whose num points past the attachments received counts as a parse error.
      if (!reconstruct(*complete.data, parts_)) {
        order.unlock();
        close("parse error");
        return;
      }
      parts_.clear();
      deliver(complete);
      return;
    }
    // A binary message outside an attachment sequence counts as a parse error.
    std::optional<SioPacket> sio = p.binary ? std::nullopt : decode_sio(p.data);
    if (!sio) {
      order.unlock();
      close("parse error");
      return;
    }
    // A binary packet that declares zero attachments is delivered at once.
    if ((sio->type == 5 || sio->type == 6) && sio->attachments > 0) {
      partial_ = std::move(*sio);
      parts_.clear();
      return;
    }
    deliver(*sio);
  }

  // Runs under dispatch_mutex_.
  void deliver(SioPacket& p) {
    // Type 0 connects. A packet for a namespace without a socket is ignored if it is an ACK,
    // BINARY_ACK or ERROR and closes the session otherwise. Type 1 leaves the namespace. Types 2
    // and 5 queue an event. Any other type with a socket is dropped.
    auto server = server_.lock();
    if (!server) return;
    if (p.type == 0) {
      connect(*server, p);
      return;
    }
    std::shared_ptr<Socket> socket;
    {
      std::lock_guard lock(mutex_);
      auto it = sockets_.find(p.nsp);
      if (it != sockets_.end()) socket = it->second;
    }
    if (!socket) {
      if (p.type == 3 || p.type == 6 || p.type == 4) return;
      // The close runs on a separate detached thread, not under the dispatch_mutex_ held here. The
      // captured shared_ptr keeps the session alive until close has finished.
      std::thread([self = shared_from_this()] { self->close("invalid namespace state"); }).detach();
      return;
    }
    if (p.type == 1) {
      {
        std::lock_guard lock(mutex_);
        sockets_.erase(p.nsp);
      }
      server->remove_socket(*socket);
      {
        std::lock_guard lock(socket->mutex_);
        socket->connected_ = false;
      }
      later([socket] { socket->dispatch("disconnect", value::List{"client namespace disconnect"}, std::nullopt); });
      return;
    }
    if (p.type == 2 || p.type == 5) {
      // decode_sio already checked that types 2 and 5 carry a non-empty list headed by a string or
      // a number, so these dereferences hold.
      auto& list = *p.data->get_if<value::List>();
      // A numeric event name becomes text through script_number.
      std::string name = list[0].is<std::string>() ? *list[0].get_if<std::string>()
                                                   : value::script_number(*list[0].get_if<double>());
      auto args = std::make_shared<value::List>(std::make_move_iterator(list.begin() + 1), std::make_move_iterator(list.end()));
      // The task moves the arguments out of the shared list when it runs, and it runs once.
      later([socket, name, args, id = p.id] { socket->dispatch(name, std::move(*args), id); });
    }
  }

  // An unknown namespace gets an ERROR packet and no socket. Socket ids depend on the revision:
  // revision 3 uses the sid (prefixed by the namespace and '#' outside "/"), while revision 4 uses
  // a fresh random id sent back in the CONNECT reply.
  void connect(Server& server, SioPacket& p) {
    auto handler = server.connection_handler(p.nsp);
    SioPacket reply;
    reply.nsp = p.nsp;
    if (!handler) {
      reply.type = 4;
      reply.data = value::Map{{"message", "Invalid namespace"}};
      send({EioPacket{'4', encode_sio(reply), false}});
      return;
    }
    auto socket = std::make_shared<Socket>();
    socket->nsp_ = p.nsp;
    socket->id_ = revision == 3 ? (p.nsp == "/" ? sid : p.nsp + "#" + sid) : random_id();
    socket->auth_ = p.data ? *p.data : value::Value(value::Map{});
    socket->handshake_headers_ = headers;
    socket->session_ = weak_from_this();
    {
      std::lock_guard lock(mutex_);
      // Connecting twice to the same namespace closes the session.
      if (sockets_.count(p.nsp)) {
        std::thread([self = shared_from_this()] { self->close("invalid namespace state"); }).detach();
        return;
      }
      sockets_[p.nsp] = socket;
      joined_any_ = true;
    }
    server.add_socket(socket);
    reply.type = 0;
    if (revision == 4) reply.data = value::Map{{"sid", socket->id_}};
    send({EioPacket{'4', encode_sio(reply), false}});
    // The connection handler goes through the session queue, so it runs before any event of this
    // socket that arrives later.
    later([handler, socket] { handler(socket); });
  }

 public:
  // Revision 3 clients are in "/" from the start.
  void join_main_namespace() {
    // Takes dispatch_mutex_ so this connect cannot interleave with packets being parsed or
    // delivered.
    SioPacket p;
    p.type = 0;
    std::lock_guard order(dispatch_mutex_);
    if (auto server = server_.lock()) connect(*server, p);
  }

 private:
  // Runs on a pool thread until the queue is empty. draining_ is cleared under the same lock that
  // later() checks, so a task added at that moment is either picked up here or schedules a new
  // drain.
  void drain() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(queue_mutex_);
        if (queue_.empty()) {
          draining_ = false;
          return;
        }
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool draining_ = false;
  std::mutex mutex_;
  std::recursive_mutex dispatch_mutex_;  // socket handlers of one session run one after another
  bool closed_ = false;
  bool awaiting_pong_ = false;
  bool joined_any_ = false;
  std::deque<EioPacket> outbox_;
  std::shared_ptr<web::DeferredReply> pending_get_;
  web::HeaderList pending_cors_;
  std::shared_ptr<web::WebSocketConnection> ws_;
  std::shared_ptr<web::WebSocketConnection> probe_;
  std::map<std::string, std::shared_ptr<Socket>> sockets_;
  // The binary packet waiting for attachments, and the attachments received so far.
  std::optional<SioPacket> partial_;
  std::vector<std::string> parts_;
};

namespace {

// The WebSocket side of a session: a probe during an upgrade, or the session's transport.
class WsHandler : public web::WebSocketHandler {
 public:
  WsHandler(std::shared_ptr<Session> session, bool probe, std::size_t max_size)
      : session_(std::move(session)), probing_(probe), max_size_(max_size) {}

  // A probe waits for its "2probe". A session that starts on WebSocket sends its open packet now,
  // and for revision 3 without a hook it joins "/" at once.
  void on_open(std::shared_ptr<web::WebSocketConnection> connection) override {
    connection_ = connection;
    if (probing_) return;
    session_->attach_websocket(connection);
    session_->log("open");
    if (session_->revision == 3 && !session_->engine_only()) session_->join_main_namespace();
  }

  void on_message(std::string data, bool binary) override {
    auto packet = decode_frame(data, binary, session_->revision);
    if (probing_) {
      // The probe sequence: the client sends "2probe" and the server answers "3probe"; the client
      // then sends "5" and the session moves to this connection. Anything else ends the probe.
      if (packet && packet->type == '2' && packet->data == "probe") {
        session_->start_probe(connection_);
      } else if (packet && packet->type == '5') {
        session_->finish_upgrade(connection_);
        // From here on, messages on this connection are session traffic.
        probing_ = false;
      } else {
        connection_->close();
      }
      return;
    }
    if (!packet) {
      session_->close("parse error");
      return;
    }
    session_->on_packet(*packet);
  }

  // A closing probe only clears itself. A closing transport ends the session only if it is still
  // the session's active connection.
  void on_close() override {
    if (probing_) session_->drop_probe(connection_);
    else if (session_->is_active(connection_)) session_->close("transport close");
  }

  std::size_t max_message_size() const override { return max_size_; }

 private:
  std::shared_ptr<Session> session_;
  std::shared_ptr<web::WebSocketConnection> connection_;
  bool probing_;
  std::size_t max_size_;
};

}  // namespace

// Looks in the headers of the handshake request, not of later polls.
std::optional<std::string> Socket::handshake_cookie(std::string_view name) const {
  return web::cookie_value(handshake_headers_, name);
}

// Handlers for one event accumulate, and dispatch calls them in registration order.
void Socket::on(const std::string& event, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[event].push_back(std::move(handler));
}

// Copies the handler list under the lock and calls the handlers without it, so a handler may
// register more handlers; those take effect from the next dispatch. Every handler receives the
// same args.
void Socket::dispatch(const std::string& event, value::List args, std::optional<long long> ack_id) {
  std::vector<Handler> handlers;
  {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(event);
    if (it != handlers_.end()) handlers = it->second;
  }
  for (auto& h : handlers) h(*this, args, ack_id);
}

bool Socket::connected() const {
  std::lock_guard lock(mutex_);
  return connected_;
}

namespace {
// Byte strings in the data are pulled out as attachments, and the type becomes BINARY_ACK (from
// ACK) or BINARY_EVENT. The text packet and its attachments go into one send call, so they stay
// together in the outbox or on the socket.
void send_sio(const std::weak_ptr<Session>& weak, SioPacket p) {
  auto session = weak.lock();
  if (!session) return;
  std::vector<std::string> attachments = p.data ? deconstruct(*p.data) : std::vector<std::string>{};
  if (!attachments.empty()) {
    p.attachments = attachments.size();
    p.type = p.type == 3 ? 6 : 5;
  }
  std::vector<EioPacket> packets{EioPacket{'4', encode_sio(p), false}};
  for (auto& a : attachments) packets.push_back(EioPacket{'4', std::move(a), true});
  session->send(std::move(packets));
}
}  // namespace

// Does nothing after a disconnect. The event name becomes the first element of the list.
void Socket::emit(const std::string& event, value::List args) {
  if (!connected()) return;
  value::List data{event};
  for (auto& a : args) data.push_back(std::move(a));
  SioPacket p;
  p.type = 2;
  p.nsp = nsp_;
  p.data = value::Value(std::move(data));
  send_sio(session_, std::move(p));
}

// Unlike emit, it does not check connected().
void Socket::ack(long long id, value::List args) {
  SioPacket p;
  p.type = 3;
  p.nsp = nsp_;
  p.id = id;
  p.data = value::Value(std::move(args));
  send_sio(session_, std::move(p));
}

// The DISCONNECT packet is sent before leave, so it goes out before the socket's own disconnect
// event is queued.
void Socket::disconnect() {
  auto session = session_.lock();
  if (!session) return;
  SioPacket p;
  p.type = 1;
  p.nsp = nsp_;
  session->send({EioPacket{'4', encode_sio(p), false}});
  session->leave(nsp_);
}

// The ticker holds only a weak_ptr and locks it again every 25 ms, so it does not keep the server
// alive. It stops once the server is gone or stopping_ is set.
std::shared_ptr<Server> Server::create(Options options) {
  auto server = std::shared_ptr<Server>(new Server(std::move(options)));
  std::weak_ptr<Server> weak = server;
  server->ticker_ = std::thread([weak] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      auto s = weak.lock();
      if (!s || s->stopping_) return;
      s->tick();
    }
  });
  return server;
}

Server::Server(Options options) : options_(std::move(options)) {}

// The last owner can be the ticker's own temporary lock, which would run this destructor on the
// ticker thread. Since a thread cannot join itself, it is detached there instead.
Server::~Server() {
  stopping_ = true;
  if (ticker_.joinable()) {
    if (ticker_.get_id() == std::this_thread::get_id()) ticker_.detach();
    else ticker_.join();
  }
}

void Server::on_connection(const std::string& nsp, std::function<void(std::shared_ptr<Socket>)> handler) {
  std::unique_lock lock(mutex_);
  connection_handlers_[nsp] = std::move(handler);
}

// Returns a copy so the caller can call it without the lock. Empty when no handler is registered
// for nsp.
std::function<void(std::shared_ptr<Socket>)> Server::connection_handler(const std::string& nsp) const {
  std::shared_lock lock(mutex_);
  auto it = connection_handlers_.find(nsp);
  return it == connection_handlers_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<Socket>> Server::sockets(const std::string& nsp) const {
  std::shared_lock lock(mutex_);
  std::vector<std::shared_ptr<Socket>> out;
  auto it = sockets_.find(nsp);
  if (it != sockets_.end())
    for (const auto& [id, socket] : it->second) out.push_back(socket);
  return out;
}

// Indexed by namespace, then by socket id. A second socket with the same id replaces the first.
void Server::add_socket(const std::shared_ptr<Socket>& socket) {
  std::unique_lock lock(mutex_);
  sockets_[socket->nsp()][socket->id()] = socket;
}

void Server::remove_socket(const Socket& socket) {
  std::unique_lock lock(mutex_);
  auto it = sockets_.find(socket.nsp());
  if (it != sockets_.end()) it->second.erase(socket.id());
}

void Server::remove_session(const std::string& sid) {
  std::unique_lock lock(mutex_);
  sessions_.erase(sid);
}

// Copies the sessions under a shared lock first, because Session::tick may call close, and close
// takes mutex_ exclusively through remove_session.
void Server::tick() {
  std::vector<std::shared_ptr<Session>> sessions;
  {
    std::shared_lock lock(mutex_);
    for (const auto& [sid, s] : sessions_) sessions.push_back(s);
  }
  auto now = Clock::now();
  for (auto& s : sessions) s->tick(now);
}

web::Handler Server::http_handler() {
  std::weak_ptr<Server> weak = weak_from_this();
  // The handler holds the server weakly, so requests get a 503 once it is gone.
  return [weak](web::Ctx& c) -> web::MaybeError {
    auto server = weak.lock();
    if (!server) return web::Error{503, "socket server stopped"};
    return server->handle(c);
  };
}

web::MaybeError Server::handle(web::Ctx& c) {
  // Cross-origin: the web origins of the deployment get themselves back with credentials, any other "*".
  web::HeaderList cors;
  std::string origin(c.header_or_empty("Origin"));
  bool trusted = false;
  // Origins compare case-insensitively against the configured list.
  for (const auto& o : options_.credentialed_origins) trusted = trusted || web::iequals(o, origin);
  cors.emplace_back("Access-Control-Allow-Origin", trusted ? origin : "*");
  cors.emplace_back("Access-Control-Allow-Credentials", "true");
  if (trusted) cors.emplace_back("Vary", "Origin");
  // Stores the response and returns no error, so each branch can end with return reply(...).
  auto reply = [&](web::Response r) {
    c.response() = std::move(r);
    return std::nullopt;
  };

  if (c.method() == "OPTIONS") {
    web::Response r = plain(204, "", nullptr, cors);
    r.headers.emplace_back("Access-Control-Allow-Methods", "GET,HEAD,PUT,PATCH,POST,DELETE");
    r.headers.emplace_back("Vary", "Access-Control-Request-Headers");
    if (auto h = c.header("Access-Control-Request-Headers")) r.headers.emplace_back("Access-Control-Allow-Headers", std::string(*h));
    return reply(std::move(r));
  }

  std::string transport = c.query("transport").value_or("");
  std::string eio = c.query("EIO").value_or("");
  std::optional<std::string> sid = c.query("sid");
  // Engine.IO error codes used here: 0 unknown transport, 5 unsupported version, 1 unknown
  // session, 2 bad handshake method, 3 bad request.
  if (transport != "polling" && transport != "websocket") return reply(json_error(0, "Transport unknown", cors));
  if (eio != "3" && eio != "4") return reply(json_error(5, "Unsupported protocol version", cors));
  int revision = eio == "4" ? 4 : 3;
  bool upgrade = c.is_websocket_upgrade();

  if (sid) {
    std::shared_ptr<Session> session;
    {
      std::shared_lock lock(mutex_);
      auto it = sessions_.find(*sid);
      if (it != sessions_.end()) session = it->second;
    }
    if (!session) {
      if (upgrade) return reply(plain(400, "Session ID unknown", "text/html", cors));
      return reply(json_error(1, "Session ID unknown", cors));
    }
    // A WebSocket request for an existing session is an upgrade probe.
    if (upgrade && transport == "websocket") {
      if (!session->upgradable()) return reply(plain(400, "Bad request", "text/html", cors));
      c.accept_websocket(std::make_shared<WsHandler>(session, true, options_.max_payload));
      return std::nullopt;
    }
    // Requests must match the session's current transport, so polling requests are refused once
    // the session has upgraded.
    if (transport != (session->websocket_transport ? "websocket" : "polling"))
      return reply(json_error(3, "Bad request", cors));
    if (c.method() == "GET") {
      session->poll(c, cors);
      return std::nullopt;
    }
    if (c.method() != "POST") return reply(plain(500, "", nullptr, cors));
    bool binary = web::parse_header_params(c.header_or_empty("Content-Type")).token == "application/octet-stream";
    // Revision 4 has no binary polling bodies, so an octet-stream POST ends the session.
    if (binary && revision == 4) {
      session->close("transport error");
      return reply(plain(400, "", nullptr, cors));
    }
    // The size is checked before decoding: bodies larger than max_payload bytes get a 413.
    if (c.body().size() > options_.max_payload) return reply(plain(413, "", nullptr, cors));
    const std::string& body = c.body().memory();
    auto packets = decode_payload(body, revision, binary);
    if (!packets) {
      session->close("parse error");
      return reply(plain(400, "", nullptr, cors));
    }
    // Packets are handled on this request's thread before the 200 goes out.
    session->receive(*packets);
    return reply(plain(200, "ok", "text/html", cors));
  }

  if (c.method() != "GET") return reply(json_error(2, "Bad handshake method", cors));
  if (transport == "websocket" && !upgrade) return reply(json_error(3, "Bad request", cors));
  // Any non-empty b64 value turns base64 on.
  bool b64 = !c.query("b64").value_or("").empty();
  // The handshake headers are kept so sockets created later can read their cookies.
  auto session = std::make_shared<Session>(shared_from_this(), revision, b64, c.request().headers, transport == "websocket");
  {
    std::unique_lock lock(mutex_);
    sessions_[session->sid] = session;
  }
  if (transport == "websocket") {
    c.accept_websocket(std::make_shared<WsHandler>(session, false, options_.max_payload));
    return std::nullopt;
  }
  session->log("open");
  std::vector<EioPacket> open{EioPacket{'0', session->open_packet(), false}};
  if (revision == 3 && !options_.engine_message) {
    // The first answer carries the open packet; "/" is joined at once and its CONNECT follows.
    c.response() = plain(200, encode_payload(open, 3, false), "text/plain; charset=UTF-8", cors);
    session->join_main_namespace();
    return std::nullopt;
  }
  // For revision 4, or when an engine_message hook is set, the body is the open packet alone.
  return reply(plain(200, encode_payload(open, 4, false), "text/plain; charset=UTF-8", cors));
}

}  // namespace socketio
