// The file system as the core uses it: regular-file reads that never block on
// a FIFO or a device, reads beneath a directory that no swapped component
// can lead out of, directory listings, file types, path joins and canonical
// paths with the containment check of the project tree.
//
// A path holding a NUL byte names nothing here: the operating system would
// read it only up to that byte and so reach a different file.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/base.h"

namespace zemlor::fs {

// "{text} (os error {n})": the operating system's text for an error number,
// with the number.
std::string os_error_text(int err);

// `dir` and `name` joined by one "/" (none when `dir` is empty).
std::string join_path(std::string_view dir, std::string_view name);

// True when the first component of the path is the root directory.
inline bool is_absolute_path(std::string_view path) { return path.starts_with('/'); }

// True when `path` is `root` or lies below it, comparing whole components.
bool path_within(std::string_view path, std::string_view root);

// The canonical form of a path (symbolic links followed; it must exist), or
// none with `error` set to the operating system's text.
std::optional<std::string> canonical_path(const std::string& path, std::string* error);

enum class FileType { Missing, Regular, Directory, Other };

// The type of what `path` names, symbolic links followed; Missing when its
// status cannot be read.
FileType file_type(const std::string& path);

struct Listing {
  std::vector<std::string> names;  // in the order read
  int os_errno = 0;                // why the directory cannot be read, else 0
  bool ok() const { return os_errno == 0; }
};

// The names of the entries of a directory ("." when `dir` is empty) that
// `keep` accepts; only those are held, however large the directory. The
// listing stops at an entry that cannot be read.
Listing list_directory(std::string_view dir, const std::function<bool(std::string_view)>& keep);

struct FileRead {
  std::string bytes;
  // The operating system's text, "not a regular file" (EINVAL), or the
  // refusal of a path that names nothing here.
  std::string error;
  int os_errno = 0;   // the error number behind `error`, if any
  bool too_large = false;
  bool ok() const { return error.empty() && !too_large; }
  // `error` with " (os error {n})" when it has a number.
  std::string reason() const;
};

// Whether a symbolic link as the last component is followed. Paths that were
// made canonical hold no link there, so one that appears later is refused.
enum class LastLink { Refuse, Follow };

// Reads a regular file; FIFOs, devices and directories are refused without
// blocking. With `limit`, a file whose status shows more than `limit` bytes
// is refused unread; one whose status shows no size (a /proc file) is
// counted through a small buffer first and refused once it passes the
// limit, else read; one that grows while it is read is refused once it
// passes the limit, within a page. too_large says each. The stop check is
// asked between steps of 64 KiB to 1 MiB; once it says yes, the read fails
// with EINTR.
FileRead read_regular_file(const std::string& path, std::optional<size_t> limit = std::nullopt,
                           LastLink last_link = LastLink::Refuse,
                           const base::StopCheck& should_stop = {});

// Reads the regular file `path` lying within the directory `root`, both
// canonical, as read_regular_file does, but opens it beneath root: the
// components below root are taken one by one from the directory before
// them, and none may be a symbolic link. A canonical path holds none, so a
// link met there was put in since, and is refused (ELOOP) instead of being
// followed out of the tree. `path` equal to root reads root itself (EISDIR).
// With `limit`, a file whose status shows more than `limit` bytes is not
// read at all.
FileRead read_file_within(const std::string& root, const std::string& path,
                          std::optional<size_t> limit = std::nullopt);

}  // namespace zemlor::fs
