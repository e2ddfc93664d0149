// Filters of markup and serialised forms: marking safe, HTML escaping,
// stripping tags, XML attributes, URL encoding and JSON.
#include "core/template_engine/internal/filters_internal.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/template_engine/internal/engine_text.h"
#include "core/template_engine/internal/value_internal.h"
#include "core/text/text.h"
#include "core/unicode/unicode.h"

namespace zemlor::template_engine::filters {

Result<Value> filter_safe(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  TextArg s(args, args[0]);
  if (!s.ok()) return s.error();
  // The text is marked safe without being changed, so later escaping leaves it as it is.
  return Value::from_text(s.view(), true);
}

namespace {

// The HTML-escaped form of a text, marked safe; refused before it is made
// when escaping would take it past kMaxTextBytes.
Result<Value> html_escaped(std::string_view s) {
  std::string out;
  if (!text::append_measured(out, [&](auto& sink) { text::append_html_escaped(sink, s); }))
    return result_too_large();
  return Value::safe_string(std::move(out));
}

}  // namespace

Result<Value> filter_escape(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  // A value already marked safe is returned as it is, so escaping twice does not turn "&amp;" into
  // "&amp;amp;".
  if (args[0].is_safe()) return args[0];
  TextArg s(args, args[0]);
  if (!s.ok()) return s.error();
  return html_escaped(s.view());
}

namespace {

template <class Out>
void append_json_string(Out& out, std::string_view s) {
  out.push_back('"');
  text::append_escaped(
      out, s,
      [](unsigned char c) {
        return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c == '\'';
      },
      [](Out& o, unsigned char c) {
        if (text::append_backslash_escape(o, c)) return;
        switch (c) {
          case '\b': o += "\\b"; break;
          case '\f': o += "\\f"; break;
          // Markup-safe: these never end a script or an attribute.
          case '<': o += "\\u003c"; break;
          case '>': o += "\\u003e"; break;
          case '&': o += "\\u0026"; break;
          case '\'': o += "\\u0027"; break;
          default:
            o += "\\u00";
            text::append_hex_digits(o, c);
        }
      });
  out.push_back('"');
}

// Every write is checked before it is made, so an indentation or a text
// that would outgrow kMaxTextBytes is refused before it takes memory.
bool write_json(const Value& v, std::string& out, int64_t indent, uint32_t depth, uintptr_t stack_floor,
                Error& error) {
  // Both the nesting depth and the remaining stack are checked, so a deeply nested value fails
  // with too_deep rather than overflowing the stack.
  if (depth > kMaxValueDepth || zemlor::text::below_stack_floor(stack_floor)) {
    error = too_deep();
    return false;
  }
  auto too_large = [&] {
    error = result_too_large();
    return false;
  };
  // A negative indent means compact output: items are joined by ", " with no line breaks.
  // Otherwise items are joined by "," and each is put on a new line indented by indent × level
  // spaces. With indent 2, [1, 2] becomes "[\n  1,\n  2\n]" rather than "[1, 2]", and an empty
  // list stays "[]".
  auto newline = [&](uint32_t level) {
    if (indent < 0) return true;
    // An indent larger than the text limit is refused before it is multiplied by the level.
    if (static_cast<uint64_t>(indent) > kMaxTextBytes) return too_large();
    size_t spaces = static_cast<size_t>(indent) * level;
    if (!text_fits(out.size(), spaces + 1)) return too_large();
    out.push_back('\n');
    out.append(spaces, ' ');
    return true;
  };
  switch (v.kind()) {
    case Value::Kind::None: out += "null"; return true;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return true;
    case Value::Kind::Int: text::append_int(out, v.as_int()); return true;
    case Value::Kind::Float:
      if (!std::isfinite(v.as_float())) {
        // Non-finite floats are written as the bare words NaN, Infinity and -Infinity.
        out += std::isnan(v.as_float()) ? "NaN" : v.as_float() > 0 ? "Infinity" : "-Infinity";
      } else {
        text::append_float(out, v.as_float());
      }
      return true;
    case Value::Kind::String:
      return text::append_measured(out, [&](auto& sink) { append_json_string(sink, v.as_string()); }) ||
             too_large();
    case Value::Kind::List: {
      const auto& items = v.as_list();
      out.push_back('[');
      for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += indent < 0 ? ", " : ",";
        if (!newline(depth + 1) || !write_json(items[i], out, indent, depth + 1, stack_floor, error)) return false;
        // The size is checked after each item, since scalar writes above append without measuring.
        if (out.size() > kMaxTextBytes) return too_large();
      }
      if (!items.empty() && !newline(depth)) return false;
      out.push_back(']');
      return true;
    }
    case Value::Kind::Map: {
      const ValueMap& map = v.as_map();
      out.push_back('{');
      size_t i = 0;
      for (const auto& [key, value] : map) {
        if (i++ > 0) out += indent < 0 ? ", " : ",";
        if (!newline(depth + 1)) return false;
        // A string key is used as it is, none becomes "null" and any other key goes through
        // to_text before quoting. An int key 1 thus becomes "1".
        std::string key_text;
        if (key.is_string()) key_text = key.as_string();
        else if (key.is_none()) key_text = "null";
        else key_text = key.to_text();
        if (!text::append_measured(out, [&](auto& sink) { append_json_string(sink, key_text); }))
          return too_large();
        out += ": ";
        if (!write_json(value, out, indent, depth + 1, stack_floor, error)) return false;
        if (out.size() > kMaxTextBytes) return too_large();
      }
      if (!map.empty() && !newline(depth)) return false;
      out.push_back('}');
      return true;
    }
    default:
      // Undefined values, callables and any other kind not handled above end here.
      error = Error(ErrorCategory::ValueNotSerialisable,
                    std::string("a value of type ") + value_kind_name(v) + " cannot be written as JSON");
      return false;
  }
}

}  // namespace

