#pragma once
// The MongoDB client pool of a process and the collections borrowed from it. Every operation borrows a
// client for its own duration; the pool is safe for concurrent use.
#include <mongoc/mongoc.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/mongo/document.hpp"

namespace mongo {

struct Error {
  std::uint32_t domain = 0;
  std::uint32_t code = 0;
  std::string message;

  static Error from(const bson_error_t& e) { return Error{e.domain, e.code, e.message}; }
  // The server does not offer what was asked (MongoDB-compatible servers that lack a feature).
  bool not_implemented() const { return code == 238 || code == 40324 || code == 115; }
};

// Starts the driver once per process.
void init_driver();

// The URI with its password replaced by "xxxxx", fit for messages.
std::string mask_password(const std::string& uri);

class Pool;

// What the database reports for one update.
struct UpdateResult {
  std::int64_t matched = 0;
  std::int64_t modified = 0;
  std::int64_t upserted = 0;
  value::Value upserted_id;  // null when nothing was inserted
};

// A client borrowed from the pool; given back when it goes away.
class Lease {
 public:
  Lease(mongoc_client_pool_t* pool) : pool_(pool), client_(mongoc_client_pool_pop(pool)) {}
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { mongoc_client_pool_push(pool_, client_); }
  mongoc_client_t* get() const { return client_; }

 private:
  mongoc_client_pool_t* pool_;
  mongoc_client_t* client_;
};

class Collection {
 public:
  Collection(mongoc_client_pool_t* pool, const std::string& database, const std::string& name);
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;
  ~Collection();

  mongoc_collection_t* get() const { return collection_; }

  // The first document matching `filter`; nothing when none does.
  std::optional<value::Map> find_one(const Document& filter, Error& error) const;
  std::optional<value::Map> find_one(const Document& filter, const Document& projection, Error& error) const;
  // Every document matching `filter`, in natural order.
  std::optional<std::vector<value::Map>> find(const Document& filter, const Document& projection, Error& error,
                                              std::int64_t limit = 0) const;
  std::optional<std::int64_t> count_documents(const Document& filter, Error& error) const;
  // Every document the pipeline yields; nothing (with the error) when it fails.
  std::optional<std::vector<value::Map>> aggregate(const value::List& pipeline, Error& error) const;
  // The inserted document's "_id" (the database's when the document had none).
  std::optional<value::Value> insert_one(const Document& document, Error& error) const;
  bool replace_one(const Document& filter, const Document& replacement, bool upsert, Error& error) const;
  bool update_one(const Document& filter, const Document& update, bool upsert, UpdateResult& result,
                  Error& error) const;
  bool update_many(const Document& filter, const Document& update, bool upsert, UpdateResult& result,
                   Error& error) const;
  bool delete_many(const Document& filter, Error& error) const;
  bool delete_many(const Document& filter, std::int64_t& deleted, Error& error) const;
  // Runs a command on the collection's database, for example createIndexes.
  bool command(const Document& command, Error& error) const;

 private:
  Lease lease_;
  mongoc_collection_t* collection_;
};

class Pool {
 public:
  // Parses the URI and starts the pool; `timeout` bounds connecting and choosing a server unless the
  // URI says otherwise. The error text names the fault (with the password masked).
  static std::shared_ptr<Pool> create(const std::string& uri, std::chrono::milliseconds timeout, std::string& error);
  ~Pool();

  Collection collection(const std::string& database, const std::string& name) const {
    return Collection(pool_, database, name);
  }
  std::shared_ptr<Collection> shared_collection(const std::string& database, const std::string& name) const {
    return std::make_shared<Collection>(pool_, database, name);
  }
  Lease lease() const { return Lease(pool_); }
  // Asks the server to answer; false (with the error) when it cannot be reached.
  bool ping(Error& error) const;

 private:
  explicit Pool(mongoc_client_pool_t* pool) : pool_(pool) {}
  mongoc_client_pool_t* pool_;
};

}  // namespace mongo
