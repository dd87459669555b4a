#include "platform/web/middleware/static_files.hpp"

#include <boost/url/decode_view.hpp>
#include <boost/url/grammar/parse.hpp>
#include <boost/url/pct_string_view.hpp>

#include <cstdlib>
#include <filesystem>

#include "platform/web/ctx.hpp"

namespace web::middleware {
namespace {

namespace fs = std::filesystem;

// The file a request path names inside `root`, or nothing when it names none or would leave it.
// A miss costs one stat: the common case of a request that is not for a static file.
std::optional<fs::path> resolve(const fs::path& root, std::string_view request_path) {
  auto pct = boost::urls::make_pct_string_view(request_path);
  if (!pct) return std::nullopt;
  std::string decoded = pct->decode();
  if (decoded.find('\0') != std::string::npos) return std::nullopt;
  fs::path candidate = root;
  for (const auto& part : fs::path(decoded).lexically_normal()) {
    if (part == "/" || part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    candidate /= part;
  }
  std::error_code ec;
  fs::file_status status = fs::status(candidate, ec);
  if (fs::is_directory(status)) {
    candidate /= "index.html";
    status = fs::status(candidate, ec);
  }
  if (!fs::is_regular_file(status)) return std::nullopt;
  // Links inside the folder must not lead out of it.
  fs::path real = fs::canonical(candidate, ec);
  if (ec) return std::nullopt;
  auto [root_end, _] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (root_end != root.end()) return std::nullopt;
  return real;
}

}  // namespace

Handler static_files(std::string root_text) {
  return [root_text](Ctx& c) -> MaybeError {
    if (c.method() != "GET" && c.method() != "HEAD") return c.next();
    // The folder itself is resolved once per thread and again only when it was missing.
    thread_local std::string resolved_for;
    thread_local fs::path root;
    if (resolved_for != root_text || root.empty()) {
      std::error_code ec;
      root = fs::canonical(root_text, ec);
      if (ec) {
        root.clear();
        return c.next();
      }
      resolved_for = root_text;
    }
    if (auto file = resolve(root, c.path())) {
      c.set_status(200);
      c.send_file(file->string());
      return std::nullopt;
    }
    // Forget what the lookup may have set; headers of earlier middleware stay.
    c.set_status(200);
    c.response().body.clear();
    c.response().file_path.clear();
    c.remove_header("Content-Type");
    return c.next();
  };
}

}  // namespace web::middleware
