// The decoder of schema records: the whole document in one pass, on the
// calling thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/base/base.h"
#include "core/schema/store.h"

// The JSON reader is the schema layer's own affair: its sources include it.
namespace zemlor::json {
class Scanner;
struct RecordSpec;
struct StringRef;
}  // namespace zemlor::json

namespace zemlor::schema {

class Decoder {
 public:
  // Texts decoded from the document (strings with escapes) go to `kept`.
  // With a poll, it is stepped once per entry and per name; once it has
  // stopped, decoding fails with kInterruptedLoad.
  Decoder(json::Scanner& s, KeptTexts& kept, base::StopPoll* poll = nullptr)
      : s_(s), kept_(kept), poll_(poll) {}

  // Every record through the record reader, none in the plain form first:
  // the reference that tests hold the plain form to.
  void read_every_record_in_full() { plain_first_ = false; }

  // The whole document's record, the cursor on its first byte.
  bool store(SchemaStore* out);

 private:
  bool resource_type(ResourceTypeInfo* out);
  bool function_type(FunctionTypeInfo* out);
  template <class ReadField>
  bool record(const json::RecordSpec& shape, ReadField&& read);
  bool package(PackageSchema* out);
  bool property(PropertyInfo* out);
  bool full_property(PropertyInfo* out);
  bool schema_type(SchemaType* out);
  bool const_value(std::optional<std::string_view>* out);
  template <class V>
  bool map(NameMap<V>* out, bool (Decoder::*read)(V*));
  template <class Add>
  bool strings(Add&& add);
  bool name_set(NameSet* out);
  bool text_list(std::vector<std::string_view>* out);
  bool text(std::string_view* out);
  std::string_view keep(const json::StringRef& ref);
  // True, with the failure set, once the poll has stopped.
  bool interrupted();

  template <class V>
  using Entries = std::vector<std::pair<std::string_view, V>>;

  json::Scanner& s_;
  KeptTexts& kept_;
  // Entries are gathered first and each map built at its final size. A map
  // never holds a map of its own value type, so one gathering vector per
  // value type serves.
  std::tuple<Entries<PackageSchema>, Entries<ResourceTypeInfo>, Entries<FunctionTypeInfo>,
             Entries<PropertyInfo>>
      pending_;
  std::vector<std::string_view> names_;  // of the name set being read
  base::StopPoll* poll_;
  bool plain_first_ = true;
};

// The document `text` (the store's own, without its byte-order mark)
// decoded into `out`; false with the first fault's text in `error`.
bool decode_one_pass(std::string_view text, SchemaStore* out, std::string* error,
                     base::StopPoll* poll = nullptr);

}  // namespace zemlor::schema
