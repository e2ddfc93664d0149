// Writing the rows of an export (nodes and edges) straight into dicts: the
// keys are made once per call, texts that recur across rows (ids, names) are
// one str each, and every row's memory is given back as soon as it is
// written. The callers set each dict's keys in byte order, the order of the
// serialised form.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "python/expr_dict.h"
#include "python/frame.h"

namespace native {

template <size_t KeyCount>
class RowWriter {
 public:
  explicit RowWriter(const std::array<const char*, KeyCount>& key_texts) {
    for (size_t i = 0; i < KeyCount; ++i) keys_[i] = new_str(key_texts[i]);
  }

  // A list of the rows, made from the last to the first so that each row's
  // memory is given back while it is still in cache.
  template <class Row, class Write>
  Ref rows(std::vector<Row>& rows, Write&& write) {
    Ref list = new_list(static_cast<Py_ssize_t>(rows.size()));
    for (size_t i = rows.size(); i-- > 0; rows.pop_back())
      list_fill(list.get(), static_cast<Py_ssize_t>(i), write(rows[i]));
    return list;
  }

  // Texts longer than ids and names get (large literal values) are made
  // afresh rather than copied into the table.
  Ref text(std::string_view t) {
    constexpr size_t kSharedTextSize = 8192;
    return t.size() <= kSharedTextSize ? Ref::borrow(texts_.get(t)) : new_str(t);
  }
  void set(Ref& dict, size_t key, Ref value) { dict_set(dict.get(), keys_[key].get(), std::move(value)); }
  void optional(Ref& dict, size_t key, const std::optional<std::string>& t) {
    if (t) set(dict, key, text(*t));
  }

 private:
  std::array<Ref, KeyCount> keys_;
  SharedTexts texts_;
};

}  // namespace native
