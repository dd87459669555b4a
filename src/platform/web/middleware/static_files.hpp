#pragma once
// Files below a folder for GET and HEAD: an existing file is sent and ends the walk (a folder serves its
// index.html); otherwise the reply is reset and the walk goes on. A path never leaves the folder.
#include <string>

#include "platform/web/handler.hpp"

namespace web::middleware {

Handler static_files(std::string root);

}  // namespace web::middleware
