/*
 * Sets up the database client and session store at start-up and gives handlers access to the
 * request's session. Init must run before any request: it opens the pools, installs the middleware
 * that loads each request's session, prepares the storage and builds the store. Session values are
 * kept as the bytes of their JSON text, written by SetSessionData and read back by GetSessionData.
 */
#include "sistem/vemora_mongo/vemo_mongo.hpp"

#include <cstdlib>
#include <thread>

#include "platform/log/log.hpp"
#include "platform/settings/env_file.hpp"
#include "platform/value/json.hpp"
#include "platform/web/ctx.hpp"
#include "platform/web/prefork.hpp"
#include "sistem/socket_ortak/socket_ortak.hpp"

namespace vemora_mongo {
namespace {

[[noreturn]] void fail_start(const std::string& error) {
  logging::app("{}", error);
  std::exit(1);
}

// Without an expiry index the database keeps expired sessions; one process (the master) removes them.
void start_sweeper(std::shared_ptr<MongoStorage> storage) {
  // The thread holds its own shared_ptr, so the storage outlives any other owner. The thread runs
  // until the process ends.
  std::thread([storage] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::minutes(1));
      storage->sweep_expired();
    }
  }).detach();
}

web::MaybeError vemomongo(web::Ctx& c) {
  std::shared_ptr<web::Session> session = SessionOf(c);
  if (!session) {
    c.set_status(503);
    c.send("session storage unavailable", "text/plain; charset=utf-8");
    return std::nullopt;
  }
  SetSessionData(c, session.get(), "test", value::Map{{"Test", "Deneme"}});
  c.set_status(200);
  c.send_json("true");
  return std::nullopt;
}

}  // namespace

void Init(web::App& app) {
  std::string uri = settings::get("mongo_uri");
  std::string error;
  Client = mongo::Pool::create(uri, std::chrono::seconds(10), error);
  if (!Client) fail_start(error);

  // The middleware reads Session at request time, so the assignment made later in Init is still
  // seen. Socket requests get no session loaded.
  app.use([](web::Ctx& c) -> web::MaybeError {
    if (socket_ortak::SoketIstegi(c.path())) return c.next();
    c.set_local(kSessionLocal, Session ? Session->get(c) : std::shared_ptr<web::Session>());
    return c.next();
  });

  // The session storage gets a pool of its own, with a 20-second setting against the client's 10.
  auto storage_pool = mongo::Pool::create(uri, std::chrono::seconds(20), error);
  if (!storage_pool) fail_start(error);
  MongoStore = std::make_shared<MongoStorage>(storage_pool, kVeritabani, kSessionKoleksiyonu);
  if (auto failure = MongoStore->prepare()) fail_start(*failure);
  // Only the master process sweeps, so workers do not each run the same deletions.
  if (MongoStore->needs_sweep() && !web::prefork::is_worker()) start_sweeper(MongoStore);

  SessionConfig.cookie_name = "sid";
  // Sessions last 86400 seconds, which is one day.
  SessionConfig.lifetime = std::chrono::seconds(86400);
  SessionConfig.cookie.path = "/";
  SessionConfig.cookie.secure = true;
  SessionConfig.cookie.http_only = true;
  SessionConfig.cookie.same_site = "Lax";
  Session = std::make_shared<web::SessionStore>(MongoStore, SessionConfig);

  app.get("/vemomongo", vemomongo);
}

std::shared_ptr<web::SessionStore> GetSession() { return Session; }

std::shared_ptr<web::Session> SessionOf(web::Ctx& c) {
  auto* session = c.local_as<std::shared_ptr<web::Session>>(kSessionLocal);
  return session ? *session : nullptr;
}

std::optional<std::string> SetSessionData(web::Ctx& c, web::Session* s, const std::string& key, const value::Value& v) {
  // Any value is stored as the bytes of its JSON text, so GetSessionData can return it in any
  // shape.
  s->set(key, value::Bytes{value::write_json(v)});
  if (auto error = s->save(c)) return "failed to save session: " + *error;
  return std::nullopt;
}

SessionData GetSessionData(web::Session* s, const std::string& key) {
  const value::Value* stored = s ? s->get(key) : nullptr;
  // A null session reads as a missing key.
  if (!stored) return {nullptr, "no value found for key: " + key};
  const auto* bytes = stored->get_if<value::Bytes>();
  if (!bytes) return {nullptr, fmt::format("expected a byte string under key {}, got {}", key, stored->kind_name())};
  value::JsonRead read = value::read_json(bytes->data);
  if (!read.ok()) return {nullptr, "failed to unmarshal session data: " + read.error};
  return {std::move(read.value), std::nullopt};
}

}  // namespace vemora_mongo
