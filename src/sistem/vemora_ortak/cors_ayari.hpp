#pragma once
#include "platform/web/handler.hpp"

namespace vemora_ortak {

// The cross-origin policy of the API and tenant groups: the two web origins of the setting
// `web_alan_adi` (https on ports 444 and 9000), credentials allowed, private network allowed.
web::Handler VemoraCors();

}  // namespace vemora_ortak
