// Decoding the schema document into its records with the JSON scanner over
// the text the store keeps. Every refusal is the JSON reader's text with its
// place.

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/json/json.h"
#include "core/schema/internal/decoder.h"

namespace zemlor::schema {

namespace {

using json::RecordSpec;
using json::Scanner;
using json::Step;
using json::StringRef;

constexpr std::string_view kStoreFields[] = {"packages"};
constexpr std::string_view kPackageFields[] = {"name", "version", "resources", "functions"};
constexpr std::string_view kResourceFields[] = {
    "properties",   "input_properties", "output_properties",   "secret_properties",
    "secret_input_properties", "aliases", "property_types", "is_component",
    "required_inputs", "input_property_types"};
constexpr std::string_view kFunctionFields[] = {"inputs", "required_inputs", "outputs"};
constexpr std::string_view kPropertyFields[] = {"type_", "secret", "const_value", "required"};

// Every member is required but a property's constant value.
const RecordSpec kStoreSpec{"SchemaStore", kStoreFields, 0b1};
const RecordSpec kPackageSpec{"PackageSchema", kPackageFields, 0b1111};
const RecordSpec kResourceSpec{"ResourceTypeInfo", kResourceFields, 0b11'1111'1111};
const RecordSpec kFunctionSpec{"FunctionTypeInfo", kFunctionFields, 0b111};
const RecordSpec kPropertySpec{"PropertyInfo", kPropertyFields, 0b1011};

// The variant names of SchemaKind, in its order.
constexpr std::string_view kKindNames[] = {"String", "Number", "Integer", "Boolean", "Array",
                                           "Object", "Asset",  "Archive", "Unknown"};
constexpr int kArrayIndex = static_cast<int>(SchemaKind::Array);

// What the checks look up derived once: whether the input property types
// follow the input properties, and the required inputs the missing-required
// check looks for (only input properties count, and a constant value needs
// no setting).
void derive_input_lookups(ResourceTypeInfo& type) {
  const NameTable& typed = type.input_property_types.keys();
  type.input_types_follow_inputs =
      std::equal(type.input_properties.begin(), type.input_properties.end(), typed.begin(), typed.end());
  for (std::string_view name : type.required_inputs) {
    const InputProperty input = find_input_property(type, name);
    if (input.is_input && (input.type == nullptr || !input.type->const_value))
      type.inputs_to_set.push_back(name);
  }
}

// The plain form of a property record: an object of the members type_ (a
// kind's name, or {"Array": name} of a kind that is no array), secret and
// required, each once, with plain ASCII keys and names. It walks the bytes
// itself, without the scanner's calls, trying the common layouts first, and
// never fails the scanner: false leaves the record to the full path, and
// only success moves the cursor.
class PlainProperty {
 public:
  explicit PlainProperty(Scanner& s)
      : s_(s), begin_(s.text().data()), p_(begin_ + s.offset()), end_(begin_ + s.text().size()),
        levels_(s.open_levels()) {}

  bool read(PropertyInfo* out) {
    // The record and a tagged type each open a level; the full path places
    // a fault of nesting.
    if (levels_ + 2 >= json::kNestingLimit) return false;
    skip_ws();
    // Each way of reading starts afresh from the record's first byte.
    const char* const start = p_;
    auto from_start = [&](auto&& read) {
      p_ = start;
      *out = PropertyInfo{};
      return read();
    };
    if (!from_start([&] { return read_in_order(out, kSpaced); }) &&
        !from_start([&] { return read_in_order(out, kCompact); }) &&
        !from_start([&] { return read_in_any_order(out); }))
      return false;
    s_.resume_at(static_cast<size_t>(p_ - begin_), levels_);
    return true;
  }

 private:
  static constexpr unsigned kType = 1, kSecret = 2, kRequired = 4, kAllMembers = 7;

  // The two layouts nearly every writer gives the record, its members in
  // declaration order: a space after each colon and comma, or none.
  struct Layout {
    std::string_view open_type, then_secret, then_required;
  };
  static constexpr Layout kSpaced{"{\"type_\": ", ", \"secret\": ", ", \"required\": "};
  static constexpr Layout kCompact{"{\"type_\":", ",\"secret\":", ",\"required\":"};

  // The record in `layout`, byte for byte but for the type's own spacing.
  bool read_in_order(PropertyInfo* out, const Layout& layout) {
    return take_here(layout.open_type) && type(&out->type_) && take_here(layout.then_secret) &&
           boolean(&out->secret) && take_here(layout.then_required) && boolean(&out->required) &&
           take_here("}");
  }

