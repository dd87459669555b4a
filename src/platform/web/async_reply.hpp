#pragma once
// Replies that outlive their handler: a held long-poll answered later from another thread, and
// WebSocket connections taken over after the upgrade.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/web/request.hpp"

namespace web {

// A reply the handler promised and someone completes later (exactly once) from any thread.
class DeferredReply {
 public:
  void finish(Response response);
  bool finished() const;

  // Used by the server: `wake` is called once the reply is there (possibly at once).
  void on_finish(std::function<void()> wake);
  std::optional<Response> take();

 private:
  mutable std::mutex mutex_;
  std::optional<Response> response_;
  bool done_ = false;
  std::function<void()> wake_;
};

// One WebSocket connection as the application sees it. send() may be called from any thread;
// messages leave in the order they were sent.
class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;
  virtual void send(std::string data, bool binary) = 0;
  virtual void close() = 0;
};

// What the application does with a WebSocket after the upgrade. The callbacks of one connection never
// run at the same time.
class WebSocketHandler {
 public:
  virtual ~WebSocketHandler() = default;
  virtual void on_open(std::shared_ptr<WebSocketConnection> connection) = 0;
  virtual void on_message(std::string data, bool binary) = 0;
  virtual void on_close() = 0;
  // Largest message accepted; a larger one closes the connection (1009).
  virtual std::size_t max_message_size() const { return 1'000'000; }
};

}  // namespace web
