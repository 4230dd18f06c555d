/*
 * Checks how a relative media path is resolved and which folders are searched by default. The
 * first test passes its own list of two temporary folders, so order and skipping can be checked
 * exactly. The second inspects the default list, which depends on the working folder and on where
 * the running executable lies.
 */
#include <gtest/gtest.h>

#include <algorithm>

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
  // A plain existence check would stop at this folder. The search has to go on to the regular file
  // of the same name in the second one.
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
    // The expected error spells out Media/none.jpg because just one case takes this branch. It
    // also fixes that the folders are listed in search order.
    if (c.expected.empty()) {
      ASSERT_FALSE(found.ok()) << c.name;
      EXPECT_EQ(found.error(), "Media/none.jpg: not found in: " + first + ", " + second) << c.name;
    } else {
      ASSERT_TRUE(found.ok()) << c.name << ": " << found.error();
      EXPECT_EQ(found.value(), c.expected) << c.name;
    }
  }
}

TEST(MediaSearch, LooksInTheWorkingFolderBesideTheExecutableInTheSourceTreeThenTheInstallPrefix) {
  namespace fs = std::filesystem;
  const std::vector<std::string> folders = gfx::MediaSearchFolders();
  // Guards the indexing below, which would otherwise read past the end of a short list.
  ASSERT_GE(folders.size(), 3u);
  EXPECT_EQ(folders.front(), fs::current_path().string());
  const fs::path exe = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(folders[1], exe.parent_path().string());
  const auto root = std::find(folders.begin(), folders.end(), "/");
  ASSERT_NE(root, folders.end());
  // The entry right after "/" is read through root[1], so it must exist. For an executable in
  // /opt/x/bin that entry is /opt/x/share/tessaline.
  ASSERT_NE(root + 1, folders.end());
  EXPECT_EQ(root[1], (exe.parent_path().parent_path() / "share" / "tessaline").string())
      << "an installed program reads PREFIX/share/tessaline, wherever PREFIX is";
  // This test runs from the build tree, so the source tree is searched too.
  const std::string sourceTree = fs::path(testing_support::TestData("")).parent_path().parent_path().parent_path();
  EXPECT_NE(std::find(folders.begin(), folders.end(), sourceTree), folders.end()) << sourceTree;
  EXPECT_TRUE(folders.back().ends_with("/share/tessaline")) << folders.back();
}

}  // namespace
