#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "core/project/files.h"
#include "tests/cpp/project_test_support.h"

namespace zemlor::project {
namespace {

using test::ProjectDir;
using Names = std::vector<std::string>;

TEST(ProjectDiscovery, ProjectFileNames) {
  struct Case {
    const char* name;
    bool project_file;
  };
  const Case cases[] = {
      {"Zemlor.dev.yaml", true},  {"Zemlor.a.b.yml", true},   {"Zemlor..yaml", true},
      {"Zemlor..yml", true},      {"Zemlor.x.yml", true},     {"Zemlor.yaml", false},
      {"Zemlor.yml", false},      {"Zemlor.yaml.bak", false}, {"Zemlor.dev.YAML", false},
      {"zemlor.dev.yaml", false}, {"Zemlor.dev", false},      {"XZemlor.dev.yaml", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_project_file_name(c.name), c.project_file) << c.name;
}

TEST(ProjectDiscovery, MainFileAndSortedAdditionalFiles) {
  ProjectDir dir;
  for (const char* name : {"Zemlor.yaml", "Zemlor.yml", "Zemlor.a.yaml", "Zemlor.B.yaml",
                           "Zemlor..yaml", "Zemlor.a.b.yml", "Zemlor.yaml.bak",
                           "Zemlor.dev.YAML", "zemlor.dev.yaml", "README.md"})
    dir.write(name, "name: x\n");
  dir.mkdir("Zemlor.x.yaml");                        // a directory is no project file
  dir.symlink(dir.file("Zemlor.a.yaml"), "Zemlor.link.yaml");  // a link to a file is
  dir.symlink(dir.file("missing"), "Zemlor.dangling.yaml");    // a broken link is skipped

  base::Outcome<ProjectFiles> found = find_project_files(dir.path());
  ASSERT_TRUE(found.ok()) << found.error;
  // The ".yaml" main file wins; the ".yml" one is ignored altogether.
  EXPECT_EQ(found.value->main_file, dir.file("Zemlor.yaml"));
  Names expected;
  for (const char* name : {"Zemlor..yaml", "Zemlor.B.yaml", "Zemlor.a.b.yml", "Zemlor.a.yaml",
                           "Zemlor.link.yaml"})
    expected.push_back(dir.file(name));
  EXPECT_EQ(found.value->additional_files, expected);
}

// Every entry of the directory is a step of the listing's stop check; once
// it says yes, discovery fails with its interruption.
TEST(ProjectDiscovery, AStopCheckEndsTheListing) {
  ProjectDir dir;
  dir.write("Zemlor.yaml", "name: x\n");
  for (int i = 0; i < 5000; ++i) dir.write("Zemlor.f" + std::to_string(i) + ".yaml", "name: x\n");
  int asked = 0;
  const base::StopCheck never = [&asked] { return ++asked < 0; };
  base::Outcome<ProjectFiles> whole = find_project_files(dir.path(), never);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole.value->additional_files.size(), 5000u);
  EXPECT_EQ(asked, 1);
  const base::StopCheck at_once = [] { return true; };
  base::Outcome<ProjectFiles> stopped = find_project_files(dir.path(), at_once);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error, kDiscoveryInterruptedMessage);
}

TEST(ProjectDiscovery, AlternateMainFile) {
  ProjectDir dir;
  dir.write("Zemlor.yml", "name: x\n");
  base::Outcome<ProjectFiles> found = find_project_files(dir.path() + "/");
  ASSERT_TRUE(found.ok());
  // Joining does not double a trailing slash.
  EXPECT_EQ(found.value->main_file, dir.file("Zemlor.yml"));
  EXPECT_EQ(display_name(found.value->main_file), "Zemlor.yml");
  EXPECT_TRUE(found.value->additional_files.empty());
}

TEST(ProjectDiscovery, Errors) {
  ProjectDir dir;
  base::Outcome<ProjectFiles> none = find_project_files(dir.path());
  EXPECT_FALSE(none.ok());
  EXPECT_EQ(none.error, "no Zemlor.yaml found in " + dir.path());

  base::Outcome<ProjectFiles> missing = find_project_files(dir.file("nowhere\xFF"));
  EXPECT_EQ(missing.error, "no Zemlor.yaml found in " + dir.file("nowhere\xEF\xBF\xBD"));

  // A path holding a NUL byte names nothing.
  std::string with_nul = dir.path() + std::string("\0x", 2);
  EXPECT_FALSE(find_project_files(with_nul).ok());
}

TEST(ProjectDiscovery, UnlistableDirectory) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  ProjectDir dir;
  dir.write("Zemlor.yaml", "name: x\n");
  ::chmod(dir.path().c_str(), 0311);  // the main file can be found, the listing not
  base::Outcome<ProjectFiles> found = find_project_files(dir.path());
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_EQ(found.error,
            "failed to read directory " + dir.path() + ": Permission denied (os error 13)");
}

