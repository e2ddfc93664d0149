#include "core/jinja/read_file.h"

#include "core/fs/fs.h"
#include "core/jinja/text.h"
#include "core/text/space.h"

namespace zemlor::jinja {

namespace {

constexpr std::string_view kMarkerPrefix{"\0RF:", 4};

// The stored text without one final "\r\n" or "\n".
std::string_view without_final_line_end(std::string_view text) {
  if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
  if (text.ends_with('\n')) return text.substr(0, text.size() - 1);
  return text;
}

const std::string* stored_text(std::string_view candidate, const std::vector<std::string>& texts) {
  auto index = parse_readfile_marker(candidate);
  if (!index || *index >= texts.size()) return nullptr;
  return &texts[*index];
}

// A marker alone on its line: the text's lines, each non-empty one with the
// marker's indentation, joined by the text's own line separator.
void splice_marker_line(std::string& out, std::string_view content, const std::string& stored) {
  std::string_view indentation = content.substr(0, content.size() - text::trim_start(content).size());
  std::string_view text = without_final_line_end(stored);
  std::string_view separator = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  LineCursor lines(text);
  std::string_view line;
  bool first = true;
  while (lines.next(line)) {
    line.remove_suffix(line_end_length(line));
    if (!first) out += separator;
    if (!line.empty()) {
      out += indentation;
      out += line;
    }
    first = false;
  }
}

// Markers among other text: each one that names a stored text is replaced by
// it; everything else is copied.
void splice_inline(std::string& out, std::string_view content, const std::vector<std::string>& texts) {
  size_t pos = 0;
  while (pos < content.size()) {
    size_t open = content.find('\0', pos);
    size_t close = open == std::string_view::npos ? open : content.find('\0', open + 1);
    if (close == std::string_view::npos) {
      out += content.substr(pos);
      return;
    }
    out += content.substr(pos, open - pos);
    std::string_view candidate = content.substr(open, close + 1 - open);
    if (const std::string* stored = stored_text(candidate, texts)) {
      out += without_final_line_end(*stored);
    } else {
      out += candidate;
    }
    pos = close + 1;
  }
}

bool is_marker_line(std::string_view trimmed) {
  if (trimmed.size() < 4 || !trimmed.starts_with(kMarkerPrefix) || trimmed.back() != '\0')
    return false;
  size_t nuls = 0;
  for (char c : trimmed) nuls += c == '\0';
  return nuls == 2;
}

}  // namespace

PathResult resolve_read_file_path(std::string_view project_dir, std::string_view path) {
  PathResult r;
  const std::string quoted = "'" + std::string(path) + "'";
  if (fs::is_absolute_path(path)) {
    r.error = "readFile: absolute paths are not allowed: " + quoted;
    return r;
  }
  std::string error;
  auto dir = fs::canonical_path(std::string(project_dir), &error);
  if (!dir) {
    r.error = "readFile: failed to resolve project directory: " + error;
    return r;
  }
  auto resolved = fs::canonical_path(fs::join_path(*dir, path), &error);
  if (!resolved) {
    r.error = "readFile: failed to resolve " + quoted + ": " + error;
    return r;
  }
  if (!fs::path_within(*resolved, *dir)) {
    r.error = "readFile: path " + quoted + " escapes project directory";
    return r;
  }
  r.path = std::move(*resolved);
  return r;
}

std::string readfile_marker(size_t index) {
  std::string m(kMarkerPrefix);
  m += std::to_string(index);
  m += '\0';
  return m;
}

std::optional<uint64_t> parse_readfile_marker(std::string_view text) {
  if (text.size() < 6 || !text.starts_with(kMarkerPrefix) || text.back() != '\0') return std::nullopt;
  return parse_decimal_u64(text.substr(4, text.size() - 5));
}

std::string splice_read_files(std::string_view output, const std::vector<std::string>& texts) {
  std::string out;
  out.reserve(output.size());
  LineCursor lines(output);
  std::string_view line;
  while (lines.next(line)) {
    std::string_view end = line.substr(line.size() - line_end_length(line));
    std::string_view content = line.substr(0, line.size() - end.size());
    if (content.find('\0') == std::string_view::npos) {
      out += line;
      continue;
    }
    std::string_view trimmed = text::trim(content);
    if (is_marker_line(trimmed)) {
      if (const std::string* stored = stored_text(trimmed, texts))
        splice_marker_line(out, content, *stored);
    } else {
      splice_inline(out, content, texts);
    }
    out += end;
  }
  return out;
}

}  // namespace zemlor::jinja
