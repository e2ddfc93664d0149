// A scratch project directory for the project-file tests, removed with
// everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace zemlor::project::test {

// Holds only the directory path; each helper joins a name onto it with a slash.
class ProjectDir {
 public:
  ProjectDir() {
    // mkdtemp fills in the trailing six X in place, hence the writable pattern.data().
    std::string pattern = (std::filesystem::temp_directory_path() / "zemlor-project-XXXXXX").string();
    // On failure the test is marked failed and path_ keeps the unfilled pattern.
    if (!::mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~ProjectDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
  }
  // Not copyable, so no two objects remove the same directory.
  ProjectDir(const ProjectDir&) = delete;
  ProjectDir& operator=(const ProjectDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  void write(std::string_view name, std::string_view text) const {
    // Binary mode writes the bytes unchanged; an existing file is truncated.
    std::ofstream out(file(name), std::ios::binary);
    out << text;
  }
  void mkdir(std::string_view name) const { std::filesystem::create_directory(file(name)); }
  void symlink(std::string_view target, std::string_view name) const {
    std::filesystem::create_symlink(target, file(name));
  }

 private:
  std::string path_;
};

}  // namespace zemlor::project::test