TEST(ProjectDiscovery, DisplayNamesAndLossyText) {
  EXPECT_EQ(display_name("/a/b/Zemlor.dev.yaml"), "Zemlor.dev.yaml");
  EXPECT_EQ(display_name("Zemlor.yml"), "Zemlor.yml");
  EXPECT_EQ(display_name("/a/Zemlor.\xFF.yaml"), "Zemlor.yaml");
  EXPECT_EQ(lossy_text("ok"), "ok");
  // One replacement character per ill-formed subsequence.
  EXPECT_EQ(lossy_text("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy_text("a\xE2\x82"), "a\xEF\xBF\xBD");
  EXPECT_EQ(lossy_text("\xE0\x80\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy_text("\xC3\xA9\xED\xA0\x80"), "\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

// A file is read in pieces of 64 KiB and checked piece by piece: characters
// cut by a piece boundary are whole again, faults there are still faults.
TEST(ProjectDiscovery, ReadTextFileAcrossPieces) {
  constexpr size_t kPiece = 65536;
  struct Case {
    std::string at_boundary;  // placed to straddle the first boundary
    size_t before;            // how many of its bytes fall before it
    bool valid;
  };
  const Case cases[] = {
      {"\xC3\xA9", 1, true},          {"\xE2\x82\xAC", 1, true},
      {"\xE2\x82\xAC", 2, true},      {"\xF0\x9F\x98\x80", 3, true},
      {"\xF0\x9F\x98\x80", 1, true}, {"\xE2\x82x", 2, false},
      {"\x80", 0, false},              {"\xC3\xA9\xA9", 1, false},
      {"\xED\xA0\x80", 1, false},     {"", 0, true},
  };
  ProjectDir dir;
  for (const Case& c : cases) {
    std::string text = std::string(kPiece - c.before, 'a') + c.at_boundary + std::string(kPiece, 'b');
    dir.write("text", text);
    base::Outcome<std::string> read = read_text_file(dir.file("text"));
    EXPECT_EQ(read.ok(), c.valid) << testing::PrintToString(c.at_boundary) << " " << c.before;
    if (read.ok()) {
      EXPECT_EQ(*read.value, text);
    }
  }
  // A text that ends inside a character, right after a boundary or not.
  for (size_t size : {kPiece, kPiece + 1, 2 * kPiece + 2}) {
    dir.write("cut", std::string(size, 'a') + "\xE2\x82");
    EXPECT_EQ(read_text_file(dir.file("cut")).error, "stream did not contain valid UTF-8");
  }
}

TEST(ProjectDiscovery, ReadTextFile) {
  ProjectDir dir;
  dir.write("text", "a: 1\n");
  dir.write("binary", "a: \xFF\n");
  dir.mkdir("directory");
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);

  EXPECT_EQ(*read_text_file(dir.file("text")).value, "a: 1\n");
  EXPECT_EQ(read_text_file(dir.file("binary")).error, "stream did not contain valid UTF-8");
  EXPECT_EQ(read_text_file(dir.file("directory")).error, "Is a directory (os error 21)");
  // Read without waiting for a writer.
  EXPECT_EQ(read_text_file(dir.file("fifo")).error, "not a regular file (os error 22)");
  EXPECT_EQ(read_text_file(dir.file("absent")).error, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zemlor::project
