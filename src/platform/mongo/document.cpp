/*
 * Converts between dynamic values and libbson documents in both directions. append_value
 * dispatches on the type the variant holds and recurses through lists and maps, so to_document
 * builds a whole nested document by appending each map entry in order. to_value reads back the
 * element the iterator stands on, rebuilding nested documents and arrays, and to_map collects
 * every element of a document into an ordered map.
 */
#include "platform/mongo/document.hpp"

#include <cstring>

namespace mongo {
namespace {

// libbson is given an explicit key length here, so keys taken from a string_view need no
// terminating NUL.
int key_length(std::string_view key) { return static_cast<int>(key.size()); }

// Arrays are documents keyed by decimal indexes "0", "1", ...; bson_uint32_to_string may point
// index_key into its own table instead of index_buf, so the returned pointer, not the buffer, is
// used.
void append_list(bson_t* doc, std::string_view key, const value::List& list) {
  bson_t child;
  bson_append_array_begin(doc, key.data(), key_length(key), &child);
  char index_buf[16];
  for (std::size_t i = 0; i < list.size(); ++i) {
    const char* index_key = nullptr;
    std::size_t len = bson_uint32_to_string(static_cast<uint32_t>(i), &index_key, index_buf, sizeof index_buf);
    append_value(&child, std::string_view(index_key, len), list[i]);
  }
  bson_append_array_end(doc, &child);
}

void append_map(bson_t* doc, std::string_view key, const value::Map& map) {
  bson_t child;
  bson_append_document_begin(doc, key.data(), key_length(key), &child);
  for (const auto& [k, v] : map) append_value(&child, k, v);
  bson_append_document_end(doc, &child);
}

}  // namespace

void append_value(bson_t* doc, std::string_view key, const value::Value& v) {
  const char* k = key.data();
  int len = key_length(key);
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          bson_append_null(doc, k, len);
        } else if constexpr (std::is_same_v<T, bool>) {
          bson_append_bool(doc, k, len, x);
        } else if constexpr (std::is_same_v<T, double>) {
          bson_append_double(doc, k, len, x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          bson_append_utf8(doc, k, len, x.data(), static_cast<int>(x.size()));
        } else if constexpr (std::is_same_v<T, value::ObjectId>) {
          bson_oid_t oid;
          // ObjectId holds the 12 raw bytes of a BSON ObjectId, copied as they are.
          std::memcpy(oid.bytes, x.bytes.data(), 12);
          bson_append_oid(doc, k, len, &oid);
        } else if constexpr (std::is_same_v<T, value::DateTime>) {
          bson_append_date_time(doc, k, len, x.millis);
        } else if constexpr (std::is_same_v<T, std::int32_t>) {
          bson_append_int32(doc, k, len, x);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          bson_append_int64(doc, k, len, x);
        } else if constexpr (std::is_same_v<T, value::Decimal>) {
          bson_decimal128_t dec;
          // A decimal whose text libbson cannot parse is stored as a plain string instead of being
          // dropped, so reading it back yields a std::string, not a Decimal.
          if (bson_decimal128_from_string(x.text.c_str(), &dec)) bson_append_decimal128(doc, k, len, &dec);
          else bson_append_utf8(doc, k, len, x.text.data(), static_cast<int>(x.text.size()));
        } else if constexpr (std::is_same_v<T, value::Bytes>) {
          bson_append_binary(doc, k, len, BSON_SUBTYPE_BINARY, reinterpret_cast<const uint8_t*>(x.data.data()),
                             static_cast<uint32_t>(x.data.size()));
        } else if constexpr (std::is_same_v<T, value::List>) {
          append_list(doc, key, x);
        } else if constexpr (std::is_same_v<T, value::Map>) {
          append_map(doc, key, x);
        }
      },
      v.storage());
}

