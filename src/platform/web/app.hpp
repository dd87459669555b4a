#pragma once
// The application: its configuration and the ordered stack of middleware and routes. Every matching
// middleware runs in installation order and continues the walk with Ctx::next(); the first matching
// route ends it.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/web/handler.hpp"
#include "platform/web/route_pattern.hpp"

namespace web {

struct Config {
  std::string app_name;
  std::uint64_t body_limit = 4 * 1024 * 1024;
  std::size_t spool_threshold = 1024 * 1024;  // larger bodies go to a temporary file
  std::string spool_dir = "/tmp";
};

struct Layer {
  bool is_route = false;
  std::string method;  // routes only, upper case
  std::string prefix;  // middleware only
  RoutePattern pattern{""};
  Handler handler;
};

class App;

// A path prefix under which middleware and routes are installed. Installing the same prefix twice makes
// two groups.
class Group {
 public:
  Group(App& app, std::string prefix) : app_(&app), prefix_(std::move(prefix)) {}
  Group& use(Handler h);
  Group& get(std::string_view path, Handler h);
  Group& post(std::string_view path, Handler h);
  Group& add(std::string_view method, std::string_view path, Handler h);
  Group group(std::string_view prefix, Handler middleware = nullptr);
  const std::string& prefix() const { return prefix_; }

 private:
  App* app_;
  std::string prefix_;
};

class App {
 public:
  explicit App(Config config) : config_(std::move(config)) {}

  const Config& config() const { return config_; }

  App& use(Handler h) { return use("/", std::move(h)); }
  App& use(std::string_view prefix, Handler h);
  App& get(std::string_view path, Handler h) { return add("GET", path, std::move(h)); }
  App& post(std::string_view path, Handler h) { return add("POST", path, std::move(h)); }
  App& add(std::string_view method, std::string_view path, Handler h);
  // Installs a group, with its middleware for the prefix when one is given.
  Group group(std::string_view prefix, Handler middleware = nullptr);

  const std::vector<Layer>& layers() const { return layers_; }
  // "METHOD path" of every route, in installation order.
  std::vector<std::string> route_list() const;

  // Walks the stack for the request of `ctx` and turns an error that comes back into the default error
  // reply. Faults (exceptions) are not caught here: the recovery middleware does that.
  void handle(Ctx& ctx) const;

 private:
  Config config_;
  std::vector<Layer> layers_;
};

// Text of the not-found error: "Cannot", the method and the path with HTML special characters escaped.
std::string not_found_text(std::string_view method, std::string_view path);
std::string html_escape(std::string_view text);

// The default error reply: the status carried by a web error, else 500; plain text body.
void write_error_reply(Ctx& ctx, const Error& error);

}  // namespace web
