// The desktop's file chooser, run as a program of its own (zenity or
// kdialog, whichever is on the search path) and watched between frames
// without waiting for it, so that the window goes on drawing while the user
// chooses. The chosen path is only ever data: the program gets its
// arguments as a vector, never through a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace platform {

enum class FileChooserKind { kOpen, kSave };

struct FileChooserRequest {
  FileChooserKind kind = FileChooserKind::kOpen;
  std::string title;
  std::string startPath;  // the file or folder the chooser starts at
  // Open: the patterns offered first, e.g. {"*.xml", "*.png"}, named by
  // `filterName`; every file is offered too.
  std::vector<std::string> patterns;
  std::string filterName;
};

// The chooser program on `searchPath` (a PATH value: folders split at ':'),
// as a full path: zenity, or kdialog when there is no zenity or when
// `desktop` (XDG_CURRENT_DESKTOP) names KDE and kdialog is there. Empty
// when there is neither.
std::string FindFileChooser(std::string_view searchPath, std::string_view desktop);

// The argument vector that runs `program` (zenity or kdialog, by its file
// name) for the request, the program itself first.
std::vector<std::string> FileChooserArguments(const std::string& program, const FileChooserRequest& request);

class FileChooser {
 public:
  enum class State { kIdle, kRunning, kChosen, kCancelled, kFailed };

  FileChooser() = default;
  // A chooser still open is closed (SIGTERM to its process) and waited for.
  ~FileChooser();
  FileChooser(const FileChooser&) = delete;
  FileChooser& operator=(const FileChooser&) = delete;

  // Starts `program` (see FindFileChooser) for the request; fails with the
  // reason when it cannot be started or one is already running.
  core::Status Start(const std::string& program, const FileChooserRequest& request);
  // Reads what the chooser wrote so far, without waiting. kChosen with
  // path() once it has exited with a path; kCancelled when closed without
  // one; kFailed with error() when it failed. The state stays until Start().
  State Poll();
  State state() const { return state_; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

 private:
  void Finish(int status);

  State state_ = State::kIdle;
  pid_t pid_ = -1;
  int fd_ = -1;
  bool outputClosed_ = false;
  std::string program_;
  std::string output_;
  std::string path_;
  std::string error_;
};

}  // namespace platform
