// The Jinja functions of the module: delimiter test, block-line stripping,
// syntax validation and the two renderers.

#include "core/jinja/block_lines.h"
#include "python/functions.h"

namespace native {

namespace {
const FunctionSpec kHasBlocksSpec{"has_jinja_blocks", {"source"}, 1, 1};
const FunctionSpec kStripSpec{"strip_jinja_blocks", {"source"}, 1, 1};
}  // namespace

NATIVE_FUNCTION(fn_has_jinja_blocks) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kHasBlocksSpec, args, nargs, kwnames);
    std::string source = arg_str(a[0], "source");
    return new_bool(zemlor::jinja::has_jinja_delimiters(source));
  });
}

NATIVE_FUNCTION(fn_strip_jinja_blocks) {
  return guarded_call([&]() -> Ref {
    Arguments a = match_arguments(kStripSpec, args, nargs, kwnames);
    std::string source = arg_str(a[0], "source");
    return new_str(zemlor::jinja::strip_block_lines(source));
  });
}

}  // namespace native
