// Compile-and-render for the engine's tests: the text, or the first error
// of either step.
#pragma once

#include <string>
#include <string_view>

#include "core/template_engine/template_engine.h"

namespace zemlor::template_engine::testing {

struct Rendered {
  bool ok = false;
  std::string text;
  Error error;
};

inline Rendered run(std::string_view source, const Value& context, const Environment& env,
                    std::string_view name, const RenderOptions& options = {}) {
  Rendered r;
  Result<Template> t = env.compile(source, name);
  if (!t) {
    r.error = t.error();
    return r;
  }
  Result<std::string> out = t.value().render(context, options);
  if (!out) {
    r.error = out.error();
    return r;
  }
  r.ok = true;
  r.text = out.value();
  return r;
}

}  // namespace zemlor::template_engine::testing
