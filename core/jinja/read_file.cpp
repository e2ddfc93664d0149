#include "core/jinja/read_file.h"

#include <algorithm>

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

// Appends when the text stays within `limit` bytes.
bool append_within(std::string& out, std::string_view piece, size_t limit) {
  if (piece.size() > limit || out.size() > limit - piece.size()) return false;
  out += piece;
  return true;
}

// A marker alone on its line: the text's lines, each non-empty one with the
// marker's indentation, joined by the text's own line separator.
bool splice_marker_line(std::string& out, std::string_view content, const std::string& stored, size_t limit) {
  std::string_view indentation = content.substr(0, content.size() - text::trim_start(content).size());
  std::string_view text = without_final_line_end(stored);
  std::string_view separator = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  LineCursor lines(text);
  std::string_view line;
  bool first = true;
  while (lines.next(line)) {
    line.remove_suffix(line_end_length(line));
    if (!first && !append_within(out, separator, limit)) return false;
    if (!line.empty() && !(append_within(out, indentation, limit) && append_within(out, line, limit))) return false;
    first = false;
  }
  return true;
}

// Markers among other text: each one that names a stored text is replaced by
// it; everything else is copied.
bool splice_inline(std::string& out, std::string_view content, const std::vector<std::string>& texts,
                   size_t limit) {
  size_t pos = 0;
  while (pos < content.size()) {
    size_t open = content.find('\0', pos);
    size_t close = open == std::string_view::npos ? open : content.find('\0', open + 1);
    if (close == std::string_view::npos) return append_within(out, content.substr(pos), limit);
    if (!append_within(out, content.substr(pos, open - pos), limit)) return false;
    std::string_view candidate = content.substr(open, close + 1 - open);
    const std::string* stored = stored_text(candidate, texts);
    if (!append_within(out, stored ? without_final_line_end(*stored) : candidate, limit)) return false;
    pos = close + 1;
  }
  return true;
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

std::optional<std::string> splice_read_files(std::string_view output, const std::vector<std::string>& texts,
                                             size_t limit) {
  std::string out;
  out.reserve(std::min(output.size(), limit));
  LineCursor lines(output);
  std::string_view line;
  while (lines.next(line)) {
    std::string_view end = line.substr(line.size() - line_end_length(line));
    std::string_view content = line.substr(0, line.size() - end.size());
    bool fits = true;
    if (content.find('\0') == std::string_view::npos) {
      fits = append_within(out, line, limit);
    } else if (std::string_view trimmed = text::trim(content); is_marker_line(trimmed)) {
      const std::string* stored = stored_text(trimmed, texts);
      fits = (!stored || splice_marker_line(out, content, *stored, limit)) && append_within(out, end, limit);
    } else {
      fits = splice_inline(out, content, texts, limit) && append_within(out, end, limit);
    }
    if (!fits) return std::nullopt;
  }
  return out;
}

}  // namespace zemlor::jinja
