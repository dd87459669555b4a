#pragma once
// Sessions with a pluggable storage. A session is read only from its cookie; a new session gets a fresh
// random id and is stored only when it is saved. Saving writes the storage and sets the cookie.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/value/value.hpp"
#include "platform/web/cookie.hpp"
#include "platform/web/handler.hpp"

namespace web {

class SessionStorage {
 public:
  struct Loaded {
    bool failed = false;  // the storage could not be asked
    std::string error;
    std::optional<value::Map> values;  // absent: no live session under that id
  };
  virtual ~SessionStorage() = default;
  virtual Loaded load(const std::string& id) = 0;
  // Returns the error text on failure.
  virtual std::optional<std::string> save(const std::string& id, const value::Map& values,
                                          std::chrono::system_clock::time_point expires) = 0;
};

struct SessionConfig {
  std::string cookie_name = "sid";
  std::chrono::seconds lifetime{86400};
  CookieAttributes cookie;  // max_age is taken from the lifetime
};

class Session;

class SessionStore {
 public:
  SessionStore(std::shared_ptr<SessionStorage> storage, SessionConfig config);

  // The request's session, or nullptr when the storage failed.
  std::shared_ptr<Session> get(const Ctx& ctx) const;
  // A middleware that puts the request's session into the local value `local_key` and continues.
  Handler middleware(std::string local_key) const;

  const SessionConfig& config() const { return config_; }
  SessionStorage& storage() const { return *storage_; }

 private:
  std::shared_ptr<SessionStorage> storage_;
  SessionConfig config_;
};

class Session {
 public:
  Session(const SessionStore& store, std::string id, value::Map values, bool fresh)
      : store_(&store), id_(std::move(id)), values_(std::move(values)), fresh_(fresh) {}

  // A new session draws its random id when it is first asked for (usually when it is saved).
  const std::string& id();
  bool fresh() const { return fresh_; }
  const value::Value* get(std::string_view key) const { return values_.find(key); }
  void set(std::string key, value::Value v) { values_.set(std::move(key), std::move(v)); }
  void erase(std::string_view key) { values_.erase(key); }
  const value::Map& values() const { return values_; }

  // Writes the session to the storage with a new expiry and sets the cookie on the reply.
  std::optional<std::string> save(Ctx& ctx);

 private:
  const SessionStore* store_;
  std::string id_;
  value::Map values_;
  bool fresh_;
};

}  // namespace web
