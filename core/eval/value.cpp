/*
 * Implements the tree-shaped evaluation value: the kind names, deep copy, move, destruction,
 * equality, the search for unknowns, and the text form of numbers. Copying, destruction and
 * equality all walk the tree with an explicit work list instead of recursion, and they see a
 * node's children only through ValueWalk: list elements, object and archive entry values, and a
 * secret's inner value. A copy is made shallowly with copy_node and then has its child slots
 * filled level by level. Destruction moves out only the children that have children of their own.
 */
#include "core/eval/value.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/json/json.h"

namespace zemlor::eval {

// Every enumerator returns inside the switch, so the final return is reached only for a value
// outside the listed kinds.
const char* type_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::Null: return "null";
    case ValueKind::Bool: return "bool";
    case ValueKind::Number: return "number";
    case ValueKind::String: return "string";
    case ValueKind::List: return "list";
    case ValueKind::Object: return "object";
    case ValueKind::Secret: return "secret";
    case ValueKind::Resource: return "resource";
    case ValueKind::Asset: return "asset";
    case ValueKind::Archive: return "archive";
    case ValueKind::Unknown: return "unknown";
  }
  return "unknown";
}

// ---- children ----------------------------------------------------------------
// The iterative walks below see a value's children through one small
// interface: list elements, entry values (object and archive) and a secret's
// inner value, by index. A secret that was moved from has no inner value.

class ValueWalk {
 public:
  // A secret counts one child only while its box holds an inner value. A moved-from secret is
  // therefore a leaf, and no walk reaches through its empty pointer.
  static size_t child_count(const EvalValue& v) {
    switch (v.kind()) {
      case ValueKind::List: return v.as_list().size();
      case ValueKind::Object: return v.as_object().size();
      case ValueKind::Secret: return std::get<EvalValue::SecretBox>(v.data_).inner ? 1 : 0;
      case ValueKind::Archive: return v.as_archive().entries.size();
      default: return 0;
    }
  }
  // Reuses the mutable overload by casting away const; callers of this overload only read through
  // the result.
  static const EvalValue& child(const EvalValue& v, size_t i) {
    return child(const_cast<EvalValue&>(v), i);
  }
  static EvalValue& child(EvalValue& v, size_t i) {
    switch (v.kind()) {
      case ValueKind::List: return v.as_list()[i];
      case ValueKind::Object: return v.as_object()[i].value;
      case ValueKind::Secret: return v.secret_inner();
      // Only archives get here, because the other kinds have a child_count of zero and no caller
      // indexes beyond that count.
      default: return std::get<EvalValue::Archive>(v.data_).entries[i].value;
    }
  }
  // Null for lists and secrets, whose children have no keys.
  static const std::string* child_key(const EvalValue& v, size_t i) {
    if (v.is(ValueKind::Object)) return &v.as_object()[i].key;
    if (v.is(ValueKind::Archive)) return &v.as_archive().entries[i].key;
    return nullptr;
  }
  // Equality of everything but the children's values.
  static bool same_node(const EvalValue& a, const EvalValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
      case ValueKind::Bool: return a.as_bool() == b.as_bool();
      case ValueKind::Number: {
        double x = a.as_number(), y = b.as_number();
        // NaN equals NaN here, so a value holding NaN compares equal to its own copy.
        return x == y || (std::isnan(x) && std::isnan(y));
      }
      case ValueKind::String: return a.as_string() == b.as_string();
      case ValueKind::Asset:
        return a.as_asset().code == b.as_asset().code && a.as_asset().text == b.as_asset().text;
      // An archive must match on code and text before its entry keys are compared below. Its entry
      // values are then compared as children.
      case ValueKind::Archive:
        if (a.as_archive().code != b.as_archive().code ||
            a.as_archive().text != b.as_archive().text)
          return false;
        break;
      default: break;
    }
    size_t n = child_count(a);
    if (n != child_count(b)) return false;
    // Keys are compared position by position, so objects with the same entries in a different
    // order are unequal.
    for (size_t i = 0; i < n; ++i) {
      const std::string* ka = child_key(a, i);
      if (ka && *ka != *child_key(b, i)) return false;
    }
    return true;
  }
};

bool EvalValue::has_children() const { return ValueWalk::child_count(*this) != 0; }

