// Distinct texts, each numbered by its first appearance: the outputs of other
// stacks a scope reads are named once however often they are read.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zemlor::resource_graph {

class TextIndex {
 public:
  // The number of the text, entering it when it is new.
  uint32_t intern(std::string_view text);
  const std::string& operator[](uint32_t index) const { return texts_[index]; }
  size_t size() const { return texts_.size(); }

 private:
  std::deque<std::string> texts_;  // never moves what it holds: the keys view it
  std::unordered_map<std::string_view, uint32_t> indices_;
};

}  // namespace zemlor::resource_graph
