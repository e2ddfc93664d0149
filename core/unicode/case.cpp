#include "core/unicode/case.h"

#include <algorithm>
#include <iterator>
#include <span>

#include "core/unicode/properties.h"
#include "core/unicode/utf8.h"

namespace zemlor::unicode {
namespace {

struct CaseEntry {
  char32_t cp;
  const char* mapped;  // UTF-8, NUL-terminated
};

constexpr CaseEntry kLower[] = {
#include "core/unicode/internal/lower_case.inc"
};
constexpr CaseEntry kUpper[] = {
#include "core/unicode/internal/upper_case.inc"
};
// Only where the title case is not the upper case.
constexpr CaseEntry kTitle[] = {
#include "core/unicode/internal/title_case.inc"
};

// Strictly ascending, for the binary search.
constexpr bool ascending(std::span<const CaseEntry> table) {
  return std::adjacent_find(table.begin(), table.end(), [](const CaseEntry& a, const CaseEntry& b) {
           return a.cp >= b.cp;
         }) == table.end();
}
static_assert(ascending(kLower) && ascending(kUpper) && ascending(kTitle));

const char* find_mapping(std::span<const CaseEntry> table, char32_t cp) {
  auto it = std::lower_bound(table.begin(), table.end(), cp,
                             [](const CaseEntry& e, char32_t c) { return e.cp < c; });
  return it != table.end() && it->cp == cp ? it->mapped : nullptr;
}

void append_mapped(std::string& out, std::span<const CaseEntry> table, char32_t cp) {
  if (const char* mapped = find_mapping(table, cp)) {
    out.append(mapped);
  } else {
    utf8::append(out, cp);
  }
}

char ascii_lower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }
char ascii_upper(unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); }

void append_lower(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(ascii_lower(static_cast<unsigned char>(cp)));
  } else {
    append_mapped(out, kLower, cp);
  }
}

constexpr char32_t kCapitalSigma = 0x3A3;
constexpr char32_t kSmallSigma = 0x3C3;
constexpr char32_t kFinalSigma = 0x3C2;

// Whether the capital sigma at text[start, end) ends a word: the first
// character before it that is not case-ignorable is cased, and the first
// after it is not (or there is none). Each run of case-ignorable characters
// is walked by at most the sigma on either side of it, so a text costs no
// more than twice its length.
bool ends_word(std::string_view text, size_t start, size_t end) {
  char32_t cp = 0;
  size_t pos = start;
  for (;;) {
    size_t before;
    if (!utf8::decode_before(text, pos, &before, &cp)) return false;  // the start, or no letter
    if (!is_case_ignorable(cp)) break;
    pos = before;
  }
  if (!is_cased(cp)) return false;
  pos = end;
  while (utf8::decode(text, pos, &cp)) {
    if (!is_case_ignorable(cp)) return !is_cased(cp);
  }
  return true;
}

// Calls on_char for each code point of the text and on_byte for each byte
// that is not part of a well-formed sequence.
template <class OnChar, class OnByte>
void for_each_char(std::string_view text, OnChar&& on_char, OnByte&& on_byte) {
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    if (utf8::decode(text, pos, &cp)) {
      on_char(cp);
    } else {
      on_byte(text[pos]);
      ++pos;
    }
  }
}

}  // namespace

void append_lower(std::string& out, std::string_view text, size_t from) {
  size_t pos = from;
  while (pos < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      out.push_back(ascii_lower(c));
      ++pos;
      continue;
    }
    size_t start = pos;
    char32_t cp;
    if (!utf8::decode(text, pos, &cp)) {
      out.push_back(static_cast<char>(c));
      ++pos;
    } else if (cp == kCapitalSigma) {
      utf8::append(out, ends_word(text, start, pos) ? kFinalSigma : kSmallSigma);
    } else {
      append_lower(out, cp);
    }
  }
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_lower(out, text);
  return out;
}

void append_upper(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(ascii_upper(static_cast<unsigned char>(cp)));
  } else {
    append_mapped(out, kUpper, cp);
  }
}

std::string to_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_char(text, [&](char32_t cp) { append_upper(out, cp); }, [&](char byte) { out.push_back(byte); });
  return out;
}

void append_title(std::string& out, char32_t cp) {
  if (const char* mapped = cp < 0x80 ? nullptr : find_mapping(kTitle, cp)) {
    out.append(mapped);
  } else {
    append_upper(out, cp);
  }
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
      if (ascii_lower(c) != lowered_ascii[i]) return false;
    }
    if (ascii) return true;
  }
  // Non-ASCII letters may lower-case to ASCII (U+212A KELVIN SIGN gives 'k').
  for (unsigned char c : text) {
    if (c >= 0x80) return to_lower(text) == lowered_ascii;
  }
  return false;
}

namespace {

// A cased letter of `wanted`, and none of the other case or title case.
bool all_cased_in(std::string_view text, bool (*wanted)(char32_t), bool (*other)(char32_t)) {
  bool cased = false;
  bool refused = false;
  for_each_char(
      text,
      [&](char32_t cp) {
        if (other(cp) || is_titlecase(cp)) refused = true;
        if (wanted(cp)) cased = true;
      },
      [](char) {});
  return cased && !refused;
}

}  // namespace

bool is_lower(std::string_view text) { return all_cased_in(text, is_lowercase, is_uppercase); }
bool is_upper(std::string_view text) { return all_cased_in(text, is_uppercase, is_lowercase); }

}  // namespace zemlor::unicode
