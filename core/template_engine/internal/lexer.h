// The lexer: template text into data runs and the tokens of the tags, each
// with its byte range in the source. Comments, raw blocks and whitespace
// control are settled here, so the parser sees data already trimmed.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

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

// Tokenises source[0, length); `length` is shorter than the source when the
// final line break is dropped. Spans are offsets into `source`. On a fault
// fills `error` (category, detail and span; no line) and returns false.
bool tokenize(std::string_view source, size_t length, std::vector<Token>& tokens, Error& error);

// 1-based line of a byte offset.
uint32_t line_of(std::string_view source, uint32_t offset);

const char* token_description(TokenKind kind);

}  // namespace zemlor::template_engine
