/*
 * Wraps the driver's GridFS bucket API to upload a disk file, delete a file and read one into
 * memory. Each call builds a Bucket, which borrows a pooled client for the call's duration and
 * opens the named bucket in the given database. Files are addressed by an ObjectId converted to a
 * BSON value. Uploads stream the file through a 1 MiB buffer, and reads stop once a size cap is
 * passed.
 */
#include "platform/mongo/gridfs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mongo {
namespace {

bson_oid_t oid_of(const value::ObjectId& id) {
  bson_oid_t oid;
  std::memcpy(oid.bytes, id.bytes.data(), 12);
  return oid;
}

// Members are destroyed in reverse order, so the bucket is released before the lease gives back
// the client it was made from.
struct Bucket {
  Lease lease;
  mongoc_gridfs_bucket_t* bucket = nullptr;

  Bucket(const Pool& pool, const std::string& database, const std::string& name, bson_error_t& error)
      : lease(pool.lease()) {
    mongoc_database_t* db = mongoc_client_get_database(lease.get(), database.c_str());
    Document opts;
    BSON_APPEND_UTF8(opts.get(), "bucketName", name.c_str());
    bucket = mongoc_gridfs_bucket_new(db, opts.get(), nullptr, &error);
    // The database handle is needed only to create the bucket and is released right after.
    mongoc_database_destroy(db);
  }
  ~Bucket() {
    if (bucket) mongoc_gridfs_bucket_destroy(bucket);
  }
};

// Code 11000 is the server's duplicate key error; the text is also searched for "E11000", so the
// error is recognised when only the message carries it.
bool duplicate_key(const bson_error_t& e) { return e.code == 11000 || std::strstr(e.message, "E11000") != nullptr; }

}  // namespace

std::optional<GridFsError> upload_file(const Pool& pool, const std::string& database, const std::string& bucket_name,
                                       const value::ObjectId& id, const std::string& filename,
                                       const value::Map& metadata, const std::string& path) {
  bson_error_t error{};
  Bucket bucket(pool, database, bucket_name, error);
  if (!bucket.bucket) return GridFsError{GridFsError::Bucket, error.message};

  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // Only the bucket exists at this point, so nothing needs undoing.
  if (fd < 0) return GridFsError{GridFsError::Open, "open " + path + ": " + std::strerror(errno)};

  Document opts;
  Document meta = to_document(metadata);
  BSON_APPEND_DOCUMENT(opts.get(), "metadata", meta.get());
  bson_value_t file_id;
  file_id.value_type = BSON_TYPE_OID;
  file_id.value.v_oid = oid_of(id);
  mongoc_stream_t* stream = mongoc_gridfs_bucket_open_upload_stream_with_id(bucket.bucket, &file_id, filename.c_str(),
                                                                           opts.get(), &error);
  // The descriptor is the only thing to release here; the bucket goes with its destructor.
  if (!stream) {
    ::close(fd);
    return GridFsError{GridFsError::Stream, error.message};
  }

  std::optional<GridFsError> failure;
  std::string buffer(1024 * 1024, '\0');
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is retried; n == 0 is end of file.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = GridFsError{GridFsError::Write, "read " + path + ": " + std::strerror(errno)};
      break;
    }
    if (n == 0) break;
    // A short write counts as failure, and the stream's own error text is fetched for the message.
    if (mongoc_stream_write(stream, buffer.data(), static_cast<std::size_t>(n), 0) != n) {
      mongoc_gridfs_bucket_stream_error(stream, &error);
      failure = GridFsError{GridFsError::Write, error.message};
      break;
    }
  }
  // Closing finishes the upload, so a failure here is also a write failure.
  if (!failure && mongoc_stream_close(stream) != 0) {
    mongoc_gridfs_bucket_stream_error(stream, &error);
    failure = GridFsError{GridFsError::Write, error.message};
  }
  // Nothing of a failed upload stays under the id, except when the id belongs to a file already stored:
  // removing "our" chunks would then remove that file's.
  if (failure && !duplicate_key(error)) mongoc_gridfs_bucket_abort_upload(stream);
  mongoc_stream_destroy(stream);
  ::close(fd);
  return failure;
}

std::optional<std::string> delete_file(const Pool& pool, const std::string& database, const std::string& bucket_name,
                                       const value::ObjectId& id) {
  bson_error_t error{};
  Bucket bucket(pool, database, bucket_name, error);
  if (!bucket.bucket) return std::string("GridFS Bucket oluşturulamadı: ") + error.message;
  bson_value_t file_id;
  file_id.value_type = BSON_TYPE_OID;
  file_id.value.v_oid = oid_of(id);
  if (mongoc_gridfs_bucket_delete_by_id(bucket.bucket, &file_id, &error)) return std::nullopt;
  return std::string(error.message);
}

std::optional<std::string> read_file(const Pool& pool, const std::string& database, const std::string& bucket_name,
                                     const value::ObjectId& id, std::string& out_error, std::size_t max_size) {
  bson_error_t error{};
  Bucket bucket(pool, database, bucket_name, error);
  if (!bucket.bucket) {
    out_error = error.message;
    return std::nullopt;
  }
  bson_value_t file_id;
  file_id.value_type = BSON_TYPE_OID;
  file_id.value.v_oid = oid_of(id);
  mongoc_stream_t* stream = mongoc_gridfs_bucket_open_download_stream(bucket.bucket, &file_id, &error);
  if (!stream) {
    out_error = error.message;
    return std::nullopt;
  }
  std::string content;
  char buf[65536];
  for (;;) {
    // Asks for at least one byte per call; 0 means end of stream.
    ssize_t n = mongoc_stream_read(stream, buf, sizeof buf, 1, 0);
    if (n < 0) {
      mongoc_gridfs_bucket_stream_error(stream, &error);
      out_error = error.message;
      mongoc_stream_destroy(stream);
      return std::nullopt;
    }
    if (n == 0) break;
    content.append(buf, static_cast<std::size_t>(n));
    // The cap is checked after each append, so up to max_size plus one 64 KiB chunk is held before
    // the read is rejected.
    if (content.size() > max_size) {
      out_error = "file too large";
      mongoc_stream_destroy(stream);
      return std::nullopt;
    }
  }
  mongoc_stream_destroy(stream);
  return content;
}

}  // namespace mongo
