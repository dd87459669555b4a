/*
 * Builds the application's ordered layer stack: use and add append middleware and route layers in
 * call order. Group forwards to App with its prefix joined onto each route path. handle starts the
 * walk through Ctx::next and turns a returned error into a plain-text reply.
 */
#include "platform/web/app.hpp"

#include "platform/web/ctx.hpp"

namespace web {
namespace {
// Prefix "/api" and path "users" give "/api/users". A prefix left as "/" is cleared, so prefix "/"
// and path "/x" give "/x", not "//x".
std::string join_paths(std::string_view prefix, std::string_view path) {
  std::string joined(without_trailing_slash(prefix));
  if (joined == "/") joined.clear();
  if (path.empty() || path.front() != '/') joined.push_back('/');
  joined.append(path);
  return joined;
}
}  // namespace

Group& Group::use(Handler h) {
  // The middleware is installed for the group prefix itself, not joined to any path.
  app_->use(prefix_, std::move(h));
  return *this;
}
Group& Group::get(std::string_view path, Handler h) { return add("GET", path, std::move(h)); }
Group& Group::post(std::string_view path, Handler h) { return add("POST", path, std::move(h)); }
Group& Group::add(std::string_view method, std::string_view path, Handler h) {
  app_->add(method, join_paths(prefix_, path), std::move(h));
  return *this;
}
Group Group::group(std::string_view prefix, Handler middleware) {
  return app_->group(join_paths(prefix_, prefix), std::move(middleware));
}

App& App::use(std::string_view prefix, Handler h) {
  Layer layer;
  layer.prefix = std::string(prefix);
  layer.handler = std::move(h);
  layers_.push_back(std::move(layer));
  return *this;
}

App& App::add(std::string_view method, std::string_view path, Handler h) {
  Layer layer;
  layer.is_route = true;
  layer.method = std::string(method);
  layer.pattern = RoutePattern(path);
  layer.handler = std::move(h);
  layers_.push_back(std::move(layer));
  return *this;
}

Group App::group(std::string_view prefix, Handler middleware) {
  // Without middleware, no layer is added and only the Group is returned.
  if (middleware) use(prefix, std::move(middleware));
  return Group(*this, std::string(prefix));
}

std::vector<std::string> App::route_list() const {
  std::vector<std::string> out;
  for (const Layer& layer : layers_)
    if (layer.is_route) out.push_back(layer.method + " " + layer.pattern.text());
  return out;
}

void App::handle(Ctx& ctx) const {
  // Only a returned error is turned into a reply here; a walk that succeeds leaves the reply to
  // the handlers.
  if (MaybeError error = ctx.next()) write_error_reply(ctx, *error);
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\'': out += "&#39;"; break;
      case '"': out += "&#34;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// A GET with path "/a<b" gives "Cannot GET /a&lt;b".
std::string not_found_text(std::string_view method, std::string_view path) {
  return "Cannot " + std::string(method) + " " + html_escape(path);
}

void write_error_reply(Ctx& ctx, const Error& error) {
  // A status of zero or below falls back to 500.
  ctx.set_status(error.status > 0 ? error.status : 500);
  ctx.send(error.message, "text/plain; charset=utf-8");
}

}  // namespace web
