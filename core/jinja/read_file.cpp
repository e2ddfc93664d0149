/*
 * Resolves `readFile` paths inside the project directory and reads those files as UTF-8, within
 * the room left in a shared store. Each stored text is handed back as a NUL-delimited marker, and
 * after rendering the markers are replaced by the stored texts line by line.
 * resolve_within_project supplies both the public path rule and the directory that
 * read_project_file reads beneath. Every append to the spliced output is checked against
 * kRenderedTextLimit, so the splice fails as soon as the output would grow too large.
 */
#include "core/jinja/read_file.h"

#include <algorithm>

#include "core/fs/fs.h"
#include "core/jinja/internal/jinja_text.h"
#include "core/text/text.h"
#include "core/unicode/unicode.h"

namespace zemlor::jinja {

namespace {

// The explicit length of 4 keeps the leading NUL, which a constructor from a plain C string would
// stop at.
constexpr std::string_view kMarkerPrefix{"\0RF:", 4};

// The stored text without one final "\r\n" or "\n".
std::string_view without_final_line_end(std::string_view text) {
  if (text.ends_with("\r\n")) return text.substr(0, text.size() - 2);
  if (text.ends_with('\n')) return text.substr(0, text.size() - 1);
  return text;
}

// Null when the candidate is not a marker or its index lies past the stored texts; callers then
// copy or drop it.
const std::string* stored_text(std::string_view candidate, const std::vector<std::string>& texts) {
  auto index = parse_readfile_marker(candidate);
  if (!index || *index >= texts.size()) return nullptr;
  return &texts[*index];
}

// Appends `piece` unless the output would grow past the limit; false then.
bool append_within(std::string& out, std::string_view piece) {
  // The room is the limit minus min(size, limit), so it cannot underflow: with a limit of 10, 8
  // bytes written and a 3-byte piece, 3 > 2 and nothing is appended.
  if (piece.size() > kRenderedTextLimit - std::min(out.size(), kRenderedTextLimit)) return false;
  out += piece;
  return true;
}

// A marker alone on its line: the text's lines, each non-empty one with the
// marker's indentation, joined by the text's own line separator. False when
// the output would grow past the limit.
bool splice_marker_line(std::string& out, std::string_view content, const std::string& stored) {
  // The indentation is exactly the leading white space that trim_start removes from the marker
  // line.
  std::string_view indentation = content.substr(0, content.size() - text::trim_start(content).size());
  std::string_view text = without_final_line_end(stored);
  // One "\r\n" anywhere in the stored text makes every separator "\r\n".
  std::string_view separator = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  LineCursor lines(text);
  std::string_view line;
  bool first = true;
  while (lines.next(line)) {
    // Line ends are stripped here and separators are written only between lines; the caller
    // appends the marker line's own end.
    line.remove_suffix(line_end_length(line));
    if (!first && !append_within(out, separator)) return false;
    // Empty lines get no indentation, so they stay empty.
    if (!line.empty() && !(append_within(out, indentation) && append_within(out, line))) return false;
    first = false;
  }
  return true;
}

// Markers among other text: each one that names a stored text is replaced by
// it; everything else is copied. False when the output would grow past the
// limit.
bool splice_inline(std::string& out, std::string_view content, const std::vector<std::string>& texts) {
  size_t pos = 0;
  while (pos < content.size()) {
    size_t open = content.find('\0', pos);
    // A candidate runs from one NUL to the next, inclusive; a NUL with no partner causes the rest
    // of the content to be copied unchanged.
    size_t close = open == std::string_view::npos ? open : content.find('\0', open + 1);
    if (close == std::string_view::npos) return append_within(out, content.substr(pos));
    std::string_view candidate = content.substr(open, close + 1 - open);
    const std::string* stored = stored_text(candidate, texts);
    if (!append_within(out, content.substr(pos, open - pos)) ||
        !append_within(out, stored ? without_final_line_end(*stored) : candidate))
      return false;
    pos = close + 1;
  }
  return true;
}

bool is_marker_line(std::string_view trimmed) {
  if (trimmed.size() < 4 || !trimmed.starts_with(kMarkerPrefix) || trimmed.back() != '\0')
    return false;
  // Exactly two NULs are required: the prefix's and the closing one.
  size_t nuls = 0;
  for (char c : trimmed) nuls += c == '\0';
  return nuls == 2;
}

// The canonical project directory and the canonical path within it.
struct ResolvedPath {
  std::string dir;
  PathResult path;
};

ResolvedPath resolve_within_project(std::string_view project_dir, std::string_view path) {
  ResolvedPath r;
  const std::string quoted = "'" + std::string(path) + "'";
  // The order of checks is absolute path, project directory, joined path, then containment; each
  // error quotes the path as given.
  if (fs::is_absolute_path(path)) {
    r.path.error = "readFile: absolute paths are not allowed: " + quoted;
    return r;
  }
  std::string error;
  auto dir = fs::canonical_path(std::string(project_dir), &error);
  if (!dir) {
    r.path.error = "readFile: failed to resolve project directory: " + error;
    return r;
  }
  auto resolved = fs::canonical_path(fs::join_path(*dir, path), &error);
  if (!resolved) {
    r.path.error = "readFile: failed to resolve " + quoted + ": " + error;
    return r;
  }
  if (!fs::path_within(*resolved, *dir)) {
    r.path.error = "readFile: path " + quoted + " escapes project directory";
    return r;
  }
  // The canonical directory is returned as well, so the read can check again that it stays beneath
  // it.
  r.dir = std::move(*dir);
  r.path.path = std::move(*resolved);
  return r;
}

}  // namespace

PathResult resolve_read_file_path(std::string_view project_dir, std::string_view path) {
  return resolve_within_project(project_dir, path).path;
}

ProjectFileText read_project_file(std::string_view project_dir, std::string_view path, size_t limit) {
  ProjectFileText file;
  ResolvedPath resolved = resolve_within_project(project_dir, path);
  if (!resolved.path.ok()) {
    file.refusal = std::move(resolved.path.error);
    return file;
  }
  fs::FileRead read = fs::read_file_within(resolved.dir, resolved.path.path, limit);
  // Only one cause is recorded: size first, then read failure, then UTF-8 validity.
  if (read.too_large)
    file.too_large = true;
  else if (!read.ok())
    file.read_error = std::move(read.error);
  else if (!utf8::is_valid(read.bytes))
    file.read_error = "stream did not contain valid UTF-8";
  else
    file.text = std::move(read.bytes);
  return file;
}

ReadFileCall read_file_call(std::string_view project_dir, std::string_view path, ReadFileStore& store) {
  ReadFileCall call;
  // The store's room caps the read, so a file larger than what is left is refused unread.
  ProjectFileText file = read_project_file(project_dir, path, store.room());
  if (!file.refusal.empty()) {
    call.error = std::move(file.refusal);
    return call;
  }
  if (!file.ok()) {
    std::string why = file.too_large ? "the texts read in one rendering would be larger than the "
                                       "limit of " + std::to_string(kRenderedTextLimit) + " bytes"
                                     : std::move(file.read_error);
    call.error = "readFile: failed to read '" + std::string(path) + "': " + why;
    return call;
  }
  // The index returned by add becomes the marker's number, which splice_read_files looks up later.
  call.marker = readfile_marker(store.add(std::move(file.text)));
  return call;
}

std::string readfile_marker(size_t index) {
  std::string m(kMarkerPrefix);
  m += std::to_string(index);
  m += '\0';
  return m;
}

std::optional<uint64_t> parse_readfile_marker(std::string_view text) {
  // A marker needs at least 6 bytes: the prefix, one digit and the closing NUL. For "\0RF:12\0" (7
  // bytes), substr(4, 2) gives "12".
  if (text.size() < 6 || !text.starts_with(kMarkerPrefix) || text.back() != '\0') return std::nullopt;
  return text::parse_unsigned_decimal(text.substr(4, text.size() - 5));
}

std::optional<std::string> splice_read_files(std::string_view output,
                                             const std::vector<std::string>& texts) {
  std::string out;
  out.reserve(output.size());
  LineCursor lines(output);
  std::string_view line;
  while (lines.next(line)) {
    // Each line's end is kept apart from its content and appended afterwards, so the original line
    // ends survive.
    std::string_view end = line.substr(line.size() - line_end_length(line));
    std::string_view content = line.substr(0, line.size() - end.size());
    bool fits = true;
    if (content.find('\0') == std::string_view::npos) {
      fits = append_within(out, content);
    } else if (std::string_view trimmed = text::trim(content); !is_marker_line(trimmed)) {
      fits = splice_inline(out, content, texts);
    } else if (const std::string* stored = stored_text(trimmed, texts)) {
      fits = splice_marker_line(out, content, *stored);
    }
    // Any append that would pass the limit discards the whole result.
    if (!fits || !append_within(out, end)) return std::nullopt;
  }
  return out;
}

}  // namespace zemlor::jinja