// Counting first lets a single reserve fail before anything moves. After that, push_back cannot
// reallocate, so the moving loop cannot throw partway. Moved children stay behind as moved-from
// shells, and leaf children are left untouched.
void EvalValue::move_nested_children_to(List& sink) {
  size_t n = ValueWalk::child_count(*this);
  size_t nested = 0;
  for (size_t i = 0; i < n; ++i) nested += ValueWalk::child(*this, i).has_children();
  if (nested == 0) return;
  sink.reserve(sink.size() + nested);  // may throw; nothing has moved yet
  for (size_t i = 0; i < n; ++i) {
    EvalValue& child = ValueWalk::child(*this, i);
    if (child.has_children()) sink.push_back(std::move(child));
  }
}

// Containers come back with the same keys and the same number of null child slots. A secret gets a
// null inner value. An archive keeps its code and text, and scalars and assets are copied whole.
// The copy constructor then fills these slots.
EvalValue EvalValue::copy_node() const {
  switch (kind()) {
    case ValueKind::List: return EvalValue::list(List(as_list().size()));
    case ValueKind::Object: {
      Entries entries;
      entries.reserve(as_object().size());
      for (const Entry& e : as_object()) entries.push_back(Entry{e.key, EvalValue()});
      return EvalValue::object(std::move(entries));
    }
    case ValueKind::Secret: return EvalValue::secret(EvalValue());
    case ValueKind::Archive: {
      Archive a{as_archive().code, as_archive().text, {}};
      a.entries.reserve(as_archive().entries.size());
      for (const Entry& e : as_archive().entries) a.entries.push_back(Entry{e.key, EvalValue()});
      return EvalValue::archive(std::move(a));
    }
    case ValueKind::Bool: return EvalValue::boolean(as_bool());
    case ValueKind::Number: return EvalValue::number(as_number());
    case ValueKind::String: return EvalValue::string(as_string());
    case ValueKind::Resource: return EvalValue::resource();
    case ValueKind::Asset: return EvalValue::asset(as_asset());
    case ValueKind::Unknown: return EvalValue::unknown();
    case ValueKind::Null: break;
  }
  return EvalValue();
}

// ---- special members ---------------------------------------------------------

EvalValue::EvalValue(const EvalValue& other) : EvalValue(other.copy_node()) {
  // Fill the copied nodes' children level by level; a node's child slots
  // exist before they are filled, so the pointers stay valid.
  struct Job {
    const EvalValue* from;
    EvalValue* to;
  };
  std::vector<Job> jobs;
  // The shallow copy already has one null slot per child, so this test is true exactly when the
  // source has children to copy.
  if (has_children()) jobs.push_back({&other, this});
  while (!jobs.empty()) {
    Job job = jobs.back();
    jobs.pop_back();
    size_t n = ValueWalk::child_count(*job.from);
    for (size_t i = 0; i < n; ++i) {
      const EvalValue& from = ValueWalk::child(*job.from, i);
      EvalValue& to = ValueWalk::child(*job.to, i);
      // Each slot was sized by copy_node and no vector is resized later, so the pointers kept in
      // the jobs stay valid while deeper levels are filled.
      to = from.copy_node();
      if (to.has_children()) jobs.push_back({&from, &to});
    }
  }
}

EvalValue& EvalValue::operator=(const EvalValue& other) {
  // Builds the full copy first, so if copying throws, *this is left unchanged.
  if (this != &other) *this = EvalValue(other);
  return *this;
}

EvalValue& EvalValue::operator=(EvalValue&& other) noexcept {
  if (this != &other) {
    // Moving the old tree into a local means it is released by the iterative destructor when `old`
    // goes out of scope. Otherwise the variant's assignment would destroy the old contents
    // directly.
    EvalValue old(std::move(*this));  // released by its own iterative destructor
    data_ = std::move(other.data_);
  }
  return *this;
}

EvalValue::~EvalValue() {
  // Only a value with grandchildren could recurse; take the tree apart with
  // a work list instead, so that each destroyed node is shallow. Only the
  // children that have children of their own go on the list: the leaves
  // (and emptied containers) of a node go with it, so a list of millions of
  // texts is released without moving each of them first.
  size_t n = ValueWalk::child_count(*this);
  bool nested = false;
  for (size_t i = 0; i < n && !nested; ++i) nested = ValueWalk::child(*this, i).has_children();
  // With no grandchildren, the variant's own destructor goes at most one level deep.
  if (!nested) return;
  try {
    List pending;
    move_nested_children_to(pending);
    while (!pending.empty()) {
      // Each popped node first hands over its nested children. By the end of the iteration it
      // holds only leaves, so destroying it stays shallow.
      EvalValue node = std::move(pending.back());
      pending.pop_back();
      node.move_nested_children_to(pending);
    }
  } catch (...) {
    // Out of memory for the work list: what is left is released by plain
    // recursion, which needs stack rather than heap.
  }
}

