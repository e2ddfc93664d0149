// `readFile` reads files from the project tree only. This is its path rule
// (also used by the lineage export's fn::readFile), the read itself, the
// store of texts read during one rendering and the splice that puts those
// texts into the rendered output.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/template_engine/template_engine.h"

namespace zemlor::jinja {

struct PathResult {
  std::string path;   // canonical, when ok
  std::string error;  // the refusal text otherwise
  bool ok() const { return error.empty(); }
};

// Resolves `path` against the project directory: absolute paths are refused,
// and the canonical result (symbolic links followed) must lie inside the
// canonical project directory.
PathResult resolve_read_file_path(std::string_view project_dir, std::string_view path);

// The most text one rendering may make, the template engine's bound on its
// output: the texts `readFile` reads in one rendering stay within it
// together (a file beyond what is left is refused unread), and so does the
// output once they are spliced in.
inline constexpr size_t kRenderedTextLimit = template_engine::kMaxTextBytes;

// "\0RF:{index}\0": the text `readFile` returns in place of a file's contents.
std::string readfile_marker(size_t index);

// The index of a readFile marker: an optional "+", decimal digits within the
// unsigned 64-bit range; none for any other text.
std::optional<uint64_t> parse_readfile_marker(std::string_view text);

// The texts read by `readFile` during one rendering, in call order; the
// engine's function and the final splice share it.
class ReadFileStore {
 public:
  size_t add(std::string text) {
    std::lock_guard<std::mutex> lock(mu_);
    bytes_ += text.size();
    texts_.push_back(std::move(text));
    return texts_.size() - 1;
  }
  // How many bytes further texts may still take of kRenderedTextLimit. Read
  // without the lock, which a call takes once, to add its text.
  size_t room() const { return kRenderedTextLimit - std::min<size_t>(bytes_, kRenderedTextLimit); }
  std::mutex& mutex() { return mu_; }
  // Only with mutex() held.
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;
  std::atomic<size_t> bytes_ = 0;
};

// A project file read by the path rule of resolve_read_file_path, as UTF-8
// text from beneath the canonical project directory (no directory swapped
// for a link since the check leads out of it), at most `limit` bytes: a file
// past the limit is not read. Exactly one of `refusal` (the path rule's
// text), `read_error` (why the file could not be read, or is not UTF-8) and
// `too_large` is set when there is no text.
struct ProjectFileText {
  std::string text;
  std::string refusal;
  std::string read_error;
  bool too_large = false;
  bool ok() const { return refusal.empty() && read_error.empty() && !too_large; }
};
ProjectFileText read_project_file(std::string_view project_dir, std::string_view path, size_t limit);

// One `readFile` call of a rendering: `path` resolved as
// resolve_read_file_path does, read as UTF-8 text from beneath the canonical
// project directory (no directory swapped for a link since the check leads
// out of it) within the store's room, and stored. The marker of the stored
// text, or the refusal text.
struct ReadFileCall {
  std::string marker;
  std::string error;
  bool ok() const { return error.empty(); }
};
ReadFileCall read_file_call(std::string_view project_dir, std::string_view path, ReadFileStore& store);

// Replaces the readFile markers of the rendered output by the stored texts:
// a marker alone on its line gives the text's lines with the marker's
// indentation, a marker among other text gives the text as it is. None when
// the result would be longer than kRenderedTextLimit: a text printed many
// times, or indented line by line, multiplies there.
std::optional<std::string> splice_read_files(std::string_view output,
                                             const std::vector<std::string>& texts);

}  // namespace zemlor::jinja
