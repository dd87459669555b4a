#pragma once
// GridFS buckets: files streamed from and to disk, never held whole in memory.
#include <optional>
#include <string>

#include "platform/mongo/pool.hpp"

namespace mongo {

struct GridFsError {
  enum Stage { Bucket, Open, Stream, Write } stage;
  std::string message;
};

// Stores the file at `path` under `id` with `filename` and `metadata`. A failed copy removes what was
// written, unless the id already belongs to a stored file (that file is left as it is).
std::optional<GridFsError> upload_file(const Pool& pool, const std::string& database, const std::string& bucket,
                                       const value::ObjectId& id, const std::string& filename,
                                       const value::Map& metadata, const std::string& path);

// Removes the file document and every chunk of `id`; the driver's error text otherwise.
std::optional<std::string> delete_file(const Pool& pool, const std::string& database, const std::string& bucket,
                                       const value::ObjectId& id);

// Reads a stored file into memory (for pictures); nothing with the error when it cannot be read or is
// larger than `max_size`.
std::optional<std::string> read_file(const Pool& pool, const std::string& database, const std::string& bucket,
                                     const value::ObjectId& id, std::string& error, std::size_t max_size);

}  // namespace mongo
