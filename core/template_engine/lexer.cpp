/*
 * Splits template source into tokens in two modes. Outside tags, next_outside_tags yields each
 * data run and then the opening of the tag after it; comments and raw blocks are consumed there
 * and never reach the caller as tags. begin_tag switches into tag mode, and next_in_tag then
 * yields names, numbers, strings and operators until the closing delimiter switches back. State
 * carries between calls: tag_ and tag_pending_ hold a tag found but not yet handled, lstrip_next_
 * passes a '-' strip from a closing delimiter to the next data run, and brackets_ tracks open
 * brackets within one tag. Errors go through fail, which records error_ and sets failed_.
 */
#include "core/template_engine/internal/lexer.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

namespace zemlor::template_engine {
namespace {

bool is_tag_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Every byte at or above 0x80 counts as a name start, so UTF-8 names lex as names without being
// decoded.
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

Span span(size_t start, size_t stop) {
  return Span{static_cast<uint32_t>(start), static_cast<uint32_t>(stop)};
}

}  // namespace

// The data run before the next tag, then the tag's opening (comments and raw
// blocks are settled here at once), or End.
bool Lexer::next_outside_tags(Token& token) {
  while (true) {
    if (done_) {
      token = Token{TokenKind::End, span(end_, end_), {}};
      return true;
    }
    // The first pass finds the next tag and returns the data before it, keeping the tag pending so
    // the next call handles it without searching again; for "ab{{x}}" the first call gives Data
    // "ab" with tag_ at 2.
    if (!tag_pending_) {
      tag_ = find_tag(pos_);
      tag_pending_ = true;
      // A '-' right after the tag opening ("{%-", "{{-", "{#-") trims whitespace from the end of
      // the data before it; std::exchange makes a pending left strip apply only once.
      bool strips_before = tag_ + 2 < end_ && src_[tag_ + 2] == '-';
      bool lstrip = std::exchange(lstrip_next_, false);
      // When the data is empty after trimming, no token is returned and the same call goes on to
      // the tag.
      if (data(pos_, tag_, lstrip, strips_before, token)) return true;
    }
    tag_pending_ = false;
    // With no tag left, done_ makes this and every later call return End.
    if (tag_ >= end_) {
      done_ = true;
      continue;
    }
    char kind = src_[tag_ + 1];
    if (kind == '#') {
      if (!lex_comment(tag_)) return false;
      continue;
    }
    // A '%' tag that is not a raw block falls through to begin_tag as an ordinary block tag.
    if (kind == '%') {
      bool has_data = false;
      RawBlock raw = lex_raw(tag_, token, has_data);
      if (raw == RawBlock::Failed) return false;
      if (raw == RawBlock::Lexed) {
        if (has_data) return true;
        continue;
      }
    }
    begin_tag(tag_, token);
    return true;
  }
}

bool Lexer::fail(size_t start, size_t stop, std::string detail) {
  error_ = Error(ErrorCategory::SyntaxError, std::move(detail));
  error_.span = span(start, stop);
  failed_ = true;
  return false;
}

// memchr scans up to end_ - 1, so the byte after a found '{' is always in range; a '{' not
// followed by '{', '%' or '#' is plain data. For "a{b{{", the '{' at 1 is skipped and 3 is
// returned.
size_t Lexer::find_tag(size_t from) const {
  while (from + 1 < end_) {
    const void* hit = std::memchr(src_.data() + from, '{', end_ - from - 1);
    if (!hit) return end_;
    size_t at = static_cast<const char*>(hit) - src_.data();
    char next = src_[at + 1];
    if (next == '{' || next == '%' || next == '#') return at;
    from = at + 1;
  }
  return end_;
}

// The run [start, stop) trimmed as asked, as a Data token when anything is
// left of it.
bool Lexer::data(size_t start, size_t stop, bool lstrip, bool rstrip, Token& token) const {
  // Because empty runs yield no token, a data run made only of stripped whitespace disappears
  // entirely.
  if (lstrip)
    while (start < stop && is_tag_space(src_[start])) ++start;
  if (rstrip)
    while (stop > start && is_tag_space(src_[stop - 1])) --stop;
  if (start >= stop) return false;
  token = make(TokenKind::Data, start, stop);
  return true;
}

bool Lexer::lex_comment(size_t tag) {
  size_t content = tag + 2;
  // A marker right after "{#" is stepped over, so it cannot also count as the '-' before "#}":
  // "{#-#}" does not strip after itself. Only '-' before "#}" sets lstrip_next_.
  if (content < end_ && (src_[content] == '-' || src_[content] == '+')) ++content;
  size_t close = src_.substr(0, end_).find("#}", content);
  if (close == std::string_view::npos) return fail(tag, tag + 2, "missing end of comment tag");
  lstrip_next_ = close > content && src_[close - 1] == '-';
  pos_ = close + 2;
  return true;
}

// Matches "{%", an optional '-' or '+', spaces, the word, spaces, an
// optional '-' and "%}" at `at`; gives the end of the tag and whether it
// strips after itself.
bool Lexer::match_word_tag(size_t at, std::string_view word, size_t& tag_end, bool& strips_after) const {
  // The word must not run on into a name character, so "rawx" does not match "raw"; a '+' before
  // "%}" is accepted but does not strip.
  if (at + 2 > end_ || src_.compare(at, 2, "{%") != 0) return false;
  size_t p = at + 2;
  if (p < end_ && (src_[p] == '-' || src_[p] == '+')) ++p;
  while (p < end_ && is_tag_space(src_[p])) ++p;
  if (src_.substr(p, std::min(word.size(), end_ - p)) != word) return false;
  p += word.size();
  if (p < end_ && is_name_char(src_[p])) return false;
  while (p < end_ && is_tag_space(src_[p])) ++p;
  strips_after = false;
  if (p < end_ && (src_[p] == '-' || src_[p] == '+')) {
    strips_after = src_[p] == '-';
    ++p;
  }
  if (p + 2 > end_ || src_.compare(p, 2, "%}") != 0) return false;
  tag_end = p + 2;
  return true;
}

// A raw block becomes one data run holding its text unchanged (none when
// the text is empty once trimmed).
Lexer::RawBlock Lexer::lex_raw(size_t tag, Token& token, bool& has_data) {
  size_t body;
  bool raw_strips_after;
  if (!match_word_tag(tag, "raw", body, raw_strips_after)) return RawBlock::None;
  // Only "{%" tags are checked for endraw; every other tag inside the body stays as text. The
  // body's end is trimmed when the endraw tag opens with "{%-".
  for (size_t at = find_tag(body); at < end_; at = find_tag(at + 1)) {
    size_t after;
    bool end_strips_after;
    if (src_[at + 1] != '%' || !match_word_tag(at, "endraw", after, end_strips_after)) continue;
    has_data = data(body, at, raw_strips_after, at + 2 < end_ && src_[at + 2] == '-', token);
    lstrip_next_ = end_strips_after;
    pos_ = after;
    return RawBlock::Lexed;
  }
  fail(tag, body, "missing end of raw directive: the raw block is never closed");
  return RawBlock::Failed;
}

void Lexer::begin_tag(size_t tag, Token& token) {
  // A '+' after the opening is consumed only for block tags; after "{{" it is left to lex as a
  // Plus token.
  block_ = src_[tag + 1] == '%';
  size_t p = tag + 2;
  if (p < end_ && (src_[p] == '-' || (block_ && src_[p] == '+'))) ++p;
  token = make(block_ ? TokenKind::BlockBegin : TokenKind::VariableBegin, tag, p);
  in_tag_ = true;
  tag_start_ = tag;
  brackets_.clear();
  last_kind_ = token.kind;
  pos_ = p;
}

// A token of the tag being lexed, or its closing delimiter.
bool Lexer::next_in_tag(Token& token) {
  size_t p = pos_;
  while (p < end_ && is_tag_space(src_[p])) ++p;
  if (p >= end_) {
    return fail(tag_start_, tag_start_ + 2,
                block_ ? "unexpected end of template: the block tag is never closed"
                       : "unexpected end of template: the expression is never closed");
  }
  // In a variable tag the closer "}}" is recognised only with no bracket open, so in "{{ {}}}" the
  // first '}' closes the brace and the remaining "}}" ends the tag. In a block tag "%}" always
  // ends it, failing if a bracket is still open.
  if (block_ || brackets_.empty()) {
    std::string_view close = block_ ? "%}" : "}}";
    // The p + 3 and p + 2 checks stop a marker or closer that would run past end_ from counting.
    bool strip = src_[p] == '-' && src_.compare(p + 1, 2, close) == 0 && p + 3 <= end_;
    bool keep = block_ && src_[p] == '+' && src_.compare(p + 1, 2, close) == 0 && p + 3 <= end_;
    if (strip || keep || (src_.compare(p, 2, close) == 0 && p + 2 <= end_)) {
      if (!brackets_.empty()) {
        return fail(p, p + 2, std::string("unexpected end of the tag: '") + brackets_.back() +
                                  "' is never closed");
      }
      size_t stop = p + ((strip || keep) ? 3 : 2);
      token = make(block_ ? TokenKind::BlockEnd : TokenKind::VariableEnd, p, stop);
      // Only a '-' before the closer strips the following data; '+' is consumed and strips
      // nothing.
      lstrip_next_ = strip;
      in_tag_ = false;
      pos_ = stop;
      return true;
    }
  }
  if (!lex_code_token(p, token)) return false;
  last_kind_ = token.kind;
  pos_ = p;
  return true;
}

bool Lexer::lex_code_token(size_t& p, Token& token) {
  size_t start = p;
  char c = src_[p];
  if (is_name_start(c)) {
    while (p < end_ && is_name_char(src_[p])) ++p;
    token = make(TokenKind::Name, start, p);
    return true;
  }
  if (is_digit(c)) return lex_number(p, token);
  if (c == '\'' || c == '"') return lex_string(p, token);
  // Two-character operators are tried first, so "**" is one Power token rather than two Stars.
  auto two = [&](char a, char b) { return c == a && p + 1 < end_ && src_[p + 1] == b; };
  TokenKind kind;
  size_t len = 2;
  if (two('*', '*')) kind = TokenKind::Power;
  else if (two('/', '/')) kind = TokenKind::FloorDiv;
  else if (two('=', '=')) kind = TokenKind::Eq;
  else if (two('!', '=')) kind = TokenKind::Ne;
  else if (two('<', '=')) kind = TokenKind::Le;
  else if (two('>', '=')) kind = TokenKind::Ge;
  else {
    len = 1;
    switch (c) {
      case '+': kind = TokenKind::Plus; break;
      case '-': kind = TokenKind::Minus; break;
      case '*': kind = TokenKind::Star; break;
      case '/': kind = TokenKind::Slash; break;
      case '%': kind = TokenKind::Percent; break;
      case '~': kind = TokenKind::Tilde; break;
      case ',': kind = TokenKind::Comma; break;
      case '.': kind = TokenKind::Dot; break;
      case ':': kind = TokenKind::Colon; break;
      case '|': kind = TokenKind::Pipe; break;
      case '=': kind = TokenKind::Assign; break;
      case '<': kind = TokenKind::Lt; break;
      case '>': kind = TokenKind::Gt; break;
      case '(': case '[': case '{':
        // Bracket depth is bounded by kMaxNestingDepth, which also bounds brackets_.
        if (brackets_.size() >= kMaxNestingDepth)
          return fail(p, p + 1, "brackets nested too deeply");
        brackets_.push_back(c);
        kind = c == '(' ? TokenKind::LParen : c == '[' ? TokenKind::LBracket : TokenKind::LBrace;
        break;
      case ')': case ']': case '}': {
        char open = c == ')' ? '(' : c == ']' ? '[' : '{';
        if (brackets_.empty() || brackets_.back() != open)
          return fail(p, p + 1, std::string("unexpected '") + c + "'");
        brackets_.pop_back();
        kind = c == ')' ? TokenKind::RParen : c == ']' ? TokenKind::RBracket : TokenKind::RBrace;
        break;
      }
      default: {
        size_t stop = p + 1;
        while (stop < end_ && (static_cast<unsigned char>(src_[stop]) & 0xC0) == 0x80) ++stop;
        return fail(p, stop, "unexpected character '" + std::string(src_.substr(p, stop - p)) + "'");
      }
    }
  }
  p += len;
  token = make(kind, start, p);
  return true;
}

void Lexer::skip_digits(size_t& p) const {
  // An underscore is part of the number only when a digit follows: "1_000" is one run, while "1_"
  // stops before the '_'.
  while (p < end_ && (is_digit(src_[p]) || (src_[p] == '_' && p + 1 < end_ && is_digit(src_[p + 1]))))
    ++p;
}

bool Lexer::lex_number(size_t& p, Token& token) {
  size_t start = p;
  if (src_[p] == '0' && p + 1 < end_) {
    // OR-ing with 0x20 folds 'X', 'O' and 'B' to lower case; every name character after the prefix
    // joins the Integer token, with no check of the digits here.
    char base = static_cast<char>(src_[p + 1] | 0x20);
    if (base == 'x' || base == 'o' || base == 'b') {
      p += 2;
      while (p < end_ && (is_name_char(src_[p]))) ++p;
      token = make(TokenKind::Integer, start, p);
      return true;
    }
  }
  skip_digits(p);
  bool is_float = false;
  // After a Dot no fraction or exponent is read, so "a.1.2" lexes as 1, '.', 2 instead of the
  // float 1.2.
  bool after_dot = last_kind_ == TokenKind::Dot;
  if (!after_dot && p + 1 < end_ && src_[p] == '.' && is_digit(src_[p + 1])) {
    ++p;
    skip_digits(p);
    is_float = true;
  }
  if (!after_dot && p < end_ && (src_[p] == 'e' || src_[p] == 'E')) {
    size_t q = p + 1;
    if (q < end_ && (src_[q] == '+' || src_[q] == '-')) ++q;
    // An exponent needs a digit after its optional sign; "1e" stays the Integer "1", followed by
    // the Name "e".
    if (q < end_ && is_digit(src_[q])) {
      p = q;
      skip_digits(p);
      is_float = true;
    }
  }
  token = make(is_float ? TokenKind::Float : TokenKind::Integer, start, p);
  return true;
}

bool Lexer::lex_string(size_t& p, Token& token) {
  size_t start = p;
  char quote = src_[p++];
  while (p < end_ && src_[p] != quote) p += src_[p] == '\\' ? 2 : 1;
  if (p >= end_) return fail(start, std::min(p, end_), "unexpected end of string: the literal is never closed");
  ++p;
  token = make(TokenKind::String, start, p);
  return true;
}

Token Lexer::make(TokenKind kind, size_t start, size_t stop) const {
  return Token{kind, span(start, stop), src_.substr(start, stop - start)};
}

uint32_t line_of(std::string_view source, uint32_t offset) {
  size_t stop = std::min<size_t>(offset, source.size());
  return 1 + static_cast<uint32_t>(std::count(source.begin(), source.begin() + stop, '\n'));
}

// Wording for syntax error messages; the final return is reached only for a value outside the
// enumerators listed.
const char* token_description(TokenKind kind) {
  switch (kind) {
    case TokenKind::Data: return "template data";
    case TokenKind::VariableBegin: return "'{{'";
    case TokenKind::VariableEnd: return "end of print statement";
    case TokenKind::BlockBegin: return "'{%'";
    case TokenKind::BlockEnd: return "end of statement block";
    case TokenKind::Name: return "name";
    case TokenKind::String: return "string";
    case TokenKind::Integer: return "integer";
    case TokenKind::Float: return "float";
    case TokenKind::Plus: return "'+'";
    case TokenKind::Minus: return "'-'";
    case TokenKind::Star: return "'*'";
    case TokenKind::Slash: return "'/'";
    case TokenKind::FloorDiv: return "'//'";
    case TokenKind::Percent: return "'%'";
    case TokenKind::Power: return "'**'";
    case TokenKind::Tilde: return "'~'";
    case TokenKind::LParen: return "'('";
    case TokenKind::RParen: return "')'";
    case TokenKind::LBracket: return "'['";
    case TokenKind::RBracket: return "']'";
    case TokenKind::LBrace: return "'{'";
    case TokenKind::RBrace: return "'}'";
    case TokenKind::Comma: return "','";
    case TokenKind::Dot: return "'.'";
    case TokenKind::Colon: return "':'";
    case TokenKind::Pipe: return "'|'";
    case TokenKind::Assign: return "'='";
    case TokenKind::Eq: return "'=='";
    case TokenKind::Ne: return "'!='";
    case TokenKind::Lt: return "'<'";
    case TokenKind::Le: return "'<='";
    case TokenKind::Gt: return "'>'";
    case TokenKind::Ge: return "'>='";
    case TokenKind::End: return "end of template";
  }
  return "token";
}

}  // namespace zemlor::template_engine
