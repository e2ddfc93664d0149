// Value handles, their shared payloads, printing, equality and ordering,
// and the insertion-ordered map.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "core/template_engine/internal/engine_text.h"
#include "core/template_engine/internal/value_internal.h"
#include "core/text/text.h"

namespace zemlor::template_engine {

using detail::CallableObject;
using detail::HeapObject;
using detail::ListObject;
using detail::MapObject;
using detail::StringObject;

namespace {

bool is_container(Value::Kind k) { return k == Value::Kind::List || k == Value::Kind::Map; }

bool holds_containers(const Value& v);

// Moves out the elements of a container that hold containers themselves, so
// that freeing it does not recurse; the others are freed with it, which goes
// one level down at most.
void take_children(const Value& v, std::vector<Value>& pending) {
  // Only items that hold containers of their own are moved to the work list; the rest are released
  // by clear(), each going at most one level deeper.
  if (v.kind() == Value::Kind::List) {
    auto* list = const_cast<ListObject*>(detail::list_object(v));
    for (Value& item : list->items)
      if (is_container(item.kind()) && holds_containers(item)) pending.push_back(std::move(item));
    list->items.clear();
  } else {
    auto* map = const_cast<MapObject*>(detail::map_object(v));
    // Map entries are reached through a const view, so they are copied; replacing the map right
    // after drops the originals, leaving the copies in pending as the references that remain.
    for (const auto& entry : map->map.entries())
      if (is_container(entry.second.kind()) && holds_containers(entry.second)) pending.push_back(entry.second);
    map->map = ValueMap();
  }
}

// Looks one level down only: whether any item or map value is a list or map.
bool holds_containers(const Value& v) {
  if (v.kind() == Value::Kind::List) {
    for (const Value& item : detail::list_object(v)->items)
      if (is_container(item.kind())) return true;
  } else {
    for (const auto& entry : detail::map_object(v)->map.entries())
      if (is_container(entry.second.kind())) return true;
  }
  return false;
}

// Strings were built by operator new plus placement new with their bytes after the object, so they
// are ended the same way; kinds without a heap object do nothing.
void delete_object(Value::Kind kind, HeapObject* obj) {
  switch (kind) {
    case Value::Kind::String:
      static_cast<StringObject*>(obj)->~StringObject();
      ::operator delete(obj);
      break;
    case Value::Kind::List: delete static_cast<ListObject*>(obj); break;
    case Value::Kind::Map: delete static_cast<MapObject*>(obj); break;
    case Value::Kind::Callable: delete static_cast<CallableObject*>(obj); break;
    default: break;
  }
}

// Frees a container whose last reference is gone. Deeply nested values are
// freed with an explicit work list instead of recursive destructors.
void destroy_container(const Value& last) {
  // A container without nested containers is freed by delete_object directly, one level of
  // recursion at most.
  if (!holds_containers(last)) return;
  std::vector<Value> pending;
  take_children(last, pending);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    // Only a child whose last reference is in hand is taken apart; a child shared elsewhere just
    // loses one reference when v goes out of scope.
    if (v.heap()->refs.load(std::memory_order_acquire) == 1 && holds_containers(v))
      take_children(v, pending);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Handle lifetime

void Value::destroy() noexcept {
  // The handle is emptied first, so it holds nothing while the object is torn down.
  HeapObject* obj = r_.scalar.obj;
  Kind kind = r_.scalar.kind;
  r_ = Repr{};
  if (is_container(kind)) {
    // Still a valid handle to the object while its children are taken.
    obj->refs.store(1, std::memory_order_relaxed);
    Value last = from_heap(kind, obj);
    destroy_container(last);
    // Emptying `last` keeps its destructor from releasing the object again; delete_object frees it
    // just below.
    last.r_ = Repr{};
  }
  delete_object(kind, obj);
}

// ---------------------------------------------------------------------------
// Construction

Value Value::from_heap(Kind kind, detail::HeapObject* adopted, bool marked) {
  Value v;
  v.r_.scalar.kind = kind;
  v.r_.scalar.flags = marked ? kMarked : 0;
  v.r_.scalar.obj = adopted;
  return v;
}

// Short texts live in the handle itself: no allocation, no reference count.
// Longer ones take one allocation for the count and the bytes.
char* Value::text_buffer(Value& out, size_t size, bool safe) {
  // The length is kept in one byte of the handle, and the flags record both inline storage and the
  // safe mark.
  if (size <= kInlineCapacity) {
    out = Value();
    out.r_.text.kind = Kind::String;
    out.r_.text.flags = static_cast<uint8_t>(kInline | (safe ? kMarked : 0));
    out.r_.text.length = static_cast<uint8_t>(size);
    return out.r_.text.bytes;
  }
  // One block holds the StringObject header and its bytes; delete_object releases it with operator
  // delete to match.
  void* memory = ::operator new(sizeof(StringObject) + size);
  auto* obj = new (memory) StringObject();
  obj->size = size;
  out = from_heap(Kind::String, obj, safe);
  return obj->bytes();
}

Value Value::from_text(std::string_view text, bool safe) {
  Value v;
  char* bytes = text_buffer(v, text.size(), safe);
  // memcpy is skipped for empty text because a view's data() may then be null, which memcpy does
  // not allow even for zero bytes.
  if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
  return v;
}

Value Value::string(std::string text) { return from_text(text); }

Value Value::safe_string(std::string text) { return from_text(text, true); }

Value Value::list(std::vector<Value> items) {
  return from_heap(Kind::List, new ListObject(std::move(items)));
}

Value Value::map(ValueMap entries) { return from_heap(Kind::Map, new MapObject(std::move(entries))); }

Value Value::function(std::string name, Function fn) {
  // An empty function would throw when called; it answers as unknown instead.
  if (!fn) fn = [](const CallArgs&) -> Result<Value> { return Error(ErrorCategory::UnknownFunction); };
  return from_heap(Kind::Callable, new detail::NativeCallable(std::move(name), std::move(fn)));
}

Value Value::silent_undefined() {
  Value v;
  // The marked flag sets this undefined apart from a plain one.
  v.r_.scalar.flags = kMarked;
  return v;
}

Value detail::make_macro(std::string name, const MacroStmt* def,
                         std::shared_ptr<const CompiledTemplate> tmpl, std::weak_ptr<Module> module,
                         bool auto_escape, const void* enclosing, size_t enclosing_top) {
  auto* macro = new MacroCallable(std::move(name), def, std::move(tmpl), std::move(module));
  macro->auto_escape = auto_escape;
  macro->enclosing = enclosing;
  macro->enclosing_top = enclosing_top;
  return Value::from_heap(Value::Kind::Callable, macro);
}

Value detail::make_group_pair(Value grouper, Value members) {
  std::vector<Value> pair;
  pair.push_back(std::move(grouper));
  pair.push_back(std::move(members));
  // The mark on this list is what group_pair_attr looks for.
  return Value::from_heap(Value::Kind::List, new ListObject(std::move(pair)), /*a group pair*/ true);
}

const Value* detail::group_pair_attr(const Value& v, std::string_view attr) {
  // Relies on the mark meaning a two-item pair from make_group_pair; the pointer is valid only
  // while v lives.
  if (!v.is_list() || !v.marked()) return nullptr;
  if (attr == "grouper") return &v.as_list()[0];
  if (attr == "list") return &v.as_list()[1];
  return nullptr;
}

ValueMap* detail::unique_map(Value& v) {
  // Gives mutable access only when this handle is the sole holder; a shared map answers nullptr,
  // and the caller must copy before changing it.
  if (!v.is_map() || v.heap()->refs.load(std::memory_order_acquire) != 1) return nullptr;
  return &const_cast<MapObject*>(map_object(v))->map;
}

// ---------------------------------------------------------------------------
// Access

std::string_view Value::callable_name() const {
  return is_callable() ? std::string_view(detail::callable_object(*this)->name) : std::string_view();
}

bool Value::is_true() const {
  switch (kind()) {
    case Kind::Undefined:
    case Kind::None: return false;
    case Kind::Bool: return as_bool();
    case Kind::Int: return as_int() != 0;
    case Kind::Float: return as_float() != 0.0;
    case Kind::String: return !as_string().empty();
    case Kind::List: return !as_list().empty();
    case Kind::Map: return !as_map().empty();
    case Kind::Callable: return true;
  }
  return false;
}

// Booleans are not converted, so numeric comparison keeps them apart from numbers.
std::optional<double> Value::to_number() const {
  if (kind() == Kind::Int) return static_cast<double>(as_int());
  if (kind() == Kind::Float) return as_float();
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Walks over nested values

namespace {

// Whether a walk may open one more list or map: within the depth bound and
// above the floor of the thread's stack, which the walk's root takes once.
[[gnu::always_inline]] inline bool may_descend(uint32_t depth, uintptr_t stack_floor) {
  // The stack floor is measured once at the root and passed down, so each level only compares
  // against it.
  return depth < kMaxValueDepth && !zemlor::text::below_stack_floor(stack_floor);
}

}  // namespace

// ---------------------------------------------------------------------------
// Printing

namespace {

Printed append_nested(const Value& v, std::string& out, uint32_t depth, uintptr_t stack_floor);

// Strings inside a container print quoted and an undefined prints as the word "undefined"; at the
// top level (append_nested) a string prints bare and an undefined prints nothing.
Printed append_element(const Value& v, std::string& out, uint32_t depth, uintptr_t stack_floor) {
  if (v.is_string()) {
    auto quote = [&](auto& sink) { text::append_quoted(sink, v.as_string()); };
    return text::append_measured(out, quote) ? Printed::Ok : Printed::TooLarge;
  }
  if (v.is_undefined()) {
    out += "undefined";
    return Printed::Ok;
  }
  return append_nested(v, out, depth, stack_floor);
}

// The items of a list or the entries of a map, between their brackets.
template <class Items, class AppendItem>
Printed append_items(const Items& items, char open, char close, std::string& out, AppendItem append_item) {
  out.push_back(open);
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    if (Printed p = append_item(item); p != Printed::Ok) return p;
    // Checked after each item, so a very large container stops printing early instead of at its
    // end.
    if (out.size() > kMaxTextBytes) return Printed::TooLarge;
  }
  out.push_back(close);
  return Printed::Ok;
}

Printed append_nested(const Value& v, std::string& out, uint32_t depth, uintptr_t stack_floor) {
  switch (v.kind()) {
    case Value::Kind::Undefined: return Printed::Ok;
    case Value::Kind::None: out += "none"; return Printed::Ok;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return Printed::Ok;
    case Value::Kind::Int: text::append_int(out, v.as_int()); return Printed::Ok;
    case Value::Kind::Float: text::append_float(out, v.as_float()); return Printed::Ok;
    case Value::Kind::String:
      if (!text_fits(out.size(), v.as_string().size())) return Printed::TooLarge;
      out += v.as_string();
      return Printed::Ok;
    case Value::Kind::Callable:
      out += "<callable ";
      out += v.callable_name();
      out += ">";
      return Printed::Ok;
    case Value::Kind::List:
      // TooDeep is returned before the bracket is written; append_text rolls the partial output
      // back.
      if (!may_descend(depth, stack_floor)) return Printed::TooDeep;
      return append_items(v.as_list(), '[', ']', out,
                          [&](const Value& item) { return append_element(item, out, depth + 1, stack_floor); });
    case Value::Kind::Map:
      if (!may_descend(depth, stack_floor)) return Printed::TooDeep;
      return append_items(v.as_map(), '{', '}', out, [&](const ValueMap::Entry& entry) {
        Printed p = append_element(entry.first, out, depth + 1, stack_floor);
        if (p != Printed::Ok) return p;
        out += ": ";
        return append_element(entry.second, out, depth + 1, stack_floor);
      });
  }
  return Printed::Ok;
}

}  // namespace

Printed append_printed(const Value& v, std::string& out) {
  Printed p = append_nested(v, out, 0, zemlor::text::stack_floor());
  // A top-level string or number may still pass the limit, so the total is checked once more.
  return p == Printed::Ok && out.size() > kMaxTextBytes ? Printed::TooLarge : p;
}

bool Value::append_text(std::string& out) const {
  size_t mark = out.size();
  switch (append_printed(*this, out)) {
    case Printed::Ok: return true;
    // Everything printed is replaced by one marker chosen by the top value's kind, so a list
    // holding maps nested too deeply prints as "[...]".
    case Printed::TooDeep:
      out.resize(mark);
      out += is_list() ? "[...]" : "{...}";
      return true;
    // The partial output is left in `out` and false is returned; to_text then cuts it to
    // kMaxTextBytes.
    case Printed::TooLarge: break;
  }
  return false;
}

std::string Value::to_text() const {
  std::string out;
  if (!append_text(out)) out.resize(std::min(out.size(), kMaxTextBytes));
  return out;
}

// ---------------------------------------------------------------------------
// Equality and ordering

namespace {

// A text, list or map is equal to itself without a look inside, as in
// Python's comparison of items: values are immutable, and a list repeated
// into another would otherwise be compared as often as it is held.
bool same_object(const Value& a, const Value& b) { return a.heap() != nullptr && a.heap() == b.heap(); }

bool equal_nested(const Value& a, const Value& b, uint32_t depth, uintptr_t stack_floor, bool& equal) {
  using K = Value::Kind;
  if (same_object(a, b)) {
    equal = true;
    return true;
  }
  // An int and a float compare as doubles (1 == 1.0); two ints compare exactly, so large ints are
  // never rounded against each other. Booleans are not numbers here, so true == 1 is false.
  if (a.is_number() && b.is_number()) {
    if (a.is_int() && b.is_int()) {
      equal = a.as_int() == b.as_int();
    } else {
      // Converting a large int may round: 9007199254740993 equals 9007199254740992.0 here.
      equal = *a.to_number() == *b.to_number();
    }
    return true;
  }
  // Different kinds are unequal, never an error.
  if (a.kind() != b.kind()) {
    equal = false;
    return true;
  }
  switch (a.kind()) {
    case K::Undefined:
    case K::None: equal = true; return true;
    case K::Bool: equal = a.as_bool() == b.as_bool(); return true;
    case K::String: equal = a.as_string() == b.as_string(); return true;
    case K::Callable: equal = a.heap() == b.heap(); return true;
    case K::List: {
      // Returning false means the answer is unknown (too deep), not that the values differ.
      if (!may_descend(depth, stack_floor)) return false;
      const auto& x = a.as_list();
      const auto& y = b.as_list();
      equal = x.size() == y.size();
      // The loop stops at the first unequal pair, since `equal` is also its condition.
      for (size_t i = 0; equal && i < x.size(); ++i)
        if (!equal_nested(x[i], y[i], depth + 1, stack_floor, equal)) return false;
      return true;
    }
    case K::Map: {
      if (!may_descend(depth, stack_floor)) return false;
      const auto& x = a.as_map();
      const auto& y = b.as_map();
      equal = x.size() == y.size();
      for (auto it = x.begin(); equal && it != x.end(); ++it) {
        // Maps compare without regard to order: each key of x is looked up in y, and equal sizes
        // rule out extra keys in y.
        const Value* other = y.find(it->first);
        if (!other) {
          equal = false;
          break;
        }
        if (!equal_nested(it->second, *other, depth + 1, stack_floor, equal)) return false;
      }
      return true;
    }
    default: equal = false; return true;
  }
}

bool compare_nested(const Value& a, const Value& b, uint32_t depth, uintptr_t stack_floor, int& order) {
  // The shortcut is limited to strings and lists, the kinds with an order; a map compared with
  // itself still fails below as unorderable.
  if (same_object(a, b) && (a.is_string() || a.is_list())) {
    order = 0;
    return true;
  }
  if (a.is_number() && b.is_number()) {
    if (a.is_int() && b.is_int()) {
      order = a.as_int() < b.as_int() ? -1 : a.as_int() > b.as_int() ? 1 : 0;
      return true;
    }
    double x = *a.to_number(), y = *b.to_number();
    if (std::isnan(x) || std::isnan(y)) {
      order = 2;  // unordered: every comparison is false
      return true;
    }
    order = x < y ? -1 : x > y ? 1 : 0;
    return true;
  }
  if (a.is_bool() && b.is_bool()) {
    // false orders before true.
    order = static_cast<int>(a.as_bool()) - static_cast<int>(b.as_bool());
    return true;
  }
  if (a.is_string() && b.is_string()) {
    // Strings order by their bytes.
    int c = a.as_string().compare(b.as_string());
    order = c < 0 ? -1 : c > 0 ? 1 : 0;
    return true;
  }
  if (a.is_list() && b.is_list()) {
    if (!may_descend(depth, stack_floor)) return false;
    const auto& x = a.as_list();
    const auto& y = b.as_list();
    // Lexicographic: [1, 2] < [1, 3] at the second item, and [1] < [1, 0] by length once all
    // shared items tie.
    for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
      if (!compare_nested(x[i], y[i], depth + 1, stack_floor, order)) return false;
      if (order != 0) return true;
    }
    order = x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    return true;
  }
  // No order exists for any other pair, e.g. 1 against "1", true against 1, or two maps.
  return false;
}

}  // namespace

bool values_equal(const Value& a, const Value& b, bool& equal) {
  return equal_nested(a, b, 0, zemlor::text::stack_floor(), equal);
}

bool compare_values(const Value& a, const Value& b, int& order) {
  return compare_nested(a, b, 0, zemlor::text::stack_floor(), order);
}

bool Value::operator==(const Value& other) const {
  bool equal = false;
  return values_equal(*this, other, equal) && equal;
}

// ---------------------------------------------------------------------------
// Keys and the ordered map

bool is_key_value(const Value& v) {
  // Only scalar kinds may be map keys.
  switch (v.kind()) {
    case Value::Kind::None:
    case Value::Kind::Bool:
    case Value::Kind::Int:
    case Value::Kind::Float:
    case Value::Kind::String: return true;
    default: return false;
  }
}

namespace {

// Multiplying spreads the bits of the hash into its low bits, which the power-of-two mask selects.
size_t hash_int(int64_t i) { return std::hash<int64_t>{}(i) * 0x9E3779B97F4A7C15ull; }

bool key_equals(const Value& key, std::string_view s) {
  return key.is_string() && text::same_bytes(key.as_string(), s);
}

bool keys_equal(const Value& a, const Value& b) {
  if (a.is_string() && b.is_string()) return a.as_string() == b.as_string();
  // A boolean never matches a number key, so true and 1 are distinct keys, while 1 and 1.0 are the
  // same key.
  if (a.is_bool() != b.is_bool()) return false;
  bool equal = false;
  return values_equal(a, b, equal) && equal;
}

constexpr size_t kLinearLimit = 8;

}  // namespace

size_t hash_key(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::String: return ValueMap::hash_text(v.as_string());
    case Value::Kind::Int: return hash_int(v.as_int());
    case Value::Kind::Float: {
      double d = v.as_float();
      // An integral float hashes as its int so that 1.0 and 1 reach the same slot, as keys_equal
      // requires; the bound keeps the cast within int64.
      if (std::nearbyint(d) == d && std::fabs(d) < 9.2e18) return hash_int(static_cast<int64_t>(d));
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      // Other floats hash by bit pattern; a NaN key never equals itself in keys_equal, so it is
      // never found again.
      return hash_int(static_cast<int64_t>(bits));
    }
    case Value::Kind::Bool: return v.as_bool() ? 0x51u : 0x50u;
    default: return 0x4e;
  }
}

size_t ValueMap::find_position(const Value& key, size_t hash) const {
  // Without an index the entries are scanned in order; the hash is then ignored.
  if (slots_.empty()) {
    for (size_t i = 0; i < entries_.size(); ++i)
      if (keys_equal(entries_[i].first, key)) return i;
    return SIZE_MAX;
  }
  size_t mask = slots_.size() - 1;
  // Linear probing over slots that hold an entry's position plus one, 0 marking a free slot; the
  // index is kept at most half full, so a free slot always ends the search.
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    uint32_t slot = slots_[s];
    if (slot == 0) return SIZE_MAX;
    if (keys_equal(entries_[slot - 1].first, key)) return slot - 1;
  }
}

