#include "core/ast/interpolation.h"

#include <cstring>
#include <string>

#include "core/ast/property.h"

namespace zemlor::ast {

bool has_interpolation(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p + 1 < end) {
    const void* dollar = std::memchr(p, '$', static_cast<size_t>(end - p - 1));
    if (dollar == nullptr) return false;
    p = static_cast<const char*>(dollar);
    if (p[1] == '{') return true;
    p += p[1] == '$' ? 2 : 1;
  }
  return false;
}

void push_interpolation_error(diag::Diagnostics& diags, std::string_view message) {
  diags.push_back(diag::Diagnostic::error(std::string(message)));
}

std::vector<InterpolationPart> parse_interpolation(std::string_view text, diag::Diagnostics& diags) {
  std::vector<InterpolationPart> parts;
  parts.reserve(2);  // the common shapes: text and one reference, and a tail
  std::string literal;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t dollar = text.find('$', pos);
    if (dollar == std::string_view::npos || dollar + 1 == text.size()) {
      literal.append(text.substr(pos));
      break;
    }
    literal.append(text.substr(pos, dollar - pos));
    const char next = text[dollar + 1];
    if (next == '$') {
      literal.push_back('$');
      pos = dollar + 2;
    } else if (next == '{') {
      ReferenceRead ref = read_reference(text, dollar + 2);
      if (ref.fault != nullptr) {
        push_interpolation_error(diags, ref.fault);
        break;
      }
      parts.push_back(InterpolationPart{std::move(literal), std::move(ref.path)});
      literal.clear();
      pos = ref.end;
    } else {
      literal.push_back('$');
      pos = dollar + 1;
    }
  }
  if (!literal.empty()) parts.push_back(InterpolationPart{std::move(literal), std::nullopt});
  return parts;
}

}  // namespace zemlor::ast