Result<Value> filter_tojson(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"indent"}, b)) return *e;
  int64_t indent;
  // The indent defaults to -1, which gives compact output.
  if (auto e = int_arg(b[0], -1, indent)) return *e;
  // An undefined subject is refused whatever the strict setting.
  if (args[0].is_undefined()) return Error(ErrorCategory::UndefinedValue);
  std::string out;
  Error error;
  if (!write_json(args[0], out, indent, 0, zemlor::text::stack_floor(), error)) return error;
  return Value::safe_string(std::move(out));
}

// `striptags`: markup tags and comments removed, the common entities
// decoded and runs of whitespace joined into one space.
Result<Value> filter_striptags(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  TextArg s(args, args[0]);
  if (!s.ok()) return s.error();
  std::string_view in = s.view();
  std::string bare;
  for (size_t i = 0; i < in.size();) {
    // The first pass removes comments and tags. A "<!--" with no "-->", or a "<" with no later
    // ">", is kept as plain text.
    if (in.compare(i, 4, "<!--") == 0) {
      size_t end = in.find("-->", i + 4);
      if (end != std::string_view::npos) {
        i = end + 3;
        continue;
      }
    } else if (in[i] == '<') {
      size_t end = in.find('>', i + 1);
      if (end != std::string_view::npos) {
        i = end + 1;
        continue;
      }
    }
    bare += in[i++];
  }
  static const std::pair<std::string_view, std::string_view> kEntities[] = {
      {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\xC2\xA0"}};
  std::string decoded;
  for (size_t i = 0; i < bare.size();) {
    size_t semi = bare[i] == '&' ? bare.find(';', i + 1) : std::string::npos;
    // An entity is decoded only when its ';' is at most 10 bytes after the '&'. "&#x41;" becomes
    // "A". "&#0;", a surrogate code such as "&#xD800;", and an unknown name all stay as written.
    if (semi != std::string::npos && semi - i <= 10) {
      std::string_view name(bare.data() + i + 1, semi - i - 1);
      std::optional<int64_t> code;
      if (name.starts_with("#x") || name.starts_with("#X")) code = text::parse_int(name.substr(2), 16);
      else if (name.starts_with("#")) code = text::parse_int(name.substr(1), 10);
      if (code && *code > 0 && *code <= 0x10FFFF && !(*code >= 0xD800 && *code <= 0xDFFF)) {
        utf8::append(decoded, static_cast<uint32_t>(*code));
        i = semi + 1;
        continue;
      }
      bool known = false;
      for (const auto& [entity, text] : kEntities) {
        if (name == entity) {
          decoded += text;
          known = true;
          break;
        }
      }
      if (known) {
        i = semi + 1;
        continue;
      }
    }
    decoded += bare[i++];
  }
  std::string out;
  for (size_t i = 0; i < decoded.size();) {
    std::string_view c = text::next_char(decoded, i);
    char32_t cp = static_cast<unsigned char>(c[0]);
    size_t at = 0;
    // A multi-byte character that does not decode gets code point 0, which is never treated as
    // space.
    if (c.size() > 1 && !utf8::decode(c, at, &cp)) cp = 0;
    // Whitespace at the start is dropped because out is still empty, and any run of whitespace
    // becomes one space. The trailing space is removed after the loop.
    if (text::is_space(cp)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += c;
    }
    i += c.size();
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return Value::string(std::move(out));
}

namespace {

// Percent-encoding: unreserved ASCII stays; in a query string a space is a
// '+' and '/' is encoded, elsewhere '/' stays.
template <class Out>
void url_quote(Out& out, std::string_view s, bool for_query) {
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : s) {
    // For example, "a b/c" becomes "a+b%2Fc" in a query and "a%20b/c" in a path.
    if (text::is_ascii_alnum(c) || c == '_' || c == '.' || c == '-' || c == '~' || (c == '/' && !for_query)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && for_query) {
      out += '+';
    } else {
      out += '%';
      // The two hex digits are the high and low nibble of the byte, always in upper case.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

}  // namespace

// `urlencode`: a text quoted for a URL path, or a map (or a list of pairs)
// as a query string.
Result<Value> filter_urlencode(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  const Value& v = args[0];
  std::vector<std::pair<Value, Value>> pairs;
  if (v.is_map()) {
    // A map's pairs are taken in the map's own order.
    for (const auto& [key, value] : v.as_map()) pairs.emplace_back(key, value);
  } else if (v.is_list()) {
    for (const Value& item : v.as_list()) {
      // Every list item must be a list of exactly two, a key and a value; anything else fails the
      // whole call.
      if (!item.is_list() || item.as_list().size() != 2)
        return Error(ErrorCategory::InvalidOperation, "urlencode needs a map or a list of pairs");
      pairs.emplace_back(item.as_list()[0], item.as_list()[1]);
    }
  } else {
    TextArg s(args, v);
    if (!s.ok()) return s.error();
    std::string out;
    if (!text::append_measured(out, [&](auto& sink) { url_quote(sink, s.view(), false); }))
      return result_too_large();
    return Value::string(std::move(out));
  }
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Each key and value is converted to text, and undefined ones follow the strict setting as in
    // TextArg::convert.
    TextArg k(args, key), x(args, value);
    if (!k.ok()) return k.error();
    if (!x.ok()) return x.error();
    auto pair = [&](auto& sink) {
      // The '&' before every pair but the first is counted inside the measured append, together
      // with the pair.
      if (!out.empty()) sink.push_back('&');
      url_quote(sink, k.view(), true);
      sink.push_back('=');
      url_quote(sink, x.view(), true);
    };
    if (!text::append_measured(out, pair)) return result_too_large();
  }
  return Value::string(std::move(out));
}

// `forceescape`: HTML escaping even of a text already marked safe.
Result<Value> filter_forceescape(Renderer&, const CallArgs& args) {
  if (!only_leading_args(args, 1)) return Error(ErrorCategory::TooManyArguments);
  TextArg s(args, args[0]);
  if (!s.ok()) return s.error();
  return html_escaped(s.view());
}

// `xmlattr(autospace=true)`: a map as escaped XML attributes, leaving out
// none and undefined values.
Result<Value> filter_xmlattr(Renderer&, const CallArgs& args) {
  BoundArgs b;
  if (auto e = bind_args(args, 1, {"autospace"}, b)) return *e;
  if (!args[0].is_map()) {
    if (args[0].is_undefined()) return Error(ErrorCategory::UndefinedValue);
    return Error(ErrorCategory::InvalidOperation, std::string("xmlattr needs a map, not ") + value_kind_name(args[0]));
  }
  std::string out;
  for (const auto& [key, value] : args[0].as_map()) {
    // Attributes whose value is none or undefined are skipped without any error.
    if (value.is_none() || value.is_undefined()) continue;
    std::string name = key.to_text();
    // A name that is empty, or that holds whitespace, '/', '>' or '=', fails the whole call.
    if (name.empty() || name.find_first_of(" \t\n\f/>=") != std::string::npos)
      return Error(ErrorCategory::InvalidOperation, "invalid character in attribute name '" + name + "'");
    std::string printed;
    if (auto e = print_error(append_printed(value, printed))) return *e;
    // A lambda may not name a structured binding (some compilers refuse it).
    const bool safe = value.is_safe();
    auto attribute = [&](auto& sink) {
      if (!out.empty()) sink.push_back(' ');
      text::append_html_escaped(sink, name);
      sink.append("=\"");
      // A safe value is inserted unescaped, while any other value is HTML-escaped. {"id": "a&b"}
      // gives id="a&amp;b".
      if (safe) sink.append(printed);
      else text::append_html_escaped(sink, printed);
      sink.push_back('"');
    };
    if (!text::append_measured(out, attribute)) return result_too_large();
  }
  // With autospace, the default, a single space is put before the first attribute, and only when
  // there is at least one attribute.
  if (!out.empty() && bool_arg(b[0], true)) {
    // The leading space is checked against the limit like every other write, before the insert.
    if (!text_fits(out.size(), 1)) return result_too_large();
    out.insert(out.begin(), ' ');
  }
  return Value::safe_string(std::move(out));
}

}  // namespace zemlor::template_engine::filters
