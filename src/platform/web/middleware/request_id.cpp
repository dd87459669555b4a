/*
 * Gives each request an identifier before the rest of the chain runs, reusing a non-empty incoming
 * X-Request-ID.
 */
#include "platform/web/middleware/request_id.hpp"

#include "platform/web/ctx.hpp"
#include "platform/web/uuid.hpp"

namespace web::middleware {

Handler request_id() {
  return [](Ctx& ctx) -> MaybeError {
    std::string id(ctx.header_or_empty("X-Request-ID"));
    if (id.empty()) id = uuid_v4();
    ctx.set_header("X-Request-ID", id);
    // The value is stored as std::string, so local_as<std::string>("requestid") retrieves it.
    ctx.set_local("requestid", std::move(id));
    return ctx.next();
  };
}

}  // namespace web::middleware
