/*
 * Tests readFile and include. read_file_call resolves a path against the project directory, reads
 * the file into a ReadFileStore and returns a marker of NUL, RF:, index and NUL; splice_read_files
 * later replaces each marker with its stored text, indenting multi-line texts when the marker has
 * its line to itself. Paths must be relative and still inside the directory after links are
 * followed, reads take only regular files of valid UTF-8 within a byte bound, and the texts of one
 * rendering share one budget. IncludeLoader tries the stack directory, then the render root, and
 * reports each refusal by kind. The FileTree fixture builds a scratch tree with one link pointing
 * inside the stack directory and one leading out of it.
 */
#include "core/jinja/read_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "core/fs/fs.h"
#include "core/jinja/internal/include_loader.h"

namespace zemlor::jinja {
namespace {

using namespace std::string_literals;

TEST(JinjaReadFile, ParsesMarkers) {
  EXPECT_EQ(parse_readfile_marker(readfile_marker(7)), 7u);
  // A leading plus is accepted, and the index may reach UINT64_MAX.
  EXPECT_EQ(parse_readfile_marker("\0RF:+7\0"s), 7u);
  EXPECT_EQ(parse_readfile_marker("\0RF:18446744073709551615\0"s), UINT64_MAX);
  // Refused: a minus sign, no digits, a bare plus, one past UINT64_MAX, a missing NUL at either
  // end, and a trailing space; the size is printed since the NULs hide the text.
  for (const std::string& bad : {"\0RF:-7\0"s, "\0RF:\0"s, "\0RF:+\0"s, "\0RF:18446744073709551616\0"s,
                                 "\0RF:1"s, "RF:1\0"s, "\0RF:1 \0"s})
    EXPECT_FALSE(parse_readfile_marker(bad)) << bad.size();
}

TEST(JinjaReadFile, SplicesMarkerLinesWithTheirIndentation) {
  const std::vector<std::string> texts = {"a: 1\nb: 2\n", "x\r\ny\r\n", "", "one\n\ntwo", "tail\n"};
  // A marker alone after indentation puts that indentation before every line of its text, and the
  // text's final newline takes the place of the marker's line end.
  EXPECT_EQ(splice_read_files("data:\n    " + readfile_marker(0) + "\nend\n", texts),
            "data:\n    a: 1\n    b: 2\nend\n");
  // Texts with CR LF keep it, and each of their lines gets the two spaces.
  EXPECT_EQ(splice_read_files("  " + readfile_marker(1) + "\r\n", texts), "  x\r\n  y\r\n");
  // An empty text leaves an empty line, its indentation dropped too.
  EXPECT_EQ(splice_read_files("k:\n  " + readfile_marker(2) + "\nz", texts), "k:\n\nz");
  // A tab is used as indentation like spaces, and an empty line inside the text gets none.
  EXPECT_EQ(splice_read_files("\t" + readfile_marker(3), texts), "\tone\n\n\ttwo");
  // A marker naming no stored text leaves only the line end.
  EXPECT_EQ(splice_read_files("  " + readfile_marker(9) + " \nok\n", texts), "\nok\n");
}

TEST(JinjaReadFile, SplicesInlineMarkersUnindented) {
  const std::vector<std::string> texts = {"a\nb\n", "tail\n"};
  // Text before the marker makes it inline: the text goes in unindented, the same for several
  // markers on one line.
  EXPECT_EQ(splice_read_files("key: " + readfile_marker(0) + "\n", texts), "key: a\nb\n");
  EXPECT_EQ(splice_read_files(readfile_marker(1) + readfile_marker(1) + "\n", texts), "tailtail\n");
  // Unknown and unpaired NUL bytes are copied as they are.
  EXPECT_EQ(splice_read_files("x \0RF:5\0 y \0 z\n"s, texts), "x \0RF:5\0 y \0 z\n"s);
  EXPECT_EQ(splice_read_files("plain\n", texts), "plain\n");
}

// A scratch directory tree, removed at the end of the test.
class FileTree : public ::testing::Test {
 protected:
  // link.txt leads out of stack to outside.txt, while ok_link.txt points back inside.
  void SetUp() override {
    char tmpl[] = "/tmp/jinja_read_file_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    mkdir("stack");
    mkdir("stack/sub");
    mkdir("other");
    write("stack/in.txt", "inside\n");
    write("outside.txt", "outside\n");
    write("other/shared.j2", "shared\n");
    ASSERT_EQ(::symlink((root_ + "/outside.txt").c_str(), (root_ + "/stack/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink((root_ + "/stack/in.txt").c_str(), (root_ + "/stack/ok_link.txt").c_str()), 0);
  }
  void TearDown() override { std::system(("rm -rf '" + root_ + "'").c_str()); }

  // A failed ASSERT here leaves only this helper, not the test that called it.
  void mkdir(const std::string& rel) { ASSERT_EQ(::mkdir((root_ + "/" + rel).c_str(), 0755), 0); }
  void write(const std::string& rel, const std::string& bytes) {
    std::ofstream(root_ + "/" + rel, std::ios::binary) << bytes;
  }
  std::string path(const std::string& rel) const { return root_ + "/" + rel; }

  std::string root_;
};

TEST_F(FileTree, ReadFilePathRule) {
  const std::string stack = path("stack");
  EXPECT_TRUE(resolve_read_file_path(stack, "sub/../in.txt").ok());
  EXPECT_TRUE(resolve_read_file_path(stack, "ok_link.txt").ok());
  EXPECT_EQ(resolve_read_file_path(stack, "/etc/passwd").error,
            "readFile: absolute paths are not allowed: '/etc/passwd'");
  EXPECT_EQ(resolve_read_file_path(stack, "../outside.txt").error,
            "readFile: path '../outside.txt' escapes project directory");
  // The link is judged by where it resolves, outside stack, although its own name lies inside.
  EXPECT_EQ(resolve_read_file_path(stack, "link.txt").error,
            "readFile: path 'link.txt' escapes project directory");
  EXPECT_EQ(resolve_read_file_path(stack, "missing.txt").error,
            "readFile: failed to resolve 'missing.txt': No such file or directory");
  EXPECT_EQ(resolve_read_file_path(path("nope"), "in.txt").error,
            "readFile: failed to resolve project directory: No such file or directory");
  // The NUL inside the name is refused, not taken as the end of in.txt.
  EXPECT_EQ(resolve_read_file_path(stack, "in.txt\0../x"s).error,
            "readFile: failed to resolve 'in.txt\0../x': file name contained an unexpected NUL byte"s);
  // The empty path resolves to the project directory itself; only the read then fails.
  PathResult self = resolve_read_file_path(stack, "");
  ASSERT_TRUE(self.ok());
  EXPECT_EQ(fs::read_regular_file(self.path).error, "Is a directory");
}

TEST_F(FileTree, ReadFileCallsStoreTheirTexts) {
  const std::string stack = path("stack");
  ASSERT_EQ(::symlink(path("stack/sub").c_str(), path("stack/hop").c_str()), 0);
  write("stack/sub/deep.txt", "deep\n");
  write("stack/bad.txt", "\xFF");
  ReadFileStore store;
  // Links inside the tree are followed as the path rule follows them.
  EXPECT_EQ(read_file_call(stack, "ok_link.txt", store).marker, readfile_marker(0));
  EXPECT_EQ(read_file_call(stack, "hop/deep.txt", store).marker, readfile_marker(1));
  {
    // The store's texts are read under its own mutex.
    std::lock_guard<std::mutex> lock(store.mutex());
    EXPECT_EQ(store.texts(), (std::vector<std::string>{"inside\n", "deep\n"}));
  }
  // Failed calls store nothing, so the texts stay the two above.
  EXPECT_EQ(read_file_call(stack, "link.txt", store).error, "readFile: path 'link.txt' escapes project directory");
  EXPECT_EQ(read_file_call(stack, "", store).error, "readFile: failed to read '': Is a directory");
  EXPECT_EQ(read_file_call(stack, "bad.txt", store).error,
            "readFile: failed to read 'bad.txt': stream did not contain valid UTF-8");

  // What a rendering reads together stays within its output bound; a file
  // beyond what is left is refused by its size, unread (this one is sparse).
  ASSERT_EQ(::truncate(path("stack/in.txt").c_str(), kRenderedTextLimit - 6), 0);
  EXPECT_EQ(read_file_call(stack, "in.txt", store).error,
            "readFile: failed to read 'in.txt': the texts read in one rendering would be larger than the "
            "limit of 268435456 bytes");
  // The refused file took no room: what is left is the limit less the 12 bytes already read.
  EXPECT_EQ(store.room(), kRenderedTextLimit - 12);
}

TEST_F(FileTree, ReadsRegularFilesOnly) {
  ASSERT_EQ(::mkfifo(path("stack/fifo").c_str(), 0644), 0);
  EXPECT_EQ(fs::read_regular_file(path("stack/fifo")).error, "not a regular file");
  EXPECT_EQ(fs::read_regular_file("/dev/null").error, "not a regular file");
  EXPECT_EQ(fs::read_regular_file(path("stack/in.txt")).bytes, "inside\n");
  // The byte limit is inclusive: 6 is too small for the 7-byte file and 7 is enough.
  fs::FileRead limited = fs::read_regular_file(path("stack/in.txt"), 6);
  EXPECT_TRUE(limited.too_large);
  EXPECT_TRUE(fs::read_regular_file(path("stack/in.txt"), 7).ok());
}

TEST_F(FileTree, IncludeLoaderCandidatesAndRefusals) {
  // The stack directory is tried first, then other as the render root.
  IncludeLoader loader(path("stack"), path("other"));
  EXPECT_EQ(loader.load("in.txt").text, "inside\n");
  EXPECT_EQ(loader.load("shared.j2").text, "shared\n");           // under the render root
  EXPECT_EQ(loader.load("../other/shared.j2").text, "shared\n");  // stripped, under the render root
  EXPECT_EQ(loader.load("/etc/passwd").refusal, IncludeRefusal::Absolute);
  IncludeResult escape = loader.load("link.txt");
  EXPECT_EQ(escape.status, IncludeResult::Status::Refused);
  EXPECT_EQ(escape.refusal, IncludeRefusal::Escape);
  EXPECT_EQ(loader.load("../outside.txt").refusal, IncludeRefusal::Escape);
  // A missing name, a directory, and a name with a NUL are all reported as not found rather than
  // refused.
  EXPECT_EQ(loader.load("missing").status, IncludeResult::Status::NotFound);
  EXPECT_EQ(loader.load("sub").status, IncludeResult::Status::NotFound);
  EXPECT_EQ(loader.load("in.txt\0x"s).status, IncludeResult::Status::NotFound);

  // Exactly kIncludeLimit bytes is accepted, one byte more is TooLarge.
  write("stack/exact.txt", std::string(kIncludeLimit, 'a'));
  write("stack/big.txt", std::string(kIncludeLimit + 1, 'a'));
  write("stack/bin.dat", "\xFF\xFE");
  EXPECT_EQ(loader.load("exact.txt").text.size(), kIncludeLimit);
  EXPECT_EQ(loader.load("big.txt").refusal, IncludeRefusal::TooLarge);
  EXPECT_EQ(loader.load("bin.dat").refusal, IncludeRefusal::Binary);
  EXPECT_EQ(include_refused_detail(IncludeRefusal::TooLarge, "big.txt"),
            "include refused [too large]: big.txt");

  // A link inside a root that resolves inside it is followed.
  ASSERT_EQ(::symlink(path("stack/sub").c_str(), path("stack/hop").c_str()), 0);
  write("stack/sub/x.j2", "x\n");
  EXPECT_EQ(loader.load("hop/x.j2").text, "x\n");

  // With the parent as render root, "../" names are served by the first candidate.
  IncludeLoader wide(path("stack"), root_);
  EXPECT_EQ(wide.load("../outside.txt").text, "outside\n");
}

}  // namespace
}  // namespace zemlor::jinja
