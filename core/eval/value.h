// EvalValue: the value on which the template's builtin functions and the
// `str` package functions are evaluated.
//
// A value is an owned tree: a list owns its elements, an object its entries
// (keys may repeat, order is kept), a secret its inner value; copying copies
// the whole tree. Copying, destroying, comparing and every walk in this
// component are iterative, so a value nested arbitrarily deep never
// exhausts the stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zemlor::eval {

// In this order; the order is part of the contract (kind codes).
enum class ValueKind : uint8_t {
  Null,
  Bool,
  Number,
  String,
  List,
  Object,
  Secret,
  Resource,
  Asset,
  Archive,
  Unknown,
};

// The type name that messages use: "null", "bool", "number", ...
const char* type_name(ValueKind kind);

class EvalValue {
 public:
  struct Entry;
  using List = std::vector<EvalValue>;
  using Entries = std::vector<Entry>;
  // Payloads of the kinds that no operation of the system creates; the
  // codes are opaque to everything here.
  struct Asset {
    uint8_t code = 0;
    std::string text;
  };
  struct Archive {
    uint8_t code = 0;
    std::string text;
    Entries entries;  // the archive's members when it is a list of entries
  };

  EvalValue() = default;  // null
  EvalValue(const EvalValue& other);
  EvalValue(EvalValue&& other) noexcept = default;
  EvalValue& operator=(const EvalValue& other);
  EvalValue& operator=(EvalValue&& other) noexcept;
  ~EvalValue();

  static EvalValue null();
  static EvalValue boolean(bool b);
  static EvalValue number(double x);
  static EvalValue string(std::string text);
  static EvalValue list(List items = {});
  // Entry is not complete here, so the empty object is an overload of its
  // own rather than a default argument.
  static EvalValue object();
  static EvalValue object(Entries entries);
  static EvalValue secret(EvalValue inner);
  static EvalValue resource();
  static EvalValue asset(Asset payload);
  static EvalValue archive(Archive payload);
  static EvalValue unknown();

  ValueKind kind() const { return static_cast<ValueKind>(data_.index()); }
  bool is(ValueKind k) const { return kind() == k; }
  const char* type_name() const { return eval::type_name(kind()); }

  // Accessors for the kind the caller has checked.
  bool as_bool() const { return std::get<bool>(data_); }
  double as_number() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const List& as_list() const { return std::get<List>(data_); }
  List& as_list() { return std::get<List>(data_); }
  const Entries& as_object() const { return std::get<Entries>(data_); }
  Entries& as_object() { return std::get<Entries>(data_); }
  const EvalValue& secret_inner() const { return *std::get<SecretBox>(data_).inner; }
  EvalValue& secret_inner() { return *std::get<SecretBox>(data_).inner; }
  const Asset& as_asset() const { return std::get<Asset>(data_); }
  const Archive& as_archive() const { return std::get<Archive>(data_); }

  // Structural equality: same kinds, payloads and order throughout.
  friend bool operator==(const EvalValue& a, const EvalValue& b);

 private:
  struct SecretBox {
    std::unique_ptr<EvalValue> inner;
  };
  struct ResourceTag {};
  struct UnknownTag {};
  // Alternatives in ValueKind order.
  using Data = std::variant<std::monostate, bool, double, std::string, List, Entries, SecretBox,
                            ResourceTag, Asset, Archive, UnknownTag>;

  // Builds the alternative in place (moving a whole variant trips false
  // uninitialised-use warnings in some compilers).
  template <size_t I, class... Args>
  explicit EvalValue(std::in_place_index_t<I> index, Args&&... args)
      : data_(index, std::forward<Args>(args)...) {}
  bool has_children() const;
  // Moves every child value that has children of its own out into `sink`
  // (keys of entries, and the other children, stay behind).
  void move_nested_children_to(List& sink);
  // A copy of this node whose children, if any, are nulls still to be filled.
  EvalValue copy_node() const;
  friend class ValueWalk;

  Data data_;
};

struct EvalValue::Entry {
  std::string key;
  EvalValue value;
};

// Out of the class: a default value holds an empty vector of entries, which
// some compilers instantiate where it is first named.
inline EvalValue EvalValue::null() { return EvalValue(); }

// True when the value is unknown, or holds an unknown in a list element, an
// object entry value or a secret's inner value, at any depth.
bool contains_unknown(const EvalValue& value);

// A list value of string values, one per text.
EvalValue string_list_value(const std::vector<std::string_view>& texts);

// The shortest decimal text that reads back to the same number, written
// without exponent and without a fractional part when integral: -1, 0.5,
// 1000000000000000000000 for 1e21, 0.0000001 for 1e-7, -0 for negative zero;
// "NaN", "inf" and "-inf" for the non-finite values. Messages use it.
std::string plain_number_text(double x);

}  // namespace zemlor::eval
