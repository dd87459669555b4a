#pragma once
// RAII over libbson documents and the conversion between them and dynamic values.
#include <bson/bson.h>

#include <utility>
#include <string_view>

#include "platform/value/value.hpp"

namespace mongo {

class Document {
 public:
  Document() : doc_(bson_new()) {}
  explicit Document(bson_t* adopted) : doc_(adopted) {}
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
  Document(Document&& other) noexcept : doc_(std::exchange(other.doc_, nullptr)) {}
  Document& operator=(Document&& other) noexcept {
    std::swap(doc_, other.doc_);
    return *this;
  }
  ~Document() {
    if (doc_) bson_destroy(doc_);
  }

  bson_t* get() const { return doc_; }
  // A copy of a document owned elsewhere (for example one a cursor returned).
  static Document copy_of(const bson_t* doc) { return Document(bson_copy(doc)); }

 private:
  bson_t* doc_;
};

void append_value(bson_t* doc, std::string_view key, const value::Value& v);
Document to_document(const value::Map& map);
// Every member in stored order, with its BSON type kept where the dynamic value has one.
value::Map to_map(const bson_t* doc);
value::Value to_value(const bson_iter_t* iter);

}  // namespace mongo
