// Tokens of the SQL dialect. A token is a kind and a byte range of the source
// text; its text is never copied, and identifier values are decoded only when
// the parser needs them.
#pragma once

#include <cstdint>
#include <string_view>

namespace zemlor::sql {

struct SourceRange {
  uint32_t begin = 0;
  uint32_t end = 0;
};

enum class TokenKind : uint8_t {
  End,               // end of input; the last token of every token list
  Identifier,        // unquoted, not a reserved word
  QuotedIdentifier,  // `...`; one identifier even when it holds dots
  Keyword,           // a reserved word; `keyword` says which
  String,            // '...' "..." '''...''' """...""" with an optional r prefix
  Bytes,             // the same with a b, rb or br prefix
  Integer,           // 123, 0x1F
  Float,             // 1.5, .5, 1., 1e10
  Parameter,         // @name, @`name`, ?
  SystemVariable,    // @@name, @@a.b
  LParen,
  RParen,
  LBracket,
  RBracket,
  Comma,
  Dot,
  Semicolon,
  Colon,
  Plus,
  Minus,
  Star,
  Slash,
  Concat,        // ||
  Equal,         // =
  NotEqual,      // != <>
  Less,          // <
  LessEqual,     // <=
  Greater,       // > (two adjacent ones make a right shift)
  GreaterEqual,  // >=
  ShiftLeft,     // <<
  ShiftRight,    // >> in expressions; never lexed, the parser joins two adjacent '>'
  Ampersand,     // &
  Pipe,          // |
  PipeOperator,  // |> (pipe syntax)
  Caret,         // ^
  Tilde,         // ~
  Arrow,         // => (named arguments)
};

// The dialect's reserved words. Every other word is an identifier, and the
// parser recognises words such as INSERT or TABLE by their text where its
// grammar expects them.
enum class Keyword : uint8_t {
  None,
  All, And, Any, Array, As, Asc, AssertRowsModified, At, Between, By, Case, Cast,
  Collate, Contains, Create, Cross, Cube, Current, Default, Define, Desc, Distinct,
  Else, End, Enum, Escape, Except, Exclude, Exists, Extract, False, Fetch,
  Following, For, From, Full, Group, Grouping, Groups, Hash, Having, If, Ignore, In,
  Inner, Intersect, Interval, Into, Is, Join, Lateral, Left, Like, Limit, Lookup,
  Merge, Natural, New, No, Not, Null, Nulls, Of, On, Or, Order, Outer, Over,
  Partition, Preceding, Proto, Qualify, Range, Recursive, Respect, Right, Rollup,
  Rows, Select, Set, Some, Struct, Tablesample, Then, To, Treat, True, Unbounded,
  Union, Unnest, Using, When, Where, Window, With, Within,
};

struct Token {
  TokenKind kind = TokenKind::End;
  Keyword keyword = Keyword::None;
  uint32_t begin = 0;
  uint32_t end = 0;

  SourceRange range() const { return {begin, end}; }
  bool is(TokenKind k) const { return kind == k; }
  bool is(Keyword k) const { return kind == TokenKind::Keyword && keyword == k; }
};

// The reserved word spelled by `word` in any letter case, or Keyword::None.
Keyword lookup_keyword(std::string_view word);

// The upper-case spelling of a reserved word, for messages.
std::string_view keyword_spelling(Keyword k);

// ASCII case-insensitive comparison with a lower-case ASCII word. SQL words are
// ASCII, so the full Unicode mapping has nothing to add here.
bool word_equals(std::string_view text, std::string_view lower_word);

}  // namespace zemlor::sql
