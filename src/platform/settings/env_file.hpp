#pragma once
// Loads a JSON settings file into the process environment: every leaf becomes one variable named by
// its dotted key path; the file's value wins over an existing variable.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace settings {

using Variables = std::vector<std::pair<std::string, std::string>>;

// The variables a settings text defines, or the error text when it is not a usable settings object.
struct Parsed {
  Variables variables;
  std::optional<std::string> error;
};
Parsed parse_env_json(std::string_view json_text);

// Reads the file and sets its variables. Returns the error text on failure.
std::optional<std::string> load_env_file(const std::string& path);

// The value of an environment variable, empty text when absent.
std::string get(const char* name);

}  // namespace settings
