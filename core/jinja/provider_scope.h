// Provider-templated regions: block scalars inside resources of the packages
// named as provider-templated carry a template syntax of the provider's own,
// so the Jinja engine must never see them. Before rendering each such block
// scalar's body is cut out and replaced by one marker line; after rendering
// the marker lines are replaced by the bodies as they were.
//
// The text is never parsed as YAML: one line table and a few linear passes
// over it decide everything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/jinja/diagnostic.h"

namespace zemlor::jinja {

// One line of a text; a line runs up to and including a "\n".
struct LineRecord {
  size_t start = 0;
  size_t full_length = 0;     // with the line end
  size_t content_start = 0;   // equal to start
  size_t content_length = 0;  // without a final "\r\n" or "\n"
  size_t offset = 0;          // byte offset of the line in the text
  uint32_t indentation = 0;   // leading U+0020 characters of the content
  bool tab_after_indentation = false;  // not blank, and a tab follows the spaces
  bool blank = false;                  // empty or only Unicode white space
  bool comment = false;                // begins with "#" after white space
};

std::vector<LineRecord> line_table(std::string_view text);

struct SequenceIndent {
  size_t position = 0;  // after the leading spaces and any "- " markers
  size_t count = 0;     // number of markers
};

SequenceIndent sequence_indent(std::string_view content);

struct MappingKey {
  std::string_view key;    // trimmed
  size_t value_start = 0;  // just after the ":"
};

// The key of a "key: value" line read from `start`, or none for a line
// without one (a comment, a plain scalar, an unclosed quote).
std::optional<MappingKey> mapping_key(std::string_view content, size_t start);

// The packages named provider-templated: the environment value when it is
// given (and valid UTF-8), else the template's runtime options. The caller
// reads the environment; `env_value` is absent when the variable is unset.
std::vector<std::string> provider_templated_packages(std::string_view text,
                                                     const std::optional<std::string>& env_value);

struct ProviderTemplatedRegion {
  std::string_view text;  // the body, a slice of the source text, without its last line end
  size_t header_line = 0;
  uint32_t header_indentation = 0;
  uint32_t content_indentation = 0;
  size_t first_body_line = 0;
  size_t last_body_line = 0;
};

struct MaskResult {
  std::optional<ProviderScopeError> error;  // a tab or indicator fault
  bool masked = false;                      // false: use the text unchanged
  std::string text;                         // the masked copy when masked
  std::vector<ProviderTemplatedRegion> regions;
};

MaskResult mask_provider_templated_regions(std::string_view text,
                                           const std::vector<std::string>& packages);

struct RestoreResult {
  std::optional<ProviderScopeError> error;  // a moved block or a stray marker
  bool too_large = false;  // the restored text would be longer than the limit
  std::string text;
};

// The limit is checked as the text grows: a masked block inside a loop is
// restored once per copy of its marker.
RestoreResult restore_provider_templated_regions(std::string_view output,
                                                 const std::vector<ProviderTemplatedRegion>& regions,
                                                 size_t limit = SIZE_MAX);

// The line of the source text that a 1-based line of the masked text
// stands for: each region before it took (body lines - 1) fewer lines.
uint32_t source_line_number(uint32_t masked_line, const std::vector<ProviderTemplatedRegion>& regions);

// The marker that stands for region `index` in the masked text.
inline constexpr std::string_view kRegionMarkerPrefix{"\0PT:", 4};

}  // namespace zemlor::jinja
