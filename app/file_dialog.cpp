/*
 * Asks for a file path without waiting for it, through a file chooser when one is named and
 * starts, and otherwise through a small panel in the window. Ask begins a question and repeated
 * calls of Poll bring it to an end: button events only set flags, which Poll turns into an answer
 * or a cancellation. `action_` stays set while the question lasts and is cleared on each way out.
 * A chooser that fails hands the same question to the panel instead of ending it.
 */
#include "app/file_dialog.h"

#include <cassert>

namespace app {
namespace {

constexpr int kPanelWidth = 460;
constexpr int kPanelTop = 110;

// What the choosers offer first when opening: curve files and the photos
// the image reader takes.
const std::vector<std::string> kOpenPatterns = {"*.xml", "*.png", "*.jpg", "*.jpeg", "*.bmp",
                                                "*.tga", "*.gif", "*.psd", "*.pnm",  "*.ppm"};

}  // namespace

FileQuestion::FileQuestion() {
  using namespace file_panel;
  for (const platform::Control& c : {
           platform::StaticText(kCaption, "", {0, 0, kPanelWidth, 18}),
           platform::TextField(kPath, {0, 24, kPanelWidth, 22}),
           platform::Button(kAccept, "Open", {kPanelWidth - 190, 56, 90, 22}),
           platform::Button(kCancel, "Cancel", {kPanelWidth - 90, 56, 90, 22}),
       }) {
    const core::Status added = panel_.Add(c);
    assert(added.ok());  // fixed data
    (void)added;
  }
  panel_.SetSize(kPanelWidth, 78);
  panel_.SetBackdrop(true);
  panel_.SetEnabled(false);
  // The handler holds `this`, so the object has to stay where it was built. Closing is left to
  // Poll, so the panel is not closed in the middle of its own event.
  panel_.SetHandler([this](int id, platform::ControlEvent event) {
    if (id == kAccept || (id == kPath && event == platform::ControlEvent::kTextEntered)) entered_ = true;
    if (id == kCancel) cancelled_ = true;
  });
}

void FileQuestion::Place(int windowWidth, int windowHeight) {
  (void)windowHeight;
  // Centred across the window: a width of 1280 puts the left edge at (1280 - 460) / 2 = 410.
  panel_.SetLocation((windowWidth - kPanelWidth) / 2, kPanelTop);
}

core::Status FileQuestion::Ask(FileAction action, const std::string& startPath, const std::string& chooser) {
  if (isOpen()) return core::Error{"a file question is open already: answer or cancel it first"};
  action_ = action;
  startPath_ = startPath;
  entered_ = cancelled_ = false;
  if (!chooser.empty()) {
    platform::FileChooserRequest request;
    request.kind = action == FileAction::kOpen ? platform::FileChooserKind::kOpen : platform::FileChooserKind::kSave;
    request.title = action == FileAction::kOpen ? "Open a curve file or a photograph" : "Save the curves as";
    request.startPath = startPath;
    if (action == FileAction::kOpen) {
      request.patterns = kOpenPatterns;
      request.filterName = "Curve files and photographs";
    } else {
      request.patterns = {"*.xml"};
      request.filterName = "Curve files";
    }
    if (chooser_.Start(chooser, request)) return core::Done{};
  }
  OpenPanel(startPath);
  return core::Done{};
}

void FileQuestion::OpenPanel(const std::string& startPath) {
  using namespace file_panel;
  const bool open = action_ == FileAction::kOpen;
  panel_.SetCaption(kCaption, open ? "Open a curve file (.xml) or a photograph:" : "Save the curves as:");
  panel_.SetCaption(kAccept, open ? "Open" : "Save");
  panel_.SetCaption(kPath, startPath);
  panel_.Focus(kPath);
  panel_.SetEnabled(true);
}

void FileQuestion::ClosePanel() {
  panel_.Focus(-1);
  panel_.SetEnabled(false);
  action_.reset();
  entered_ = cancelled_ = false;
}

std::optional<FileAnswer> FileQuestion::Poll(std::string* failure) {
  if (!isOpen()) return std::nullopt;
  if (panel_.isEnabled()) {
    // Cancelling is tested first, so it wins when both flags were set since the last Poll.
    if (cancelled_) {
      ClosePanel();
      return std::nullopt;
    }
    if (!entered_) return std::nullopt;
    // Used up before the path is looked at, so accepting an empty field does not answer by itself
    // once text is typed.
    entered_ = false;
    const std::string path = panel_.caption(file_panel::kPath);
    if (path.empty()) return std::nullopt;  // nothing typed yet: the panel stays
    // Built before ClosePanel, which resets `action_`; reading it afterwards would dereference an
    // empty optional.
    const FileAnswer answer{*action_, path};
    ClosePanel();
    return answer;
  }
  switch (chooser_.Poll()) {
    case platform::FileChooser::State::kChosen: {
      const FileAnswer answer{*action_, chooser_.path()};
      action_.reset();
      return answer;
    }
    case platform::FileChooser::State::kCancelled: action_.reset(); return std::nullopt;
    case platform::FileChooser::State::kFailed:
      if (failure != nullptr) *failure = chooser_.error();
      // `action_` stays set, so the question goes on in the panel from the path Ask stored, and
      // this call returns no answer yet.
      OpenPanel(startPath_);
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace app