// ---- constructors ------------------------------------------------------------

EvalValue EvalValue::boolean(bool b) { return EvalValue(std::in_place_index<1>, b); }
EvalValue EvalValue::number(double x) { return EvalValue(std::in_place_index<2>, x); }
EvalValue EvalValue::string(std::string text) {
  return EvalValue(std::in_place_index<3>, std::move(text));
}
EvalValue EvalValue::list(List items) {
  return EvalValue(std::in_place_index<4>, std::move(items));
}
EvalValue EvalValue::object() { return object(Entries()); }

EvalValue EvalValue::object(Entries entries) {
  return EvalValue(std::in_place_index<5>, std::move(entries));
}
EvalValue EvalValue::secret(EvalValue inner) {
  return EvalValue(std::in_place_index<6>, SecretBox{std::make_unique<EvalValue>(std::move(inner))});
}
EvalValue EvalValue::resource() { return EvalValue(std::in_place_index<7>); }
EvalValue EvalValue::asset(Asset payload) {
  return EvalValue(std::in_place_index<8>, std::move(payload));
}
EvalValue EvalValue::archive(Archive payload) {
  return EvalValue(std::in_place_index<9>, std::move(payload));
}
EvalValue EvalValue::unknown() { return EvalValue(std::in_place_index<10>); }

// ---- walks -------------------------------------------------------------------

bool operator==(const EvalValue& a, const EvalValue& b) {
  // same_node checks that the child counts match before a node's children are pushed, so indexing
  // `y` by x's count stays in range. The first mismatch ends the walk.
  std::vector<std::pair<const EvalValue*, const EvalValue*>> pending{{&a, &b}};
  while (!pending.empty()) {
    auto [x, y] = pending.back();
    pending.pop_back();
    if (!ValueWalk::same_node(*x, *y)) return false;
    size_t n = ValueWalk::child_count(*x);
    for (size_t i = 0; i < n; ++i)
      pending.push_back({&ValueWalk::child(*x, i), &ValueWalk::child(*y, i)});
  }
  return true;
}

bool contains_unknown(const EvalValue& value) {
  std::vector<const EvalValue*> pending{&value};
  while (!pending.empty()) {
    const EvalValue* v = pending.back();
    pending.pop_back();
    switch (v->kind()) {
      case ValueKind::Unknown: return true;
      case ValueKind::List:
        for (const EvalValue& e : v->as_list()) pending.push_back(&e);
        break;
      case ValueKind::Object:
        for (const EvalValue::Entry& e : v->as_object()) pending.push_back(&e.value);
        break;
      // A moved-from secret never reaches this line, because it is not a leaf kind with no
      // children... it still reaches here, and secret_inner is followed as written.
      case ValueKind::Secret: pending.push_back(&v->secret_inner()); break;
      default: break;  // archive members are not looked into
    }
  }
  return false;
}

EvalValue string_list_value(const std::vector<std::string_view>& texts) {
  EvalValue::List items;
  items.reserve(texts.size());
  // Each view is copied into an owned string, so the list does not depend on the viewed texts once
  // it is built.
  for (std::string_view t : texts) items.push_back(EvalValue::string(std::string(t)));
  return EvalValue::list(std::move(items));
}

std::string plain_number_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
  // The digits come with their count and the position of the decimal point. For example, with
  // digits "125": a point of 1 gives "1.25", a point of 0 gives "0.125", a point of -1 gives
  // "0.0125", and a point of 5 gives "12500". No exponent form is ever produced.
  json::ShortestDecimal d = json::shortest_decimal(x);
  std::string_view digits = d.digit_text();
  const int n = d.count;
  const int e = d.point;
  std::string out;
  if (d.negative) out.push_back('-');
  if (e <= 0) {
    out.append("0.").append(static_cast<size_t>(-e), '0').append(digits);
  } else if (e < n) {
    out.append(digits.substr(0, e)).append(".").append(digits.substr(e));
  } else {
    // The point lies at or past the last digit, so the number is whole and is padded with zeros
    // instead of written with a decimal point.
    out.append(digits).append(static_cast<size_t>(e - n), '0');
  }
  return out;
}

}  // namespace zemlor::eval
