#include "core/yaml/writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/text/text.h"
#include "core/unicode/unicode.h"

namespace zemlor::yaml {

namespace {

// The longest key a reader accepts in the "key: value" form.
constexpr size_t kMaxImplicitKeyChars = 1024;

// Characters a YAML text may carry as they are, line breaks aside. U+0085,
// U+2028 and U+2029 are line breaks to a YAML reader and the byte-order mark
// is special, so they are escaped like control characters.
bool is_printable(char32_t cp) {
  if (cp == 0x85 || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) return false;
  return (cp >= 0x20 && cp <= 0x7E) || (cp >= 0xA0 && cp <= 0xD7FF) ||
         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Every character printable (tabs allowed when `tabs`), "\n" allowed when
// `newlines`; false too for text that is not well-formed UTF-8.
bool all_printable(std::string_view text, bool tabs, bool newlines) {
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    if (!utf8::decode(text, pos, &cp)) return false;
    if (cp == '\t' && tabs) continue;
    if (cp == '\n' && newlines) continue;
    if (!is_printable(cp)) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Words a YAML 1.1 or 1.2 reader resolves to null or a boolean, or that are
// special keys.
bool is_reserved_word(std::string_view t) {
  static constexpr std::string_view kWords[] = {
      "~",     "null", "Null",  "NULL",  "true", "True", "TRUE", "false", "False", "FALSE",
      "y",     "Y",    "yes",   "Yes",   "YES",  "n",    "N",    "no",    "No",    "NO",
      "on",    "On",   "ON",    "off",   "Off",  "OFF",  "<<",   "=",     ".inf",  ".Inf",
      ".INF",  ".nan", ".NaN",  ".NAN"};
  for (std::string_view w : kWords)
    if (t == w) return true;
  return false;
}

// Could a reader take the text for a number (in any base, with separators,
// sexagesimal, or a float)? Answered conservatively from its first bytes.
bool may_read_as_number(std::string_view t) {
  if (is_digit(t[0])) return true;
  if (t.size() >= 2 && (t[0] == '+' || t[0] == '-' || t[0] == '.') &&
      (is_digit(t[1]) || t[1] == '.'))
    return true;
  return false;
}

bool plain_allowed(std::string_view t) {
  if (t.empty()) return false;
  if (t.front() == ' ' || t.back() == ' ') return false;
  static constexpr std::string_view kIndicators = "-?:,[]{}#&*!|>'\"%@`";
  if (kIndicators.find(t.front()) != std::string_view::npos) return false;
  if (t.back() == ':') return false;
  if (t.find(": ") != std::string_view::npos || t.find(" #") != std::string_view::npos)
    return false;
  if (!all_printable(t, false, false)) return false;
  return !is_reserved_word(t) && !may_read_as_number(t);
}

template <class Out>
void append_single_quoted(Out& out, std::string_view t) {
  out += '\'';
  for (char c : t) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

template <class Out>
void append_hex_escape(Out& out, char prefix, char32_t cp, int digits) {
  char buf[12];
  std::snprintf(buf, sizeof buf, "\\%c%0*X", prefix, digits, static_cast<unsigned>(cp));
  out += buf;
}

template <class Out>
void append_double_quoted(Out& out, std::string_view t) {
  out += '"';
  size_t pos = 0;
  while (pos < t.size()) {
    char32_t cp;
    size_t start = pos;
    if (!utf8::decode(t, pos, &cp)) {
      // Not text: each byte that is not part of a character is written as
      // the code point of the same value, the nearest faithful form.
      cp = static_cast<unsigned char>(t[start]);
      pos = start + 1;
    }
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case 0: out += "\\0"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\v': out += "\\v"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case 0x1B: out += "\\e"; continue;
      case 0x85: out += "\\N"; continue;
      case 0x2028: out += "\\L"; continue;
      case 0x2029: out += "\\P"; continue;
      default: break;
    }
    if (is_printable(cp)) {
      out.append(t.substr(start, pos - start));
    } else if (cp <= 0xFF) {
      append_hex_escape(out, 'x', cp, 2);
    } else if (cp <= 0xFFFF) {
      append_hex_escape(out, 'u', cp, 4);
    } else {
      append_hex_escape(out, 'U', cp, 8);
    }
  }
  out += '"';
}

// A literal block keeps the text as it is when every character is printable
// (tabs and "\n" allowed) and the first line with content does not start
// with a space, which would otherwise need an indentation indicator, or with
// a tab, which a reader refuses where it looks for the block's indentation.
bool block_allowed(std::string_view t) {
  if (t.find('\n') == std::string_view::npos) return false;
  size_t first = t.find_first_not_of('\n');
  if (first == std::string_view::npos || t[first] == ' ' || t[first] == '\t') return false;
  return all_printable(t, true, true);
}

template <class Out>
void append_scalar(Out& out, std::string_view text) {
  if (plain_allowed(text)) {
    out.append(text);
  } else if (all_printable(text, true, false)) {
    append_single_quoted(out, text);
  } else {
    append_double_quoted(out, text);
  }
}

}  // namespace

std::string quote_scalar(std::string_view text) {
  std::string out;
  append_scalar(out, text);
  return out;
}

size_t quoted_scalar_size(std::string_view text) {
  return text::measured_size([&](auto& count) { append_scalar(count, text); });
}

// ---- the writer --------------------------------------------------------------

void Writer::write_entry_start(Level& level) {
  if (level.count == 0) {
    if (level.after_key) {
      out_ += '\n';
      out_.append(level.indent, ' ');
    }
  } else {
    out_.append(level.indent, ' ');
  }
  ++level.count;
}

Writer::Slot Writer::begin_node() {
  if (levels_.empty()) {
    if (done_) failed_ = true;
    return Slot::Document;
  }
  Level& level = levels_.back();
  if (level.mapping) {
    if (level.expecting_value) return Slot::Value;
    write_entry_start(level);
    return Slot::Key;
  }
  write_entry_start(level);
  out_ += "- ";
  return Slot::Item;
}

size_t Writer::block_indent() const { return levels_.empty() ? 2 : levels_.back().indent + 2; }

void Writer::end_node() {
  if (levels_.empty()) {
    done_ = true;
  } else if (levels_.back().mapping) {
    levels_.back().expecting_value = false;
  }
}

void Writer::scalar(std::string_view text, bool is_string) {
  Slot slot = begin_node();
  if (slot == Slot::Key) {
    std::string key = is_string ? quote_scalar(text) : std::string(text);
    // A reader takes "key:" as a key only within 1024 characters of the
    // key's start; a longer key is written in the explicit "? key" form,
    // with its ":" on a line of its own at the entry's indentation.
    if (utf8::count_code_points(key) > kMaxImplicitKeyChars) {
      out_ += "? ";
      out_ += key;
      out_ += '\n';
      out_.append(levels_.back().indent, ' ');
    } else {
      out_ += key;
    }
    out_ += ':';
    levels_.back().expecting_value = true;
    return;
  }
  if (slot == Slot::Value) out_ += ' ';
  if (!is_string || !block_allowed(text)) {
    if (is_string) {
      out_ += quote_scalar(text);
    } else {
      out_ += text;
    }
    out_ += '\n';
    end_node();
    return;
  }
  // Literal block: the chomping indicator keeps exactly the final breaks.
  size_t trailing = text.size() - (text.find_last_not_of('\n') + 1);
  out_ += trailing == 0 ? "|-" : trailing == 1 ? "|" : "|+";
  out_ += '\n';
  std::string_view body = trailing == 0 ? text : text.substr(0, text.size() - 1);
  const size_t indent = block_indent();
  size_t start = 0;
  while (start <= body.size()) {
    size_t nl = body.find('\n', start);
    std::string_view line = body.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!line.empty()) {
      out_.append(indent, ' ');
      out_ += line;
    }
    out_ += '\n';
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  end_node();
}

void Writer::null_value() { scalar("null", false); }
void Writer::bool_value(bool value) { scalar(value ? "true" : "false", false); }
void Writer::int_value(int64_t value) { scalar(std::to_string(value), false); }
void Writer::uint_value(uint64_t value) { scalar(std::to_string(value), false); }

void Writer::float_value(double value) {
  if (std::isnan(value)) return scalar(".nan", false);
  if (std::isinf(value)) return scalar(value < 0 ? "-.inf" : ".inf", false);
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, res.ptr);
  // A float must read back as a float: give it a fraction when it has none.
  size_t exp = text.find('e');
  if (text.find('.') == std::string::npos) text.insert(exp == std::string::npos ? text.size() : exp, ".0");
  scalar(text, false);
}

void Writer::string(std::string_view text) { scalar(text, true); }

void Writer::begin_collection(bool mapping) {
  Slot slot = begin_node();
  Level level;
  level.mapping = mapping;
  switch (slot) {
    case Slot::Document:
      break;
    case Slot::Item:
      level.indent = levels_.back().indent + 2;
      break;
    case Slot::Key:
      failed_ = true;
      level.indent = levels_.back().indent + 2;
      break;
    case Slot::Value:
      level.indent = levels_.back().indent + (mapping ? 2 : 0);
      level.after_key = true;
      break;
  }
  levels_.push_back(level);
}

void Writer::end_collection(bool mapping) {
  if (levels_.empty() || levels_.back().mapping != mapping || levels_.back().expecting_value) {
    failed_ = true;
    return;
  }
  Level level = levels_.back();
  levels_.pop_back();
  if (level.count == 0) {
    if (level.after_key) out_ += ' ';
    out_ += mapping ? "{}" : "[]";
    out_ += '\n';
  }
  end_node();
}

void Writer::begin_sequence() { begin_collection(false); }
void Writer::end_sequence() { end_collection(false); }
void Writer::begin_mapping() { begin_collection(true); }
void Writer::end_mapping() { end_collection(true); }

}  // namespace zemlor::yaml
