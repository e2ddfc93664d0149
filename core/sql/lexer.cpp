/*
 * Turns SQL text into a vector of tokens that always ends with an End token, or into one error
 * message carrying a line and column. Lexer::run alternates between skipping blanks and comments
 * and calling lex_token. lex_token picks a scanner by the first byte, and every scanner finishes
 * through emit, which records the byte range and moves the shared position pos_. Reserved words
 * are found through a hash table built at compile time from kKeywords, which also supplies their
 * upper-case spellings. Token text is not decoded here; decode_quoted_identifier and append_escape
 * produce an identifier's value later, when the parser asks for it.
 */
#include "core/sql/internal/lexer.h"

#include <algorithm>
#include <iterator>
#include <cstdint>

#include "core/unicode/unicode.h"

namespace zemlor::sql {
namespace {

// One reserved word in both spellings: `lower` is the hash key and comparison text, and `upper` is
// returned by keyword_spelling for messages.
struct KeywordEntry {
  std::string_view lower;
  std::string_view upper;
  Keyword keyword;
};

// The reserved words, in alphabetical order.
constexpr KeywordEntry kKeywords[] = {
    {"all", "ALL", Keyword::All},
    {"and", "AND", Keyword::And},
    {"any", "ANY", Keyword::Any},
    {"array", "ARRAY", Keyword::Array},
    {"as", "AS", Keyword::As},
    {"asc", "ASC", Keyword::Asc},
    {"assert_rows_modified", "ASSERT_ROWS_MODIFIED", Keyword::AssertRowsModified},
    {"at", "AT", Keyword::At},
    {"between", "BETWEEN", Keyword::Between},
    {"by", "BY", Keyword::By},
    {"case", "CASE", Keyword::Case},
    {"cast", "CAST", Keyword::Cast},
    {"collate", "COLLATE", Keyword::Collate},
    {"contains", "CONTAINS", Keyword::Contains},
    {"create", "CREATE", Keyword::Create},
    {"cross", "CROSS", Keyword::Cross},
    {"cube", "CUBE", Keyword::Cube},
    {"current", "CURRENT", Keyword::Current},
    {"default", "DEFAULT", Keyword::Default},
    {"define", "DEFINE", Keyword::Define},
    {"desc", "DESC", Keyword::Desc},
    {"distinct", "DISTINCT", Keyword::Distinct},
    {"else", "ELSE", Keyword::Else},
    {"end", "END", Keyword::End},
    {"enum", "ENUM", Keyword::Enum},
    {"escape", "ESCAPE", Keyword::Escape},
    {"except", "EXCEPT", Keyword::Except},
    {"exclude", "EXCLUDE", Keyword::Exclude},
    {"exists", "EXISTS", Keyword::Exists},
    {"extract", "EXTRACT", Keyword::Extract},
    {"false", "FALSE", Keyword::False},
    {"fetch", "FETCH", Keyword::Fetch},
    {"following", "FOLLOWING", Keyword::Following},
    {"for", "FOR", Keyword::For},
    {"from", "FROM", Keyword::From},
    {"full", "FULL", Keyword::Full},
    {"group", "GROUP", Keyword::Group},
    {"grouping", "GROUPING", Keyword::Grouping},
    {"groups", "GROUPS", Keyword::Groups},
    {"hash", "HASH", Keyword::Hash},
    {"having", "HAVING", Keyword::Having},
    {"if", "IF", Keyword::If},
    {"ignore", "IGNORE", Keyword::Ignore},
    {"in", "IN", Keyword::In},
    {"inner", "INNER", Keyword::Inner},
    {"intersect", "INTERSECT", Keyword::Intersect},
    {"interval", "INTERVAL", Keyword::Interval},
    {"into", "INTO", Keyword::Into},
    {"is", "IS", Keyword::Is},
    {"join", "JOIN", Keyword::Join},
    {"lateral", "LATERAL", Keyword::Lateral},
    {"left", "LEFT", Keyword::Left},
    {"like", "LIKE", Keyword::Like},
    {"limit", "LIMIT", Keyword::Limit},
    {"lookup", "LOOKUP", Keyword::Lookup},
    {"merge", "MERGE", Keyword::Merge},
    {"natural", "NATURAL", Keyword::Natural},
    {"new", "NEW", Keyword::New},
    {"no", "NO", Keyword::No},
    {"not", "NOT", Keyword::Not},
    {"null", "NULL", Keyword::Null},
    {"nulls", "NULLS", Keyword::Nulls},
    {"of", "OF", Keyword::Of},
    {"on", "ON", Keyword::On},
    {"or", "OR", Keyword::Or},
    {"order", "ORDER", Keyword::Order},
    {"outer", "OUTER", Keyword::Outer},
    {"over", "OVER", Keyword::Over},
    {"partition", "PARTITION", Keyword::Partition},
    {"preceding", "PRECEDING", Keyword::Preceding},
    {"proto", "PROTO", Keyword::Proto},
    {"qualify", "QUALIFY", Keyword::Qualify},
    {"range", "RANGE", Keyword::Range},
    {"recursive", "RECURSIVE", Keyword::Recursive},
    {"respect", "RESPECT", Keyword::Respect},
    {"right", "RIGHT", Keyword::Right},
    {"rollup", "ROLLUP", Keyword::Rollup},
    {"rows", "ROWS", Keyword::Rows},
    {"select", "SELECT", Keyword::Select},
    {"set", "SET", Keyword::Set},
    {"some", "SOME", Keyword::Some},
    {"struct", "STRUCT", Keyword::Struct},
    {"tablesample", "TABLESAMPLE", Keyword::Tablesample},
    {"then", "THEN", Keyword::Then},
    {"to", "TO", Keyword::To},
    {"treat", "TREAT", Keyword::Treat},
    {"true", "TRUE", Keyword::True},
    {"unbounded", "UNBOUNDED", Keyword::Unbounded},
    {"union", "UNION", Keyword::Union},
    {"unnest", "UNNEST", Keyword::Unnest},
    {"using", "USING", Keyword::Using},
    {"when", "WHEN", Keyword::When},
    {"where", "WHERE", Keyword::Where},
    {"window", "WINDOW", Keyword::Window},
    {"with", "WITH", Keyword::With},
    {"within", "WITHIN", Keyword::Within},
};

// Identifier bytes are ASCII only, so a UTF-8 lead byte outside quotes reaches lex_punctuation and
// is rejected there.
bool is_ident_start(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_ident_char(unsigned char c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex_digit(unsigned char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_space(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

class Lexer {
 public:
  // out and error are held by reference, so the caller's vector and string must outlive the Lexer;
  // both are written directly.
  Lexer(std::string_view text, size_t max_tokens, std::vector<Token>& out, std::string& error)
      : text_(text), max_tokens_(max_tokens), out_(out), error_(error) {}

  bool run() {
    out_.clear();
    // The reserve guesses about one token per four bytes, plus a margin, but never reserves more
    // than the token limit.
    out_.reserve(std::min(text_.size() / 4 + 16, max_tokens_));
    while (true) {
      if (!skip_space_and_comments()) return false;
      if (pos_ >= text_.size()) break;
      // The + 1 keeps a place for the closing End token, so at most max_tokens - 1 real tokens are
      // accepted. With max_tokens = 3, "a b" fits as a, b and End, while "a b c" fails on c; an
      // empty text yields only End, whatever the limit.
      if (out_.size() + 1 >= max_tokens_) {
        error_ = "SQL exceeds the parser's limit of " + std::to_string(max_tokens_) + " tokens";
        return false;
      }
      if (!lex_token()) return false;
    }
    uint32_t end = offset(text_.size());
    out_.push_back(Token{TokenKind::End, Keyword::None, end, end});
    return true;
  }

 private:
  static uint32_t offset(size_t p) { return static_cast<uint32_t>(p); }

  // Reads past the end return 0, which matches no character class, so the scanners can look ahead
  // one or two bytes without bounds checks.
  unsigned char at(size_t p) const {
    return p < text_.size() ? static_cast<unsigned char>(text_[p]) : 0;
  }

  bool fail(size_t where, std::string_view what) {
    error_ = "syntax error at " + describe_position(text_, where) + ": ";
    error_ += what;
    return false;
  }

  // Every scanner advances through this call, so pos_ always lands just after the last emitted
  // token.
  void emit(TokenKind kind, size_t begin, size_t end, Keyword kw = Keyword::None) {
    out_.push_back(Token{kind, kw, offset(begin), offset(end)});
    pos_ = end;
  }

  bool skip_space_and_comments() {
    while (pos_ < text_.size()) {
      unsigned char c = at(pos_);
      if (is_space(c)) {
        ++pos_;
      } else if (c == '#' || (c == '-' && at(pos_ + 1) == '-')) {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (c == '/' && at(pos_ + 1) == '*') {
        size_t close = text_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) return fail(pos_, "unterminated comment");
        pos_ = close + 2;
      } else {
        break;
      }
    }
    return true;
  }

  bool lex_token() {
    const size_t start = pos_;
    const unsigned char c = at(pos_);
    if (is_ident_start(c)) return lex_word(start);
    if (is_digit(c)) return lex_number(start);
    switch (c) {
      case '`':
        return lex_quoted_identifier(start, TokenKind::QuotedIdentifier);
      case '\'':
      case '"':
        return lex_string(start, start, TokenKind::String);
      case '@':
        return lex_parameter(start);
      case '?':
        emit(TokenKind::Parameter, start, start + 1);
        return true;
      case '.':
        // A leading dot becomes a number only when a digit follows and no name directly precedes
        // it, so ".5" is a Float but "t.5" lexes as t, Dot, Integer.
        if (is_digit(at(pos_ + 1)) && !follows_name(start)) return lex_number(start);
        emit(TokenKind::Dot, start, start + 1);
        return true;
      default:
        return lex_punctuation(start, c);
    }
  }

  // A dot right after a name, a closing bracket or a backtick continues a path
  // (`dataset.2024_sales`) instead of starting a number (.5).
  bool follows_name(size_t dot) const {
    // Only the byte just before the dot counts, so "a .5" with a blank in between still lexes .5
    // as a number.
    if (dot == 0) return false;
    unsigned char prev = at(dot - 1);
    return is_ident_char(prev) || prev == '`' || prev == ')' || prev == ']';
  }

  bool lex_word(size_t start) {
    size_t end = start;
    while (is_ident_char(at(end))) ++end;
    std::string_view word = text_.substr(start, end - start);
    unsigned char next = at(end);
    // Only a word of one or two letters can be a string prefix. Each of r and b may appear once in
    // either case, so rb'x' and BR'x' are Bytes and r'x' is a String, while rr'x' or x'x' lex as
    // an identifier followed by a separate string. The raw flag affects nothing beyond this check.
    if ((next == '\'' || next == '"') && word.size() <= 2) {
      bool raw = false, bytes = false, prefix = true;
      for (char ch : word) {
        if (ch == 'r' || ch == 'R') {
          prefix = prefix && !raw;
          raw = true;
        } else if (ch == 'b' || ch == 'B') {
          prefix = prefix && !bytes;
          bytes = true;
        } else {
          prefix = false;
        }
      }
      if (prefix) return lex_string(start, end, bytes ? TokenKind::Bytes : TokenKind::String);
    }
    Keyword kw = lookup_keyword(word);
    emit(kw == Keyword::None ? TokenKind::Identifier : TokenKind::Keyword, start, end, kw);
    return true;
  }

  // Digits, fraction and exponent. A dot right after the digits belongs to
  // the number unless a name follows it (`my-project-123.dataset.table`).
  bool lex_number(size_t start) {
    size_t p = start;
    // A hexadecimal literal needs at least one hex digit after 0x; otherwise "0xg" lexes as
    // Integer 0 followed by identifier xg.
    if (at(p) == '0' && (at(p + 1) == 'x' || at(p + 1) == 'X') && is_hex_digit(at(p + 2))) {
      p += 2;
      while (is_hex_digit(at(p))) ++p;
      emit(TokenKind::Integer, start, p);
      return true;
    }
    bool is_float = false;
    while (is_digit(at(p))) ++p;
    if (at(p) == '.') {
      unsigned char after = at(p + 1);
      if (is_digit(after)) {
        is_float = true;
        ++p;
        while (is_digit(at(p))) ++p;
      } else if (exponent_length(p + 1) > 0) {
        is_float = true;
        ++p;
      } else if (!is_ident_start(after)) {
        is_float = true;
        ++p;
      }
    }
    if (size_t e = exponent_length(p)) {
      is_float = true;
      p += e;
    }
    emit(is_float ? TokenKind::Float : TokenKind::Integer, start, p);
    return true;
  }

  // Returns the length of the exponent counted from the e, sign included, or 0 when no digit
  // follows: "e+5" gives 3, and "e+" alone gives 0.
  size_t exponent_length(size_t p) const {
    if (at(p) != 'e' && at(p) != 'E') return 0;
    size_t q = p + 1;
    if (at(q) == '+' || at(q) == '-') ++q;
    if (!is_digit(at(q))) return 0;
    while (is_digit(at(q))) ++q;
    return q - p;
  }

  // `quote_at` is the opening quote; `start` the first prefix letter.
  bool lex_string(size_t start, size_t quote_at, TokenKind kind) {
    const char quote = text_[quote_at];
    // Three equal quotes open a triple-quoted literal, in which newlines and single or double
    // quote characters are content. "''" followed by any other byte is an empty string.
    const bool triple = at(quote_at + 1) == static_cast<unsigned char>(quote) &&
                        at(quote_at + 2) == static_cast<unsigned char>(quote);
    size_t p = quote_at + (triple ? 3 : 1);
    while (true) {
      if (p >= text_.size()) return fail(start, "unterminated string literal");
      char ch = text_[p];
      if (ch == '\\') {
        // A backslash keeps the next character inside the literal, raw or
        // not: r'\'' is a one-quote raw string.
        if (p + 1 >= text_.size()) return fail(start, "unterminated string literal");
        p += 2;
        continue;
      }
      // A bare newline ends a one-line literal with an error, which is reported at the prefix or
      // opening quote.
      if (ch == '\n' && !triple) return fail(start, "unterminated string literal");
      if (ch == quote) {
        if (!triple) {
          ++p;
          break;
        }
        if (at(p + 1) == static_cast<unsigned char>(quote) &&
            at(p + 2) == static_cast<unsigned char>(quote)) {
          p += 3;
          break;
        }
      }
      ++p;
    }
    emit(kind, start, p);
    return true;
  }

  // `kind` lets lex_parameter reuse this scanner for @`name`. A backslash skips the following
  // byte; a line break or the end of the text before the closing backtick is an error, and so is
  // an empty pair.
  bool lex_quoted_identifier(size_t start, TokenKind kind) {
    size_t p = start + 1;
    while (true) {
      if (p >= text_.size() || text_[p] == '\n' || text_[p] == '\r')
        return fail(start, "unterminated quoted identifier");
      if (text_[p] == '\\') {
        p += 2;
        continue;
      }
      if (text_[p] == '`') break;
      ++p;
    }
    if (p == start + 1) return fail(start, "empty quoted identifier");
    emit(kind, start, p + 1);
    return true;
  }

  bool lex_parameter(size_t start) {
    size_t p = start + 1;
    if (at(p) == '@') {
      ++p;
      if (!is_ident_start(at(p))) return fail(start, "expected a system variable name after @@");
      // Each dotted part must begin with a letter or underscore. "@@a.b" is one token, but in
      // "@@a.1" the token stops before the dot.
      while (true) {
        while (is_ident_char(at(p))) ++p;
        if (at(p) == '.' && is_ident_start(at(p + 1))) {
          ++p;
          continue;
        }
        break;
      }
      emit(TokenKind::SystemVariable, start, p);
      return true;
    }
    if (at(p) == '`') {
      // `saved` is the index of the token the quoted scanner is about to push; its begin is then
      // moved back to the @, so the Parameter range covers @`name`.
      size_t saved = out_.size();
      if (!lex_quoted_identifier(p, TokenKind::Parameter)) return false;
      out_[saved].begin = offset(start);
      return true;
    }
    if (!is_ident_start(at(p))) return fail(start, "expected a parameter name after @");
    while (is_ident_char(at(p))) ++p;
    emit(TokenKind::Parameter, start, p);
    return true;
  }

  // A second character is read only for pairs that form two-character operators. A lone '!' is an
  // error, and both != and <> map to NotEqual.
  bool lex_punctuation(size_t start, unsigned char c) {
    unsigned char n = at(start + 1);
    TokenKind kind;
    size_t len = 1;
    switch (c) {
      case '(': kind = TokenKind::LParen; break;
      case ')': kind = TokenKind::RParen; break;
      case '[': kind = TokenKind::LBracket; break;
      case ']': kind = TokenKind::RBracket; break;
      case ',': kind = TokenKind::Comma; break;
      case ';': kind = TokenKind::Semicolon; break;
      case ':': kind = TokenKind::Colon; break;
      case '+': kind = TokenKind::Plus; break;
      case '-': kind = TokenKind::Minus; break;
      case '*': kind = TokenKind::Star; break;
      case '/': kind = TokenKind::Slash; break;
      case '&': kind = TokenKind::Ampersand; break;
      case '^': kind = TokenKind::Caret; break;
      case '~': kind = TokenKind::Tilde; break;
      case '|':
        if (n == '|') {
          kind = TokenKind::Concat;
          len = 2;
        } else if (n == '>') {
          kind = TokenKind::PipeOperator;
          len = 2;
        } else {
          kind = TokenKind::Pipe;
        }
        break;
      case '=':
        if (n == '>') {
          kind = TokenKind::Arrow;
          len = 2;
        } else {
          kind = TokenKind::Equal;
        }
        break;
      case '!':
        if (n != '=') return fail(start, "unexpected character '!'");
        kind = TokenKind::NotEqual;
        len = 2;
        break;
      case '<':
        if (n == '=') {
          kind = TokenKind::LessEqual;
          len = 2;
        } else if (n == '>') {
          kind = TokenKind::NotEqual;
          len = 2;
        } else if (n == '<') {
          kind = TokenKind::ShiftLeft;
          len = 2;
        } else {
          kind = TokenKind::Less;
        }
        break;
      case '>':
        // No `>>` token: the closing brackets of ARRAY<STRUCT<a INT64>> are
        // two tokens, and the expression parser joins adjacent ones.
        if (n == '=') {
          kind = TokenKind::GreaterEqual;
          len = 2;
        } else {
          kind = TokenKind::Greater;
        }
        break;
      default: {
        std::string what = "unexpected character ";
        // Printable ASCII is quoted in the message; any other byte is shown in hex, so byte 0xC3
        // is reported as "byte 0xC3" (0xC3 >> 4 = 12 gives C, 0xC3 & 15 = 3 gives 3).
        if (c >= 0x20 && c < 0x7f) {
          what += '\'';
          what += static_cast<char>(c);
          what += '\'';
        } else {
          static const char kHex[] = "0123456789ABCDEF";
          what += "byte 0x";
          what += kHex[c >> 4];
          what += kHex[c & 15];
        }
        return fail(start, what);
      }
    }
    emit(kind, start, start + len);
    return true;
  }

  std::string_view text_;
  size_t max_tokens_;
  std::vector<Token>& out_;
  std::string& error_;
  size_t pos_ = 0;
};

// On return, i is at the last byte the escape used; the caller's loop increment then moves past
// it.
void append_escape(std::string& out, std::string_view raw, size_t& i) {
  // raw[i] is the character after the backslash.
  char c = raw[i];
  switch (c) {
    case 'n': out += '\n'; break;
    case 't': out += '\t'; break;
    case 'r': out += '\r'; break;
    case 'a': out += '\a'; break;
    case 'b': out += '\b'; break;
    case 'f': out += '\f'; break;
    case 'v': out += '\v'; break;
    case 'x':
    case 'X':
    case 'u':
    case 'U': {
      // The letter sets the most digits read: 2 for x or X, 4 for u, 8 for U. Fewer are accepted,
      // so "\x4g" yields code point 4 and leaves g as ordinary text. With no hex digit at all, the
      // letter itself is appended.
      size_t digits = (c == 'x' || c == 'X') ? 2 : (c == 'u' ? 4 : 8);
      char32_t cp = 0;
      size_t j = i + 1;
      for (; j < raw.size() && j <= i + digits && is_hex_digit(raw[j]); ++j) {
        unsigned char h = static_cast<unsigned char>(raw[j]);
        cp = cp * 16 + (is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
      }
      if (j == i + 1) {
        out += c;
        return;
      }
      i = j - 1;
      // Code points beyond 0x10FFFF and surrogate values are replaced by U+FFFD before
      // utf8::append.
      if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
      utf8::append(out, cp);
      return;
    }
    default:
      // One to three octal digits, starting at the digit just after the backslash, are read and
      // truncated to eight bits. For example, \101 gives 65, and \777 gives 511 & 0xFF = 255,
      // which is passed to utf8::append as a code point.
      if (c >= '0' && c <= '7') {
        unsigned value = 0;
        size_t j = i;
        for (; j < raw.size() && j < i + 3 && raw[j] >= '0' && raw[j] <= '7'; ++j)
          value = value * 8 + (raw[j] - '0');
        i = j - 1;
        utf8::append(out, static_cast<char32_t>(value & 0xFF));
        return;
      }
      out += c;  // \\ \` \' \" \? and anything else stand for themselves
  }
}

// Every word of the text is looked up, so the lookup is a hash probe: an
// open-addressing table over the lower-cased spelling.
constexpr size_t kKeywordSlots = 512;

// A multiply-xor hash over the bytes; it is constexpr so the table below can be filled at compile
// time.
constexpr uint32_t keyword_hash(std::string_view lower) {
  uint32_t h = 2166136261u;
  for (char c : lower) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h;
}

// Collisions are resolved by linear probing. The table must always keep an empty slot, since that
// is what ends every failed lookup, and a uint8_t slot limits kKeywords to 255 entries.
struct KeywordTable {
  // Index into kKeywords plus one; zero marks an empty slot.
  uint8_t slots[kKeywordSlots] = {};

  constexpr KeywordTable() {
    for (size_t i = 0; i < std::size(kKeywords); ++i) {
      size_t slot = keyword_hash(kKeywords[i].lower) % kKeywordSlots;
      while (slots[slot] != 0) slot = (slot + 1) % kKeywordSlots;
      slots[slot] = static_cast<uint8_t>(i + 1);
    }
  }
};

constexpr KeywordTable kKeywordTable;

}  // namespace

Keyword lookup_keyword(std::string_view word) {
  // The bounds match the shortest (two letters) and the longest (assert_rows_modified, twenty
  // letters) reserved words, and they also keep the copy inside the 20-byte buffer.
  if (word.size() < 2 || word.size() > 20) return Keyword::None;
  char lower[20];
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    // Only ASCII capitals are folded; any other byte is left as is and so matches no entry.
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  }
  std::string_view key(lower, word.size());
  for (size_t slot = keyword_hash(key) % kKeywordSlots; kKeywordTable.slots[slot] != 0;
       slot = (slot + 1) % kKeywordSlots) {
    const KeywordEntry& e = kKeywords[kKeywordTable.slots[slot] - 1];
    if (e.lower == key) return e.keyword;
  }
  return Keyword::None;
}

// A linear scan is enough for message text; Keyword::None, or any value not in the list, gives an
// empty view.
std::string_view keyword_spelling(Keyword k) {
  for (const KeywordEntry& e : kKeywords)
    if (e.keyword == k) return e.upper;
  return {};
}

// Only `text` is case-folded, so lower_word must already be lower-case ASCII or it never matches.
bool word_equals(std::string_view text, std::string_view lower_word) {
  if (text.size() != lower_word.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower_word[i]) return false;
  }
  return true;
}

bool tokenize(std::string_view text, size_t max_tokens, std::vector<Token>& tokens,
              std::string& error) {
  return Lexer(text, max_tokens, tokens, error).run();
}

// Drops the first and last bytes as the surrounding backticks, then resolves each backslash escape
// through append_escape. For example, `a\x41b` becomes "aAb". A backslash as the final body byte
// is kept literally.
std::string decode_quoted_identifier(std::string_view raw) {
  std::string_view body = raw.substr(1, raw.size() >= 2 ? raw.size() - 2 : 0);
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\' && i + 1 < body.size()) {
      ++i;
      append_escape(out, body, i);
    } else {
      out += body[i];
    }
  }
  return out;
}

// Both line and column start at 1. Columns count UTF-8 code points by skipping continuation bytes
// (10xxxxxx), so in "éx" the offset of x is column 2. An offset past the text is clamped to its
// end.
std::string describe_position(std::string_view text, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace zemlor::sql
