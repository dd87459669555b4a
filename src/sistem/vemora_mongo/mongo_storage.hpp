#pragma once
// Session storage on the collection "go_sessions": one document per saved session with "key", "value"
// (the session's values as a BSON document inside a byte string) and "exp".
#include <memory>

#include "platform/mongo/pool.hpp"
#include "platform/web/session.hpp"

namespace vemora_mongo {

class MongoStorage : public web::SessionStorage {
 public:
  MongoStorage(std::shared_ptr<mongo::Pool> pool, std::string database, std::string collection)
      : pool_(std::move(pool)), database_(std::move(database)), collection_(std::move(collection)) {}

  // Checks that the server answers and creates the indexes. Returns the error text on failure.
  std::optional<std::string> prepare();
  // True when the database could not keep the expiry index and expired documents need a sweep.
  bool needs_sweep() const { return needs_sweep_; }
  // Removes the documents whose "exp" has passed.
  void sweep_expired();

  Loaded load(const std::string& id) override;
  std::optional<std::string> save(const std::string& id, const value::Map& values,
                                  std::chrono::system_clock::time_point expires) override;

 private:
  std::optional<std::string> create_index(const value::Map& index, bool* not_implemented);

  std::shared_ptr<mongo::Pool> pool_;
  std::string database_;
  std::string collection_;
  bool needs_sweep_ = false;
};

}  // namespace vemora_mongo
