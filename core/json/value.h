// A JSON value tree: what the reader builds from a document and what the
// writer serialises.
//
// Numbers keep the kind the reader gave them (unsigned, signed, float), so
// 2^64 - 1 stays an integer and 1.0 stays a float. Objects keep their
// members in document order and may hold a key more than once; whoever turns
// an object into a map decides which occurrence wins.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace zemlor::json {

enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

class Value {
 public:
  using Array = std::vector<Value>;
  using Member = std::pair<std::string, Value>;
  using Object = std::vector<Member>;

  Value() = default;  // null
  explicit Value(bool b) : data_(b) {}
  // Any integer; non-negative values are held as unsigned, as the reader
  // holds them.
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  explicit Value(T v) {
    if constexpr (std::is_signed_v<T>) {
      if (v < 0) {
        data_ = static_cast<int64_t>(v);
        return;
      }
    }
    data_ = static_cast<uint64_t>(v);
  }
  explicit Value(double f) : data_(f) {}
  explicit Value(std::string s) : data_(std::move(s)) {}
  explicit Value(std::string_view s) : data_(std::string(s)) {}
  explicit Value(const char* s) : data_(std::string(s)) {}
  explicit Value(Array a) : data_(std::move(a)) {}
  explicit Value(Object o) : data_(std::move(o)) {}

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_number() const {
    return kind() == Kind::Unsigned || kind() == Kind::Signed || kind() == Kind::Float;
  }

  // Accessors; each requires the matching kind.
  bool as_bool() const { return std::get<bool>(data_); }
  uint64_t as_unsigned() const { return std::get<uint64_t>(data_); }
  int64_t as_signed() const { return std::get<int64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  // The value of the last member named `key` of an object (the one a map
  // built from it would keep), or nullptr.
  const Value* find(std::string_view key) const;

  // Appends to an array / an object.
  void push(Value v) { as_array().push_back(std::move(v)); }
  void add(std::string key, Value v) { as_object().emplace_back(std::move(key), std::move(v)); }

  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

 private:
  std::variant<std::monostate, bool, uint64_t, int64_t, double, std::string, Array, Object> data_;
};

}  // namespace zemlor::json
