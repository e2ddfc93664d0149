#include "core/fs/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/fs/descriptor.h"

namespace zemlor::fs {

namespace {

class DirectoryHandle {
 public:
  explicit DirectoryHandle(DIR* dir) : dir_(dir) {}
  ~DirectoryHandle() {
    if (dir_) ::closedir(dir_);
  }
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

}  // namespace

std::string os_error_text(int err) {
  std::string out = std::strerror(err);
  out += " (os error ";
  out += std::to_string(err);
  out += ')';
  return out;
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !out.ends_with('/')) out += '/';
  out += name;
  return out;
}

bool path_within(std::string_view path, std::string_view root) {
  if (root == "/") return path.starts_with('/');
  if (!path.starts_with(root)) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

std::optional<std::string> canonical_path(const std::string& path, std::string* error) {
  if (holds_nul(path)) {
    if (error) *error = std::string(kNulInPath);
    return std::nullopt;
  }
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) {
    if (error) *error = std::strerror(errno);
    return std::nullopt;
  }
  return std::string(resolved.get());
}

FileType file_type(const std::string& path) {
  struct stat st;
  if (holds_nul(path) || ::stat(path.c_str(), &st) != 0) return FileType::Missing;
  if (S_ISREG(st.st_mode)) return FileType::Regular;
  if (S_ISDIR(st.st_mode)) return FileType::Directory;
  return FileType::Other;
}

Listing list_directory(std::string_view dir, const std::function<bool(std::string_view)>& keep) {
  Listing out;
  std::string path(dir.empty() ? std::string_view(".") : dir);
  if (holds_nul(path)) {
    out.os_errno = ENOENT;
    return out;
  }
  DirectoryHandle handle(::opendir(path.c_str()));
  if (!handle.get()) {
    out.os_errno = errno;
    return out;
  }
  while (struct dirent* entry = ::readdir(handle.get())) {
    std::string_view name(entry->d_name);
    if (keep(name)) out.names.emplace_back(name);
  }
  return out;
}

FileRead failed_read(int err) {
  FileRead r;
  r.error = std::strerror(err);
  r.os_errno = err;
  return r;
}

std::optional<FileRead> refuse_unless_regular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return failed_read(EISDIR);
  if (S_ISREG(st.st_mode)) return std::nullopt;
  FileRead r;
  r.error = "not a regular file";
  return r;
}

FileRead read_open_file(int fd, std::optional<size_t> limit) {
  FileRead r;
  struct stat st;
  if (::fstat(fd, &st) != 0) return failed_read(errno);
  if (auto refused = refuse_unless_regular(st)) return std::move(*refused);
  const size_t cap = limit ? *limit + 1 : SIZE_MAX;
  const size_t size_now = st.st_size > 0 ? std::min<size_t>(static_cast<size_t>(st.st_size), cap) : 0;
  if (size_now > 0) r.bytes.reserve(size_now);
  // Read straight into the text: a buffer on the stack would be as large as
  // a small thread's whole stack. The size the file has now comes in one
  // read; what it grew by since, or a file that reports no size, in chunks.
  constexpr size_t kChunk = 65536;
  while (r.bytes.size() < cap) {
    const size_t had = r.bytes.size();
    if (had == size_now && had > 0) {
      // One byte more tells whether the file grew, without growing the text
      // past the room made for it (which would copy it all).
      char next;
      ssize_t n = ::read(fd, &next, 1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return failed_read(errno);
      }
      if (n == 0) break;
      r.bytes.push_back(next);
      continue;
    }
    const size_t want = had < size_now ? size_now - had : std::min(kChunk, cap - had);
    r.bytes.resize(had + want);
    ssize_t n = ::read(fd, r.bytes.data() + had, want);
    r.bytes.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed_read(errno);
    }
    if (n == 0) break;
  }
  if (limit && r.bytes.size() > *limit) {
    r.too_large = true;
    r.bytes.clear();
  }
  return r;
}

FileRead read_regular_file(const std::string& path, std::optional<size_t> limit,
                           LastLink last_link) {
  if (holds_nul(path)) {
    FileRead r;
    r.error = std::string(kNulInPath);
    return r;
  }
  // O_NONBLOCK keeps a FIFO from blocking the open.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (last_link == LastLink::Refuse) flags |= O_NOFOLLOW;
  FileDescriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return failed_read(errno);
  return read_open_file(fd.get(), limit);
}

}  // namespace zemlor::fs
