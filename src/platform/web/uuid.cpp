#include "platform/web/uuid.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace web {

std::string uuid_v4() {
  // One generator per thread: it holds an entropy source and is not safe to share.
  thread_local boost::uuids::random_generator generator;
  return boost::uuids::to_string(generator());
}

}  // namespace web
