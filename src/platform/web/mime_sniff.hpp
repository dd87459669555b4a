#pragma once
// Content-type detection of a file's first bytes: the WHATWG MIME Sniffing algorithm in the form common
// HTTP servers use (at most the first 512 bytes are considered).
#include <string>
#include <string_view>

namespace web {

std::string sniff_content_type(std::string_view data);

}  // namespace web
