/*
 * Keeps web sessions in a MongoDB collection, and prepare must run first. It checks the server and
 * creates a unique index on "key" and a TTL index on "exp". When the TTL index is not implemented,
 * it sets needs_sweep so that sweep_expired gets called. save upserts one document per session
 * with the values encoded as BSON bytes, and load reads it back, treating a passed expiry as no
 * session.
 */
#include "sistem/vemora_mongo/mongo_storage.hpp"

namespace vemora_mongo {
namespace {

std::int64_t millis(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

mongo::Document key_filter(const std::string& id) { return mongo::to_document(value::Map{{"key", id}}); }

// The stored "value": a BSON document inside a byte string. Nothing when it cannot be read back.
std::optional<value::Map> decode_values(const value::Value* stored) {
  const auto* bytes = stored ? stored->get_if<value::Bytes>() : nullptr;
  if (!bytes) return std::nullopt;
  bson_t doc;
  // The document only points at the stored bytes and does not copy them. It is validated before
  // conversion, so a corrupt value gives nothing.
  if (!bson_init_static(&doc, reinterpret_cast<const uint8_t*>(bytes->data.data()), bytes->data.size()))
    return std::nullopt;
  if (!bson_validate(&doc, BSON_VALIDATE_NONE, nullptr)) return std::nullopt;
  return mongo::to_map(&doc);
}

}  // namespace

std::optional<std::string> MongoStorage::create_index(const value::Map& index, bool* not_implemented) {
  value::Map command{{"createIndexes", collection_}, {"indexes", value::List{index}}};
  mongo::Error error;
  if (pool_->collection(database_, collection_).command(mongo::to_document(command), error)) return std::nullopt;
  // The caller asks for not_implemented only where it can live without the index.
  if (not_implemented) *not_implemented = error.not_implemented();
  return error.message;
}

std::optional<std::string> MongoStorage::prepare() {
  mongo::Error error;
  if (!pool_->ping(error)) return error.message;
  value::Map unique_key{{"key", value::Map{{"key", 1}}}, {"name", "key_1"}, {"unique", true}};
  if (auto failure = create_index(unique_key, nullptr)) return failure;
  // expireAfterSeconds 0 makes the server delete each document once the time in its "exp" is
  // reached.
  value::Map expiry{{"key", value::Map{{"exp", 1}}}, {"name", "exp_1"}, {"expireAfterSeconds", 0}};
  bool not_implemented = false;
  if (auto failure = create_index(expiry, &not_implemented)) {
    if (!not_implemented) return failure;
    needs_sweep_ = true;  // expired sessions are still ignored when read
  }
  return std::nullopt;
}

void MongoStorage::sweep_expired() {
  value::Map filter{{"exp", value::Map{{"$lt", value::DateTime{millis(std::chrono::system_clock::now())}}}}};
  mongo::Error error;
  pool_->collection(database_, collection_).delete_many(mongo::to_document(filter), error);
}

web::SessionStorage::Loaded MongoStorage::load(const std::string& id) {
  Loaded loaded;
  mongo::Error error;
  std::optional<value::Map> doc = pool_->collection(database_, collection_).find_one(key_filter(id), error);
  // A database error is a failed load. A missing document is different: it returns no values and
  // no failure.
  if (!error.message.empty()) {
    loaded.failed = true;
    loaded.error = error.message;
    return loaded;
  }
  if (!doc) return loaded;
  if (const value::Value* exp = doc->find("exp")) {
    const auto* date = exp->get_if<value::DateTime>();
    // Expiry is also checked here, so a session that has expired but is not yet deleted by the
    // server or the sweep still reads as absent. An "exp" that is not a date is ignored.
    if (date && date->millis <= millis(std::chrono::system_clock::now())) return loaded;
  }
  loaded.values = decode_values(doc->find("value"));
  return loaded;
}

std::optional<std::string> MongoStorage::save(const std::string& id, const value::Map& values,
                                              std::chrono::system_clock::time_point expires) {
  mongo::Document encoded = mongo::to_document(values);
  value::Bytes bytes{std::string(reinterpret_cast<const char*>(bson_get_data(encoded.get())), encoded.get()->len)};
  value::Map doc{{"key", id}, {"value", std::move(bytes)}, {"exp", value::DateTime{millis(expires)}}};
  mongo::Document replacement = mongo::to_document(doc);
  mongo::Error error;
  auto collection = pool_->collection(database_, collection_);
  // Two first saves of one session may race on the unique key; the second try then replaces.
  for (int attempt = 0; attempt < 2; ++attempt) {
    error = {};
    // This is an upsert: it replaces the document with this key or inserts it.
    if (collection.replace_one(key_filter(id), replacement, true, error)) return std::nullopt;
    // Only the duplicate-key code 11000 is retried, and only once; any other error ends the loop
    // with its message.
    if (error.code != 11000) break;
  }
  return error.message;
}

}  // namespace vemora_mongo
