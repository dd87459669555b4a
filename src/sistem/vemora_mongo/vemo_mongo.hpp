#pragma once
// The process-wide database client and the session store of the system, set once by Init.
#include <memory>
#include <optional>
#include <string>

#include "platform/mongo/pool.hpp"
#include "platform/web/app.hpp"
#include "platform/web/session.hpp"
#include "sistem/vemora_mongo/mongo_storage.hpp"

namespace vemora_mongo {

inline const std::string kVeritabani = "vemora";
inline const std::string kSessionKoleksiyonu = "go_sessions";
// The local value under which the session middleware leaves the request's session.
inline const std::string kSessionLocal = "session";

inline std::shared_ptr<mongo::Pool> Client;
inline std::shared_ptr<MongoStorage> MongoStore;
inline web::SessionConfig SessionConfig;
inline std::shared_ptr<web::SessionStore> Session;

// Opens the database, builds the session store, installs the session middleware and GET "/vemomongo".
// Ends the process when the database cannot be used.
void Init(web::App& app);

std::shared_ptr<web::SessionStore> GetSession();

// The request's session from the local value "session"; nullptr when none could be loaded.
std::shared_ptr<web::Session> SessionOf(web::Ctx& c);

// Keeps any value in the session as the bytes of its JSON text and saves the session.
std::optional<std::string> SetSessionData(web::Ctx& c, web::Session* s, const std::string& key, const value::Value& v);

struct SessionData {
  value::Value value;
  std::optional<std::string> error;
};
SessionData GetSessionData(web::Session* s, const std::string& key);

}  // namespace vemora_mongo
