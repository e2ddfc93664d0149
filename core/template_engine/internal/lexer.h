// The lexer: template text into data runs and the tokens of the tags, each
// with its byte range in the source. Comments, raw blocks and whitespace
// control are settled here, so the parser sees data already trimmed.
//
// Tokens are made one at a time as the parser asks for them: a compile
// holds the few it looks at, never a list of them all, whose size would be
// many times the source's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/template_engine/template_engine.h"

namespace zemlor::template_engine {

enum class TokenKind : uint8_t {
  Data,           // template text between tags
  VariableBegin,  // {{
  VariableEnd,    // }}
  BlockBegin,     // {%
  BlockEnd,       // %}
  Name,
  String,         // text holds the literal with its quotes; escapes are undone by the parser
  Integer,
  Float,
  Plus, Minus, Star, Slash, FloorDiv, Percent, Power, Tilde,
  LParen, RParen, LBracket, RBracket, LBrace, RBrace,
  Comma, Dot, Colon, Pipe, Assign,
  Eq, Ne, Lt, Le, Gt, Ge,
  End,            // end of the source
};

struct Token {
  TokenKind kind;
  Span span;
  std::string_view text;  // the bytes of the token; for Data the trimmed text
};

// Tokenises source[0, length), one token per call of next(); `length` is
// shorter than the source when the final line break is dropped. Spans are
// offsets into `source`. After the End token every call gives End again.
class Lexer {
 public:
  Lexer(std::string_view source, size_t length) : src_(source), end_(length) {}

  // The next token; false on a fault, with error() filled (category, detail
  // and span; no line), and false again on every later call.
  bool next(Token& token) {
    if (failed_) return false;
    return in_tag_ ? next_in_tag(token) : next_outside_tags(token);
  }
  const Error& error() const { return error_; }

 private:
  bool next_outside_tags(Token& token);
  bool next_in_tag(Token& token);
  bool fail(size_t start, size_t stop, std::string detail);
  size_t find_tag(size_t from) const;
  bool data(size_t start, size_t stop, bool lstrip, bool rstrip, Token& token) const;
  bool lex_comment(size_t tag);
  bool match_word_tag(size_t at, std::string_view word, size_t& tag_end, bool& strips_after) const;
  enum class RawBlock { None, Lexed, Failed };
  RawBlock lex_raw(size_t tag, Token& token, bool& has_data);
  void begin_tag(size_t tag, Token& token);
  bool lex_code_token(size_t& p, Token& token);
  void skip_digits(size_t& p) const;
  bool lex_number(size_t& p, Token& token);
  bool lex_string(size_t& p, Token& token);
  Token make(TokenKind kind, size_t start, size_t stop) const;

  std::string_view src_;
  size_t end_;
  size_t pos_ = 0;
  bool lstrip_next_ = false;
  bool failed_ = false;
  bool done_ = false;  // the End token was made
  // The tag found after the data run last given, not yet lexed.
  bool tag_pending_ = false;
  size_t tag_ = 0;
  // Inside a tag: whether it is a block tag, the brackets open in it, and
  // the kind of the token before (a number after a '.' is an index).
  bool in_tag_ = false;
  bool block_ = false;
  size_t tag_start_ = 0;
  std::string brackets_;
  TokenKind last_kind_ = TokenKind::End;
  Error error_;
};

// 1-based line of a byte offset.
uint32_t line_of(std::string_view source, uint32_t offset);

const char* token_description(TokenKind kind);

}  // namespace zemlor::template_engine
