/*
 * Implements the dynamic value's helpers: ObjectId text conversion and generation, an ordered map
 * with linear lookup, and a Value destructor. The destructor switches from ordinary recursive
 * destruction to an explicit heap stack once nesting gets deep. set keeps one entry per key, so
 * find and erase stop at the first match.
 */
#include "platform/value/value.hpp"

#include <bson/bson.h>

namespace value {

// Writes two lowercase digits per byte, high nibble first: byte 0x4f becomes "4f", so the 12 bytes
// fill all 24 characters.
std::string ObjectId::hex() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(24, '0');
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xF];
  }
  return out;
}

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Rejects any length other than 24 and any non-hex character; upper and lower case give the same
// bytes.
std::optional<ObjectId> ObjectId::from_hex(std::string_view text) {
  if (text.size() != 24) return std::nullopt;
  ObjectId id;
  for (std::size_t i = 0; i < 12; ++i) {
    int hi = hex_digit(text[2 * i]);
    int lo = hex_digit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return id;
}

ObjectId ObjectId::generate() {
  bson_oid_t oid;
  // With a null context, libbson uses its default context.
  bson_oid_init(&oid, nullptr);
  ObjectId id;
  std::copy(std::begin(oid.bytes), std::end(oid.bytes), id.bytes.begin());
  return id;
}

Map::Map(std::initializer_list<Entry> entries) {
  // Goes through set, so a repeated key keeps its first position and takes the last value.
  for (const auto& e : entries) set(e.first, e.second);
}

const Value* Map::find(std::string_view key) const {
  for (const auto& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

Value* Map::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Map*>(this)->find(key));
}

// Replacing in place keeps the key's position, so order reflects first insertion, not last update.
void Map::set(std::string key, Value v) {
  if (Value* existing = find(key)) {
    *existing = std::move(v);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(v));
}

bool Map::erase(std::string_view key) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first == key) {
      entries_.erase(it);
      return true;
    }
  }
  return false;
}

// Entries compare in order, so two maps with the same members in different orders are unequal.
bool operator==(const Map& a, const Map& b) { return a.entries_ == b.entries_; }

namespace {
bool is_nonempty_container(const Value& v) {
  if (const auto* l = v.get_if<List>()) return !l->empty();
  if (const auto* m = v.get_if<Map>()) return !m->empty();
  return false;
}

// Moves the nested containers of `v` onto `pending`, leaving `v` shallow.
void detach_children(Value& v, std::vector<Value>& pending) {
  if (auto* l = v.get_if<List>()) {
    for (auto& child : *l)
      if (is_nonempty_container(child)) pending.push_back(std::move(child));
  } else if (auto* m = v.get_if<Map>()) {
    for (auto& entry : m->entries())
      if (is_nonempty_container(entry.second)) pending.push_back(std::move(entry.second));
  }
}
}  // namespace

Value::~Value() {
  if (!is_nonempty_container(*this)) return;
  // Ordinary nesting is destroyed the plain way; past a depth the rest is taken apart with a heap stack.
  thread_local int depth = 0;
  // Below depth 256, resetting v_ destroys the children the ordinary way, and each nested
  // destructor raises depth by one. From that depth on, each child is taken apart iteratively
  // instead.
  if (depth < 256) {
    ++depth;
    v_ = nullptr;
    --depth;
    return;
  }
  // Moving a child out leaves an empty container behind, whose destructor returns at once. Each
  // popped value loses its nested children to the stack before it is destroyed, so no destructor
  // recurses further.
  std::vector<Value> pending;
  detach_children(*this, pending);
  while (!pending.empty()) {
    Value next = std::move(pending.back());
    pending.pop_back();
    detach_children(next, pending);
  }
}

std::string_view Value::kind_name() const {
  // The array is indexed by the variant's index, so this order must follow the alternatives of
  // Storage.
  static constexpr std::string_view names[] = {"null",  "bool",  "number",  "string", "objectid", "date",
                                               "int32", "int64", "decimal", "bytes",  "list",     "map"};
  return names[v_.index()];
}

}  // namespace value
