// Tables keyed by text that can be searched with a view, without making a
// string for the search.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace zemlor::text {

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const noexcept {
    return std::hash<std::string_view>{}(text);
  }
};

template <class V>
using TextTable = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Constant tables of entries that carry a `name`: sorted by name, each name
// once (a static_assert of sorted_by_name keeps them so), and searched by
// halves, so that a lookup needs nothing built at run time.
template <class Entries>
constexpr bool sorted_by_name(const Entries& entries) {
  return std::adjacent_find(std::begin(entries), std::end(entries), [](const auto& a, const auto& b) {
           return !(a.name < b.name);
         }) == std::end(entries);
}

// The entry of that name, nullptr when there is none.
template <class Entries>
auto find_by_name(const Entries& entries, std::string_view name) -> decltype(&*std::begin(entries)) {
  auto it = std::lower_bound(std::begin(entries), std::end(entries), name,
                             [](const auto& entry, std::string_view n) { return entry.name < n; });
  return it != std::end(entries) && it->name == name ? &*it : nullptr;
}

}  // namespace zemlor::text
