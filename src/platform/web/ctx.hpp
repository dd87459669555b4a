#pragma once
// One request on its way through the stack: read access to the request, the reply being built, the
// request's local values and the walk itself (next()).
#include <any>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/web/app.hpp"
#include "platform/web/async_reply.hpp"
#include "platform/web/multipart.hpp"
#include "platform/web/request.hpp"

namespace web {

class Ctx {
 public:
  Ctx(const App& app, Request& request) : app_(app), request_(request) {}
  Ctx(const Ctx&) = delete;
  Ctx& operator=(const Ctx&) = delete;

  // The walk: runs the next matching middleware or route and returns its error. At the end of the stack
  // the result is the not-found error (404), or 405 when a route exists for the path but not the method.
  MaybeError next();

  // Request.
  const App& app() const { return app_; }
  const Request& request() const { return request_; }
  const std::string& method() const { return request_.method; }
  const std::string& path() const { return request_.path; }
  const RequestBody& body() const { return request_.body; }
  const std::string& remote_address() const { return request_.remote_address; }
  // First value of a request header, names compared without regard to case; nothing when absent.
  std::optional<std::string_view> header(std::string_view name) const;
  std::string_view header_or_empty(std::string_view name) const { return header(name).value_or(""); }
  std::optional<std::string> cookie(std::string_view name) const;
  std::string_view param(std::string_view name) const;
  const PathParams& params() const { return params_; }
  // Query arguments in their order, decoded ("+" is a space); several values per name are kept.
  struct QueryArg {
    std::string key;
    std::string value;
    bool has_value;
  };
  const std::vector<QueryArg>& query_args() const;
  std::optional<std::string> query(std::string_view key) const;

  // The multipart/form-data form of the body, parsed once on first use (file parts go to temporary
  // files); nullptr when the request is not multipart or its form is malformed.
  const MultipartForm* multipart_form();

  // Local values of this request.
  std::any* local(const std::string& key);
  template <typename T>
  T* local_as(const std::string& key) {
    std::any* v = local(key);
    return v ? std::any_cast<T>(v) : nullptr;
  }
  void set_local(const std::string& key, std::any v) { locals_[key] = std::move(v); }

  // Reply.
  Response& response() { return response_; }
  const Response& response() const { return response_; }
  void set_status(int status) { response_.status = status; }
  int status() const { return response_.status; }
  void set_header(std::string_view name, std::string value);
  void add_header(std::string_view name, std::string value);
  std::optional<std::string_view> response_header(std::string_view name) const;
  void remove_header(std::string_view name);
  // Adds each value to "Vary" unless it is already listed.
  void vary(std::string_view value);
  void send(std::string body, std::string_view content_type);
  void send_json(std::string json_text) { send(std::move(json_text), "application/json"); }
  // The body is the file's content; the content type follows the file's ending.
  void send_file(std::string path);
  void redirect(std::string location, int status = 302);
  // Forgets status, headers and body.
  void reset_response() { response_ = Response{}; }

  // The reply will be completed later through the returned handle; the connection waits for it.
  std::shared_ptr<DeferredReply> defer();
  const std::shared_ptr<DeferredReply>& deferred() const { return deferred_; }
  // True for a WebSocket upgrade request (GET with Upgrade: websocket).
  bool is_websocket_upgrade() const;
  // Accepts the upgrade once the handler returns; the handler object then owns the conversation.
  void accept_websocket(std::shared_ptr<WebSocketHandler> handler) { websocket_ = std::move(handler); }
  const std::shared_ptr<WebSocketHandler>& websocket() const { return websocket_; }

 private:
  const App& app_;
  Request& request_;
  Response response_;
  std::unordered_map<std::string, std::any> locals_;
  PathParams params_;
  mutable std::optional<std::vector<QueryArg>> query_args_;
  std::optional<std::optional<MultipartForm>> multipart_form_;
  std::shared_ptr<DeferredReply> deferred_;
  std::shared_ptr<WebSocketHandler> websocket_;
  std::size_t next_layer_ = 0;
  bool path_has_other_method_ = false;
};

// Content type for a file name's ending; "application/octet-stream" when unknown.
std::string_view content_type_for(std::string_view file_name);

}  // namespace web
