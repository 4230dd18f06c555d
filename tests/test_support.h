// Helpers shared by the test executables: diagnostic capture, scratch
// folders, whole-file reads and writes, and the path of the test data.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/diag.h"

namespace testing_support {

// Collects every diagnostic line while alive, instead of printing it.
class DiagCapture {
 public:
  DiagCapture() {
    previous_ = core::SetDiagSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  ~DiagCapture() { core::SetDiagSink(std::move(previous_)); }
  DiagCapture(const DiagCapture&) = delete;
  DiagCapture& operator=(const DiagCapture&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  int Count(std::string_view prefix) const {
    int n = 0;
    for (const std::string& l : lines_) n += l.starts_with(prefix) ? 1 : 0;
    return n;
  }
  std::string Text() const {
    std::string all;
    for (const std::string& l : lines_) all += l;
    return all;
  }

 private:
  core::DiagSink previous_;
  std::vector<std::string> lines_;
};

// A fresh folder under the system's temporary folder, removed with its
// contents at the end of the test.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tessaline-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A file of tests/data.
inline std::string TestData(const std::string& name) {
  const char* folder = std::getenv("TESSALINE_TEST_DATA");
  return std::string(folder ? folder : "tests/data") + "/" + name;
}

}  // namespace testing_support
