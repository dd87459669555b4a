#pragma once
// The error value a handler returns. A status of 0 marks an error that is not an HTTP error; the
// default error reply answers it with 500.
#include <optional>
#include <string>

namespace web {

struct Error {
  int status = 0;
  std::string message;
};

using MaybeError = std::optional<Error>;

inline Error not_found_error(std::string message) { return Error{404, std::move(message)}; }

}  // namespace web