  bool read_in_any_order(PropertyInfo* out) {
    if (!take('{')) return false;
    unsigned seen = 0;
    for (bool first = true;; first = false) {
      if (!first && take('}')) return seen == kAllMembers;
      if (!first && !take(',')) return false;
      const unsigned member = member_key();
      if (member == 0 || (seen & member) != 0 || !take(':')) return false;
      seen |= member;
      bool read = member == kType ? type(&out->type_)
                  : member == kSecret ? boolean(&out->secret)
                                      : boolean(&out->required);
      if (!read) return false;
    }
  }

  // The member whose key follows, taken with its quotes; 0 for the constant
  // value, a member to skip, or a key with escapes.
  unsigned member_key() {
    if (!take('"')) return 0;
    if (take_here("type_\"")) return kType;
    if (take_here("secret\"")) return kSecret;
    if (take_here("required\"")) return kRequired;
    return 0;
  }

  // `word` right at the cursor, taken.
  bool take_here(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::memcmp(p_, word.data(), word.size()) != 0)
      return false;
    p_ += word.size();
    return true;
  }

  void skip_ws() {
    while (p_ < end_ && json::simd::is_ws(static_cast<unsigned char>(*p_))) ++p_;
  }

  // After white space, the byte `c`, taken.
  bool take(char c) {
    skip_ws();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  // After white space, `word`, taken.
  bool take_word(std::string_view word) {
    skip_ws();
    return take_here(word);
  }

  bool boolean(bool* out) {
    if (take_word("true")) {
      *out = true;
      return true;
    }
    if (take_word("false")) {
      *out = false;
      return true;
    }
    return false;
  }

  // A kind's name in quotes.
  bool kind(SchemaKind* out) {
    if (!take('"')) return false;
    for (size_t i = 0; i < std::size(kKindNames); ++i) {
      const std::string_view name = kKindNames[i];
      if (static_cast<size_t>(end_ - p_) <= name.size() || *p_ != name[0] ||
          std::memcmp(p_, name.data(), name.size()) != 0 || p_[name.size()] != '"')
        continue;
      p_ += name.size() + 1;
      *out = static_cast<SchemaKind>(i);
      return true;
    }
    return false;
  }

  bool type(SchemaType* out) {
    skip_ws();
    if (p_ == end_ || *p_ != '{') return kind(&out->leaf) && out->leaf != SchemaKind::Array;
    ++p_;
    if (!take_word("\"Array\"") || !take(':')) return false;
    out->depth = 1;
    return kind(&out->leaf) && out->leaf != SchemaKind::Array && take('}');
  }

  Scanner& s_;
  const char* const begin_;
  const char* p_;
  const char* const end_;
  const int levels_;
};

}  // namespace

bool Decoder::store(SchemaStore* out) {
  return record(kStoreSpec, [&](int) { return map(&out->packages, &Decoder::package); });
}

// Opens the record and hands the index of each member met to read(field),
// which must read its value.
template <class ReadField>
bool Decoder::record(const RecordSpec& shape, ReadField&& read) {
  return json::read_record(s_, shape, read);
}

bool Decoder::package(PackageSchema* out) {
  return record(kPackageSpec, [&](int field) {
    switch (field) {
      case 0: return text(&out->name);
      case 1: return text(&out->version);
      case 2: return map(&out->resources, &Decoder::resource_type);
      default: return map(&out->functions, &Decoder::function_type);
    }
  });
}

bool Decoder::resource_type(ResourceTypeInfo* out) {
  if (!record(kResourceSpec, [&](int field) {
    switch (field) {
      case 0: return name_set(&out->properties);
      case 1: return name_set(&out->input_properties);
      case 2: return name_set(&out->output_properties);
      case 3: return name_set(&out->secret_properties);
      case 4: return name_set(&out->secret_input_properties);
      case 5: return text_list(&out->aliases);
      case 6: return map(&out->property_types, &Decoder::property);
      case 7: return json::read_bool(s_, &out->is_component);
      case 8: return name_set(&out->required_inputs);
      default: return map(&out->input_property_types, &Decoder::property);
    }
  }))
    return false;
  derive_input_lookups(*out);
  return true;
}

bool Decoder::function_type(FunctionTypeInfo* out) {
  return record(kFunctionSpec, [&](int field) {
    switch (field) {
      case 0: return map(&out->inputs, &Decoder::property);
      case 1: return name_set(&out->required_inputs);
      default: return map(&out->outputs, &Decoder::property);
    }
  });
}

// Properties are most of a schema's records, and nearly all are written
// {"type_": "Kind", "secret": false, "required": false}, the members in any
// order. That form is read here byte by byte, without the record reader;
// anything else, a fault included, is read again from the same place by the
// full path, which alone reports.
bool Decoder::property(PropertyInfo* out) {
  if (plain_first_ && PlainProperty(s_).read(out)) return true;
  *out = PropertyInfo{};
  return full_property(out);
}

bool Decoder::full_property(PropertyInfo* out) {
  return record(kPropertySpec, [&](int field) {
    switch (field) {
      case 0: return schema_type(&out->type_);
      case 1: return json::read_bool(s_, &out->secret);
      case 2: return const_value(&out->const_value);
      default: return json::read_bool(s_, &out->required);
    }
  });
}

// Externally tagged: "Integer" or {"Integer": null}; {"Array": element}
// nests. Each Array level opens an object, so the scanner's nesting limit
// bounds the levels; they are read in a loop, then closed innermost first,
// so no nesting costs the caller's stack.
bool Decoder::schema_type(SchemaType* out) {
  int open = 0;  // objects of tagged forms, closed once the leaf is read
  for (;;) {
    int index = 0;
    json::VariantForm form;
    if (!json::begin_variant(s_, kKindNames, &index, &form)) return false;
    if (form == json::VariantForm::Unit) {
      if (index == kArrayIndex) return s_.fail_here(json::invalid_type("unit variant", "newtype variant"));
      out->leaf = static_cast<SchemaKind>(index);
      break;
    }
    ++open;
    if (index != kArrayIndex) {
      if (!json::read_unit(s_)) return false;
      out->leaf = static_cast<SchemaKind>(index);
      break;
    }
    ++out->depth;
  }
  for (; open > 0; --open)
    if (!json::end_variant(s_)) return false;
  return true;
}

bool Decoder::const_value(std::optional<std::string_view>* out) {
  bool is_null = false;
  if (!json::take_null(s_, &is_null)) return false;
  if (is_null) {
    out->reset();
    return true;
  }
  std::string_view raw;
  if (!s_.raw_value(&raw)) return false;
  *out = raw;
  return true;
}

// Entries are gathered first and the map built at its final size, so its
// vectors and index are allocated once.
template <class V>
bool Decoder::map(NameMap<V>* out, bool (Decoder::*read)(V*)) {
  if (!json::begin_map(s_)) return false;
  auto& entries = std::get<Entries<V>>(pending_);
  entries.clear();
  for (bool first = true;; first = false) {
    StringRef key;
    Step step = s_.next_key(first, &key);
    if (step == Step::Failed) return false;
    if (step == Step::End) break;
    if (interrupted()) return false;
    // The key is kept before the value is read: a key with escapes lives
    // in the scanner's scratch text only until the next string.
    std::string_view name = keep(key);
    V value;
    if (!s_.colon() || !(this->*read)(&value)) return false;
    entries.emplace_back(name, std::move(value));
  }
  out->reserve(entries.size());
  for (auto& [name, value] : entries) out->assign(name, std::move(value));
  entries.clear();
  return true;
}

template <class Add>
bool Decoder::strings(Add&& add) {
  if (!json::begin_sequence(s_)) return false;
  for (bool first = true;; first = false) {
    Step step = s_.next_element(first);
    if (step == Step::End) return true;
    if (step == Step::Failed || interrupted()) return false;
    StringRef name;
    if (!json::read_string(s_, &name)) return false;
    add(keep(name));
  }
}

bool Decoder::name_set(NameSet* out) {
  names_.clear();
  if (!strings([&](std::string_view name) { names_.push_back(name); })) return false;
  out->reserve(names_.size());
  for (std::string_view name : names_) out->insert(name);
  return true;
}

bool Decoder::text_list(std::vector<std::string_view>* out) {
  return strings([&](std::string_view name) { out->push_back(name); });
}

bool Decoder::text(std::string_view* out) {
  StringRef ref;
  if (!json::read_string(s_, &ref)) return false;
  *out = keep(ref);
  return true;
}

// Strings without escapes are views into the document already.
std::string_view Decoder::keep(const StringRef& ref) {
  return ref.borrowed ? ref.text : kept_.emplace_back(ref.text);
}

bool Decoder::interrupted() {
  return poll_ != nullptr && poll_->step() && !s_.fail_here(std::string(kInterruptedLoad));
}

bool decode_one_pass(std::string_view text, SchemaStore* out, std::string* error,
                     base::StopPoll* poll) {
  Scanner s(text);
  if (Decoder(s, out->texts->kept(), poll).store(out) && s.finish()) return true;
  *error = s.error().text();
  return false;
}

std::string_view display_name(SchemaKind kind) {
  static constexpr std::string_view kNames[] = {"string", "number", "integer", "boolean", "array",
                                                "object", "asset",  "archive", "unknown"};
  return kNames[static_cast<size_t>(kind)];
}

}  // namespace zemlor::schema
