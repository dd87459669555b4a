/*
 * Runs the process's MongoDB client pool and the collection operations made through it.
 * Pool::create starts the driver once, parses the URI, fills in default timeouts and builds the
 * pool. Each Collection holds a Lease on one pooled client for its whole life, along with a
 * collection handle made from that client. Reads go through read_all, which drains and destroys a
 * cursor, and updates share run_update, which copies the reply's counts into an UpdateResult.
 */
#include "platform/mongo/pool.hpp"

#include <fmt/format.h>

#include <mutex>

namespace mongo {

void init_driver() {
  static std::once_flag once;
  // call_once makes concurrent first calls safe, and mongoc_init must run before any other driver
  // call.
  std::call_once(once, [] {
    mongoc_init();
    // The driver's own log lines would mix into the application log.
    mongoc_log_set_handler(nullptr, nullptr);
  });
}

std::string mask_password(const std::string& uri) {
  std::size_t scheme = uri.find("://");
  if (scheme == std::string::npos) return uri;
  std::size_t start = scheme + 3;
  std::size_t at = uri.find('@', start);
  std::size_t slash = uri.find('/', start);
  if (at == std::string::npos || (slash != std::string::npos && slash < at)) return uri;
  std::size_t colon = uri.find(':', start);
  if (colon == std::string::npos || colon > at) return uri;
  return uri.substr(0, colon + 1) + "xxxxx" + uri.substr(at);
}

// lease_ is declared before collection_, so the client is borrowed before the handle is made from
// it, and the handle is destroyed in the destructor body before the lease gives the client back.
Collection::Collection(mongoc_client_pool_t* pool, const std::string& database, const std::string& name)
    : lease_(pool), collection_(mongoc_client_get_collection(lease_.get(), database.c_str(), name.c_str())) {}

Collection::~Collection() { mongoc_collection_destroy(collection_); }

std::optional<value::Map> Collection::find_one(const Document& filter, Error& error) const {
  return find_one(filter, Document(), error);
}

std::optional<value::Map> Collection::find_one(const Document& filter, const Document& projection, Error& error) const {
  // Asks the server for at most one document.
  auto found = find(filter, projection, error, 1);
  if (!found || found->empty()) return std::nullopt;
  return std::move(found->front());
}

namespace {
// Every document of a cursor, which is destroyed; nothing (with the error) when reading fails.
std::optional<std::vector<value::Map>> read_all(mongoc_cursor_t* cursor, Error& error) {
  std::vector<value::Map> out;
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor, &doc)) out.push_back(to_map(doc));
  bson_error_t e;
  // The error is checked only after the loop, since mongoc_cursor_next returns false both at the
  // end and on failure.
  bool failed = mongoc_cursor_error(cursor, &e);
  mongoc_cursor_destroy(cursor);
  if (failed) {
    error = Error::from(e);
    return std::nullopt;
  }
  return out;
}
}  // namespace

std::optional<std::vector<value::Map>> Collection::find(const Document& filter, const Document& projection,
                                                        Error& error, std::int64_t limit) const {
  Document opts;
  // A limit of 0 or below adds no limit option, so every match is returned.
  if (limit > 0) BSON_APPEND_INT64(opts.get(), "limit", limit);
  // An empty projection returns whole documents.
  if (!bson_empty(projection.get())) BSON_APPEND_DOCUMENT(opts.get(), "projection", projection.get());
  mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(collection_, filter.get(), opts.get(), nullptr);
  return read_all(cursor, error);
}

std::optional<std::int64_t> Collection::count_documents(const Document& filter, Error& error) const {
  bson_error_t e;
  std::int64_t n = mongoc_collection_count_documents(collection_, filter.get(), nullptr, nullptr, nullptr, &e);
  // A negative count signals failure.
  if (n < 0) {
    error = Error::from(e);
    return std::nullopt;
  }
  return n;
}

std::optional<std::vector<value::Map>> Collection::aggregate(const value::List& pipeline, Error& error) const {
  Document stages;
  char index_buf[16];
  // The stages are keyed "0", "1", ... as a BSON array needs.
  for (std::size_t i = 0; i < pipeline.size(); ++i) {
    const char* key = nullptr;
    std::size_t len = bson_uint32_to_string(static_cast<uint32_t>(i), &key, index_buf, sizeof index_buf);
    append_value(stages.get(), std::string_view(key, len), pipeline[i]);
  }
  Document wrapped;
  BSON_APPEND_ARRAY(wrapped.get(), "pipeline", stages.get());
  mongoc_cursor_t* cursor =
      mongoc_collection_aggregate(collection_, MONGOC_QUERY_NONE, wrapped.get(), nullptr, nullptr);
  return read_all(cursor, error);
}

std::optional<value::Value> Collection::insert_one(const Document& document, Error& error) const {
  Document copy = Document::copy_of(document.get());
  bson_iter_t it;
  // A document without "_id" gets a fresh ObjectId generated here, so the id can be returned
  // without reading anything back.
  if (!bson_iter_init_find(&it, copy.get(), "_id")) {
    bson_oid_t oid;
    bson_oid_init(&oid, nullptr);
    // "_id" first, as the database itself would place it.
    Document with_id;
    BSON_APPEND_OID(with_id.get(), "_id", &oid);
    bson_concat(with_id.get(), copy.get());
    copy = std::move(with_id);
  }
  bson_error_t e;
  if (!mongoc_collection_insert_one(collection_, copy.get(), nullptr, nullptr, &e)) {
    error = Error::from(e);
    return std::nullopt;
  }
  // The copy is searched again because it was replaced when an _id was prepended; either way it
  // now holds the _id that was inserted.
  bson_iter_init_find(&it, copy.get(), "_id");
  return to_value(&it);
}

