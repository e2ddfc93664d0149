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

namespace zemlor::fs {

namespace {

constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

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

FileRead read_regular_file(const std::string& path, std::optional<size_t> limit,
                           LastLink last_link) {
  FileRead r;
  if (holds_nul(path)) {
    r.error = std::string(kNulInPath);
    return r;
  }
  auto fail = [&](int err) {
    r.error = std::strerror(err);
    r.os_errno = err;
    r.bytes.clear();
    return r;
  };
  // O_NONBLOCK keeps a FIFO from blocking the open.
  int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (last_link == LastLink::Refuse) flags |= O_NOFOLLOW;
  FileDescriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return fail(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(errno);
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  if (!S_ISREG(st.st_mode)) {
    r.error = "not a regular file";
    return r;
  }
  const size_t cap = limit ? *limit + 1 : SIZE_MAX;
  // The size the file has now is read straight into the result; a file that
  // grows meanwhile (or reports no size) is read on in pieces below.
  const size_t expected = st.st_size > 0 ? std::min<size_t>(static_cast<size_t>(st.st_size), cap) : 0;
  r.bytes.resize(expected);
  size_t got = 0;
  while (got < expected) {
    ssize_t n = ::read(fd.get(), r.bytes.data() + got, expected - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  r.bytes.resize(got);
  if (got < expected) return r;  // the file ended early: it shrank
  char buffer[65536];
  while (r.bytes.size() < cap) {
    size_t want = std::min(sizeof(buffer), cap - r.bytes.size());
    ssize_t n = ::read(fd.get(), buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    r.bytes.append(buffer, static_cast<size_t>(n));
  }
  if (limit && r.bytes.size() > *limit) {
    r.too_large = true;
    r.bytes.clear();
  }
  return r;
}

}  // namespace zemlor::fs