size_t ValueMap::hash_text(std::string_view key) { return std::hash<std::string_view>{}(key); }

size_t ValueMap::find_position(std::string_view key, size_t hash) const {
  if (slots_.empty()) {
    for (size_t i = 0; i < entries_.size(); ++i)
      if (key_equals(entries_[i].first, key)) return i;
    return SIZE_MAX;
  }
  size_t mask = slots_.size() - 1;
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    uint32_t slot = slots_[s];
    if (slot == 0) return SIZE_MAX;
    if (key_equals(entries_[slot - 1].first, key)) return slot - 1;
  }
}

void ValueMap::rebuild_index() {
  size_t capacity = 16;
  while (capacity < entries_.size() * 2) capacity *= 2;
  slots_.assign(capacity, 0);
  size_t mask = capacity - 1;
  for (size_t i = 0; i < entries_.size(); ++i) {
    size_t s = hash_key(entries_[i].first) & mask;
    while (slots_[s] != 0) s = (s + 1) & mask;
    slots_[s] = static_cast<uint32_t>(i + 1);
  }
}

void ValueMap::insert(Value key, Value value) {
  // A short map is scanned and needs no hash.
  size_t hash = slots_.empty() ? 0 : hash_key(key);
  size_t pos = find_position(key, hash);
  if (pos != SIZE_MAX) {
    // An existing key keeps its place in the order; only its value changes.
    entries_[pos].second = std::move(value);
    return;
  }
  append_new(std::move(key), std::move(value), hash);
}

