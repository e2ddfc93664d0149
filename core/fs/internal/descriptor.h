// Open file descriptors as the readers hold them, and the read of an open
// regular file that read_regular_file and read_file_within share.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/base/base.h"
#include "core/fs/fs.h"

namespace zemlor::fs {

inline constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

inline bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A FileRead that failed with the operating system's error `err`.
FileRead failed_read(int err);

// The refusal of what `st` describes when it is not a regular file (a
// directory is EISDIR), or none.
std::optional<FileRead> refuse_unless_regular(const struct stat& st);

// Reads the open file `fd` to its end when it is a regular file, as
// read_regular_file reads: with `limit`, refused as too_large unread when
// its status shows more, else once it has given more.
FileRead read_open_file(int fd, std::optional<size_t> limit, const base::StopCheck& should_stop = {});

}  // namespace zemlor::fs
