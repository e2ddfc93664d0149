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
#include <vector>

#include "core/fs/internal/descriptor.h"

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

std::string FileRead::reason() const {
  if (os_errno == 0) return error;
  return error + " (os error " + std::to_string(os_errno) + ')';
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
  // A FIFO, device or socket is no file of bytes to read whole: the number is
  // that of an argument of the wrong kind, the text says which.
  FileRead r;
  r.error = "not a regular file";
  r.os_errno = EINVAL;
  return r;
}

namespace {

FileRead too_large() {
  FileRead r;
  r.too_large = true;
  return r;
}

// Gives `text` room for `capacity` bytes, allocating exactly that: the
// growth of the string itself may take twice what it needs, past a limit.
void make_room(std::string& text, size_t capacity) {
  if (capacity <= text.capacity()) return;
  std::string larger;
  larger.reserve(capacity);
  larger.append(text);
  text.swap(larger);
}

}  // namespace

// Reads through a small buffer of its own to the end of `fd`, or until more
// than `limit` bytes have come: how many came, or the failure.
struct Counted {
  size_t bytes = 0;
  int err = 0;
};
Counted count_to_end(int fd, size_t limit, base::StopPoll& poll) {
  // Whole steps of the buffer: some special files give their content only
  // in whole records of a few bytes.
  std::vector<char> buffer(size_t{64} << 10);
  Counted out;
  while (out.bytes <= limit) {
    if (poll.step()) return {out.bytes, EINTR};
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {out.bytes, errno};
    }
    if (n == 0) break;
    out.bytes += static_cast<size_t>(n);
  }
  return out;
}

FileRead read_open_file(int fd, std::optional<size_t> limit, const base::StopCheck& should_stop) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return failed_read(errno);
  if (auto refused = refuse_unless_regular(st)) return std::move(*refused);
  size_t reported = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  if (limit && reported > *limit) return too_large();
  base::StopPoll poll(should_stop, 16);
  if (limit && reported == 0) {
    // A file that shows no size (a /proc file shows none, and the page map
    // of the address space holds terabytes) is counted through a small
    // buffer first and read only when it fits.
    const Counted counted = count_to_end(fd, *limit, poll);
    if (counted.err != 0) return failed_read(counted.err);
    if (counted.bytes > *limit) return too_large();
    if (::lseek(fd, 0, SEEK_SET) != 0) return failed_read(errno);
    reported = counted.bytes;
  }
  // A file may hold more than it showed: up to a page read past the limit
  // tells that it passed it.
  constexpr size_t kPastLimit = 4096;
  const size_t cap = limit ? *limit + kPastLimit : SIZE_MAX;
  // Room for the size shown and one byte more, which tells at once whether
  // the file grew since; what it grew by gets room that doubles as it comes,
  // up to the cap. Reads go straight into the text, in steps small enough
  // that the stop check is asked often: a buffer on the stack would be as
  // large as a small thread's whole stack.
  constexpr size_t kFirstRoom = size_t{64} << 10;
  constexpr size_t kStep = size_t{1} << 20;
  FileRead r;
  make_room(r.bytes, std::min(cap, reported + 1));
  for (;;) {
    const size_t had = r.bytes.size();
    if (limit && had > *limit) return too_large();
    if (had == r.bytes.capacity()) {
      if (had >= cap) break;
      // Straight to the cap when doubling would come close to it: a last
      // small growth would copy all that was read.
      const size_t doubled = std::max(kFirstRoom, 2 * had);
      make_room(r.bytes, doubled + kPastLimit >= cap ? cap : doubled);
    }
    if (poll.step()) return failed_read(EINTR);
    const size_t want = std::min(kStep, r.bytes.capacity() - had);
    r.bytes.resize(had + want);
    ssize_t n = ::read(fd, r.bytes.data() + had, want);
    r.bytes.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed_read(errno);
    }
    if (n == 0) break;
  }
  if (limit && r.bytes.size() > *limit) return too_large();
  return r;
}

FileRead read_regular_file(const std::string& path, std::optional<size_t> limit,
                           LastLink last_link, const base::StopCheck& should_stop) {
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
  return read_open_file(fd.get(), limit, should_stop);
}

}  // namespace zemlor::fs
