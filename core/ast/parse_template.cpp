/*
 * Turns template text into a declaration plus diagnostics: it drops a three-byte leading marker,
 * loads the text as YAML, then either records the load error or parses the loaded document.
 */
#include "core/ast/parse.h"

#include <utility>

namespace zemlor::ast {

ParsedTemplate parse_template_document(std::string_view text) {
  ParsedTemplate out;
  if (text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  yaml::LoadResult loaded = yaml::load(text);
  if (!loaded.ok()) {
    out.diagnostics.push_back(
        Diagnostic::error("failed to parse YAML: " + loaded.error.message()));
    // On a load failure the declaration is left default-constructed.
    return out;
  }
  // parse_template_value appends its own faults to the same diagnostics list.
  out.decl = parse_template_value(std::move(*loaded.document), out.diagnostics);
  return out;
}

}  // namespace zemlor::ast
