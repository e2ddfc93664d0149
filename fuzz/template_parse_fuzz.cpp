// The template parser over arbitrary text: the YAML layer, the document
// blocks, expressions, interpolations and property paths. The parses that
// build and the checks that only read must give the same diagnostics.

#include <string>
#include <string_view>
#include <vector>

#include "core/ast/internal/interpolation.h"
#include "core/ast/parse.h"
#include "core/diag/diag.h"
#include "fuzz/input.h"

namespace {

namespace ast = zemlor::ast;
namespace diag = zemlor::diag;

// Parses the text twice, once building it and once with CheckOnly while feeding resource names
// into a sink. Both runs must give the same formatted diagnostics, and the sink must see the built
// resources.
void parse_document(std::string_view text) {
  ast::ParsedTemplate built = ast::parse_template_document(text);
  ast::ResourceNames names;
  // The two passes share no state, so any difference comes from the expression mode or the sink.
  ast::ParsedTemplate checked =
      ast::parse_template_document(text, names, ast::Expressions::CheckOnly);
  fuzz::expect(diag::format_diagnostics(built.diagnostics) ==
                   diag::format_diagnostics(checked.diagnostics),
               "checking a template gave other diagnostics than building it");
  // The names are compared as vectors, so the order, count and repeats must all match the sink's.
  std::vector<std::string> built_names;
  for (const ast::ResourceDecl& r : built.decl.resources) built_names.push_back(r.name);
  fuzz::expect(built_names == names.names, "the resource sink saw other resources");
}

// The whole text as one interpolated string.
void parse_interpolated(std::string_view text) {
  // Each pass gets its own Diagnostics, so the messages of one cannot mix into the other's.
  diag::Diagnostics parsed_diags;
  std::vector<ast::InterpolationPart> parts = ast::parse_interpolation(text, parsed_diags);
  diag::Diagnostics checked_diags;
  ast::InterpolationShape shape = ast::check_interpolation(text, checked_diags);
  fuzz::expect(diag::format_diagnostics(parsed_diags) == diag::format_diagnostics(checked_diags),
               "checking an interpolation gave other diagnostics than parsing it");
  fuzz::expect(shape.parts == parts.size(), "the interpolation shape counts other parts");
  // Without parts, front() and back() would be undefined, so only the count is checked for such
  // input.
  if (!parts.empty()) {
    fuzz::expect(shape.first_text_empty == parts.front().text.empty(),
                 "the interpolation shape misreads the first part");
    fuzz::expect(shape.last_has_path == parts.back().path.has_value(),
                 "the interpolation shape misreads the last part");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::optional<std::string_view> text = fuzz::input_text(data, size);
  if (!text) return -1;
  parse_document(*text);
  parse_interpolated(*text);
  return 0;
}
