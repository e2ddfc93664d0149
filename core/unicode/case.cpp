#include "core/unicode/case.h"

#include <algorithm>
#include <iterator>

#include "core/unicode/utf8.h"

namespace zemlor::unicode {
namespace {

struct LowerEntry {
  char32_t cp;
  const char* lower;  // UTF-8, NUL-terminated
};

constexpr LowerEntry kLowerTable[] = {
#include "core/unicode/case_tables.inc"
};

const char* find_lower(char32_t cp) {
  auto it = std::lower_bound(std::begin(kLowerTable), std::end(kLowerTable), cp,
                             [](const LowerEntry& e, char32_t c) { return e.cp < c; });
  if (it != std::end(kLowerTable) && it->cp == cp) return it->lower;
  return nullptr;
}

}  // namespace

void append_lower(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
    return;
  }
  if (const char* low = find_lower(cp)) {
    out.append(low);
  } else {
    utf8::append(out, cp);
  }
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
      ++pos;
      continue;
    }
    char32_t cp;
    if (utf8::decode(text, pos, &cp)) {
      append_lower(out, cp);
    } else {
      out.push_back(static_cast<char>(c));
      ++pos;
    }
  }
  return out;
}

std::string lower_first_char(std::string_view text) {
  if (text.empty()) return std::string();
  std::string out;
  out.reserve(text.size() + 2);
  size_t pos = 0;
  char32_t cp;
  if (utf8::decode(text, pos, &cp)) {
    append_lower(out, cp);
  } else {
    out.push_back(text[0]);
    pos = 1;
  }
  out.append(text.substr(pos));
  return out;
}

bool lower_equals(std::string_view text, std::string_view lowered_ascii) {
  // Fast path: an ASCII text of the same length compares byte by byte.
  if (text.size() == lowered_ascii.size()) {
    bool ascii = true;
    for (size_t i = 0; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if (c >= 0x80) {
        ascii = false;
        break;
      }
      if (c >= 'A' && c <= 'Z') c += 32;
      if (c != static_cast<unsigned char>(lowered_ascii[i])) return false;
    }
    if (ascii) return true;
  }
  // Non-ASCII letters may lower-case to ASCII (U+212A KELVIN SIGN gives 'k').
  for (unsigned char c : text) {
    if (c >= 0x80) return to_lower(text) == lowered_ascii;
  }
  return false;
}

}  // namespace zemlor::unicode
