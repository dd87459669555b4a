/*
 * Runs the rest of the chain inside a try block and turns any exception that escapes into a
 * returned web error.
 */
#include "platform/web/middleware/recover.hpp"

#include "platform/web/ctx.hpp"

namespace web::middleware {

Handler recover() {
  return [](Ctx& ctx) -> MaybeError {
    try {
      return ctx.next();
    } catch (const Error& error) {
      return error;
    } catch (const std::exception& fault) {
      return Error{500, fault.what()};
    } catch (...) {
      return Error{500, "unknown fault"};
    }
  };
}

}  // namespace web::middleware
