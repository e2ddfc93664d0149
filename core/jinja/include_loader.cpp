#include "core/jinja/internal/include_loader.h"

#include "core/fs/fs.h"
#include "core/unicode/unicode.h"

namespace zemlor::jinja {

namespace {

// The name with every leading "../" removed, then every leading "..\".
std::string_view strip_parent_steps(std::string_view name) {
  while (name.starts_with("../")) name.remove_prefix(3);
  while (name.starts_with("..\\")) name.remove_prefix(3);
  return name;
}

IncludeResult refused(IncludeRefusal refusal) {
  IncludeResult r;
  r.status = IncludeResult::Status::Refused;
  r.refusal = refusal;
  return r;
}

}  // namespace

std::string_view refusal_tag(IncludeRefusal refusal) {
  switch (refusal) {
    case IncludeRefusal::Absolute: return "[absolute]";
    case IncludeRefusal::Escape: return "[escape]";
    case IncludeRefusal::Binary: return "[binary]";
    case IncludeRefusal::TooLarge: return "[too large]";
  }
  return "";
}

std::string include_refused_detail(IncludeRefusal refusal, std::string_view name) {
  std::string detail = "include refused ";
  detail += refusal_tag(refusal);
  detail += ": ";
  detail += name;
  return detail;
}

const std::vector<std::string>& IncludeLoader::roots() const {
  std::call_once(roots_resolved_, [this] {
    for (const std::string* dir : {&stack_dir_, &render_root_}) {
      if (auto root = fs::canonical_path(*dir, nullptr)) roots_.push_back(std::move(*root));
    }
  });
  return roots_;
}

std::vector<std::string> IncludeLoader::candidates(std::string_view name) const {
  std::vector<std::string> out;
  out.push_back(fs::join_path(stack_dir_, name));
  if (render_root_ != stack_dir_) out.push_back(fs::join_path(render_root_, name));
  std::string_view stripped = strip_parent_steps(name);
  if (stripped != name) out.push_back(fs::join_path(render_root_, stripped));
  return out;
}

const std::string* IncludeLoader::root_holding(std::string_view canonical) const {
  for (const std::string& root : roots())
    if (fs::path_within(canonical, root)) return &root;
  return nullptr;
}

IncludeResult IncludeLoader::load(std::string_view name) const {
  if (fs::is_absolute_path(name)) return refused(IncludeRefusal::Absolute);
  bool escaped = false;
  for (const std::string& candidate : candidates(name)) {
    auto canonical = fs::canonical_path(candidate, nullptr);
    if (!canonical) continue;
    const std::string* root = root_holding(*canonical);
    if (!root) {
      escaped = true;
      continue;
    }
    // Opened beneath the root, so a directory swapped for a link since the
    // check cannot lead out of it. A file whose status is not that of a
    // regular file is passed over; the size is checked from the status and
    // again while reading, so a file that grew in between is still refused
    // rather than inlined past the limit.
    fs::FileRead read = fs::read_file_within(*root, *canonical, kIncludeLimit);
    if (read.too_large) return refused(IncludeRefusal::TooLarge);
    if (!read.ok()) continue;
    if (!utf8::is_valid(read.bytes)) return refused(IncludeRefusal::Binary);
    IncludeResult served;
    served.status = IncludeResult::Status::Served;
    served.text = std::move(read.bytes);
    return served;
  }
  if (escaped) return refused(IncludeRefusal::Escape);
  return {};
}

}  // namespace zemlor::jinja
