// Writing the rows of an export (nodes and edges) straight into dicts: the
// keys are made once per call, texts that recur across rows (ids, names) are
// one str each, and every row's memory is given back as soon as it is
// written. The callers set each dict's keys in byte order, the order of the
// serialised form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/diag/diag.h"
#include "python/diagnostics.h"
#include "python/frame.h"
#include "python/shared_texts.h"

namespace native {

// Where the keys of the envelope that every export shares stand in a
// writer's key table.
struct EnvelopeKeys {
  size_t edges, nodes, organization, project, schema_version, stack;
};

// The graph's organization, project and stack, which every row repeats.
struct EnvelopeTexts {
  std::string_view organization, project, stack;
};

template <size_t KeyCount>
class RowWriter {
 public:
  RowWriter(const std::array<const char*, KeyCount>& key_texts, EnvelopeKeys envelope,
            EnvelopeTexts texts)
      : keys_(key_strs(key_texts)), envelope_(envelope) {
    organization_ = text(texts.organization);
    project_ = text(texts.project);
    stack_ = text(texts.stack);
  }

  // The graph's dict: "edges", "nodes", "organization", "project",
  // "schema_version" and "stack", in that (byte) order, then the graph's
  // warnings under "diagnostics".
  Ref graph(Ref edges, Ref nodes, uint32_t schema_version,
            const zemlor::diag::Diagnostics& diagnostics) {
    Ref dict = new_dict();
    set(dict, envelope_.edges, std::move(edges));
    set(dict, envelope_.nodes, std::move(nodes));
    set_organization(dict);
    set_project(dict);
    set(dict, envelope_.schema_version, new_uint(schema_version));
    set_stack(dict);
    dict_set(dict.get(), "diagnostics", diagnostics_to_py(diagnostics));
    return dict;
  }
  // The envelope's texts on a row, each one str for all rows.
  void set_organization(Ref& row) { set(row, envelope_.organization, Ref::borrow(organization_.get())); }
  void set_project(Ref& row) { set(row, envelope_.project, Ref::borrow(project_.get())); }
  void set_stack(Ref& row) { set(row, envelope_.stack, Ref::borrow(stack_.get())); }

  // A list of the rows, made from the last to the first so that each row's
  // memory is given back while it is still in cache; each row is a step of
  // `interrupts`. Interrupted, the list is dropped with the slots it had not
  // filled empty.
  template <class Row, class Write>
  Ref rows(std::vector<Row>& rows, Write&& write, ResultInterrupts& interrupts) {
    ListInProgress list(static_cast<Py_ssize_t>(rows.size()));
    for (size_t i = rows.size(); i-- > 0; rows.pop_back()) {
      interrupts.step();
      list_fill(list.get(), static_cast<Py_ssize_t>(i), write(rows[i]));
    }
    return list.finished();
  }

  // The strs of texts that rows name by number (the ids of edges), each one
  // str with every other place its text appears; each text is a step of
  // `interrupts`.
  std::vector<Ref> texts(const std::vector<std::string>& texts, ResultInterrupts& interrupts) {
    std::vector<Ref> strs;
    strs.reserve(texts.size());
    for (const std::string& t : texts) {
      interrupts.step();
      strs.push_back(text(t));
    }
    return strs;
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
  EnvelopeKeys envelope_;
  Ref organization_;
  Ref project_;
  Ref stack_;
};

// The strs of an enumeration's key texts (its `key_text`), made once per
// call: rows name them by tag and look no text up. The tags run from 0 to
// `Last`.
template <auto Last>
class TagTexts {
 public:
  using Tag = decltype(Last);

  template <size_t KeyCount>
  explicit TagTexts(RowWriter<KeyCount>& writer) {
    for (size_t i = 0; i < strs_.size(); ++i)
      strs_[i] = writer.text(key_text(static_cast<Tag>(i)));
  }
  Ref operator[](Tag tag) const { return Ref::borrow(strs_[static_cast<size_t>(tag)].get()); }

 private:
  std::array<Ref, static_cast<size_t>(Last) + 1> strs_;
};

}  // namespace native
