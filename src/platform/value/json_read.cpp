/*
 * Turns JSON text into dynamic values by running a Boost.JSON basic_parser whose handler builds
 * values straight from the parser's events. read_json passes the whole text in one write_some call
 * and reports any unread tail as an error. Finished child values and object keys wait on flat
 * stacks, and a frame records where each open container's share of those stacks begins. When the
 * container closes, that slice is moved out and the stacks are cut back. Strings, keys and numbers
 * may arrive in pieces, which are gathered in text_ and number_ until the last piece comes.
 */
#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <unordered_map>

#include "platform/value/json.hpp"

namespace value {
namespace {

using boost::json::error_code;
using boost::json::string_view;

// Builds values straight from the parser's events. Values of open containers wait on one shared stack
// and each container is made with its exact size when it closes (no growing vectors, no recursion).
class Builder {
 public:
  // The parser checks sizes against these limits; the largest size_t lets any size through, so
  // only the depth limit and the input length bound the work.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  Value result;
  // Set only when a number overflows the double range, so read_json can report that cause instead
  // of the parser's own message.
  bool number_out_of_range = false;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }

  bool on_array_begin(error_code&) {
    // Everything pushed after these recorded heights belongs to this array until on_array_end.
    frames_.push_back({values_.size(), keys_.size()});
    return true;
  }
  bool on_array_end(std::size_t, error_code&) {
    Frame f = frames_.back();
    frames_.pop_back();
    // Moves the array's elements, in order, out of the stack's tail; e.g. with 2 values below and
    // 3 elements pushed, f.values is 2 and slots 2 to 4 form the list.
    List list(std::make_move_iterator(values_.begin() + static_cast<std::ptrdiff_t>(f.values)),
              std::make_move_iterator(values_.end()));
    // Drops the moved-from slots so the enclosing container's values are back on top.
    values_.resize(f.values);
    add(Value(std::move(list)));
    return true;
  }
  bool on_object_begin(error_code&) {
    frames_.push_back({values_.size(), keys_.size()});
    return true;
  }
  bool on_object_end(std::size_t, error_code&) {
    Frame f = frames_.back();
    frames_.pop_back();
    add(Value(make_map(f)));
    return true;
  }

  bool on_string_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_string(string_view s, std::size_t, error_code&) {
    add(Value(finish_text(s)));
    return true;
  }
  bool on_key_part(string_view s, std::size_t, error_code&) {
    text_.append(s.data(), s.size());
    return true;
  }
  bool on_key(string_view s, std::size_t, error_code&) {
    keys_.push_back(finish_text(s));
    return true;
  }

  bool on_number_part(string_view s, error_code&) {
    number_.append(s.data(), s.size());
    return true;
  }
  // Every number, integer or not, is rebuilt as a double from its source text; the value the
  // parser computed is ignored.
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
    std::size_t values;  // where the container's values start on the stack
    std::size_t keys;    // where its keys start (objects)
  };

  // The whole text (earlier parts and the last piece), with invalid UTF-8 replaced.
  std::string finish_text(string_view last) {
    // A string that arrived in one piece is used through the parser's view without copying into
    // text_.
    std::string_view whole(last.data(), last.size());
    if (!text_.empty()) {
      text_.append(last.data(), last.size());
      whole = text_;
    }
    std::string out = is_valid_utf8(whole) ? std::string(whole) : valid_utf8(whole);
    text_.clear();
    return out;
  }

  bool number(string_view rest, error_code& ec) {
    std::string_view text(rest.data(), rest.size());
    if (!number_.empty()) {
      number_.append(rest.data(), rest.size());
      text = number_;
    }
    double d = 0;
    // On result_out_of_range, from_chars leaves d unchanged, so strtod is used to tell underflow
    // from overflow.
    auto [ptr, err] = std::from_chars(text.data(), text.data() + text.size(), d);
    if (err == std::errc::result_out_of_range) {
      // Underflow reads as (nearly) zero; overflow past the largest double cannot be kept.
      d = std::strtod(std::string(text).c_str(), nullptr);
      // Only infinity is an error; e.g. "1e400" fails while "1e-400" reads as zero.
      if (std::isinf(d)) {
        number_out_of_range = true;
        ec = boost::json::error::exponent_overflow;
        // Returning false stops the parser with the error code set above.
        return false;
      }
    }
    number_.clear();
    add(Value(d));
    return true;
  }

  // Of two equal keys the later value wins, in the place of the first.
  Map make_map(const Frame& f) {
    // Each key was pushed just before its value, so key i pairs with value i; count includes
    // duplicate keys. E.g. {"a":1,"b":2,"a":3} gives a:3 then b:2.
    std::size_t count = values_.size() - f.values;
    Map map;
    auto& entries = map.entries();
    entries.reserve(count);
    // Small objects search the entries built so far linearly; larger ones keep a hash index from
    // key to entry position.
    if (count <= 32) {
      for (std::size_t i = 0; i < count; ++i) {
        std::string& key = keys_[f.keys + i];
        Value& v = values_[f.values + i];
        auto same = std::find_if(entries.begin(), entries.end(), [&](const Map::Entry& e) { return e.first == key; });
        if (same != entries.end()) same->second = std::move(v);
        else entries.emplace_back(std::move(key), std::move(v));
      }
    } else {
      // The views point into the stored key strings, which is why the entries must never relocate.
      std::unordered_map<std::string_view, std::size_t> index;
      index.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        std::string& key = keys_[f.keys + i];
        auto it = index.find(key);
        if (it != index.end()) {
          entries[it->second].second = std::move(values_[f.values + i]);
          continue;
        }
        entries.emplace_back(std::move(key), std::move(values_[f.values + i]));
        index.emplace(entries.back().first, entries.size() - 1);  // reserved: entries never move
      }
    }
    values_.resize(f.values);
    keys_.resize(f.keys);
    return map;
  }

  void add(Value v) {
    // With no open container the value is the document's root.
    if (frames_.empty()) result = std::move(v);
    else values_.push_back(std::move(v));
  }

  std::vector<Frame> frames_;
  std::vector<Value> values_;
  std::vector<std::string> keys_;
  std::string text_;
  std::string number_;
};

}  // namespace

JsonRead read_json(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = kMaxJsonDepth;
  // Bytes that are not valid UTF-8 reach the builder, which replaces them instead of failing the
  // read.
  options.allow_invalid_utf8 = true;
  boost::json::basic_parser<Builder> parser(options);
  error_code ec;
  // Passing false tells the parser the text is complete; used counts the bytes consumed.
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  JsonRead out;
  // Stopping early without an error means text followed one complete value, e.g. "1 2".
  if (!ec && used < text.size()) ec = boost::json::error::extra_data;
  if (ec) {
    out.error = parser.handler().number_out_of_range ? "number out of range" : ec.message();
    return out;
  }
  out.value = std::move(parser.handler().result);
  return out;
}

}  // namespace value
