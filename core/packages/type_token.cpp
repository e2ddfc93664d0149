#include "core/packages/packages.h"

#include <vector>

#include "core/unicode/unicode.h"

namespace zemlor::packages {
namespace {

// Every colon splits, empty parts kept: k colons give k + 1 parts.
std::vector<std::string_view> split_parts(std::string_view token) {
  std::vector<std::string_view> parts;
  size_t begin = 0;
  for (;;) {
    size_t colon = token.find(':', begin);
    if (colon == std::string_view::npos) {
      parts.push_back(token.substr(begin));
      return parts;
    }
    parts.push_back(token.substr(begin, colon - begin));
    begin = colon + 1;
  }
}

// Rules shared by both forms: a slashed module is already rewritten, and the
// template language's own package keeps its tokens as written.
bool keeps_token(const std::vector<std::string_view>& parts) {
  if (parts.size() == 3 && parts[1].find('/') != std::string_view::npos) return true;
  return parts[0] == "zemlor";
}

// P + ":" + M + "/" + lower_first_char(N) + ":" + N
std::string with_member(std::string_view package, std::string_view module,
                        std::string_view name) {
  std::string out;
  out.reserve(package.size() + module.size() + 2 * name.size() + 6);
  out.append(package).append(":").append(module).append("/");
  out.append(unicode::lower_first_char(name));
  out.append(":").append(name);
  return out;
}

}  // namespace

std::string canonical_type_token(std::string_view token) {
  std::vector<std::string_view> parts = split_parts(token);
  if (keeps_token(parts)) return std::string(token);
  if (parts.size() == 2) return with_member(parts[0], "index", parts[1]);
  if (parts.size() == 3) return with_member(parts[0], parts[1], parts[2]);
  return std::string(token);
}

std::string expand_type_token(std::string_view token) {
  std::vector<std::string_view> parts = split_parts(token);
  if (keeps_token(parts)) return std::string(token);
  if (parts.size() == 2) {
    std::string out(parts[0]);
    out.append(":index:").append(parts[1]);
    return out;
  }
  if (parts.size() == 3) return with_member(parts[0], parts[1], parts[2]);
  return std::string(token);
}

}  // namespace zemlor::packages
