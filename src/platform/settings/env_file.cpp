/*
 * Turns a JSON object into name/value pairs and exports them with setenv. flatten walks nested
 * objects depth-first and joins keys with dots, so {"db":{"host":"x"}} yields db.host=x. Every
 * other value becomes one pair through leaf_text. load_env_file sets variables only after the
 * whole text has parsed, so a malformed or empty file changes nothing.
 */
#include "platform/settings/env_file.hpp"

#include <boost/json.hpp>
#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/value/number_text.hpp"

namespace settings {
namespace {

// Strings pass through without quotes, booleans become true or false, and every number goes
// through shortest_general as a double. A null or array member still produces a pair, with empty
// text.
std::string leaf_text(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::string:
      return std::string(v.get_string());
    case boost::json::kind::bool_:
      return v.get_bool() ? "true" : "false";
    case boost::json::kind::int64:
      return value::shortest_general(static_cast<double>(v.get_int64()));
    case boost::json::kind::uint64:
      return value::shortest_general(static_cast<double>(v.get_uint64()));
    case boost::json::kind::double_:
      return value::shortest_general(v.get_double());
    default:  // null and lists
      return {};
  }
}

// An empty nested object adds nothing, because the recursion visits no member. Two paths can yield
// the same name: {"a.b":1,"a":{"b":2}} gives a.b twice. Pairs are exported in member order, so the
// later one ends up in the environment.
void flatten(const boost::json::object& object, const std::string& prefix, Variables& out) {
  for (const auto& member : object) {
    std::string name = prefix.empty() ? std::string(member.key()) : prefix + "." + std::string(member.key());
    if (member.value().is_object()) {
      flatten(member.value().get_object(), name, out);
    } else {
      out.emplace_back(std::move(name), leaf_text(member.value()));
    }
  }
}

}  // namespace

// Fails in three cases, checked in order: malformed JSON, a top-level value that is not an object,
// and an empty object. In each case variables stays empty.
Parsed parse_env_json(std::string_view json_text) {
  Parsed parsed;
  boost::system::error_code ec;
  boost::json::value root = boost::json::parse(json_text, ec);
  if (ec) {
    parsed.error = fmt::format("invalid JSON in settings file: {}", ec.message());
    return parsed;
  }
  if (!root.is_object()) {
    parsed.error = "invalid settings file: the content must be a JSON object";
    return parsed;
  }
  if (root.get_object().empty()) {
    parsed.error = "empty env file loaded";
    return parsed;
  }
  flatten(root.get_object(), "", parsed.variables);
  return parsed;
}

std::optional<std::string> load_env_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fmt::format("open {}: {}", path, std::strerror(errno));
  std::ostringstream content;
  // Reads the whole file into memory before parsing.
  content << in.rdbuf();
  if (in.bad()) return fmt::format("read {}: {}", path, std::strerror(errno));
  Parsed parsed = parse_env_json(content.str());
  if (parsed.error) return parsed.error;
  // The third argument 1 lets the file's value replace an existing variable.
  for (const auto& [name, text] : parsed.variables) ::setenv(name.c_str(), text.c_str(), 1);
  return std::nullopt;
}

// Copies the value, so the result does not change with later setenv calls.
std::string get(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace settings
