/*
 * Keeps sessions keyed by a cookie. SessionStore::get loads the request's session through the
 * storage, and Session::save writes it back and replaces the cookie on the reply.
 */
#include "platform/web/session.hpp"

#include "platform/web/ctx.hpp"
#include "platform/web/uuid.hpp"

namespace web {

SessionStore::SessionStore(std::shared_ptr<SessionStorage> storage, SessionConfig config)
    : storage_(std::move(storage)), config_(std::move(config)) {
  // The cookie lasts as long as the stored session: 86400 s by default.
  config_.cookie.max_age = config_.lifetime.count();
}

// A missing, empty or unknown id gives a fresh session without an id; a storage failure gives
// nullptr.
std::shared_ptr<Session> SessionStore::get(const Ctx& ctx) const {
  std::optional<std::string> id = ctx.cookie(config_.cookie_name);
  if (id && !id->empty()) {
    SessionStorage::Loaded loaded = storage_->load(*id);
    if (loaded.failed) return nullptr;
    if (loaded.values) return std::make_shared<Session>(*this, *id, std::move(*loaded.values), false);
  }
  return std::make_shared<Session>(*this, std::string(), value::Map{}, true);
}

Handler SessionStore::middleware(std::string local_key) const {
  // Captures this, so the store must outlive the handler.
  return [this, local_key](Ctx& ctx) -> MaybeError {
    ctx.set_local(local_key, get(ctx));
    return ctx.next();
  };
}

const std::string& Session::id() {
  if (id_.empty()) id_ = uuid_v4();
  return id_;
}

std::optional<std::string> Session::save(Ctx& ctx) {
  const SessionConfig& config = store_->config();
  auto now = std::chrono::system_clock::now();
  if (auto error = store_->storage().save(id(), values_, now + config.lifetime)) return error;
  fresh_ = false;
  std::string prefix = config.cookie_name + "=";
  // Removes earlier cookies of this name, so saving twice leaves only one Set-Cookie.
  std::erase_if(ctx.response().headers, [&](const auto& h) {
    return iequals(h.first, "Set-Cookie") && h.second.compare(0, prefix.size(), prefix) == 0;
  });
  ctx.add_header("Set-Cookie", set_cookie_text(config.cookie_name, id_, config.cookie, now));
  return std::nullopt;
}

}  // namespace web
