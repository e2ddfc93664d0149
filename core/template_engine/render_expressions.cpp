/*
 * Evaluates template expression nodes into Values for the Renderer. eval_compound dispatches on
 * the node kind to one method per kind; each writes its result into a caller-supplied Value and
 * returns false only after an error has been reported through fail or fail_undefined, so callers
 * just pass false upward. Names and attributes go through eval_ref, which can return a pointer
 * into data that already exists instead of copying it. Work is charged with spend_sized in
 * proportion to the sizes of the values touched, and call results pass through call_result_fits.
 * Several methods are noinline so that each level of nesting uses a small stack frame, which
 * stack_exhausted then bounds.
 */
#include "core/template_engine/internal/render_internal.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/template_engine/internal/builtins.h"

namespace zemlor::template_engine {

namespace {

// Python's floor division and modulo on integers.
int64_t floor_div(int64_t a, int64_t b) {
  // C++ division truncates toward zero, so when there is a remainder and the signs differ the
  // quotient is stepped down once. Example: -7 / 2 gives -3 with remainder -1; the signs differ,
  // so the result is -4. Callers must rule out b == 0 and INT64_MIN / -1.
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
int64_t floor_mod(int64_t a, int64_t b) {
  // The remainder takes the sign of the divisor. Example: -7 % 2 is -1 in C++, and the signs
  // differ, so 2 is added to give 1. For 7 % -2, 1 becomes -1.
  int64_t m = a % b;
  if (m != 0 && ((m < 0) != (b < 0))) m += b;
  return m;
}

// Square-and-multiply exponentiation that reports overflow instead of wrapping; out is written
// only on success, and exp 0 gives 1. Example: exp 5 (binary 101) multiplies result by base, then
// squares twice and multiplies by base^4, giving base^5.
bool checked_pow(int64_t base, int64_t exp, int64_t& out) {
  int64_t result = 1;
  while (exp > 0) {
    if (exp & 1) {
      if (__builtin_mul_overflow(result, base, &result)) return false;
    }
    exp >>= 1;
    // The base is squared only while bits remain, so a final square that would never be used
    // cannot cause a false overflow report.
    if (exp > 0 && __builtin_mul_overflow(base, base, &base)) return false;
  }
  out = result;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Expressions

bool Renderer::truth(const Value& v, const Expr* e, bool& result) {
  // Booleans answer directly. Undefined values fail only in strict mode and only when not marked;
  // every other value is judged by is_true.
  if (v.is_bool()) {
    result = v.as_bool();
    return true;
  }
  if (v.is_undefined() && strict() && !v.marked()) return fail_undefined(e);
  result = v.is_true();
  return true;
}

bool Renderer::text_of(const Value& v, const Expr* e, std::string& out) {
  // The printed text is appended to out, and the charge uses out's whole size, so callers pass an
  // empty string.
  if (v.is_undefined() && strict() && !v.marked()) return fail_undefined(e);
  switch (append_printed(v, out)) {
    case Printed::Ok: return spend_sized(out.size() / kBytesPerStep, e->span);
    case Printed::TooDeep: return fail(ErrorCategory::InvalidOperation, e->span, "value nests too deeply to print");
    // TooLarge leaves the switch and reports the printed_too_large error below.
    case Printed::TooLarge: break;
  }
  return fail_error(printed_too_large(), e->span);
}

// An attribute of a temporary object: the attribute is kept, then the
// object dropped.
__attribute__((noinline)) const Value* Renderer::keep_only(const Value* found, Value& tmp) {
  // found points into tmp itself, so the attribute has to be copied out before tmp is overwritten;
  // assigning *found straight into tmp would destroy the object that still owns it. A missing
  // attribute becomes a default Value.
  Value attr = found ? *found : Value();
  tmp = std::move(attr);
  return &tmp;
}

// Returns a pointer to the value, either into data that already exists or to tmp, and nullptr once
// an error has been reported. Only GetAttr is handled here without a copy; every other kind is
// evaluated into tmp.
const Value* Renderer::eval_ref_compound(const Expr* e, Value& tmp) {
  switch (e->kind) {
    case ExprKind::GetAttr: {
      const auto* a = static_cast<const AttrExpr*>(e);
      if (stack_exhausted(e->span)) return nullptr;
      const Value* object = eval_ref(a->object, tmp);
      if (!object) return nullptr;
      // An undefined object fails here whatever the strictness, since there is nothing to look the
      // attribute up in.
      if (object->is_undefined()) {
        fail_undefined(a->object);
        return nullptr;
      }
      // Maps are searched by the attribute name; any other value is passed to group_pair_attr,
      // whose null result counts as missing.
      const Value* found =
          object->is_map() ? object->as_map().find(a->attr) : detail::group_pair_attr(*object, a->attr);
      // When the object lives outside tmp, the pointer into it stays valid and is returned as it
      // is; a missing attribute gives the shared kUndefined.
      if (object != &tmp) return found ? found : &kUndefined;
      return keep_only(found, tmp);
    }
    default: return eval(e, tmp) ? &tmp : nullptr;
  }
}

// A dispatch without locals of its own, so that each case passes the call
// on without a frame: nested expressions cost only their own frames.
bool Renderer::eval_compound(const Expr* e, Value& out) {
  // The stack is checked once here, for every kind. Const and Name also go through eval_attr, so
  // that eval_ref can answer them without a copy.
  if (stack_exhausted(e->span)) return false;
  switch (e->kind) {
    case ExprKind::Const:
    case ExprKind::Name:
    case ExprKind::GetAttr: return eval_attr(e, out);
    case ExprKind::GetItem: return eval_item(static_cast<const ItemExpr*>(e), out);
    case ExprKind::Slice: return eval_slice(static_cast<const SliceExpr*>(e), out);
    case ExprKind::Call:
      // Calls are checked against the limits with no input size to set against the result.
      return eval_call(static_cast<const CallExpr*>(e), out) && call_result_fits(out, 0, e->span);
    case ExprKind::MethodCall:
      return eval_method_call(static_cast<const MethodCallExpr*>(e), out) && call_result_fits(out, 0, e->span);
    case ExprKind::Filter: {
      // Built-ins with a subject form take it for calls without keywords.
      const auto* f = static_cast<const FilterExpr*>(e);
      // The subject form is used only when the built-in offers one and there are no keyword
      // arguments; otherwise the general call path handles it.
      if (f->ref.subject && f->args.keywords.empty()) return eval_subject_filter(f, out);
      return eval_filter(f, out);
    }
    case ExprKind::Test: return eval_test(static_cast<const FilterExpr*>(e), out);
    case ExprKind::Unary: return eval_unary(static_cast<const UnaryExpr*>(e), out);
    case ExprKind::Binary: return eval_binary(static_cast<const BinaryExpr*>(e), out);
    case ExprKind::Concat: return eval_concat(static_cast<const ListExpr*>(e), out);
    case ExprKind::Compare: return eval_compare(static_cast<const CompareExpr*>(e), out);
    case ExprKind::And:
    case ExprKind::Or: return eval_logical(static_cast<const BinaryExpr*>(e), out);
    case ExprKind::Cond: return eval_cond(static_cast<const CondExpr*>(e), out);
    case ExprKind::List:
    case ExprKind::Tuple: return eval_list(static_cast<const ListExpr*>(e), out);
    case ExprKind::Dict: return eval_dict(static_cast<const DictExpr*>(e), out);
  }
  // A kind not listed leaves out unchanged and counts as success.
  return true;
}

bool Renderer::eval_attr(const Expr* e, Value& out) {
  const Value* v = eval_ref(e, out);
  if (!v) return false;
  // A copy is made only when eval_ref returned storage other than out.
  if (v != &out) out = *v;
  return true;
}

// Returns the deciding operand itself, not a boolean, as Python does: `0 or "x"` gives "x", and `0
// and "x"` gives 0.
bool Renderer::eval_logical(const BinaryExpr* e, Value& out) {
  bool left_true = false;
  if (!eval(e->left, out) || !truth(out, e->left, left_true)) return false;
  // For Or a true left operand decides; for And a false one does. In either case out already holds
  // the left operand's value.
  if (left_true == (e->kind == ExprKind::Or)) return true;
  return eval(e->right, out);
}

bool Renderer::eval_cond(const CondExpr* e, Value& out) {
  // The condition goes into its own Value, because out receives the chosen branch.
  Value cond;
  bool yes = false;
  if (!eval(e->condition, cond) || !truth(cond, e->condition, yes)) return false;
  if (yes) return eval(e->then, out);
  if (e->otherwise) return eval(e->otherwise, out);
  // Without an else branch the result is a silent undefined rather than an error.
  out = Value::silent_undefined();
  return true;
}

// Walks a dotted path such as "items.2.name". At each segment a map is searched by key, then
// group_pair_attr is tried, then a list is indexed by a decimal, non-negative number. Anything
// else gives a default Value, and so does any missing step, since a default Value matches none of
// the cases on the next segment.
Value Renderer::get_path(const Value& v, std::string_view path) const {
  Value current = v;
  while (true) {
    size_t dot = path.find('.');
    std::string_view part = path.substr(0, dot);
    if (current.is_map()) {
      const Value* found = current.as_map().find(part);
      current = found ? *found : Value();
    } else if (const Value* attr = detail::group_pair_attr(current, part)) {
      current = *attr;
    } else if (current.is_list()) {
      std::optional<int64_t> index = text::parse_int(part, 10);
      const auto& items = current.as_list();
      current = index && *index >= 0 && static_cast<size_t>(*index) < items.size()
                    ? items[static_cast<size_t>(*index)]
                    : Value();
    } else {
      return Value();
    }
    // The last segment has no dot after it, so its value is the answer; otherwise the consumed
    // segment and its dot are dropped.
    if (dot == std::string_view::npos) return current;
    path.remove_prefix(dot + 1);
  }
}

namespace {

// Python-style index into a sequence of `size`, negative counting from the end.
bool resolve_index(const Value& key, size_t size, size_t& index) {
  // Only integers index. Example with size 3: -1 becomes 2, while -4 becomes -1 and is rejected,
  // as is 3. A size of 0 rejects every key.
  if (!key.is_int()) return false;
  int64_t i = key.as_int();
  if (i < 0) i += static_cast<int64_t>(size);
  if (i < 0 || static_cast<uint64_t>(i) >= size) return false;
  index = static_cast<size_t>(i);
  return true;
}

// The characters of a string as views, for indexing and slicing.
std::vector<std::string_view> characters(std::string_view s) {
  // next_char yields the character that starts at pos, and pos moves past its bytes, so a
  // multi-byte character becomes one view.
  std::vector<std::string_view> chars;
  for (size_t pos = 0; pos < s.size();) {
    chars.push_back(text::next_char(s, pos));
    pos += chars.back().size();
  }
  return chars;
}

}  // namespace

// Indexes a map, list or string. An undefined object always fails, and an undefined key fails only
// in strict mode. A missing key, an out-of-range index or an unindexable type gives a default
// Value rather than an error.
bool Renderer::eval_item(const ItemExpr* e, Value& out) {
  Value object, key;
  if (!eval(e->object, object) || !eval(e->key, key)) return false;
  if (object.is_undefined()) return fail_undefined(e->object);
  if (key.is_undefined() && strict()) return fail_undefined(e->key);
  out = Value();
  size_t index;
  switch (object.kind()) {
    case Value::Kind::Map:
      // Only values accepted by is_key_value are looked up; any other key simply misses.
      if (is_key_value(key))
        if (const Value* found = object.as_map().find(key)) out = *found;
      break;
    case Value::Kind::List:
      if (resolve_index(key, object.as_list().size(), index)) out = object.as_list()[index];
      break;
    case Value::Kind::String: {
      std::string_view s = object.as_string();
      if (!key.is_int()) break;
      // String indexing is charged by the string's byte size before any walking is done.
      if (!spend_sized(s.size() / kBytesPerStep, e->span)) return false;
      if (key.as_int() >= 0) {
        // Walk to the character without building the whole table.
        size_t pos = 0;
        // The walk ends early at the end of the string, so an index past the last character leaves
        // pos at the end and gives no result. Example: in "héllo", index 1 gives the two-byte "é".
        for (int64_t n = key.as_int(); n > 0 && pos < s.size(); --n) pos += text::next_char(s, pos).size();
        if (pos < s.size()) out = Value::string(std::string(text::next_char(s, pos)));
      } else {
        // A negative index counts from the end, which needs the character count, so the full table
        // is built here.
        auto chars = characters(s);
        if (resolve_index(key, chars.size(), index)) out = Value::string(std::string(chars[index]));
      }
      break;
    }
    default: break;
  }
  return true;
}

// Slices a list or string with Python's rules. Bounds are evaluated in the order start, stop,
// step, and an absent or none bound takes its default.
bool Renderer::eval_slice(const SliceExpr* e, Value& out) {
  Value object;
  if (!eval(e->object, object)) return false;
  if (object.is_undefined()) return fail_undefined(e->object);
  std::optional<int64_t> bounds[3];
  const Expr* parts[3] = {e->start, e->stop, e->step};
  for (int i = 0; i < 3; ++i) {
    if (!parts[i]) continue;
    Value v;
    if (!eval(parts[i], v)) return false;
    if (v.is_none()) continue;
    if (!v.is_int())
      return fail(ErrorCategory::InvalidOperation, parts[i]->span, "slice bounds must be integers or none");
    bounds[i] = v.as_int();
  }
  int64_t step = bounds[2].value_or(1);
  // A step of 0 can come only from an evaluated step expression, since an absent step defaults to
  // 1, so e->step is non-null here.
  if (step == 0) return fail(ErrorCategory::InvalidOperation, e->step->span, "slice step cannot be zero");
  // The charge is made before the characters are split or any items are copied.
  if (!spend_sized(value_steps(object), e->span)) return false;
  std::vector<std::string_view> chars;
  size_t size;
  if (object.is_list()) {
    size = object.as_list().size();
  } else if (object.is_string()) {
    chars = characters(object.as_string());
    size = chars.size();
  } else {
    return fail(ErrorCategory::InvalidOperation, e->object->span,
                std::string("cannot slice a value of type ") + value_kind_name(object));
  }
  // Python's rules for clamping slice bounds.
  int64_t n = static_cast<int64_t>(size);
  // A negative bound counts from the end. With a positive step bounds are clamped to [0, n]; with
  // a negative step they are clamped to [-1, n-1], where -1 means before the first element.
  auto clamp = [&](std::optional<int64_t> b, int64_t dflt) {
    if (!b) return dflt;
    int64_t v = *b;
    if (v < 0) v += n;
    if (step > 0) return std::clamp<int64_t>(v, 0, n);
    return std::clamp<int64_t>(v, -1, n - 1);
  };
  // Example with n 5: [1:-1] gives start 1 and stop 4, picking 1, 2, 3; [::-1] gives start 4 and
  // stop -1, picking 4 down to 0.
  int64_t start = clamp(bounds[0], step > 0 ? 0 : n - 1);
  int64_t stop = clamp(bounds[1], step > 0 ? n : -1);
  std::vector<size_t> picked;
  // Stepping stops before it could overflow, whatever the step's size.
  const uint64_t magnitude = step > 0 ? static_cast<uint64_t>(step) : 0 - static_cast<uint64_t>(step);
  for (int64_t i = start; step > 0 ? i < stop : i > stop;) {
    picked.push_back(static_cast<size_t>(i));
    uint64_t remaining = step > 0 ? static_cast<uint64_t>(stop - i) : static_cast<uint64_t>(i - stop);
    // When the distance left is no more than one step, the next index would reach or pass stop, so
    // the loop ends without computing it. Example: start 0, stop 5, step 2 picks 0, 2 and 4, then
    // stops with 1 left.
    if (remaining <= magnitude) break;
    i += step;
  }
  if (object.is_list()) {
    std::vector<Value> items;
    items.reserve(picked.size());
    for (size_t i : picked) items.push_back(object.as_list()[i]);
    out = Value::list(std::move(items));
  } else {
    std::string s;
    // A string slice is rebuilt from whole character views, so multi-byte characters are never
    // split.
    for (size_t i : picked) s += chars[i];
    out = Value::string(std::move(s));
  }
  return true;
}

// Positional arguments are evaluated left to right, then keywords in order; an error stops at the
// first failing argument.
bool Renderer::eval_args(const Args& args, ArgValues& values) {
  for (const Expr* arg : args.positional) {
    if (arg->kind == ExprKind::Const) {
      // Constants are copied straight from the node without dispatching through eval.
      values.positional.push_back(static_cast<const ConstExpr*>(arg)->value);
    } else {
      Value v;
      if (!eval(arg, v)) return false;
      values.positional.push_back(std::move(v));
    }
    // positional_exprs is kept parallel to positional, so that finish_call can point at the
    // argument involved.
    values.positional_exprs.push_back(arg);
  }
  for (const KeywordExpr& kw : args.keywords) {
    Value v;
    if (!eval(kw.value, v)) return false;
    values.keywords.push_back(KeywordArg{kw.name, std::move(v)});
  }
  return true;
}

// The filters charge the filtered value's size with their result's (the
// subject forms change the value in place).
__attribute__((noinline)) bool Renderer::eval_filter(const FilterExpr* e, Value& out) {
  // An unknown filter fails at its name, before the filtered value is evaluated.
  if (!e->ref.known()) return fail(ErrorCategory::UnknownFilter, e->name_span);
  if (e->args.positional.empty() && e->args.keywords.empty()) {
    // The common `x | name`: the filtered value is the only argument.
    Value input;
    // eval_ref avoids copying the filtered value; input only holds it when eval_ref needs storage,
    // and it outlives the call.
    const Value* in = eval_ref(e->value, input);
    if (!in) return false;
    // The input's size is measured before the call, so the result is judged together with what it
    // was made from.
    uint64_t input_steps = value_steps(*in);
    CallArgs args(std::span<const Value>(in, 1), {}, strict(), &meter_);
    Result<Value> result = call_ref(e->ref, args);
    if (result) [[likely]] {
      out = std::move(result.value());
      return call_result_fits(out, input_steps, e->span);
    }
    const Expr* value_expr = e->value;
    // On failure the result goes to finish_call with the one argument expression and value, to
    // produce the error.
    return finish_call(std::move(result), e, std::span<const Expr* const>(&value_expr, 1), args.positional(), out);
  }
  ArgValues values;
  Value input;
  // In the general form the filtered value is the first positional argument, ahead of the explicit
  // ones.
  if (!eval(e->value, input)) return false;
  uint64_t input_steps = value_steps(input);
  values.positional.push_back(std::move(input));
  values.positional_exprs.push_back(e->value);
  if (!eval_args(e->args, values)) return false;
  CallArgs args = values.call_args(strict(), meter_);
  Result<Value> result = call_ref(e->ref, args);
  return finish_call(std::move(result), e, values.positional_exprs.span(), values.positional.span(), out) &&
         call_result_fits(out, input_steps, e->span);
}

// A built-in with a subject form: the filtered value is evaluated into the
// result's own handle, where a chain of such filters passes one string on,
// changed in place while nothing else holds it.
bool Renderer::eval_subject_filter(const FilterExpr* e, Value& out) {
  // With positional arguments the work moves to a separate frame, keeping this one small for
  // argument-free chains.
  if (!e->args.positional.empty()) return eval_subject_filter_args(e, out);
  if (!eval(e->value, out)) return false;
  uint64_t input_steps = value_steps(out);
  // subject changes out in place and returns true when it could; otherwise the value moves into
  // input and the built-in is called in its general form, with out receiving the result.
  if (e->ref.subject(*this, out, {})) return call_result_fits(out, input_steps, e->span);
  Value input = std::move(out);
  CallArgs args(std::span<const Value>(&input, 1), {}, strict(), &meter_);
  const Expr* value_expr = e->value;
  return finish_call(e->ref.builtin(*this, args), e, std::span<const Expr* const>(&value_expr, 1),
                     args.positional(), out) &&
         call_result_fits(out, input_steps, e->span);
}

// The same with positional arguments, in a frame of its own: a chain of
// filters without arguments nests in small frames.
__attribute__((noinline)) bool Renderer::eval_subject_filter_args(const FilterExpr* e, Value& out) {
  ArgValues values;
  // Slot 0 is reserved for the filtered value, so the explicit arguments follow it at index 1
  // onward.
  values.positional.push_back(Value());
  values.positional_exprs.push_back(e->value);
  // A list literal filtered by a built-in with an items form skips building the list.
  if (e->ref.items && e->value->kind == ExprKind::List)
    return eval_items_filter(e, values, out);
  if (!eval(e->value, values.positional.front())) return false;
  uint64_t input_steps = value_steps(values.positional.front());
  if (!eval_args(e->args, values)) return false;
  std::span<Value> all = values.positional.mutable_span();
  // all[0] is the filtered value and the rest are the arguments, which lets subject change slot 0
  // in place.
  if (e->ref.subject(*this, all[0], all.subspan(1))) {
    out = std::move(all[0]);
    return call_result_fits(out, input_steps, e->span);
  }
  return finish_call(e->ref.builtin(*this, values.call_args(strict(), meter_)), e, values.positional_exprs.span(),
                     values.positional.span(), out) &&
         call_result_fits(out, input_steps, e->span);
}

// A list literal filtered by a built-in that only reads its elements: the
// elements are evaluated as the list's would be, and become a list only
// when the call takes the filter's general form.
// The literal's elements are counted with the statement that holds it.
__attribute__((noinline)) bool Renderer::eval_items_filter(const FilterExpr* e, ArgValues& values, Value& out) {
  // The literal is not dispatched through eval_compound, so its stack check is made here.
  const auto* literal = static_cast<const ListExpr*>(e->value);
  if (stack_exhausted(literal->span)) return false;
  SmallVec<Value, 8> items;
  for (const Expr* item : literal->items) {
    Value v;
    if (!eval(item, v)) return false;
    items.push_back(std::move(v));
  }
  // The elements are evaluated before the arguments, the same order as the general path.
  if (!eval_args(e->args, values)) return false;
  std::span<Value> all = values.positional.mutable_span();
  // If the items form can answer from the elements alone, no list is built.
  if (e->ref.items(*this, items.span(), all.subspan(1), out)) return call_result_fits(out, 0, e->span);
  std::span<Value> elements = items.mutable_span();
  // Otherwise the elements move into slot 0 as a list, and the subject form and then the general
  // form are tried.
  all[0] = Value::list(std::vector<Value>(std::make_move_iterator(elements.begin()),
                                          std::make_move_iterator(elements.end())));
  if (e->ref.subject(*this, all[0], all.subspan(1))) {
    out = std::move(all[0]);
    return call_result_fits(out, 0, e->span);
  }
  return finish_call(e->ref.builtin(*this, values.call_args(strict(), meter_)), e, values.positional_exprs.span(),
                     values.positional.span(), out) &&
         call_result_fits(out, 0, e->span);
}

// Runs a test and turns its answer into a boolean, flipped for `is not`. Example: `4 is not even`,
// with the test answering true and negated set, gives false.
__attribute__((noinline)) bool Renderer::eval_test(const FilterExpr* e, Value& out) {
  if (!e->ref.known()) return fail(ErrorCategory::UnknownTest, e->name_span);
  ArgValues values;
  Value input;
  // The tested value is charged by its size before the test runs.
  if (!eval(e->value, input) || !spend_sized(value_steps(input), e->span)) return false;
  values.positional.push_back(std::move(input));
  values.positional_exprs.push_back(e->value);
  if (!eval_args(e->args, values)) return false;
  CallArgs args = values.call_args(strict(), meter_);
  Result<Value> result = call_ref(e->ref, args);
  Value answer;
  if (!finish_call(std::move(result), e, values.positional_exprs.span(), values.positional.span(), answer))
    return false;
  // Whatever the test returns is reduced with is_true before negation.
  out = Value::boolean(answer.is_true() != e->negated);
  return true;
}

bool Renderer::eval_unary(const UnaryExpr* e, Value& out) {
  Value v;
  if (!eval(e->operand, v)) return false;
  // `not` goes through truth, so a strict undefined fails while a lenient one counts as false.
  if (e->op == UnaryOp::Not) {
    bool yes = false;
    if (!truth(v, e->operand, yes)) return false;
    out = Value::boolean(!yes);
    return true;
  }
  // For + and - an undefined operand fails whatever the strictness.
  if (v.is_undefined()) return fail_undefined(e->operand);
  if (v.is_int()) {
    // -INT64_MIN has no int64 value, so it is reported as overflow.
    if (e->op == UnaryOp::Neg && v.as_int() == std::numeric_limits<int64_t>::min())
      return fail(ErrorCategory::InvalidOperation, e->span, "integer overflow");
    // Unary plus returns the value unchanged.
    out = e->op == UnaryOp::Neg ? Value::integer(-v.as_int()) : v;
    return true;
  }
  if (v.is_float()) {
    out = e->op == UnaryOp::Neg ? Value::number(-v.as_float()) : v;
    return true;
  }
  return fail(ErrorCategory::InvalidOperation, e->span,
              std::string("unary ") + (e->op == UnaryOp::Neg ? "-" : "+") + " needs a number, not " +
                  value_kind_name(v));
}

namespace {

// The usual integer arithmetic, decided inline; overflow, division by zero
// and the other operators are left to apply_binary.
bool int_arithmetic(BinaryOp op, int64_t x, int64_t y, Value& out) {
  // A false result means only that the case is not decided here, not an error; out is left
  // untouched, so the caller can still pass both operands on.
  int64_t r;
  switch (op) {
    case BinaryOp::Add:
      if (__builtin_add_overflow(x, y, &r)) return false;
      break;
    case BinaryOp::Sub:
      if (__builtin_sub_overflow(x, y, &r)) return false;
      break;
    case BinaryOp::Mul:
      if (__builtin_mul_overflow(x, y, &r)) return false;
      break;
    case BinaryOp::Mod:
      // Only positive divisors are handled here, which rules out zero and INT64_MIN // -1; the
      // rest go to apply_binary.
      if (y <= 0) return false;
      r = floor_mod(x, y);
      break;
    case BinaryOp::FloorDiv:
      if (y <= 0) return false;
      r = floor_div(x, y);
      break;
    default: return false;
  }
  out = Value::integer(r);
  return true;
}

// Operator spelling for error messages; an operator not listed prints as "?".
const char* op_text(BinaryOp op) {
  switch (op) {
    case BinaryOp::Add: return "+";
    case BinaryOp::Sub: return "-";
    case BinaryOp::Mul: return "*";
    case BinaryOp::Div: return "/";
    case BinaryOp::FloorDiv: return "//";
    case BinaryOp::Mod: return "%";
    case BinaryOp::Pow: return "**";
    case BinaryOp::In: return "in";
    case BinaryOp::NotIn: return "not in";
  }
  return "?";
}

}  // namespace

// Operands are evaluated in a small frame; the operator's own work, with its
// temporaries, happens in apply_binary. Long operator chains nest as deep as
// they are long, so this frame size is what bounds them.
bool Renderer::eval_binary(const BinaryExpr* e, Value& out) {
  // The left operand waits in `out`, which keeps this frame to one value.
  Value right;
  // The left operand is evaluated before the right.
  if (!eval(e->left, out) || !eval(e->right, right)) return false;
  // The integer fast path writes its result over the left operand in out; when it declines, out
  // still holds the left operand.
  if (out.is_int() && right.is_int() && int_arithmetic(e->op, out.as_int(), right.as_int(), out)) return true;
  return apply_binary_to(e, out, right);
}

__attribute__((noinline)) bool Renderer::apply_binary_to(const BinaryExpr* e, Value& left, const Value& right) {
  // The left operand moves into a local, so apply_binary can read it while writing the result into
  // the same Value that held it.
  Value a = std::move(left);
  return apply_binary(e, a, right, left);
}

__attribute__((noinline)) bool Renderer::apply_binary(const BinaryExpr* e, const Value& a, const Value& b,
                                                      Value& out) {
  const BinaryOp op = e->op;
  // For `in` and `not in`, an unmarked undefined fails in strict mode. A lenient undefined
  // container finds nothing, so `x in undefined` is false and `x not in undefined` is true.
  if (op == BinaryOp::In || op == BinaryOp::NotIn) {
    if (strict()) {
      if (a.is_undefined() && !a.marked()) return fail_undefined(e->left);
      if (b.is_undefined() && !b.marked()) return fail_undefined(e->right);
    }
    bool found = false;
    // A map answers by its index; a text or a list is searched.
    if (!b.is_map() && !spend_sized(value_steps(b), e->span)) return false;
    switch (b.kind()) {
      case Value::Kind::String:
        if (!a.is_string())
          return fail(ErrorCategory::InvalidOperation, e->span,
                      std::string("'in <string>' needs a string on the left, not ") + value_kind_name(a));
        // Substring search: `"ell" in "hello"` is true.
        found = text::find_text(b.as_string(), a.as_string()) != std::string_view::npos;
        break;
      case Value::Kind::List:
        for (const Value& item : b.as_list()) {
          bool equal = false;
          // List membership uses values_equal, whose false return means the values nest too deeply
          // to compare, not that they differ.
          if (!values_equal(a, item, equal))
            return fail(ErrorCategory::InvalidOperation, e->span, "values nest too deeply to compare");
          if ((found = equal)) break;
        }
        break;
      // A key type that cannot be a map key is simply not found.
      case Value::Kind::Map: found = is_key_value(a) && b.as_map().find(a) != nullptr; break;
      case Value::Kind::Undefined: break;
      default:
        return fail(ErrorCategory::InvalidOperation, e->right->span,
                    std::string("a value of type ") + value_kind_name(b) + " is not a container");
    }
    // The result of `not in` is the found flag inverted.
    out = Value::boolean(found != (op == BinaryOp::NotIn));
    return true;
  }
  // Arithmetic fails on an undefined operand in either mode.
  if (a.is_undefined()) return fail_undefined(e->left);
  if (b.is_undefined()) return fail_undefined(e->right);
  auto unsupported = [&] {
    return fail(ErrorCategory::InvalidOperation, e->span,
                std::string("unsupported operand types for ") + op_text(op) + ": " + value_kind_name(a) + " and " +
                    value_kind_name(b));
  };
  auto overflow = [&] { return fail(ErrorCategory::InvalidOperation, e->span, "integer overflow"); };
  auto by_zero = [&] { return fail(ErrorCategory::InvalidOperation, e->span, "division by zero"); };
  // Booleans count as the integers 0 and 1 in arithmetic, as in Python.
  auto as_int = [](const Value& v, int64_t& i) {
    if (v.is_int()) i = v.as_int();
    else if (v.is_bool()) i = v.as_bool() ? 1 : 0;
    else return false;
    return true;
  };
  int64_t x, y;
  if (as_int(a, x) && as_int(b, y)) {
    int64_t r;
    switch (op) {
      case BinaryOp::Add: if (__builtin_add_overflow(x, y, &r)) return overflow(); break;
      case BinaryOp::Sub: if (__builtin_sub_overflow(x, y, &r)) return overflow(); break;
      case BinaryOp::Mul: if (__builtin_mul_overflow(x, y, &r)) return overflow(); break;
      case BinaryOp::Div:
        if (y == 0) return by_zero();
        // True division of integers always gives a float: 7 / 2 gives 3.5.
        out = Value::number(static_cast<double>(x) / static_cast<double>(y));
        return true;
      case BinaryOp::FloorDiv:
        if (y == 0) return by_zero();
        // INT64_MIN // -1 has no int64 result.
        if (x == std::numeric_limits<int64_t>::min() && y == -1) return overflow();
        r = floor_div(x, y);
        break;
      case BinaryOp::Mod:
        if (y == 0) return by_zero();
        // Anything modulo -1 is 0, and INT64_MIN % -1 is undefined in C++, so that case is
        // answered directly.
        r = y == -1 ? 0 : floor_mod(x, y);
        break;
      case BinaryOp::Pow:
        // A negative exponent gives a float, as 2 ** -1 gives 0.5; zero to a negative power is
        // reported as division by zero.
        if (y < 0) {
          if (x == 0) return by_zero();
          out = Value::number(std::pow(static_cast<double>(x), static_cast<double>(y)));
          return true;
        }
        if (!checked_pow(x, y, r)) return overflow();
        break;
      default: return unsupported();
    }
    out = Value::integer(r);
    return true;
  }
  // Any int or bool is promoted to double once either side is a float.
  auto as_float = [&](const Value& v, double& d) {
    int64_t i;
    if (v.is_float()) d = v.as_float();
    else if (as_int(v, i)) d = static_cast<double>(i);
    else return false;
    return true;
  };
  double fx, fy;
  if (as_float(a, fx) && as_float(b, fy)) {
    double r;
    switch (op) {
      case BinaryOp::Add: r = fx + fy; break;
      case BinaryOp::Sub: r = fx - fy; break;
      case BinaryOp::Mul: r = fx * fy; break;
      case BinaryOp::Div:
        if (fy == 0) return by_zero();
        r = fx / fy;
        break;
      case BinaryOp::FloorDiv:
        if (fy == 0) return by_zero();
        r = std::floor(fx / fy);
        break;
      case BinaryOp::Mod:
        if (fy == 0) return by_zero();
        r = std::fmod(fx, fy);
        // fmod takes the sign of the dividend, so the result is moved to the divisor's sign.
        // Example: -7.5 % 2 gives -1.5 from fmod, and adding 2 makes 0.5.
        if (r != 0 && ((r < 0) != (fy < 0))) r += fy;
        break;
      case BinaryOp::Pow: r = std::pow(fx, fy); break;
      default: return unsupported();
    }
    out = Value::number(r);
    return true;
  }
  if (op == BinaryOp::Add && a.is_string() && b.is_string()) {
    // The size limit is checked before anything is charged or built.
    if (a.as_string().size() + b.as_string().size() > kMaxTextBytes)
      return fail(ErrorCategory::InvalidOperation, e->span, "concatenation result is too large");
    if (!spend_sized((a.as_string().size() + b.as_string().size()) / kBytesPerStep, e->span)) return false;
    std::string joined;
    // If either side is an is_safe string, the result is one too, and only the side without that
    // flag is escaped into it.
    bool markup = a.is_safe() || b.is_safe();
    if (!append_escaped_text(joined, a.as_string(), markup && !a.is_safe()) ||
        !append_escaped_text(joined, b.as_string(), markup && !b.is_safe()))
      return fail(ErrorCategory::InvalidOperation, e->span, "concatenation result is too large");
    out = markup ? Value::safe_string(std::move(joined)) : Value::string(std::move(joined));
    return true;
  }
  if (op == BinaryOp::Add && a.is_list() && b.is_list()) {
    if (a.as_list().size() + b.as_list().size() > kMaxJoinedItems)
      return fail(ErrorCategory::InvalidOperation, e->span, "concatenation result is too large");
    // List concatenation is charged one step per resulting item.
    if (!spend_sized(a.as_list().size() + b.as_list().size(), e->span)) return false;
    std::vector<Value> items = a.as_list();
    items.insert(items.end(), b.as_list().begin(), b.as_list().end());
    out = Value::list(std::move(items));
    return true;
  }
  // Only string or list times int repeats; int times string falls through to the unsupported
  // error.
  if (op == BinaryOp::Mul && ((a.is_string() || a.is_list()) && b.is_int())) {
    // A negative count acts as 0 and gives an empty result.
    int64_t n = std::max<int64_t>(b.as_int(), 0);
    size_t unit = a.is_string() ? a.as_string().size() : a.as_list().size();
    size_t limit = a.is_string() ? kMaxRepeatedBytes : kMaxRepeatedItems;
    // The limit is compared by division, so unit * n cannot overflow. Example: a unit of 3 allows
    // at most limit / 3 repeats; an empty unit allows any count.
    if (unit != 0 && static_cast<uint64_t>(n) > limit / unit)
      return fail(ErrorCategory::InvalidOperation, e->span, "repetition result is too large");
    uint64_t total = unit * static_cast<uint64_t>(n);
    if (!spend_sized(a.is_string() ? total / kBytesPerStep : total, e->span)) return false;
    if (a.is_string()) {
      std::string repeated;
      repeated.reserve(unit * static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) repeated += a.as_string();
      // A repeated string keeps its is_safe flag.
      out = a.is_safe() ? Value::safe_string(std::move(repeated)) : Value::string(std::move(repeated));
    } else {
      std::vector<Value> items;
      items.reserve(unit * static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) items.insert(items.end(), a.as_list().begin(), a.as_list().end());
      out = Value::list(std::move(items));
    }
    return true;
  }
  return unsupported();
}

namespace {

// Text gathered on the stack while it is short, so that a join allocates
// only its result.
class StackText {
 public:
  // Text stays in the 240-byte buffer until something does not fit; from the first spill on,
  // everything goes to the heap.
  void append(std::string_view s) {
    if (!spilled_ && s.size() <= sizeof local_ - size_) {
      text::copy_bytes(local_ + size_, s.data(), s.size());
      size_ += s.size();
      return;
    }
    spill(s);
  }
  void append_int(int64_t i) {
    // 20 bytes holds any int64 in decimal: 19 digits and a sign.
    if (!spilled_ && sizeof local_ - size_ >= 20) {
      size_ = static_cast<size_t>(std::to_chars(local_ + size_, local_ + sizeof local_, i).ptr - local_);
      return;
    }
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, i);
    spill(std::string_view(digits, static_cast<size_t>(r.ptr - digits)));
  }
  std::string_view view() const { return spilled_ ? std::string_view(heap_) : std::string_view(local_, size_); }
  size_t size() const { return view().size(); }
  // Replaces the whole text with s, which then lives on the heap.
  void assign(std::string s) {
    heap_ = std::move(s);
    spilled_ = true;
  }

 private:
  __attribute__((noinline)) void spill(std::string_view s) {
    // The buffered text is copied to the heap only on the first spill, ahead of the new piece.
    if (!spilled_) heap_.assign(local_, size_);
    spilled_ = true;
    heap_ += s;
  }

  // Inline storage for short text; only size_ bytes of it are valid.
  char local_[240];
  size_t size_ = 0;
  bool spilled_ = false;  // the text is in heap_
  std::string heap_;
};

}  // namespace

// The operands' texts joined as they are evaluated, into one allocation.
// With auto-escaping, a safe operand makes the result safe and the others
// are escaped into it: the text joined before the first safe operand was
// all unsafe, so it is escaped as a whole when that operand arrives.
__attribute__((noinline)) bool Renderer::eval_concat(const ListExpr* e, Value& out) {
  // When auto_escape is off, markup never becomes true, so the operands are joined as they are.
  StackText joined;
  bool markup = false;
  const bool escaping = auto_escape();
  auto too_large = [&] { return fail(ErrorCategory::InvalidOperation, e->span, "concatenation result is too large"); };
  for (const Expr* item : e->items) {
    // The size is checked before each operand, so one oversized prefix stops the loop before more
    // work is done.
    if (joined.size() > kMaxTextBytes) return too_large();
    Value tmp;
    const Value* v = eval_ref(item, tmp);
    if (!v) return false;
    if (v->is_string()) {
      // The first is_safe string switches the result to markup; the text so far came only from
      // unflagged operands, so all of it is escaped at once.
      if (escaping && v->is_safe() && !markup) {
        markup = true;
        std::string escaped;
        if (!append_escaped_text(escaped, joined.view(), true)) return too_large();
        joined.assign(std::move(escaped));
      }
      if (!append_escaped_text(joined, v->as_string(), markup && !v->is_safe())) return too_large();
      continue;
    }
    if (v->is_int()) {
      // Integers skip text_of and print straight into the buffer.
      joined.append_int(v->as_int());  // digits need no escaping
      continue;
    }
    std::string printed;
    if (!text_of(*v, item, printed)) {
      return false;  // a strict undefined; a lenient one joins as nothing
    }
    // Other values are printed, then escaped only once the result has become markup.
    if (!append_escaped_text(joined, printed, markup)) return too_large();
  }
  // The last operand has not yet been checked against the limit.
  if (joined.size() > kMaxTextBytes) return too_large();
  if (!spend_sized(joined.view().size() / kBytesPerStep, e->span)) return false;
  out = Value::from_text(joined.view(), markup);
  return true;
}

// Evaluates chained comparisons as Python does: `1 < x < 3` compares 1 with x, then x with 3.
// Operands are evaluated only as far as needed, so with x equal to 5 the second comparison gives
// false and any later operand is not evaluated.
bool Renderer::eval_compare(const CompareExpr* e, Value& out) {
  Value left;
  if (!eval(e->first, left)) return false;
  const Expr* left_expr = e->first;
  for (const auto& [op, right_expr] : e->rest) {
    Value right;
    if (!eval(right_expr, right)) return false;
    bool holds;
    // Comparing two integers is neither charged nor checked for undefined.
    if (left.is_int() && right.is_int()) {
      // The usual case, decided here.
      int64_t x = left.as_int(), y = right.as_int();
      switch (op) {
        case CompareOp::Eq: holds = x == y; break;
        case CompareOp::Ne: holds = x != y; break;
        case CompareOp::Lt: holds = x < y; break;
        case CompareOp::Le: holds = x <= y; break;
        case CompareOp::Gt: holds = x > y; break;
        default: holds = x >= y; break;
      }
    } else if (!spend_sized(value_steps(left) + value_steps(right), e->span)) {
      return false;
    } else if (op == CompareOp::Eq || op == CompareOp::Ne) {
      // Equality checks undefined only in strict mode, and only for unmarked values; otherwise an
      // undefined takes part in values_equal.
      if (strict()) {
        if (left.is_undefined() && !left.marked()) return fail_undefined(left_expr);
        if (right.is_undefined() && !right.marked()) return fail_undefined(right_expr);
      }
      bool equal = false;
      if (!values_equal(left, right, equal))
        return fail(ErrorCategory::InvalidOperation, e->span, "values nest too deeply to compare");
      holds = equal == (op == CompareOp::Eq);
    } else {
      // Ordering fails on any undefined, whatever the strictness.
      if (left.is_undefined()) return fail_undefined(left_expr);
      if (right.is_undefined()) return fail_undefined(right_expr);
      int order;
      if (!compare_values(left, right, order)) {
        return fail(ErrorCategory::InvalidOperation, e->span,
                    std::string("cannot compare ") + value_kind_name(left) + " with " + value_kind_name(right));
      }
      // The order from compare_values is read as -1, 0 or 1; the default case is Ge.
      switch (op) {
        case CompareOp::Lt: holds = order == -1; break;
        case CompareOp::Le: holds = order == -1 || order == 0; break;
        case CompareOp::Gt: holds = order == 1; break;
        default: holds = order == 1 || order == 0; break;
      }
    }
    if (!holds) {
      out = Value::boolean(false);
      return true;
    }
    // The right operand becomes the next left one, keeping its expression for error reports.
    left = std::move(right);
    left_expr = right_expr;
  }
  out = Value::boolean(true);
  return true;
}

// Lists and tuples both become lists, with their items evaluated left to right.
bool Renderer::eval_list(const ListExpr* e, Value& out) {
  std::vector<Value> items;
  items.reserve(e->items.size());
  for (const Expr* item : e->items) {
    Value v;
    if (!eval(item, v)) return false;
    items.push_back(std::move(v));
  }
  out = Value::list(std::move(items));
  return true;
}

bool Renderer::eval_dict(const DictExpr* e, Value& out) {
  ValueMap map;
  map.reserve(e->items.size());
  for (const auto& [key_expr, value_expr] : e->items) {
    Value key, value;
    // Each key is evaluated before its value, pair by pair in order.
    if (!eval(key_expr, key) || !eval(value_expr, value)) return false;
    // An undefined key fails in either mode, ahead of the key-type check.
    if (key.is_undefined()) return fail_undefined(key_expr);
    if (!is_key_value(key)) {
      return fail(ErrorCategory::NonKeyValue, key_expr->span,
                  std::string("a value of type ") + value_kind_name(key) + " cannot be a map key");
    }
    map.insert(std::move(key), std::move(value));
  }
  out = Value::map(std::move(map));
  return true;
}

}  // namespace zemlor::template_engine
