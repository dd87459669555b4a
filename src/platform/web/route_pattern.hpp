#pragma once
// Path matching of routes and middleware prefixes. Letter case is ignored and so is one trailing slash;
// a ":name" parameter matches a non-empty piece of one segment between the fixed texts around it.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace web {

using PathParams = std::vector<std::pair<std::string, std::string>>;

class RoutePattern {
 public:
  explicit RoutePattern(std::string_view pattern);

  const std::string& text() const { return text_; }
  // The parameters when the whole path matches, nothing otherwise.
  std::optional<PathParams> match(std::string_view path) const;

 private:
  struct Piece {
    bool is_param;
    std::string text;  // lower-case literal, or the parameter's name
  };
  bool match_from(std::size_t piece, std::string_view rest, PathParams& params) const;

  std::string text_;
  std::vector<Piece> pieces_;
};

// True when `path` is `prefix` itself or lies below it ("/vapiv1" covers "/vapiv1/x", not "/vapiv1x").
bool prefix_matches(std::string_view prefix, std::string_view path);

std::string_view without_trailing_slash(std::string_view path);
bool iequals(std::string_view a, std::string_view b);

}  // namespace web
