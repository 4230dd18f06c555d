// Ctrl+O and Ctrl+Shift+S ask for a path: with the desktop's file chooser
// when one is installed (run beside the window, which goes on drawing), or
// else in a small panel with a path field. The answer is handed to the
// shell between frames.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"
#include "platform/dialog.h"
#include "platform/file_chooser.h"

namespace app {

enum class FileAction { kOpen, kSaveAs };

struct FileAnswer {
  FileAction action = FileAction::kOpen;
  std::string path;
};

// The path panel's controls.
namespace file_panel {
inline constexpr int kCaption = 80, kPath = 81, kAccept = 82, kCancel = 83;
}

class FileQuestion {
 public:
  // Builds the path panel, disabled until a question needs it.
  FileQuestion();
  FileQuestion(const FileQuestion&) = delete;
  FileQuestion& operator=(const FileQuestion&) = delete;

  // The path panel, for the window to draw and feed.
  platform::Dialog& panel() { return panel_; }
  // Places the panel at the top middle of a window of this size.
  void Place(int windowWidth, int windowHeight);

  // Asks for a path to open or to save to, starting at `startPath` (a file
  // or a folder ending in '/'): with the chooser program `chooser` (from
  // platform::FindFileChooser), or in the panel when it is empty. Fails,
  // changing nothing, while a question is open.
  core::Status Ask(FileAction action, const std::string& startPath, const std::string& chooser);
  bool isOpen() const { return action_.has_value(); }
  // A chooser program is open: poll it every few tenths of a second.
  bool isWaitingForChooser() const { return isOpen() && !panel_.isEnabled(); }

  // Between frames, without waiting: the answer once there is one; the
  // question is closed then and when it was cancelled. A chooser that fails
  // gives its reason in `failure` and opens the panel in its place.
  std::optional<FileAnswer> Poll(std::string* failure = nullptr);

 private:
  void OpenPanel(const std::string& startPath);
  void ClosePanel();

  platform::Dialog panel_;
  platform::FileChooser chooser_;
  std::optional<FileAction> action_;
  std::string startPath_;
  bool entered_ = false;
  bool cancelled_ = false;
};

}  // namespace app
