/*
 * Carries one request through the layer stack and builds its reply. next resumes the walk from the
 * saved layer position, so each middleware that calls it hands control to the next matching layer.
 * Route parameters, the parsed query and the multipart form are kept on the context, the latter
 * two parsed on first use. Headers are looked up without case, and set_header replaces where
 * add_header appends.
 */
#include "platform/web/ctx.hpp"

#include <boost/url/parse_query.hpp>

namespace web {

MaybeError Ctx::next() {
  const auto& layers = app_.layers();
  while (next_layer_ < layers.size()) {
    // The position advances before the handler runs, so a next() made inside it continues with the
    // following layer rather than repeating this one.
    const Layer& layer = layers[next_layer_++];
    if (!layer.is_route) {
      // A middleware's result is returned as it is; whether the walk goes on depends on the
      // handler calling next.
      if (prefix_matches(layer.prefix, request_.path)) return layer.handler(*this);
      continue;
    }
    auto matched = layer.pattern.match(request_.path);
    if (!matched) continue;
    // A GET route also answers HEAD.
    bool method_ok = layer.method == request_.method || (layer.method == "GET" && request_.method == "HEAD");
    if (!method_ok) {
      // Remembered so that a path matched only under other methods ends in 405 instead of 404.
      path_has_other_method_ = true;
      continue;
    }
    params_ = std::move(*matched);
    return layer.handler(*this);
  }
  if (path_has_other_method_) return Error{405, "Method Not Allowed"};
  return Error{404, not_found_text(request_.method, request_.path)};
}

std::optional<std::string_view> Ctx::header(std::string_view name) const {
  for (const auto& [key, value] : request_.headers)
    if (iequals(key, name)) return std::string_view(value);
  return std::nullopt;
}

std::optional<std::string> Ctx::cookie(std::string_view name) const { return cookie_value(request_.headers, name); }

std::string_view Ctx::param(std::string_view name) const {
  for (const auto& [key, value] : params_)
    if (key == name) return value;
  // A missing parameter and an empty one both give an empty view.
  return {};
}

const std::vector<Ctx::QueryArg>& Ctx::query_args() const {
  // The query is parsed once and cached; one that fails to parse leaves the empty list cached.
  if (!query_args_) {
    query_args_.emplace();
    auto parsed = boost::urls::parse_query(request_.query);
    if (parsed) {
      boost::urls::encoding_opts opts;
      // "+" decodes to a space, as in form-encoded queries.
      opts.space_as_plus = true;
      for (auto param : *parsed) {
        // Skips empty segments, such as the one between the two ampersands of "a=1&&b".
        if (param.key.empty() && !param.has_value) continue;
        query_args_->push_back({param.key.decode(opts), param.value.decode(opts), param.has_value});
      }
    }
  }
  return *query_args_;
}

std::optional<std::string> Ctx::query(std::string_view key) const {
  for (const auto& arg : query_args())
    if (arg.key == key) return arg.value;
  return std::nullopt;
}

const MultipartForm* Ctx::multipart_form() {
  if (!multipart_form_) {
    multipart_form_.emplace(
        parse_multipart_form(request_.body, header_or_empty("Content-Type"), app_.config().spool_dir));
  }
  // A failed parse is cached too, so later calls return nullptr without parsing again.
  return *multipart_form_ ? &**multipart_form_ : nullptr;
}

std::shared_ptr<DeferredReply> Ctx::defer() {
  // Every call within one request returns the same shared reply.
  if (!deferred_) deferred_ = std::make_shared<DeferredReply>();
  return deferred_;
}

bool Ctx::is_websocket_upgrade() const {
  if (request_.method != "GET") return false;
  std::string_view upgrade = header_or_empty("Upgrade");
  return iequals(upgrade, "websocket");
}

std::any* Ctx::local(const std::string& key) {
  auto it = locals_.find(key);
  return it == locals_.end() ? nullptr : &it->second;
}

void Ctx::set_header(std::string_view name, std::string value) {
  // Removing first means the header ends up once, at the end of the list, whatever case its
  // earlier spellings had.
  remove_header(name);
  response_.headers.emplace_back(std::string(name), std::move(value));
}

void Ctx::add_header(std::string_view name, std::string value) {
  response_.headers.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string_view> Ctx::response_header(std::string_view name) const {
  for (const auto& [key, value] : response_.headers)
    if (iequals(key, name)) return std::string_view(value);
  return std::nullopt;
}

void Ctx::remove_header(std::string_view name) {
  std::erase_if(response_.headers, [&](const auto& h) { return iequals(h.first, name); });
}

void Ctx::vary(std::string_view value) {
  // With Vary "Origin", vary("Accept-Encoding") gives "Origin, Accept-Encoding". A later
  // vary("origin") changes nothing, since items are trimmed and compared without case.
  std::string current(response_header("Vary").value_or(""));
  std::string_view rest = current;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (iequals(item, value)) return;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  set_header("Vary", current.empty() ? std::string(value) : current + ", " + std::string(value));
}

void Ctx::send(std::string body, std::string_view content_type) {
  // Clearing the file path makes the body the reply; send_file does the reverse.
  response_.file_path.clear();
  response_.body = std::move(body);
  set_header("Content-Type", std::string(content_type));
}

void Ctx::send_file(std::string path) {
  set_header("Content-Type", std::string(content_type_for(path)));
  response_.body.clear();
  response_.file_path = std::move(path);
}

void Ctx::redirect(std::string location, int status) {
  set_status(status);
  set_header("Location", std::move(location));
}

std::string_view content_type_for(std::string_view file_name) {
  static const std::pair<std::string_view, std::string_view> types[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},   {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},         {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},           {".png", "image/png"},
      {".jpg", "image/jpeg"},                {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                 {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},              {".webp", "image/webp"},
      {".bmp", "image/bmp"},                 {".tif", "image/tiff"},
      {".tiff", "image/tiff"},               {".pdf", "application/pdf"},
      {".wasm", "application/wasm"},         {".woff", "font/woff"},
      {".woff2", "font/woff2"},              {".mp4", "video/mp4"},
      {".mp3", "audio/mpeg"},                {".webm", "video/webm"},
  };
  std::size_t slash = file_name.find_last_of('/');
  std::size_t dot = file_name.find_last_of('.');
  // Only a dot after the last slash starts an extension. "dir.v1/file" has none and gets
  // application/octet-stream, while "A.PNG" matches ".png" because the comparison ignores case.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  std::string_view ext = file_name.substr(dot);
  for (const auto& [e, type] : types)
    if (iequals(e, ext)) return type;
  return "application/octet-stream";
}

}  // namespace web
