#pragma once
#include "platform/web/handler.hpp"

namespace web::middleware {
// Takes "X-Request-ID" from the request or makes a fresh UUID, echoes it in the reply and keeps it as
// the local value "requestid".
Handler request_id();
}  // namespace web::middleware
