// Unicode character properties, from the tables tools/gen_unicode_tables.py
// generates: the same Unicode version as the case mappings of case.h.
#pragma once

namespace zemlor::unicode {

// The Lowercase and Uppercase properties, and titlecase letters (general
// category Lt): what Python's str.islower() and str.isupper() look at.
bool is_lowercase(char32_t cp);
bool is_uppercase(char32_t cp);
bool is_titlecase(char32_t cp);
// Cased (lowercase, uppercase or titlecase) and Case_Ignorable: the context
// that decides the final form of a capital sigma.
bool is_cased(char32_t cp);
bool is_case_ignorable(char32_t cp);
// Alphabetic, or a number (general category Nd, Nl or No).
bool is_alphanumeric(char32_t cp);

}  // namespace zemlor::unicode
