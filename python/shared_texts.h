// A table of str objects, one per distinct text of one result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "python/frame.h"

namespace native {

// One str object per distinct text, for the texts of one result: names,
// type tokens and literal values recur across the declarations of a project,
// and an immutable str can stand in every place its text appears.
//
// A plan looks up every text it holds, tens of thousands of them, so the
// table is flat and small: a slot holds a text's hash and the number of its
// entry, eight bytes, and stays in cache while the plan streams past it. The
// entries, in the order they were made (which is the order of their strs in
// memory), hold each str with its text: up to 16 bytes in place, longer ones
// in a side buffer.
class SharedTexts {
 public:
  SharedTexts() = default;
  SharedTexts(const SharedTexts&) = delete;
  SharedTexts& operator=(const SharedTexts&) = delete;

  // The str of `text`, borrowed from the table: valid while the table lives.
  PyObject* get(std::string_view text);
  // Room for `count` texts without growing on the way.
  void reserve(size_t count);

 private:
  static constexpr size_t kInlineSize = 16;
  struct Entry {
    Ref object;
    uint32_t size;
    // The text itself when it fits, else its offset in long_texts_.
    union {
      char text[kInlineSize];
      size_t offset;
    };
  };
  struct Slot {
    uint32_t hash;
    uint32_t entry;  // one more than the entry's index; 0 in a free slot
  };

  bool holds(const Entry& entry, std::string_view text) const;
  void rehash(size_t capacity);

  std::vector<Slot> slots_;  // a power of two in size, at most three quarters full
  std::vector<Entry> entries_;
  std::string long_texts_;   // the texts longer than kInlineSize, back to back
  std::vector<Ref> unshared_;  // texts too long to be entered, or too many
};

}  // namespace native
