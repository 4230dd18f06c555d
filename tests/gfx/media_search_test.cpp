#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gfx/media_search.h"
#include "test_support.h"

namespace {

TEST(MediaSearch, TakesTheFirstFolderThatHasTheFile) {
  testing_support::TempDir dir;
  const std::string first = dir.File("first");
  const std::string second = dir.File("second");
  std::filesystem::create_directories(first + "/Media");
  std::filesystem::create_directories(second + "/Media");
  std::filesystem::create_directories(second + "/effects");
  std::filesystem::create_directories(first + "/effects/Effect.fx");  // a folder, not a file
  testing_support::WriteFile(first + "/Media/both.jpg", "1");
  testing_support::WriteFile(second + "/Media/both.jpg", "2");
  testing_support::WriteFile(second + "/Media/late.jpg", "3");
  testing_support::WriteFile(second + "/effects/Effect.fx", "4");
  struct Case {
    const char* name;
    std::string relative;
    std::string expected;  // empty: not found
  };
  const Case cases[] = {
      {"in both", "Media/both.jpg", first + "/Media/both.jpg"},
      {"in the second only", "Media/late.jpg", second + "/Media/late.jpg"},
      {"a folder of that name is skipped", "effects/Effect.fx", second + "/effects/Effect.fx"},
      {"absolute path", second + "/Media/late.jpg", second + "/Media/late.jpg"},
      {"nowhere", "Media/none.jpg", ""},
  };
  const std::vector<std::string> folders = {first, second};
  for (const Case& c : cases) {
    auto found = gfx::FindMediaFile(c.relative, folders);
    if (c.expected.empty()) {
      ASSERT_FALSE(found.ok()) << c.name;
      EXPECT_EQ(found.error(), "Media/none.jpg: not found in: " + first + ", " + second) << c.name;
    } else {
      ASSERT_TRUE(found.ok()) << c.name << ": " << found.error();
      EXPECT_EQ(found.value(), c.expected) << c.name;
    }
  }
}

TEST(MediaSearch, LooksInTheWorkingFolderThenBesideTheExecutableThenTheInstallPrefix) {
  const std::vector<std::string> folders = gfx::MediaSearchFolders();
  ASSERT_GE(folders.size(), 3u);
  EXPECT_EQ(folders.front(), std::filesystem::current_path().string());
  const std::string exeFolder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  EXPECT_EQ(folders[1], exeFolder);
  EXPECT_EQ(folders[folders.size() - 2], "/");
  EXPECT_TRUE(folders.back().ends_with("/share/tessaline")) << folders.back();
}

}  // namespace