// Entries are appended in the map's order; a map holding the same key twice yields a document with
// that key twice.
Document to_document(const value::Map& map) {
  Document doc;
  for (const auto& [k, v] : map) append_value(doc.get(), k, v);
  return doc;
}

value::Value to_value(const bson_iter_t* it) {
  switch (bson_iter_type(it)) {
    case BSON_TYPE_DOUBLE:
      return bson_iter_double(it);
    case BSON_TYPE_UTF8: {
      uint32_t len = 0;
      const char* s = bson_iter_utf8(it, &len);
      return std::string(s, len);
    }
    case BSON_TYPE_DOCUMENT:
    case BSON_TYPE_ARRAY: {
      uint32_t len = 0;
      const uint8_t* data = nullptr;
      if (bson_iter_type(it) == BSON_TYPE_DOCUMENT) bson_iter_document(it, &len, &data);
      else bson_iter_array(it, &len, &data);
      bson_t child;
      // An embedded document that libbson cannot wrap comes back as null instead of failing the
      // whole conversion.
      if (!bson_init_static(&child, data, len)) return nullptr;
      if (bson_iter_type(it) == BSON_TYPE_DOCUMENT) return to_map(&child);
      value::List list;
      bson_iter_t sub;
      // Array elements are read in stored order and their index keys are dropped.
      if (bson_iter_init(&sub, &child))
        while (bson_iter_next(&sub)) list.push_back(to_value(&sub));
      return list;
    }
    case BSON_TYPE_BINARY: {
      bson_subtype_t subtype;
      uint32_t len = 0;
      const uint8_t* data = nullptr;
      bson_iter_binary(it, &subtype, &len, &data);
      return value::Bytes{std::string(reinterpret_cast<const char*>(data), len)};
    }
    case BSON_TYPE_OID: {
      value::ObjectId id;
      std::memcpy(id.bytes.data(), bson_iter_oid(it)->bytes, 12);
      return id;
    }
    case BSON_TYPE_BOOL:
      return bson_iter_bool(it);
    case BSON_TYPE_DATE_TIME:
      return value::DateTime{bson_iter_date_time(it)};
    case BSON_TYPE_INT32:
      return bson_iter_int32(it);
    case BSON_TYPE_INT64:
      return bson_iter_int64(it);
    case BSON_TYPE_DECIMAL128: {
      bson_decimal128_t dec;
      bson_iter_decimal128(it, &dec);
      char text[BSON_DECIMAL128_STRING];
      bson_decimal128_to_string(&dec, text);
      return value::Decimal{text};
    }
    case BSON_TYPE_TIMESTAMP: {
      uint32_t t = 0, i = 0;
      bson_iter_timestamp(it, &t, &i);
      // Seconds go into the high 32 bits and the increment into the low; for example t = 1, i = 2
      // gives 4294967298.
      return static_cast<std::int64_t>((static_cast<uint64_t>(t) << 32) | i);
    }
    case BSON_TYPE_REGEX: {
      const char* options = nullptr;
      const char* pattern = bson_iter_regex(it, &options);
      // Rendered as /pattern/options, so pattern a.c with options i gives "/a.c/i".
      return std::string("/") + pattern + "/" + (options ? options : "");
    }
    case BSON_TYPE_SYMBOL: {
      uint32_t len = 0;
      const char* s = bson_iter_symbol(it, &len);
      return std::string(s, len);
    }
    case BSON_TYPE_CODE: {
      uint32_t len = 0;
      const char* s = bson_iter_code(it, &len);
      return std::string(s, len);
    }
    // Any other BSON type, for example undefined or min/max key, becomes null.
    default:
      return nullptr;
  }
}

value::Map to_map(const bson_t* doc) {
  value::Map map;
  bson_iter_t it;
  // A document whose iteration cannot start yields an empty map.
  if (!bson_iter_init(&it, doc)) return map;
  while (bson_iter_next(&it)) map.entries().emplace_back(bson_iter_key(&it), to_value(&it));
  return map;
}

}  // namespace mongo
