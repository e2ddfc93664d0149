// The lexer: source text into tokens with byte ranges, in one pass.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/sql/internal/token.h"

namespace zemlor::sql {

// Tokenizes the whole text. On success the list ends with one End token whose
// range is the end of the text. On failure (an unterminated literal or
// comment, a character outside the dialect, more than `max_tokens` tokens)
// returns false and sets `error` to a complete message.
bool tokenize(std::string_view text, size_t max_tokens, std::vector<Token>& tokens,
              std::string& error);

// The value of a backtick identifier whose source text (backticks included) is
// `raw`: the text between the backticks with escape sequences resolved.
std::string decode_quoted_identifier(std::string_view raw);

// "line {l}, column {c}" for a byte offset; columns count characters, from 1.
std::string describe_position(std::string_view text, size_t offset);

}  // namespace zemlor::sql
