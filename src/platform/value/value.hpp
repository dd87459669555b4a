#pragma once
// The one dynamic value of the system: what a JSON request carries, what a database document holds and
// what a session keeps. Objects keep the order of their members as they were sent or stored.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace value {

struct ObjectId {
  std::array<std::uint8_t, 12> bytes{};

  std::string hex() const;
  // Exactly 24 hexadecimal digits of either case; anything else gives nothing.
  static std::optional<ObjectId> from_hex(std::string_view text);
  static ObjectId generate();
  friend bool operator==(const ObjectId&, const ObjectId&) = default;
};

// Milliseconds since the Unix epoch, UTC.
struct DateTime {
  std::int64_t millis = 0;
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// A decimal number kept as its text.
struct Decimal {
  std::string text;
  friend bool operator==(const Decimal&, const Decimal&) = default;
};

// A byte string (BSON binary).
struct Bytes {
  std::string data;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

class Value;
using List = std::vector<Value>;

// A string-keyed map that keeps insertion order. Setting an existing key replaces its value in place.
class Map {
 public:
  using Entry = std::pair<std::string, Value>;

  Map() = default;
  Map(std::initializer_list<Entry> entries);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  void set(std::string key, Value v);
  bool erase(std::string_view key);

  bool empty() const;
  std::size_t size() const;
  std::vector<Entry>::const_iterator begin() const;
  std::vector<Entry>::const_iterator end() const;
  std::vector<Entry>::iterator begin();
  std::vector<Entry>::iterator end();
  std::vector<Entry>& entries() { return entries_; }
  const std::vector<Entry>& entries() const { return entries_; }

  friend bool operator==(const Map&, const Map&);

 private:
  std::vector<Entry> entries_;
};

class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, double, std::string, ObjectId, DateTime, std::int32_t,
                               std::int64_t, Decimal, Bytes, List, Map>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(bool b) : v_(b) {}
  Value(double d) : v_(d) {}
  Value(std::int32_t i) : v_(i) {}
  Value(std::int64_t i) : v_(i) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(ObjectId id) : v_(id) {}
  Value(DateTime d) : v_(d) {}
  Value(Decimal d) : v_(std::move(d)) {}
  Value(Bytes b) : v_(std::move(b)) {}
  Value(List l) : v_(std::move(l)) {}
  Value(Map m) : v_(std::move(m)) {}

  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  // Deeply nested values are taken apart without recursion.
  ~Value();

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(v_);
  }
  template <typename T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }
  template <typename T>
  T* get_if() {
    return std::get_if<T>(&v_);
  }
  bool is_null() const { return is<std::nullptr_t>(); }
  const Storage& storage() const { return v_; }
  Storage& storage() { return v_; }

  // The name of the value's kind, as messages print it: "null", "bool", "number", "string", "objectid",
  // "date", "int32", "int64", "decimal", "bytes", "list", "map".
  std::string_view kind_name() const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  Storage v_;
};

// Defined here, where Value is complete (the entries hold Values).
inline bool Map::empty() const { return entries_.empty(); }
inline std::size_t Map::size() const { return entries_.size(); }
inline std::vector<Map::Entry>::const_iterator Map::begin() const { return entries_.begin(); }
inline std::vector<Map::Entry>::const_iterator Map::end() const { return entries_.end(); }
inline std::vector<Map::Entry>::iterator Map::begin() { return entries_.begin(); }
inline std::vector<Map::Entry>::iterator Map::end() { return entries_.end(); }

}  // namespace value
