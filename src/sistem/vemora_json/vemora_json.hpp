#pragma once
// The body parser and the upload parser: every request's JSON command (raw body or the form field
// "req_body") and its file parts, left in the request's local values.
#include "platform/web/handler.hpp"

namespace vemora_json {

// Bodies larger than this, and multipart bodies, are never decoded as a whole.
constexpr std::uint64_t kEnBuyukGovde = 64ull * 1024 * 1024;

web::Handler GovdeAyristirici();   // body parser: "json", "jsonArray", "jsonTip"
web::Handler DosyaAyristirici();   // upload parser: "files"

}  // namespace vemora_json
