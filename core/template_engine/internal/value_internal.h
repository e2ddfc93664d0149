// The shared payloads behind Value handles, and the internal operations on
// values that can fail (printing and comparing bounded by nesting depth).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include "core/template_engine/template_engine.h"

namespace zemlor::template_engine {

struct MacroStmt;
struct Module;

namespace detail {

struct CompiledTemplate;

struct CallableObject : HeapObject {
  enum class Type : uint8_t { Native, Macro };
  CallableObject(Type t, std::string n) : type(t), name(std::move(n)) {}
  virtual ~CallableObject() = default;
  Type type;
  std::string name;
};

struct NativeCallable final : CallableObject {
  NativeCallable(std::string n, Function f)
      : CallableObject(Type::Native, std::move(n)), fn(std::move(f)) {}
  Function fn;
};

// A macro keeps its template alive and refers to the variables of the
// template run that defined it. The module is held weakly: it holds the
// macro in turn, and a macro can only be called during that same render.
struct MacroCallable final : CallableObject {
  MacroCallable(std::string n, const MacroStmt* d, std::shared_ptr<const CompiledTemplate> t,
                std::weak_ptr<Module> m)
      : CallableObject(Type::Macro, std::move(n)), def(d), tmpl(std::move(t)), module(std::move(m)) {}
  const MacroStmt* def;
  std::shared_ptr<const CompiledTemplate> tmpl;
  std::weak_ptr<Module> module;
  bool auto_escape = false;  // whether its text is escaped, as where it was defined
  // The body of a call block: the renderer's frame of the call site and the
  // end of that frame's bindings, valid while `module` lives (the call).
  const void* enclosing = nullptr;
  size_t enclosing_top = 0;
};

inline const StringObject* string_object(const Value& v) {
  return static_cast<const StringObject*>(v.heap());
}
inline const ListObject* list_object(const Value& v) {
  return static_cast<const ListObject*>(v.heap());
}
inline const MapObject* map_object(const Value& v) { return static_cast<const MapObject*>(v.heap()); }
inline const CallableObject* callable_object(const Value& v) {
  return static_cast<const CallableObject*>(v.heap());
}

// The map inside a value when this handle is its only owner, so it can be
// changed in place without anyone seeing it change; nullptr otherwise.
ValueMap* unique_map(Value& v);

// The bytes of a string that this handle alone holds (short strings live in
// the handle; a shared payload must have no other owner), so they can be
// changed in place; nullptr otherwise.
inline char* unique_text(Value& v) {
  if (!v.is_string()) return nullptr;
  const HeapObject* payload = v.heap();
  if (payload && payload->refs.load(std::memory_order_acquire) != 1) return nullptr;
  return const_cast<char*>(v.as_string().data());
}

// A (grouper, list) pair of `groupby`: a two-item list marked so that it
// also answers the attributes `grouper` and `list`.
Value make_group_pair(Value grouper, Value members);
// The attribute of a group pair, nullptr for any other value or attribute.
const Value* group_pair_attr(const Value& v, std::string_view attr);

Value make_macro(std::string name, const MacroStmt* def, std::shared_ptr<const CompiledTemplate> tmpl,
                 std::weak_ptr<Module> module, bool auto_escape, const void* enclosing = nullptr,
                 size_t enclosing_top = 0);

}  // namespace detail

// Printing with a depth bound and a size bound: TooDeep when the value nests
// deeper than kMaxValueDepth or than the thread's stack can follow, TooLarge
// (with `out` cut there) once the printed text would outgrow kMaxTextBytes.
enum class Printed : uint8_t { Ok, TooDeep, TooLarge };
Printed append_printed(const Value& v, std::string& out);

// Comparing with a depth bound: false when the values nest deeper than
// kMaxValueDepth or than the thread's stack can follow.
bool values_equal(const Value& a, const Value& b, bool& equal);

// Ordering for comparisons and sorting: numbers with numbers, strings by
// bytes, lists element by element. False when the values cannot be ordered
// or nest too deeply to be.
bool compare_values(const Value& a, const Value& b, int& order);

// A value usable as a map key: none, booleans, numbers and strings.
bool is_key_value(const Value& v);

// A hash consistent with equality for key values (1 and 1.0 hash alike).
size_t hash_key(const Value& v);

}  // namespace zemlor::template_engine
