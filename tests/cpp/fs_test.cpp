#include "core/fs/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "core/fs/internal/beneath.h"
#include "tests/cpp/project_test_support.h"

namespace zemlor::fs {
namespace {

using namespace std::string_literals;

TEST(Fs, JoinsPathsAndChecksContainment) {
  EXPECT_EQ(join_path("", "a"), "a");
  EXPECT_EQ(join_path("d", "a"), "d/a");
  EXPECT_EQ(join_path("d/", "a"), "d/a");
  EXPECT_TRUE(path_within("/p/q", "/p"));
  EXPECT_TRUE(path_within("/p", "/p"));
  EXPECT_FALSE(path_within("/pq", "/p"));
  EXPECT_TRUE(path_within("/anything", "/"));
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
}

// A scratch tree: two files, a directory and a link to the first file.
class FsTree : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("a.txt", "a\n");
    dir_.write("b.txt", "b\n");
    dir_.mkdir("sub");
    dir_.symlink(dir_.file("a.txt"), "link");
    root_ = dir_.path();
  }

  project::test::ProjectDir dir_;
  std::string root_;
};

TEST_F(FsTree, FileTypesFollowLinks) {
  EXPECT_EQ(file_type(root_ + "/a.txt"), FileType::Regular);
  EXPECT_EQ(file_type(root_ + "/link"), FileType::Regular);
  EXPECT_EQ(file_type(root_ + "/sub"), FileType::Directory);
  EXPECT_EQ(file_type("/dev/null"), FileType::Other);
  EXPECT_EQ(file_type(root_ + "/missing"), FileType::Missing);
  EXPECT_EQ(file_type(root_ + "/a.txt\0/sub"s), FileType::Missing);
}

TEST_F(FsTree, ListsOnlyTheKeptNames) {
  Listing listing = list_directory(root_, [](std::string_view n) { return n.ends_with(".txt"); });
  ASSERT_TRUE(listing.ok());
  std::sort(listing.names.begin(), listing.names.end());
  EXPECT_EQ(listing.names, (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_EQ(list_directory(root_ + "/missing", [](std::string_view) { return true; }).os_errno, ENOENT);
  EXPECT_EQ(list_directory(root_ + "/a.txt", [](std::string_view) { return true; }).os_errno, ENOTDIR);
}

TEST_F(FsTree, ReadsThroughALinkOnlyWhenAsked) {
  EXPECT_EQ(read_regular_file(root_ + "/link").os_errno, ELOOP);
  EXPECT_EQ(read_regular_file(root_ + "/link", std::nullopt, LastLink::Follow).bytes, "a\n");
  EXPECT_EQ(read_regular_file(root_ + "/a.txt\0x"s).error, "file name contained an unexpected NUL byte");
}

// Whole files of every size, the limit counted exactly, and a file whose
// status reports no size.
TEST_F(FsTree, ReadsWholeFilesWithinTheLimit) {
  for (size_t size : {0, 1, 65535, 65536, 200000}) {
    std::string text(size, 'x');
    for (size_t i = 0; i < size; i += 997) text[i] = static_cast<char>('a' + i % 26);
    dir_.write("f.bin", text);
    EXPECT_EQ(read_regular_file(root_ + "/f.bin").bytes, text) << size;
    EXPECT_EQ(read_regular_file(root_ + "/f.bin", size).bytes, text) << size;
    if (size > 0) {
      FileRead over = read_regular_file(root_ + "/f.bin", size - 1);
      EXPECT_TRUE(over.too_large) << size;
      EXPECT_TRUE(over.bytes.empty()) << size;
    }
  }
  EXPECT_TRUE(read_regular_file("/proc/self/status").bytes.starts_with("Name:"));
}

// A file whose status shows no size is read in steps and refused once it
// passes the limit (the page map of the address space holds terabytes); one
// whose status shows too much is refused unread (a sparse file of 4 GiB);
// a stop check ends a read between steps.
TEST_F(FsTree, FilesAreSizedBeforeTheyAreRead) {
  FileRead endless = read_regular_file("/proc/self/pagemap", size_t{3} << 20);
  EXPECT_TRUE(endless.too_large);
  EXPECT_TRUE(endless.bytes.empty());
  EXPECT_TRUE(read_regular_file("/proc/self/status", size_t{1} << 20).bytes.starts_with("Name:"));
  EXPECT_TRUE(read_regular_file("/proc/self/status", 8).too_large);

  {
    std::FILE* sparse = std::fopen((root_ + "/sparse").c_str(), "w");
    ASSERT_NE(sparse, nullptr);
    ASSERT_EQ(::ftruncate(::fileno(sparse), off_t{4} << 30), 0);
    std::fclose(sparse);
  }
  EXPECT_TRUE(read_regular_file(root_ + "/sparse", size_t{1} << 20).too_large);

  int asked = 0;
  const base::StopCheck stop = [&asked] { return ++asked == 1; };
  FileRead stopped = read_regular_file("/proc/self/pagemap", size_t{1} << 30, LastLink::Refuse, stop);
  EXPECT_EQ(stopped.os_errno, EINTR);
  EXPECT_EQ(stopped.reason(), "Interrupted system call (os error 4)");
  EXPECT_EQ(asked, 1);
}

TEST_F(FsTree, WhatIsNotARegularFileIsRefusedWithANumber) {
  ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0600), 0);
  for (const std::string& path : {root_ + "/fifo", "/dev/null"s}) {
    FileRead refused = read_regular_file(path);
    EXPECT_EQ(refused.error, "not a regular file") << path;
    EXPECT_EQ(refused.reason(), "not a regular file (os error 22)") << path;
  }
  EXPECT_EQ(read_regular_file(root_ + "/sub").reason(), "Is a directory (os error 21)");
  EXPECT_EQ(read_regular_file(root_ + "/a.txt\0x"s).reason(), "file name contained an unexpected NUL byte");
}

