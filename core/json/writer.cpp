#include "core/json/writer.h"

#include <charconv>
#include <cmath>

#include "core/text/text.h"

namespace zemlor::json {

ShortestDecimal shortest_decimal(double value) {
  ShortestDecimal d;
  d.negative = std::signbit(value);
  if (value == 0) {
    d.digits[0] = '0';
    d.count = 1;
    d.point = 1;
    return d;
  }
  // The scientific form of to_chars gives the shortest round-trip digits:
  // "d[.ddd]e[+-]xx".
  char buf[40];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  const char* p = buf;
  for (; p < res.ptr && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + 1 + (p[1] == '+'), res.ptr, exponent);
  d.point = exponent + 1;
  return d;
}

namespace {

template <class Out>
void write_string(Out& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the pending run of characters written as they stand
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\b': out.append("\\b"); break;
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

}  // namespace

void append_string(std::string& out, std::string_view text) { write_string(out, text); }

size_t string_size(std::string_view text) {
  return text::measured_size([&](auto& count) { write_string(count, text); });
}

void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  ShortestDecimal d = shortest_decimal(value);
  std::string_view digits = d.digit_text();
  const int n = d.count;
  const int e = d.point;
  if (d.negative) out.push_back('-');
  if (value == 0) {
    out.append("0.0");
  } else if (n <= e && e <= 16) {
    out.append(digits).append(static_cast<size_t>(e - n), '0').append(".0");
  } else if (0 < e && e <= 16) {
    out.append(digits.substr(0, e)).push_back('.');
    out.append(digits.substr(e));
  } else if (-5 < e && e <= 0) {
    out.append("0.").append(static_cast<size_t>(-e), '0').append(digits);
  } else {
    out.push_back(digits[0]);
    if (n > 1) out.append(".").append(digits.substr(1));
    out.push_back('e');
    char buf[8];
    auto res = std::to_chars(buf, buf + sizeof buf, e - 1);
    out.append(buf, res.ptr);
  }
}

// ---- Writer ----------------------------------------------------------------

void Writer::newline_and_indent(size_t depth) {
  out_.push_back('\n');
  out_.append(depth * static_cast<size_t>(indent_), ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_.push_back(',');
  level.empty = false;
  if (indent_ >= 0) newline_and_indent(levels_.size());
}

void Writer::close(char bracket) {
  bool empty = levels_.back().empty;
  levels_.pop_back();
  if (indent_ >= 0 && !empty) newline_and_indent(levels_.size());
  out_.push_back(bracket);
}

void Writer::null_value() {
  before_value();
  out_.append("null");
}

void Writer::bool_value(bool value) {
  before_value();
  out_.append(value ? "true" : "false");
}

void Writer::number(double value) {
  before_value();
  append_number(out_, value);
}

void Writer::int_value(int64_t value) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void Writer::uint_value(uint64_t value) {
  before_value();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
}

void Writer::string(std::string_view text) {
  before_value();
  append_string(out_, text);
}

void Writer::raw_value(std::string_view json_text) {
  before_value();
  out_.append(json_text);
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  levels_.push_back(Level{});
}

void Writer::end_array() { close(']'); }

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  levels_.push_back(Level{});
}

void Writer::key(std::string_view text) {
  before_value();
  append_string(out_, text);
  out_.append(indent_ >= 0 ? ": " : ":");
  after_key_ = true;
}

void Writer::end_object() { close('}'); }

}  // namespace zemlor::json
