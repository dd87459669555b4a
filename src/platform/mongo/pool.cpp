#include "platform/mongo/pool.hpp"

#include <fmt/format.h>

#include <mutex>

namespace mongo {

void init_driver() {
  static std::once_flag once;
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

Collection::Collection(mongoc_client_pool_t* pool, const std::string& database, const std::string& name)
    : lease_(pool), collection_(mongoc_client_get_collection(lease_.get(), database.c_str(), name.c_str())) {}

Collection::~Collection() { mongoc_collection_destroy(collection_); }

std::optional<value::Map> Collection::find_one(const Document& filter, Error& error) const {
  Document opts;
  BSON_APPEND_INT64(opts.get(), "limit", 1);
  mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(collection_, filter.get(), opts.get(), nullptr);
  const bson_t* doc = nullptr;
  std::optional<value::Map> found;
  if (mongoc_cursor_next(cursor, &doc)) found = to_map(doc);
  bson_error_t e;
  if (mongoc_cursor_error(cursor, &e)) {
    error = Error::from(e);
    found.reset();
  }
  mongoc_cursor_destroy(cursor);
  return found;
}

bool Collection::replace_one(const Document& filter, const Document& replacement, bool upsert, Error& error) const {
  Document opts;
  BSON_APPEND_BOOL(opts.get(), "upsert", upsert);
  bson_error_t e;
  if (mongoc_collection_replace_one(collection_, filter.get(), replacement.get(), opts.get(), nullptr, &e)) return true;
  error = Error::from(e);
  return false;
}

bool Collection::delete_many(const Document& filter, Error& error) const {
  bson_error_t e;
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
  auto ms = static_cast<int32_t>(timeout.count());
  if (!mongoc_uri_has_option(uri, MONGOC_URI_CONNECTTIMEOUTMS))
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, ms);
  if (!mongoc_uri_has_option(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS))
    mongoc_uri_set_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, ms);
  mongoc_client_pool_t* pool = mongoc_client_pool_new_with_error(uri, &e);
  mongoc_uri_destroy(uri);
  if (!pool) {
    error = fmt::format("cannot create database client for {}: {}", mask_password(uri_text), e.message);
    return nullptr;
  }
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
