// The loader behind `include` and `import`: a template name is looked for
// under the stack directory and the render root, and served only when it
// resolves inside one of them, is a regular file of at most 1 MiB and holds
// UTF-8 text. It is read beneath the root it resolved into.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemlor::jinja {

inline constexpr size_t kIncludeLimit = 1048576;

enum class IncludeRefusal { Absolute, Escape, Binary, TooLarge };

// "[absolute]", "[escape]", "[binary]", "[too large]".
std::string_view refusal_tag(IncludeRefusal refusal);

// "include refused {tag}: {name}".
std::string include_refused_detail(IncludeRefusal refusal, std::string_view name);

struct IncludeResult {
  enum class Status { Served, NotFound, Refused };
  Status status = Status::NotFound;
  std::string text;  // the template source when served
  IncludeRefusal refusal = IncludeRefusal::Absolute;
};

class IncludeLoader {
 public:
  // The roots are the canonical forms of both directories, resolved once,
  // when the first name is looked for (a rendering without includes
  // resolves nothing); a directory that cannot be resolved contributes
  // none.
  IncludeLoader(std::string stack_dir, std::string render_root)
      : stack_dir_(std::move(stack_dir)), render_root_(std::move(render_root)) {}

  IncludeResult load(std::string_view name) const;

 private:
  std::vector<std::string> candidates(std::string_view name) const;
  const std::vector<std::string>& roots() const;
  // The first root that holds the canonical path, or null.
  const std::string* root_holding(std::string_view canonical) const;

  std::string stack_dir_;
  std::string render_root_;
  mutable std::once_flag roots_resolved_;
  mutable std::vector<std::string> roots_;
};

}  // namespace zemlor::jinja