void ValueMap::insert(std::string_view key, Value value) {
  size_t hash = slots_.empty() ? 0 : hash_text(key);
  size_t pos = find_position(key, hash);
  if (pos != SIZE_MAX) {
    entries_[pos].second = std::move(value);
    return;
  }
  append_new(Value::from_text(key), std::move(value), hash);
}

// A key not in the map yet, with its hash when the index is built.
void ValueMap::append_new(Value key, Value value, size_t hash) {
  entries_.emplace_back(std::move(key), std::move(value));
  // Up to eight entries live without an index; the ninth finds slots_ empty and builds it.
  if (entries_.size() <= kLinearLimit) return;
  // Rebuilds once more than half full: 17 entries in 32 slots need 34 and grow to 64.
  if (slots_.empty() || entries_.size() * 2 > slots_.size()) {
    rebuild_index();
    return;
  }
  size_t mask = slots_.size() - 1;
  size_t s = hash & mask;
  while (slots_[s] != 0) s = (s + 1) & mask;
  // The hash is the caller's real hash here, since it is computed whenever slots_ is non-empty.
  slots_[s] = static_cast<uint32_t>(entries_.size());
}

const Value* ValueMap::find(const Value& key) const {
  // String keys take the text lookup, which hashes and compares the bytes directly.
  if (key.is_string()) return find(key.as_string());
  size_t pos = find_position(key, slots_.empty() ? 0 : hash_key(key));
  return pos == SIZE_MAX ? nullptr : &entries_[pos].second;
}

const Value* ValueMap::find(std::string_view key) const {
  size_t pos = find_position(key, slots_.empty() ? 0 : hash_text(key));
  return pos == SIZE_MAX ? nullptr : &entries_[pos].second;
}

// The caller's hash must equal hash_text(key) when the map is indexed; it is ignored while the map
// is scanned.
const Value* ValueMap::find(std::string_view key, size_t hash) const {
  size_t pos = find_position(key, hash);
  return pos == SIZE_MAX ? nullptr : &entries_[pos].second;
}

}  // namespace zemlor::template_engine