bool Collection::replace_one(const Document& filter, const Document& replacement, bool upsert, Error& error) const {
  Document opts;
  BSON_APPEND_BOOL(opts.get(), "upsert", upsert);
  bson_error_t e;
  if (mongoc_collection_replace_one(collection_, filter.get(), replacement.get(), opts.get(), nullptr, &e)) return true;
  error = Error::from(e);
  return false;
}

namespace {
// Reply counts may arrive as int32, int64 or double; a double is truncated, so 2.0 gives 2, and a
// missing or other-typed field gives 0.
std::int64_t count_of(const value::Map& fields, const char* key) {
  const value::Value* v = fields.find(key);
  if (!v) return 0;
  if (const auto* i = v->get_if<std::int32_t>()) return *i;
  if (const auto* l = v->get_if<std::int64_t>()) return *l;
  if (const auto* d = v->get_if<double>()) return static_cast<std::int64_t>(*d);
  return 0;
}

using UpdateFn = bool (*)(mongoc_collection_t*, const bson_t*, const bson_t*, const bson_t*, bson_t*, bson_error_t*);

bool run_update(UpdateFn fn, mongoc_collection_t* collection, const Document& filter, const Document& update,
                bool upsert, UpdateResult& result, Error& error) {
  Document opts;
  BSON_APPEND_BOOL(opts.get(), "upsert", upsert);
  bson_t reply;
  bson_error_t e;
  bool ok = fn(collection, filter.get(), update.get(), opts.get(), &reply, &e);
  if (ok) {
    value::Map fields = to_map(&reply);
    result.matched = count_of(fields, "matchedCount");
    result.modified = count_of(fields, "modifiedCount");
    result.upserted = count_of(fields, "upsertedCount");
    const value::Value* id = fields.find("upsertedId");
    // upsertedId is present only when the upsert inserted; otherwise the result's id is reset to
    // null.
    result.upserted_id = id ? *id : value::Value();
  } else {
    error = Error::from(e);
  }
  // reply is destroyed on both paths, as the driver initialises it whether the call succeeds or
  // not.
  bson_destroy(&reply);
  return ok;
}
}  // namespace

bool Collection::update_one(const Document& filter, const Document& update, bool upsert, UpdateResult& result,
                            Error& error) const {
  return run_update(mongoc_collection_update_one, collection_, filter, update, upsert, result, error);
}

bool Collection::update_many(const Document& filter, const Document& update, bool upsert, UpdateResult& result,
                             Error& error) const {
  return run_update(mongoc_collection_update_many, collection_, filter, update, upsert, result, error);
}

bool Collection::delete_many(const Document& filter, std::int64_t& deleted, Error& error) const {
  bson_t reply;
  bson_error_t e;
  bool ok = mongoc_collection_delete_many(collection_, filter.get(), nullptr, &reply, &e);
  if (ok) deleted = count_of(to_map(&reply), "deletedCount");
  else error = Error::from(e);
  bson_destroy(&reply);
  return ok;
}

bool Collection::delete_many(const Document& filter, Error& error) const {
  bson_error_t e;
  // This overload passes no reply, so no count is computed.
  if (mongoc_collection_delete_many(collection_, filter.get(), nullptr, nullptr, &e)) return true;
  error = Error::from(e);
  return false;
}

bool Collection::command(const Document& command, Error& error) const {
  bson_error_t e;
  if (mongoc_collection_write_command_with_opts(collection_, command.get(), nullptr, nullptr, &e)) return true;
  error = Error::from(e);
  return false;
}

std::shared_ptr<Pool> Pool::create(const std::string& uri_text, std::chrono::milliseconds timeout, std::string& error) {
  init_driver();
  // An empty URI is rejected here, before the driver sees it, with a scheme error message.
  if (uri_text.empty()) {
    error = "error parsing uri: scheme must be \"mongodb\" or \"mongodb+srv\"";
    return nullptr;
  }
  bson_error_t e;
  mongoc_uri_t* uri = mongoc_uri_new_with_error(uri_text.c_str(), &e);
  if (!uri) {
    error = fmt::format("error parsing uri {}: {}", mask_password(uri_text), e.message);
    return nullptr;
  }
  // Example: a 5 s timeout gives 5000 ms for both connectTimeoutMS and serverSelectionTimeoutMS,
  // each set only when the URI lacks it.
  auto ms = static_cast<int32_t>(timeout.count());
  if (!mongoc_uri_has_option(uri, MONGOC_URI_CONNECTTIMEOUTMS))
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, ms);
  if (!mongoc_uri_has_option(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS))
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, ms);
  mongoc_client_pool_t* pool = mongoc_client_pool_new_with_error(uri, &e);
  // The parsed URI is no longer needed once the pool exists.
  mongoc_uri_destroy(uri);
  if (!pool) {
    error = fmt::format("cannot create database client for {}: {}", mask_password(uri_text), e.message);
    return nullptr;
  }
  // Selects the driver's second error API, under which server errors carry the server's own codes
  // that Error compares against.
  mongoc_client_pool_set_error_api(pool, MONGOC_ERROR_API_VERSION_2);
  return std::shared_ptr<Pool>(new Pool(pool));
}

Pool::~Pool() { mongoc_client_pool_destroy(pool_); }

bool Pool::ping(Error& error) const {
  Lease lease(pool_);
  Document command;
  BSON_APPEND_INT32(command.get(), "ping", 1);
  bson_error_t e;
  if (mongoc_client_command_simple(lease.get(), "admin", command.get(), nullptr, nullptr, &e)) return true;
  error = Error::from(e);
  return false;
}

}  // namespace mongo