// Reads beneath a root, by the kernel's resolution and by the walk alike.
class FsBeneath : public FsTree, public ::testing::WithParamInterface<Resolution> {
 protected:
  FileRead read(const std::string& below, std::optional<size_t> limit = std::nullopt) {
    return read_file_within(root_, below.empty() ? root_ : root_ + "/" + below, limit, GetParam());
  }
};

TEST_P(FsBeneath, ReadsRegularFilesBelowTheRoot) {
  dir_.write("sub/deep.txt", "deep\n");
  EXPECT_EQ(read("a.txt").bytes, "a\n");
  EXPECT_EQ(read("sub/deep.txt").bytes, "deep\n");
  EXPECT_EQ(read("").os_errno, EISDIR);
  EXPECT_EQ(read("sub").os_errno, EISDIR);
  EXPECT_EQ(read("missing").os_errno, ENOENT);
  EXPECT_EQ(read("sub/missing/x").os_errno, ENOENT);
  ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0644), 0);
  EXPECT_EQ(read("fifo").error, "not a regular file");
  // The status decides first: a file over the limit is not read.
  EXPECT_TRUE(read("a.txt", 1).too_large);
  EXPECT_TRUE(read("a.txt", 2).ok());
}

TEST_P(FsBeneath, RefusesLinksAndPathsThatAreNotCanonical) {
  // A canonical path holds no link: one met on the way was put there since.
  dir_.symlink(dir_.file("sub"), "hop");
  dir_.write("sub/deep.txt", "deep\n");
  EXPECT_EQ(read("link").os_errno, ELOOP);
  EXPECT_EQ(read("hop/deep.txt").os_errno, ELOOP);
  EXPECT_FALSE(read("sub/../a.txt").ok());
  EXPECT_FALSE(read("./a.txt").ok());
  EXPECT_FALSE(read("sub//deep.txt").ok());
  EXPECT_FALSE(read_file_within(root_ + "/sub", root_ + "/a.txt", std::nullopt, GetParam()).ok());
  EXPECT_EQ(read("a.txt\0x"s).error, "file name contained an unexpected NUL byte");
}

INSTANTIATE_TEST_SUITE_P(Resolutions, FsBeneath, ::testing::Values(Resolution::Kernel, Resolution::Walk));

}  // namespace
}  // namespace zemlor::fs
