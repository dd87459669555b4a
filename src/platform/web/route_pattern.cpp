/*
 * Matches request paths against route patterns, ignoring ASCII case. The constructor splits a
 * pattern into lowercase literal pieces and named parameters, each a ':' followed by letters,
 * digits or '_'. match walks the pieces recursively and backtracks over how much of a segment each
 * parameter takes. A trailing slash is ignored on both the pattern and the path.
 */
#include "platform/web/route_pattern.hpp"

namespace web {
namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// lower_prefix must already be lowercase; the constructor lowers every literal.
bool istarts_with(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i)
    if (lower(text[i]) != lower_prefix[i]) return false;
  return true;
}

bool is_param_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// Removes one trailing slash but keeps "/" itself: "/a/" gives "/a", and "/" stays "/".
std::string_view without_trailing_slash(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// "/Users/:id/posts" becomes the literal "/users/", the parameter id and the literal "/posts". A
// ':' not followed by a parameter character stays in the literal.
RoutePattern::RoutePattern(std::string_view pattern) : text_(pattern) {
  std::string_view rest = without_trailing_slash(pattern);
  std::string literal;
  for (std::size_t i = 0; i < rest.size();) {
    if (rest[i] == ':' && i + 1 < rest.size() && is_param_char(rest[i + 1])) {
      if (!literal.empty()) pieces_.push_back({false, std::exchange(literal, {})});
      std::size_t end = i + 1;
      while (end < rest.size() && is_param_char(rest[end])) ++end;
      pieces_.push_back({true, std::string(rest.substr(i + 1, end - i - 1))});
      i = end;
    } else {
      literal.push_back(lower(rest[i++]));
    }
  }
  if (!literal.empty()) pieces_.push_back({false, literal});
}

std::optional<PathParams> RoutePattern::match(std::string_view path) const {
  PathParams params;
  if (!match_from(0, without_trailing_slash(path), params)) return std::nullopt;
  return params;
}

// Pattern "/f/:name.:ext" against "/f/a.b.c": name takes "a", the "." matches, and ext grows from
// "b" until the rest is empty, ending as "b.c". A parameter never matches empty text and never
// crosses a '/'.
bool RoutePattern::match_from(std::size_t index, std::string_view rest, PathParams& params) const {
  if (index == pieces_.size()) return rest.empty();
  const Piece& piece = pieces_[index];
  if (!piece.is_param) {
    return istarts_with(rest, piece.text) && match_from(index + 1, rest.substr(piece.text.size()), params);
  }
  // A parameter takes one or more characters of its segment; the shortest take that lets the rest match wins.
  std::size_t segment_end = rest.find('/');
  if (segment_end == std::string_view::npos) segment_end = rest.size();
  for (std::size_t take = 1; take <= segment_end; ++take) {
    params.emplace_back(piece.text, std::string(rest.substr(0, take)));
    if (match_from(index + 1, rest.substr(take), params)) return true;
    params.pop_back();
  }
  return false;
}

// An empty or "/" prefix matches every path. Otherwise the prefix must match without regard to
// case and end at a segment boundary, so "/api" matches "/API/x" but not "/apix".
bool prefix_matches(std::string_view prefix, std::string_view path) {
  prefix = without_trailing_slash(prefix);
  if (prefix.empty() || prefix == "/") return true;
  if (path.size() < prefix.size() || !iequals(path.substr(0, prefix.size()), prefix)) return false;
  return path.size() == prefix.size() || path[prefix.size()] == '/';
}

}  // namespace web
