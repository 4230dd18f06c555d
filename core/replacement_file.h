// Writing a file so that it is either replaced whole or left as it was: the
// bytes go to a temporary file beside the target, which is flushed, synced
// and renamed over the target only when every step succeeded. A symbolic
// link is followed (the link stays, its target is replaced); a character
// device, FIFO or socket is written in place and never replaced; a folder
// or a block device is an error.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "core/result.h"

namespace core {

class ReplacementFile {
 public:
  // Opens a new temporary file beside `path` (or the device itself). The
  // temporary has no name until Commit, so a killed save leaves nothing;
  // on file systems without unnamed files it is named
  // ".NAME.tessaline-XXXXXX" and locked, and a later save of the same
  // target removes the ones whose save died. The error reads "cannot create
  // a temporary file beside it: <reason>" (or names the link, the folder or
  // the device that cannot be written).
  static Result<ReplacementFile> Create(const std::string& path);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Removes the temporary file unless Commit() succeeded.
  ~ReplacementFile();

  // Buffered stream onto the temporary file, and its descriptor.
  std::FILE* stream() { return file_; }
  int descriptor() const;

  // False on a short write; the failure is also reported by Commit().
  bool Write(std::string_view bytes);

  // Checks every way the bytes can fail to reach the disk (buffered write
  // errors, flush, sync, close), gives the file the old file's mode (or what
  // the umask allows for a new one) and renames it over the target. Errors
  // read "writing failed: <reason>" or "cannot replace the file: <reason>";
  // on any failure the target is untouched and the temporary is gone.
  Status Commit();

 private:
  ReplacementFile(std::string path, std::string temporary, std::FILE* file, unsigned mode);

  std::string path_;
  std::string temporary_;
  std::FILE* file_ = nullptr;
  unsigned mode_ = 0;
  int writeError_ = 0;
  bool inPlace_ = false;  // a device, FIFO or socket written where it is
  bool committed_ = false;
};

// The whole of `bytes` as the new contents of `path`, as above.
Status ReplaceFileContents(const std::string& path, std::string_view bytes);

}  // namespace core
