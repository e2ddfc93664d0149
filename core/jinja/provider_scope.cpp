#include "core/jinja/provider_scope.h"

#include <algorithm>
#include <unordered_set>

#include "core/jinja/internal/jinja_text.h"
#include "core/text/text.h"
#include "core/unicode/unicode.h"

namespace zemlor::jinja {

namespace {

// ---- small line helpers ------------------------------------------------------

std::string_view content_of(std::string_view text, const LineRecord& line) {
  return text.substr(line.content_start, line.content_length);
}

std::string_view line_end_of(std::string_view text, const LineRecord& line) {
  return text.substr(line.start + line.content_length, line.full_length - line.content_length);
}

// A text of at least 2 bytes between two equal quotes loses them; no escape
// sequence is interpreted.
std::string_view unquote(std::string_view text) {
  if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
      text.back() == text.front())
    return text.substr(1, text.size() - 2);
  return text;
}

bool is_document_marker(std::string_view content) {
  std::string_view t = text::trim(content);
  return t == "---" || t == "...";
}

std::string_view skip_spaces_and_tabs(std::string_view text) {
  size_t p = text.find_first_not_of(" \t");
  return p == std::string_view::npos ? std::string_view{} : text.substr(p);
}

uint32_t line_number(size_t index) { return to_u32(static_cast<uint64_t>(index) + 1); }

// The key of a line read after its sequence markers, trimmed and unquoted,
// with the value trimmed.
struct KeyedLine {
  size_t col = 0;
  std::string_view key;
  std::string_view value;
};

std::optional<KeyedLine> keyed_line(std::string_view content) {
  size_t col = sequence_indent(content).position;
  auto mk = mapping_key(content, col);
  if (!mk) return std::nullopt;
  return KeyedLine{col, unquote(text::trim(mk->key)), text::trim(content.substr(mk->value_start))};
}

// ---- the package list --------------------------------------------------------

void append_unquoted(std::vector<std::string>& out, std::string_view piece) {
  std::string_view name = unquote(text::trim(piece));
  if (!name.empty()) out.emplace_back(name);
}

void append_inline_list(std::vector<std::string>& out, std::string_view value) {
  if (value.size() > 1 && value.front() == '[' && value.back() == ']')
    value = value.substr(1, value.size() - 2);
  size_t start = 0;
  while (true) {
    size_t comma = value.find(',', start);
    append_unquoted(out, value.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

std::vector<std::string> packages_from_env(std::string_view value) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = value.find(',', start);
    std::string_view piece =
        text::trim(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Walks the runtime block's options for providerTemplatedPackages entries.
class PackageScanner {
 public:
  explicit PackageScanner(std::string_view text) : text_(text), lines_(line_table(text)) {}

  std::vector<std::string> scan() {
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (lines_[i].blank || lines_[i].comment) continue;
      auto kl = keyed_line(content_of(text_, lines_[i]));
      if (!kl) continue;
      i = visit(i, *kl);
    }
    return std::move(found_);
  }

 private:
  // Returns the index of the last line consumed.
  size_t visit(size_t i, const KeyedLine& kl) {
    if (in_options_) {
      if (kl.col == 0) {
        in_runtime_ = in_options_ = false;
      } else if (kl.col <= options_col_) {
        in_options_ = false;
      } else {
        if (kl.key != "providerTemplatedPackages") return i;
        if (!kl.value.empty()) {
          append_inline_list(found_, kl.value);
          return i;
        }
        return read_block_list(i, kl.col);
      }
    }
    if (in_runtime_) {
      if (kl.col == 0) {
        in_runtime_ = false;
      } else {
        in_options_ = kl.key == "options" && kl.value.empty();
        if (in_options_) options_col_ = kl.col;
        return i;
      }
    }
    in_runtime_ = kl.col == 0 && kl.key == "runtime" && kl.value.empty();
    return i;
  }

  // The "- item" lines below a key; the line that ends the list is looked at
  // again by the caller, still inside the options.
  size_t read_block_list(size_t key_line, size_t key_col) {
    size_t j = key_line + 1;
    for (; j < lines_.size(); ++j) {
      const LineRecord& line = lines_[j];
      if (line.blank || line.comment) continue;
      std::string_view content = content_of(text_, line);
      SequenceIndent si = sequence_indent(content);
      if (si.count == 0 || line.indentation < key_col) break;
      append_unquoted(found_, content.substr(si.position));
    }
    return j - 1;
  }

  std::string_view text_;
  std::vector<LineRecord> lines_;
  std::vector<std::string> found_;
  bool in_runtime_ = false;
  bool in_options_ = false;
  size_t options_col_ = 0;
};

// ---- masking -----------------------------------------------------------------

struct BlockScalarSpan {
  size_t header = 0;
  uint32_t content_indentation = 0;
  size_t first = 0;
  size_t end = 0;
  bool indicator_mismatch = false;
};

struct HeaderIndicators {
  bool is_header = false;
  bool zero_indicator = false;
  uint32_t indentation = 0;  // 0 when no indicator was given
};

// Reads "|" or ">" with at most one chomping and one indentation indicator,
// in either order, followed by nothing or by white space and a comment.
HeaderIndicators read_block_header(std::string_view v) {
  HeaderIndicators h;
  if (v.empty() || (v.front() != '|' && v.front() != '>')) return h;
  size_t pos = 1;
  bool chomping = false;
  bool indented = false;
  while (pos < v.size()) {
    char c = v[pos];
    if ((c == '+' || c == '-') && !chomping) {
      chomping = true;
    } else if (c >= '1' && c <= '9' && !indented) {
      indented = true;
      h.indentation = static_cast<uint32_t>(c - '0');
    } else if (c == '0' && !indented) {
      h.is_header = h.zero_indicator = true;
      return h;
    } else {
      break;
    }
    ++pos;
  }
  std::string_view rest = v.substr(pos);
  if (!rest.empty()) {
    if (rest.front() != ' ' && rest.front() != '\t') return h;
    std::string_view t = text::trim(rest);
    if (!t.empty() && t.front() != '#') return h;
  }
  h.is_header = true;
  return h;
}

// The position just after the quote that closes one opened before `from`,
// or npos when the content does not close it.
size_t find_closing_quote(std::string_view content, size_t from, char quote) {
  for (size_t p = from; p < content.size(); ++p) {
    char c = content[p];
    if (quote == '\'') {
      if (c != '\'') continue;
      if (p + 1 < content.size() && content[p + 1] == '\'') {
        ++p;
        continue;
      }
      return p + 1;
    }
    if (c == '\\') {
      ++p;
    } else if (c == '"') {
      return p + 1;
    }
  }
  return std::string_view::npos;
}

class RegionMasker {
 public:
  RegionMasker(std::string_view text, const std::vector<std::string>& packages)
      : text_(text), package_names_(packages.begin(), packages.end()), lines_(line_table(text)) {}

  MaskResult run() {
    MaskResult result;
    if (lines_.empty()) return result;
    inside_scalar_.assign(lines_.size(), false);
    in_region_.assign(lines_.size(), false);
    find_scalars();
    if (auto fault = find_regions()) {
      result.error = fault;
      return result;
    }
    if (!any_region_) return result;
    if (auto fault = check_regions()) {
      result.error = fault;
      return result;
    }
    build_masked_copy(result);
    return result;
  }

 private:
  bool passed_over(size_t i) const {
    return lines_[i].blank || lines_[i].comment || inside_scalar_[i];
  }
  std::string_view content(size_t i) const { return content_of(text_, lines_[i]); }

  // First pass: block scalars and quoted values running over several lines.
  void find_scalars() {
    size_t i = 0;
    while (i < lines_.size()) {
      const LineRecord& line = lines_[i];
      if (line.blank || line.comment || is_document_marker(content(i))) {
        ++i;
        continue;
      }
      std::string_view c = content(i);
      size_t col = sequence_indent(c).position;
      auto mk = mapping_key(c, col);
      std::string_view v = skip_spaces_and_tabs(mk ? c.substr(mk->value_start) : c.substr(col));
      HeaderIndicators h = read_block_header(v);
      if (h.is_header) {
        i = record_block_scalar(i, h);
      } else if (mk && !v.empty() && (v.front() == '\'' || v.front() == '"')) {
        i = skip_quoted_value(i, v);
      } else {
        ++i;
      }
    }
  }

  size_t record_block_scalar(size_t i, const HeaderIndicators& h) {
    const uint32_t header_indent = lines_[i].indentation;
    if (h.zero_indicator) {
      spans_.push_back({i, header_indent + 1, i + 1, i + 1, true});
      return i + 1;
    }
    std::optional<uint32_t> content_indent;
    if (h.indentation != 0) content_indent = header_indent + h.indentation;
    bool mismatch = false;
    bool first_nonblank = true;
    size_t end = i + 1;
    for (size_t j = i + 1; j < lines_.size(); ++j) {
      if (lines_[j].blank) continue;
      uint32_t k = lines_[j].indentation;
      if (content_indent) {
        if (k < *content_indent) {
          mismatch = first_nonblank && k > header_indent;
          break;
        }
      } else {
        if (k <= header_indent) break;
        content_indent = k;
      }
      end = j + 1;
      first_nonblank = false;
    }
    spans_.push_back({i, content_indent.value_or(header_indent + 1), i + 1, end, mismatch});
    for (size_t j = i + 1; j < end; ++j) inside_scalar_[j] = true;
    return end > i + 1 ? end : i + 1;
  }

  size_t skip_quoted_value(size_t i, std::string_view v) {
    const char quote = v.front();
    if (find_closing_quote(v, 1, quote) != std::string_view::npos) return i + 1;
    size_t j = i + 1;
    for (; j < lines_.size(); ++j) {
      inside_scalar_[j] = true;
      if (find_closing_quote(content(j), 0, quote) != std::string_view::npos) break;
    }
    return j + 1;
  }

  bool names_provider_templated_type(std::string_view value) const {
    if (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
      value = unquote(value);
    } else {
      size_t hash = value.find(" #");
      if (hash != std::string_view::npos) value = text::trim(value.substr(0, hash));
    }
    size_t colon = value.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == value.size()) return false;
    return package_names_.contains(value.substr(0, colon));
  }

  // The key by which a line bounds a resource whose type stands in column
  // c: a line whose key is below c ends it, above or below. A document
  // marker or a tab after the indentation ends any resource.
  int64_t bound_key(size_t i) const {
    if (is_document_marker(content(i)) || lines_[i].tab_after_indentation) return -1;
    return lines_[i].indentation;
  }

  // The nearest line (in the order the lines were added) whose bound key is
  // below a column: the lines are kept as a stack of increasing keys, in
  // which a line outlives only lines of keys at least its own, so the
  // answer is the last of the stack's lines below that column.
  class NearestBound {
   public:
    void add(size_t line, int64_t key) {
      while (!stack_.empty() && stack_.back().key >= key) stack_.pop_back();
      stack_.push_back({key, line});
    }
    std::optional<size_t> below(int64_t column) const {
      auto it = std::lower_bound(stack_.begin(), stack_.end(), column,
                                 [](const Entry& e, int64_t c) { return e.key < c; });
      if (it == stack_.begin()) return std::nullopt;
      return std::prev(it)->line;
    }

   private:
    struct Entry {
      int64_t key;
      size_t line;
    };
    std::vector<Entry> stack_;
  };

  struct TypeLine {
    size_t line = 0;
    size_t col = 0;
    std::optional<size_t> above;  // the nearest line above that bounds the resource
    std::optional<size_t> below;  // and below
  };

  // The lines whose `type` names a provider-templated package, each with the
  // lines that bound its resource, found in one sweep down and one up.
  std::vector<TypeLine> provider_typed_lines() const {
    std::vector<TypeLine> found;
    NearestBound down;
    for (size_t t = 0; t < lines_.size(); ++t) {
      if (passed_over(t)) continue;
      auto kl = keyed_line(content(t));
      if (kl && kl->key == "type" && names_provider_templated_type(kl->value))
        found.push_back({t, kl->col, down.below(static_cast<int64_t>(kl->col)), std::nullopt});
      down.add(t, bound_key(t));
    }
    NearestBound up;
    auto type_line = found.rbegin();
    for (size_t t = lines_.size(); t-- > 0 && type_line != found.rend();) {
      if (passed_over(t)) continue;
      if (type_line->line == t) {
        type_line->below = up.below(static_cast<int64_t>(type_line->col));
        ++type_line;
      }
      up.add(t, bound_key(t));
    }
    return found;
  }

  // Second pass: the lines of each resource whose type names a package.
  // Resources may overlap; the first fault in the order of the type lines
  // is reported.
  std::optional<ProviderScopeError> find_regions() {
    std::vector<int32_t> opened(lines_.size() + 1, 0);  // region starts minus region ends, by line
    for (const TypeLine& t : provider_typed_lines()) {
      size_t end = lines_.size();
      if (t.below) {
        if (!is_document_marker(content(*t.below)) && lines_[*t.below].tab_after_indentation)
          return ProviderScopeError{ProviderScopeFault::TabInIndentation, line_number(*t.below)};
        end = *t.below;
      }
      size_t start = 0;
      if (t.above) {
        size_t j = *t.above;
        start = j + 1;
        if (!is_document_marker(content(j))) {
          if (lines_[j].tab_after_indentation)
            return ProviderScopeError{ProviderScopeFault::TabInIndentation, line_number(j)};
          // A list item whose first key is the resource's begins it.
          SequenceIndent si = sequence_indent(content(j));
          if (si.count > 0 && si.position == t.col) start = j;
        }
      }
      if (start < end) {
        ++opened[start];
        --opened[end];
        any_region_ = true;
      }
    }
    int32_t open = 0;
    for (size_t i = 0; i < lines_.size(); ++i) in_region_[i] = (open += opened[i]) > 0;
    return std::nullopt;
  }

  std::optional<ProviderScopeError> check_regions() const {
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (in_region_[i] && !inside_scalar_[i] && lines_[i].tab_after_indentation)
        return ProviderScopeError{ProviderScopeFault::TabInIndentation, line_number(i)};
    }
    for (const BlockScalarSpan& s : spans_) {
      if (in_region_[s.header] && s.indicator_mismatch)
        return ProviderScopeError{ProviderScopeFault::IndicatorMismatch, line_number(s.header)};
    }
    return std::nullopt;
  }

  void build_masked_copy(MaskResult& result) const {
    std::string out;
    size_t copied_to = 0;  // lines before this index are written
    for (const BlockScalarSpan& s : spans_) {
      if (!in_region_[s.header] || s.first == s.end) continue;
      if (out.empty()) out.reserve(text_.size());
      const LineRecord& first = lines_[s.first];
      const LineRecord& last = lines_[s.end - 1];
      out.append(text_.substr(lines_[copied_to].start, first.start - lines_[copied_to].start));
      ProviderTemplatedRegion region;
      region.text = text_.substr(first.start, last.start + last.content_length - first.start);
      region.header_line = s.header;
      region.header_indentation = lines_[s.header].indentation;
      region.content_indentation = s.content_indentation;
      region.first_body_line = s.first;
      region.last_body_line = s.end - 1;
      out.append(s.content_indentation, ' ');
      out += kRegionMarkerPrefix;
      out += std::to_string(result.regions.size());
      out += '\0';
      out += line_end_of(text_, last);
      result.regions.push_back(region);
      copied_to = s.end;
    }
    if (result.regions.empty()) return;
    if (copied_to < lines_.size()) out.append(text_.substr(lines_[copied_to].start));
    result.masked = true;
    result.text = std::move(out);
  }

  std::string_view text_;
  std::unordered_set<std::string_view> package_names_;
  std::vector<LineRecord> lines_;
  std::vector<bool> inside_scalar_;
  std::vector<bool> in_region_;
  std::vector<BlockScalarSpan> spans_;
  bool any_region_ = false;
};

// Whether a package name occurs in the text at all, which spares a text
// that cannot name one all the line work. Only a short list is searched
// for: a long one would take a search of the whole text per name, where the
// line work decides as well in one pass.
bool may_name_a_package(std::string_view text, const std::vector<std::string>& packages) {
  if (packages.size() > 16) return true;
  for (const std::string& p : packages)
    if (text::find_text(text, p) != std::string_view::npos) return true;
  return false;
}

}  // namespace

// ---- the line scanner ----------------------------------------------------------

std::vector<LineRecord> line_table(std::string_view text) {
  std::vector<LineRecord> lines;
  LineCursor cursor(text);
  std::string_view line;
  size_t start = 0;
  while (cursor.next(line)) {
    LineRecord r;
    r.start = r.content_start = r.offset = start;
    r.full_length = line.size();
    r.content_length = line.size() - line_end_length(line);
    std::string_view content = line.substr(0, r.content_length);
    size_t spaces = content.find_first_not_of(' ');
    if (spaces == std::string_view::npos) spaces = content.size();
    r.indentation = to_u32(spaces);
    std::string_view after_space = text::trim_start(content);
    r.blank = after_space.empty();
    r.tab_after_indentation = !r.blank && spaces < content.size() && content[spaces] == '\t';
    r.comment = after_space.starts_with('#');
    lines.push_back(r);
    start += line.size();
  }
  return lines;
}

SequenceIndent sequence_indent(std::string_view content) {
  size_t p = content.find_first_not_of(' ');
  if (p == std::string_view::npos) p = content.size();
  size_t count = 0;
  while (true) {
    size_t left = content.size() - p;
    if (left == 1 && content[p] == '-') return {p + 1, count + 1};
    if (left < 2 || content[p] != '-' || content[p + 1] != ' ') break;
    p += 2;
    while (p < content.size() && content[p] == ' ') ++p;
    ++count;
  }
  return {p, count};
}

std::optional<MappingKey> mapping_key(std::string_view content, size_t start) {
  char quote = 0;
  for (size_t p = start; p < content.size(); ++p) {
    char c = content[p];
    if (quote == '\'') {
      if (c == '\'') {
        if (p + 1 < content.size() && content[p + 1] == '\'') ++p;
        else quote = 0;
      }
      continue;
    }
    if (quote == '"') {
      if (c == '\\') ++p;
      else if (c == '"') quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#' && (p == start || content[p - 1] == ' ')) {
      return std::nullopt;
    } else if (c == ':' &&
               (p + 1 == content.size() || content[p + 1] == ' ' || content[p + 1] == '\t')) {
      return MappingKey{text::trim(content.substr(start, p - start)), p + 1};
    }
  }
  return std::nullopt;
}

std::vector<std::string> provider_templated_packages(std::string_view text,
                                                     const std::optional<std::string>& env_value) {
  if (env_value && utf8::is_valid(*env_value)) return packages_from_env(*env_value);
  // Every entry comes from under this key: a text without it names none, and
  // is spared the line work.
  if (text.find("providerTemplatedPackages") == std::string_view::npos) return {};
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return PackageScanner(text).scan();
}

MaskResult mask_provider_templated_regions(std::string_view text,
                                           const std::vector<std::string>& packages) {
  if (text.empty() || packages.empty() || text.find('\0') != std::string_view::npos ||
      !may_name_a_package(text, packages))
    return {};
  return RegionMasker(text, packages).run();
}

uint32_t source_line_number(uint32_t masked_line,
                            const std::vector<ProviderTemplatedRegion>& regions) {
  uint64_t removed = 0;  // lines the regions before this one gave up
  for (const ProviderTemplatedRegion& r : regions) {
    uint64_t marker_line = r.first_body_line + 1 - removed;
    if (marker_line >= masked_line) break;
    removed += r.last_body_line - r.first_body_line;
  }
  return to_u32(masked_line + removed);
}

RestoreResult restore_provider_templated_regions(
    std::string_view output, const std::vector<ProviderTemplatedRegion>& regions, size_t limit) {
  RestoreResult result;
  result.text.reserve(std::min(output.size(), limit));
  auto fits = [&](size_t more) {
    result.too_large = more > limit || result.text.size() > limit - more;
    return !result.too_large;
  };
  LineCursor cursor(output);
  std::string_view line;
  size_t number = 0;
  while (cursor.next(line)) {
    ++number;
    if (line.find(kRegionMarkerPrefix) == std::string_view::npos) {
      if (!fits(line.size())) return result;
      result.text += line;
      continue;
    }
    size_t end_length = line_end_length(line);
    std::string_view t = text::trim(line.substr(0, line.size() - end_length));
    std::optional<uint64_t> index;
    if (t.size() > kRegionMarkerPrefix.size() + 1 && t.starts_with(kRegionMarkerPrefix) &&
        t.back() == '\0') {
      index = text::parse_unsigned_decimal(t.substr(4, t.size() - 5));
    }
    if (!index) {
      result.error = ProviderScopeError{ProviderScopeFault::MovedByWhitespaceControl, to_u32(number)};
      return result;
    }
    if (*index >= regions.size()) {
      result.error = ProviderScopeError{ProviderScopeFault::MarkerNamesNoRegion, to_u32(number)};
      return result;
    }
    if (!fits(regions[*index].text.size() + end_length)) return result;
    result.text += regions[*index].text;
    result.text += line.substr(line.size() - end_length);
  }
  return result;
}

}  // namespace zemlor::jinja
