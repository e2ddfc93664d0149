#include "core/fs/internal/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

#include "core/fs/internal/descriptor.h"

namespace zemlor::fs {

namespace {

// Directories on the way are opened only to be walked through.
constexpr int kDirectoryFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;
// O_NONBLOCK keeps a FIFO from blocking the open.
constexpr int kFileFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW;

struct Opened {
  FileDescriptor fd;
  int err = 0;
};

Opened opened_or_error(int fd) {
  Opened out;
  if (fd < 0) {
    out.err = errno;
  } else {
    out.fd = FileDescriptor(fd);
  }
  return out;
}

// Names only: no empty component, no "." and no "..", as a canonical path
// has below its root.
bool plain_components(std::string_view relative) {
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view name = relative.substr(start, end - start);
    if (name.empty() || name == "." || name == "..") return false;
    start = end + 1;
  }
  return true;
}

// The kernel's resolution: ENOSYS where the kernel has none.
Opened open_directory_by_kernel(int dir, const std::string& relative) {
#if defined(SYS_openat2) && defined(RESOLVE_BENEATH)
  struct open_how how {};
  how.flags = kDirectoryFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  return opened_or_error(static_cast<int>(::syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how)));
#else
  (void)dir;
  (void)relative;
  Opened out;
  out.err = ENOSYS;
  return out;
#endif
}

// One component at a time from the directory before it. O_PATH with
// O_NOFOLLOW meets a link as ENOTDIR; it is told as ELOOP, as the kernel's
// resolution tells it.
Opened open_directory_by_walk(int dir, std::string_view relative) {
  Opened current;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string name(relative.substr(start, end - start));
    const int from = current.fd.get() >= 0 ? current.fd.get() : dir;
    Opened next = opened_or_error(::openat(from, name.c_str(), kDirectoryFlags | O_NOFOLLOW));
    if (next.err == ENOTDIR) {
      struct stat st;
      if (::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        next.err = ELOOP;
    }
    if (next.err != 0) return next;
    current = std::move(next);
    start = end + 1;
  }
  return current;
}

Opened open_directory_beneath(int dir, const std::string& relative, Resolution resolution) {
  if (resolution == Resolution::Kernel) {
    Opened by_kernel = open_directory_by_kernel(dir, relative);
    // A kernel before openat2, or a sandbox that forbids it.
    if (by_kernel.err != ENOSYS && by_kernel.err != EPERM) return by_kernel;
  }
  return open_directory_by_walk(dir, relative);
}

FileRead refused_path(std::string_view why) {
  FileRead r;
  r.error = std::string(why);
  return r;
}

// `path` below `root`: empty for root itself.
std::string_view below_root(std::string_view path, std::string_view root) {
  if (path.size() == root.size()) return {};
  return path.substr(root == "/" ? 1 : root.size() + 1);
}

}  // namespace

FileRead read_file_within(const std::string& root, const std::string& path,
                          std::optional<size_t> limit, Resolution resolution) {
  if (holds_nul(root) || holds_nul(path)) return refused_path(kNulInPath);
  if (!path_within(path, root)) return refused_path("path lies outside the directory it is read beneath");
  const std::string_view relative = below_root(path, root);
  if (!relative.empty() && !plain_components(relative)) return refused_path("path is not canonical");

  FileDescriptor root_fd(::open(root.c_str(), kDirectoryFlags));
  if (root_fd.get() < 0) return failed_read(errno);
  if (relative.empty()) return read_open_file(root_fd.get(), limit);

  const size_t slash = relative.rfind('/');
  const std::string leaf(slash == std::string_view::npos ? relative : relative.substr(slash + 1));
  Opened parent;
  if (slash != std::string_view::npos) {
    parent = open_directory_beneath(root_fd.get(), std::string(relative.substr(0, slash)), resolution);
    if (parent.err != 0) return failed_read(parent.err);
  }
  const int parent_fd = parent.fd.get() >= 0 ? parent.fd.get() : root_fd.get();

  // The status first, as a reader that stats before it opens sees it: an
  // oversized file is refused without being opened.
  struct stat st;
  if (::fstatat(parent_fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return failed_read(errno);
  if (S_ISLNK(st.st_mode)) return failed_read(ELOOP);
  if (auto refused = refuse_unless_regular(st)) return std::move(*refused);
  if (limit && static_cast<uint64_t>(st.st_size) > *limit) {
    FileRead r;
    r.too_large = true;
    return r;
  }
  FileDescriptor file(::openat(parent_fd, leaf.c_str(), kFileFlags));
  if (file.get() < 0) return failed_read(errno);
  return read_open_file(file.get(), limit);
}

FileRead read_file_within(const std::string& root, const std::string& path,
                          std::optional<size_t> limit) {
  return read_file_within(root, path, limit, Resolution::Kernel);
}

}  // namespace zemlor::fs
