// Finding the program's data files (Media/..., effects/...) wherever the
// program is run from: the working folder, beside the executable or above
// it (a build tree), or the installed data folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace gfx {

// The folders searched, in order: the working folder, the executable's
// folder and each of its parents up to the root, share/tessaline beside the
// executable's folder (PREFIX/bin/tessaline reads PREFIX/share/tessaline),
// the source tree when the executable lies in its build tree, then the
// configured install prefix's share/tessaline folder.
std::vector<std::string> MediaSearchFolders();

// The first folder/relativePath that names an existing regular file, as a
// path string. An absolute path is returned as it is if it exists. The error
// lists every place looked at: "effects/x.fx: not found in: /a, /b, ...".
core::Result<std::string> FindMediaFile(std::string_view relativePath);
core::Result<std::string> FindMediaFile(std::string_view relativePath, const std::vector<std::string>& folders);

}  // namespace gfx
