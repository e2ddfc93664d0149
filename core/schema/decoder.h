// The decoder of schema records, shared by the one-pass read and the split
// read of large documents (decode_split.cpp).
//
// In the one-pass read it decodes the whole document. In the outline of a
// split read it decodes everything but the entries of the packages'
// `resources` and `functions` maps: it checks each of those values as the
// scanner skips it and notes where it lies, so that other decoders can read
// the entries meanwhile, each from its own place. The outline meets every
// fault outside those values exactly where the one-pass read does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "core/schema/store.h"

// The JSON reader is the schema layer's own affair: its sources include it.
namespace zemlor::json {
class Scanner;
struct RecordSpec;
struct StringRef;
}  // namespace zemlor::json

namespace zemlor::schema {

// One entry of a map whose values were set aside: its key (kept) and the
// byte range of its value, from just after the colon to just after the
// value (to the end of the text when the value is ill-formed).
struct SetAsideEntry {
  std::string_view key;
  size_t begin = 0;
  size_t end = 0;
};

// The `resources` or the `functions` map of one package record.
struct SetAsideMap {
  enum class Of : uint8_t { Resources, Functions };
  Of of = Of::Resources;
  size_t package_record = 0;  // among the package records, in document order
  int levels = 0;             // the containers open around each value
  size_t entries = 0;
};

// Consecutive entries of one set-aside map, for one thread to decode.
struct SetAsideRun {
  size_t map = 0;
  SetAsideMap::Of of = SetAsideMap::Of::Resources;
  int levels = 0;
  std::vector<SetAsideEntry> entries;
};

// What the outline notes, in document order: the key of each package
// record, the set-aside maps, and their entries, handed over in runs of
// about `run_bytes` value bytes as they are met. A run never spans two maps.
class Outline {
 public:
  using HandOver = std::function<void(SetAsideRun)>;
  Outline(size_t run_bytes, HandOver hand_over) : run_bytes_(run_bytes), hand_over_(std::move(hand_over)) {}

  // A package record begins; its index among the records.
  size_t add_package_record(std::string_view key) {
    package_keys_.push_back(key);
    return package_keys_.size() - 1;
  }
  void begin_map(SetAsideMap::Of of, size_t package_record, int levels);
  void note(const SetAsideEntry& entry);
  // Hands over the entries noted since the last run: at the end of each map,
  // and once the outline has stopped.
  void flush();

  const std::vector<std::string_view>& package_keys() const { return package_keys_; }
  const std::vector<SetAsideMap>& maps() const { return maps_; }

 private:
  const size_t run_bytes_;
  HandOver hand_over_;
  std::vector<std::string_view> package_keys_;
  std::vector<SetAsideMap> maps_;
  SetAsideRun run_;  // being filled
  size_t run_filled_ = 0;
};

class Decoder {
 public:
  // With an outline, the entries of the resources and functions maps are
  // noted there instead of decoded. Texts decoded from the document (strings
  // with escapes) go to `kept`.
  Decoder(json::Scanner& s, KeptTexts& kept, Outline* outline = nullptr)
      : s_(s), kept_(kept), outline_(outline) {}

  // Every record through the record reader, none in the plain form first:
  // the reference that tests hold the plain form to.
  void read_every_record_in_full() { plain_first_ = false; }

  // The whole document's record, the cursor on its first byte.
  bool store(SchemaStore* out);
  // One value of a resources or functions map, the cursor on it.
  bool resource_type(ResourceTypeInfo* out);
  bool function_type(FunctionTypeInfo* out);

 private:
  template <class ReadField>
  bool record(const json::RecordSpec& shape, ReadField&& read);
  bool package(PackageSchema* out);
  bool set_aside(SetAsideMap::Of of, size_t package_record);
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

  template <class V>
  using Entries = std::vector<std::pair<std::string_view, V>>;

  json::Scanner& s_;
  KeptTexts& kept_;
  Outline* outline_;
  // Entries are gathered first and each map built at its final size. A map
  // never holds a map of its own value type, so one gathering vector per
  // value type serves.
  std::tuple<Entries<PackageSchema>, Entries<ResourceTypeInfo>, Entries<FunctionTypeInfo>,
             Entries<PropertyInfo>>
      pending_;
  std::vector<std::string_view> names_;  // of the name set being read
  std::string_view entry_key_;           // of the map entry whose value is being read
  bool plain_first_ = true;
};

// The document `text` (the store's own, without its byte-order mark)
// decoded into `out`, in one pass or split among `threads` threads that take
// runs of entries of about `run_bytes` each; false with the first fault's
// text in `error`. Both give the same store and the same text.
bool decode_one_pass(std::string_view text, SchemaStore* out, std::string* error);
bool decode_split(std::string_view text, size_t threads, size_t run_bytes, SchemaStore* out,
                  std::string* error);

}  // namespace zemlor::schema
