#include "core/yaml/keys.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string_view>

namespace zemlor::yaml {
namespace {

uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

uint64_t combine(uint64_t seed, uint64_t value) {
  return mix(seed ^ (value + 0x9e3779b97f4a7c15ULL));
}

uint64_t float_hash(double value) {
  if (value == 0) return 0;  // 0.0 and -0.0 are equal
  if (std::isnan(value)) return 1;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

// Recursion below is bounded by the document's nesting limit, which also
// covers what aliases bring in.
bool keys_equal(const Node& a_in, const Node& b_in) {
  const Node& a = a_in.untagged();
  const Node& b = b_in.untagged();
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case NodeKind::Null: return true;
    case NodeKind::Bool: return a.bool_value == b.bool_value;
    case NodeKind::Int: return a.int_value == b.int_value;
    case NodeKind::UInt: return a.uint_value == b.uint_value;
    case NodeKind::Float:
      return a.float_value == b.float_value ||
             (std::isnan(a.float_value) && std::isnan(b.float_value));
    case NodeKind::String: return a.text() == b.text();
    case NodeKind::Sequence: {
      std::span<const Node> x = a.items(), y = b.items();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!keys_equal(x[i], y[i])) return false;
      }
      return true;
    }
    case NodeKind::Mapping: {
      std::span<const Entry> x = a.entries(), y = b.entries();
      if (x.size() != y.size()) return false;
      for (size_t i = 0; i < x.size(); ++i) {
        if (!keys_equal(x[i].key, y[i].key) || !keys_equal(x[i].value, y[i].value)) return false;
      }
      return true;
    }
    case NodeKind::Tagged: break;  // looked through above
  }
  return false;
}

uint64_t key_hash(const Node& key) {
  const Node& n = key.untagged();
  uint64_t h = uint64_t(n.kind) + 1;
  switch (n.kind) {
    case NodeKind::Null: break;
    case NodeKind::Bool: h = combine(h, n.bool_value); break;
    case NodeKind::Int: h = combine(h, uint64_t(n.int_value)); break;
    case NodeKind::UInt: h = combine(h, n.uint_value); break;
    case NodeKind::Float: h = combine(h, float_hash(n.float_value)); break;
    case NodeKind::String: h = combine(h, std::hash<std::string_view>{}(n.text())); break;
    case NodeKind::Sequence:
      for (const Node& item : n.items()) h = combine(h, key_hash(item));
      break;
    case NodeKind::Mapping:
      for (const auto& [k, v] : n.entries()) h = combine(combine(h, key_hash(k)), key_hash(v));
      break;
    case NodeKind::Tagged: break;
  }
  return mix(h);
}

bool KeySet::add_last(Entries entries) {
  const size_t last = entries.size() - 1;
  const Node& key = entries[last].key;
  if (last < kLinearLimit) {
    for (size_t i = 0; i < last; ++i) {
      if (keys_equal(entries[i].key, key)) return false;
    }
    return true;
  }
  if (hashes_.empty()) {
    hashes_.reserve(2 * kLinearLimit);
    for (size_t i = 0; i < last; ++i) hashes_.push_back(key_hash(entries[i].key));
    slots_.assign(4 * kLinearLimit, 0);
    for (size_t i = 0; i < last; ++i) insert(hashes_[i], uint32_t(i));
  }
  const uint64_t hash = key_hash(key);
  const size_t mask = slots_.size() - 1;
  for (size_t i = hash & mask; slots_[i] != 0; i = (i + 1) & mask) {
    uint32_t other = slots_[i] - 1;
    if (hashes_[other] == hash && keys_equal(entries[other].key, key)) return false;
  }
  hashes_.push_back(hash);
  if (2 * hashes_.size() > slots_.size()) {
    grow();
  } else {
    insert(hash, uint32_t(last));
  }
  return true;
}

void KeySet::insert(uint64_t hash, uint32_t index) {
  const size_t mask = slots_.size() - 1;
  size_t i = hash & mask;
  while (slots_[i] != 0) i = (i + 1) & mask;
  slots_[i] = index + 1;
}

void KeySet::grow() {
  slots_.assign(slots_.size() * 2, 0);
  for (size_t i = 0; i < hashes_.size(); ++i) insert(hashes_[i], uint32_t(i));
}

}  // namespace zemlor::yaml
