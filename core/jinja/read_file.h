// `readFile` reads files from the project tree only. This is its path rule
// (also used by the lineage export's fn::readFile), the store of texts read
// during one rendering and the splice that puts those texts into the
// rendered output.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// "\0RF:{index}\0": the text `readFile` returns in place of a file's contents.
std::string readfile_marker(size_t index);

// The index of a readFile marker: an optional "+", decimal digits within the
// unsigned 64-bit range; none for any other text.
std::optional<uint64_t> parse_readfile_marker(std::string_view text);

// The texts read by `readFile` during one rendering, in call order; the
// engine's function and the final splice share it.
class ReadFileStore {
 public:
  // The index of the text, or none (nothing stored) when the texts would
  // then hold more than `limit` bytes in all.
  std::optional<size_t> add(std::string text, size_t limit) {
    std::lock_guard<std::mutex> lock(mu_);
    if (text.size() > limit || bytes_ > limit - text.size()) return std::nullopt;
    bytes_ += text.size();
    texts_.push_back(std::move(text));
    return texts_.size() - 1;
  }
  std::mutex& mutex() { return mu_; }
  // Only with mutex() held.
  const std::vector<std::string>& texts() const { return texts_; }

 private:
  std::mutex mu_;
  std::vector<std::string> texts_;
  size_t bytes_ = 0;
};

// Replaces the readFile markers of the rendered output by the stored texts:
// a marker alone on its line gives the text's lines with the marker's
// indentation, a marker among other text gives the text as it is. None when
// the result would be longer than `limit` bytes, which is checked as it
// grows.
std::optional<std::string> splice_read_files(std::string_view output, const std::vector<std::string>& texts,
                                             size_t limit = SIZE_MAX);

}  // namespace zemlor::jinja
