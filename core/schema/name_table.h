// The containers of the schema records: names kept once each, in the order
// first met, with a hashed lookup once a table holds more than a few.
//
// A schema of thousands of resource types holds hundreds of thousands of
// names. Node-based hash containers would make one allocation per name; these
// make a few per table, and the names themselves are views into texts the
// store owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlor::schema {

class NameTable {
 public:
  static constexpr size_t npos = SIZE_MAX;

  // Room for `count` names, so that inserting them builds no index twice.
  void reserve(size_t count);
  // Empty again, keeping the memory for the next names.
  void clear() {
    names_.clear();
    slots_.clear();
  }
  // The position of `name`, or npos.
  size_t find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != npos; }
  // The position of `name` and whether it was appended (it was new).
  std::pair<size_t, bool> insert(std::string_view name);

  size_t size() const { return names_.size(); }
  bool empty() const { return names_.empty(); }
  std::string_view operator[](size_t i) const { return names_[i]; }
  auto begin() const { return names_.begin(); }
  auto end() const { return names_.end(); }

 private:
  // Up to this many names a scan is quicker than hashing.
  static constexpr size_t kScanLimit = 8;

  size_t scan(std::string_view name) const;
  size_t probe(std::string_view name, uint64_t hash) const;
  void index(size_t position, uint64_t hash);
  void rebuild_index(size_t capacity);
  void append(std::string_view name);

  std::vector<std::string_view> names_;
  // Open addressing, at most half full: 0 is an empty slot, else the upper
  // half of the name's hash and its position + 1, so that most probes are
  // settled without comparing texts. Empty while the table is short enough
  // to scan.
  std::vector<uint64_t> slots_;
};

// Names to values; a name assigned again keeps its place and takes the new
// value.
template <class V>
class NameMap {
 public:
  const V* find(std::string_view name) const {
    size_t i = keys_.find(name);
    return i == NameTable::npos ? nullptr : &values_[i];
  }
  void reserve(size_t count) {
    keys_.reserve(count);
    values_.reserve(count);
  }
  void assign(std::string_view name, V value) {
    auto [i, added] = keys_.insert(name);
    if (added)
      values_.push_back(std::move(value));
    else
      values_[i] = std::move(value);
  }

  size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  const NameTable& keys() const { return keys_; }
  std::string_view key(size_t i) const { return keys_[i]; }
  const V& value(size_t i) const { return values_[i]; }
  V& value(size_t i) { return values_[i]; }

 private:
  NameTable keys_;
  std::vector<V> values_;
};

}  // namespace zemlor::schema
