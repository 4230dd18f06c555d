// The media search: a list of folders, tried in order.
#include "gfx/media_search.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace gfx {

std::vector<std::string> MediaSearchFolders() {
  namespace fs = std::filesystem;
  std::vector<std::string> folders;
  std::error_code error;
  const fs::path working = fs::current_path(error);
  if (!error) folders.push_back(working.string());
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (!error) {
    for (fs::path folder = exe.parent_path(); !folder.empty(); folder = folder.parent_path()) {
      folders.push_back(folder.string());
      if (folder == folder.root_path()) break;
    }
    // An installed program, wherever its prefix was moved: PREFIX/bin/tessaline
    // reads PREFIX/share/tessaline.
    folders.push_back((exe.parent_path().parent_path() / "share" / "tessaline").string());
    // A program of the build tree reads the data of its source tree, wherever
    // the build tree is.
    const fs::path buildTree(TESSALINE_BUILD_TREE);
    if (std::mismatch(buildTree.begin(), buildTree.end(), exe.begin(), exe.end()).first == buildTree.end())
      folders.push_back(TESSALINE_SOURCE_TREE);
  }
  folders.push_back(TESSALINE_INSTALL_PREFIX);
  // Each folder once, at its first place (the working folder is often the
  // executable's or one of its parents).
  std::vector<std::string> unique;
  for (const std::string& f : folders) {
    if (std::find(unique.begin(), unique.end(), f) == unique.end()) unique.push_back(f);
  }
  return unique;
}

core::Result<std::string> FindMediaFile(std::string_view relativePath) {
  return FindMediaFile(relativePath, MediaSearchFolders());
}

core::Result<std::string> FindMediaFile(std::string_view relativePath, const std::vector<std::string>& folders) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path relative(relativePath);
  if (relative.empty()) return core::Error{"media search: empty path"};
  if (relative.is_absolute()) {
    if (fs::is_regular_file(relative, error)) return relative.string();
    return core::Error{std::string(relativePath) + ": not found"};
  }
  std::string looked;
  for (const std::string& folder : folders) {
    const fs::path candidate = fs::path(folder) / relative;
    if (fs::is_regular_file(candidate, error)) return candidate.string();
    looked += (looked.empty() ? "" : ", ") + folder;
  }
  return core::Error{std::string(relativePath) + ": not found in: " + looked};
}

}  // namespace gfx
