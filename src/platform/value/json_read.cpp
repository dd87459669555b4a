#include <boost/json/basic_parser_impl.hpp>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "platform/value/json.hpp"

namespace value {
namespace {

using boost::json::error_code;
using boost::json::string_view;

// Builds values straight from the parser's events, with an explicit stack of open containers.
class Builder {
 public:
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  Value result;
  bool number_out_of_range = false;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_array_begin(error_code&) {
    frames_.push_back(Frame{List{}, {}, {}, {}});
    return true;
  }
  bool on_array_end(std::size_t, error_code&) { return close(); }
  bool on_object_begin(error_code&) {
    frames_.push_back(Frame{Map{}, {}, {}, {}});
    return true;
  }
  bool on_object_end(std::size_t, error_code&) { return close(); }

  bool on_string_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    add(Value(valid_utf8(text_)));
    text_.clear();
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    frames_.back().key = valid_utf8(text_);
    text_.clear();
    return true;
  }

  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  bool on_int64(std::int64_t, string_view s, error_code& ec) { return number(s, ec); }
  bool on_uint64(std::uint64_t, string_view s, error_code& ec) { return number(s, ec); }
  bool on_double(double, string_view s, error_code& ec) { return number(s, ec); }

  bool on_bool(bool b, error_code&) {
    add(Value(b));
    return true;
  }
  bool on_null(error_code&) {
    add(Value(nullptr));
    return true;
  }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  struct Frame {
    Value container;
    std::string key;
    // For large objects: where each key stands, so duplicate keys are found without a linear search.
    std::unordered_map<std::string, std::size_t> index;
    bool indexed = false;
  };

  bool number(string_view rest, error_code& ec) {
    number_.append(rest.data(), rest.size());
    double d = 0;
    auto [ptr, err] = std::from_chars(number_.data(), number_.data() + number_.size(), d);
    if (err == std::errc::result_out_of_range) {
      // Underflow reads as (nearly) zero; overflow past the largest double cannot be kept.
      d = std::strtod(number_.c_str(), nullptr);
      if (std::isinf(d)) {
        number_out_of_range = true;
        ec = boost::json::error::exponent_overflow;
        return false;
      }
    }
    number_.clear();
    add(Value(d));
    return true;
  }

  bool close() {
    Value done = std::move(frames_.back().container);
    frames_.pop_back();
    add(std::move(done));
    return true;
  }

  void add(Value v) {
    if (frames_.empty()) {
      result = std::move(v);
      return;
    }
    Frame& top = frames_.back();
    if (auto* list = top.container.get_if<List>()) {
      list->push_back(std::move(v));
      return;
    }
    auto& entries = top.container.get_if<Map>()->entries();
    if (!top.indexed && entries.size() < 32) {
      for (auto& entry : entries) {
        if (entry.first == top.key) {
          entry.second = std::move(v);
          return;
        }
      }
      entries.emplace_back(std::move(top.key), std::move(v));
      return;
    }
    if (!top.indexed) {
      for (std::size_t i = 0; i < entries.size(); ++i) top.index.emplace(entries[i].first, i);
      top.indexed = true;
    }
    auto [it, inserted] = top.index.emplace(top.key, entries.size());
    if (!inserted) {
      entries[it->second].second = std::move(v);
      return;
    }
    entries.emplace_back(std::move(top.key), std::move(v));
  }

  std::vector<Frame> frames_;
  std::string text_;
  std::string number_;
};

}  // namespace

JsonRead read_json(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  options.allow_invalid_utf8 = true;
  boost::json::basic_parser<Builder> parser(options);
  error_code ec;
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  JsonRead out;
  if (!ec && used < text.size()) ec = boost::json::error::extra_data;
  if (ec) {
    out.error = parser.handler().number_out_of_range ? "number out of range" : ec.message();
    return out;
  }
  out.value = std::move(parser.handler().result);
  return out;
}

}  // namespace value
