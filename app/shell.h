// The shell: the one state record of the window program, its device
// lifetime (what is made and loaded when a device comes, in which order, and
// what goes with it), the keys, the control panels' handler and the frame.
#pragma once

#include <memory>
#include <optional>
#include <functional>
#include <string>

#include "app/edit_history.h"
#include "app/job_runner.h"
#include "app/file_dialog.h"
#include "app/mouse_editor.h"
#include "app/overlays.h"
#include "app/view_transform.h"
#include "extraction/extraction.h"
#include "gfx/device.h"
#include "gfx/effect.h"
#include "model/curve_set.h"
#include "platform/dialog.h"
#include "platform/window.h"
#include "render/colorization.h"

namespace app {

inline constexpr const char* kDefaultImagePath = "Media/myImage.jpg";
inline constexpr const char* kDefaultCurvePath = "Media/myCurves.xml";
inline constexpr const char* kOverlayEffectPath = "effects/Effect_DisplayOverlays.fx";

// The overlay effect and its buffers, made with the device.
struct Overlays {
  std::optional<gfx::Effect> effect;
  gfx::Technique showPolyline{}, showControlPoint{}, showMousePointer{};
  gfx::Variable diffX{}, diffY{}, mouseScale{}, mousePos{};
  gfx::Mesh stroke;   // kStrokeOverlayCapacity vertices of 12 bytes
  gfx::Mesh markers;  // kMarkerCapacity vertices of 20 bytes
  gfx::Mesh pointer;  // one vertex of 20 bytes, all zeros
};

struct ShellState {
  int windowWidth = 1630;
  int windowHeight = 768;
  std::string imagePath = kDefaultImagePath;
  std::string curveFilePath = kDefaultCurvePath;
  gfx::Device* device = nullptr;
  platform::Window* window = nullptr;  // for message boxes; none in tests without a window
  std::unique_ptr<extraction::Extraction> extraction;
  std::unique_ptr<render::Colorization> colorization;
  model::CurveSet curveSet;
  bool showInterface = true;
  bool showPoints = false;
  bool showHelp = false;  // the keys and mouse actions over the window (F1)
  MouseState mouse;
  PanePosition pointerPosition{0.0f, 0.0f};
  Overlays overlays;
  platform::Dialog extractionPanel;
  platform::Dialog colorizationPanel;
  platform::Dialog pipelinePanel;  // the extraction commands and the fit refinements
  std::string statusLine;          // the last diagnostic line, shown under the panels
  bool changed = true;             // something asks for another frame
  // The step and message of the last out-of-memory failure shown, so that a
  // step failing the same way frame after frame says so once.
  std::string shownMemoryFailure;
  // When set, the window saves itself to this PNG after a few frames and
  // closes (for tests and documentation).
  std::string screenshotPath;
  int framesDrawn = 0;
  // The curve file as "Save DCI" would write the set when it was read or
  // last saved, so that closing can tell whether work would be lost; and
  // whether the user was told so once already.
  std::string savedText;
  bool closeWarned = false;
  // The sets before each change, for Ctrl+Z and Ctrl+Y; and whether the
  // erase sweep under way (the left button held) has recorded its step.
  EditHistory history;
  bool sweepRecorded = false;
  // An edit was refused during the press under way (a job runs).
  bool editRefused = false;
  // The view the last frame showed.
  View lastFrameView;
  // The curve file existed but could not be read when the device came:
  // "Save DCI" replaces it only when pressed again after a box says so.
  std::string curveFileError;
  bool replaceUnreadConfirmed = false;
  // Changes of the curve set since it was read or last saved (for the
  // title's "*").
  int editsSinceSave = 0;
  // Ctrl+O's and Ctrl+Shift+S's question for a path, and where to look for
  // the desktop's file chooser (a PATH value; none without a window).
  FileQuestion fileQuestion;
  std::string chooserSearchPath;
  std::string chooserDesktop;  // XDG_CURRENT_DESKTOP
  // The long command under way (window_jobs.h).
  std::unique_ptr<JobRunner> jobs = std::make_unique<JobRunner>();
};

// Opens the window on the state's files and runs it until it closes;
// returns the process exit code.
int RunWindow(ShellState& state);

// The handlers, public for tests that drive them without the main loop.
core::Status OnDeviceCreated(ShellState& s, platform::Window* window, gfx::Device& device, int width, int height);
core::Status OnSwapChainResized(ShellState& s, gfx::Device& device, int width, int height);
void OnDeviceDestroyed(ShellState& s);
// M, W and S; Ctrl+Z undoes the last change of the curve set, Ctrl+Y and
// Ctrl+Shift+Z redo it, Ctrl+S is "Save DCI", Ctrl+E ExportPicture, Ctrl+O
// and Ctrl+Shift+S AskForFile; Esc cancels the long command under way. Undo
// and redo wait for that command.
void OnKeyboard(ShellState& s, platform::Key key, bool keyDown, platform::KeyModifiers modifiers = {});
void OnControl(ShellState& s, int controlID, platform::ControlEvent event);
// A request to close the window (its close button): true when it may close.
// With changes that "Save DCI" has not written, the first request is refused
// with a message box saying so; the next one closes.
bool OnCloseRequested(ShellState& s, platform::Window* window);
void RenderFrame(ShellState& s, gfx::Device& device, platform::PointerTracker& pointer);

// The last line behind the memory checks: an allocation that fails all the
// same in `step` shows the "Error" box instead of ending the program, once
// for as long as the step keeps failing the same way (a frame that cannot
// be drawn says so once, not every frame). With `keepSet` the curves are
// copied first and put back after such a failure (buttons run the big
// steps; slider drags, many a second, go without).
void WithinMemory(ShellState& s, std::string_view where, bool keepSet, const std::function<void()>& step);
// Files dropped on the window: a curve file (.xml) replaces the curves (one
// undo step) and becomes the file "Save DCI" writes; any other file is taken
// for a photograph and replaces the photo, the curves kept, once the job
// that opens it (StartOpenPhoto) is done. A file that cannot be read changes
// nothing and says why in the "Error" box.
void OnFilesDropped(ShellState& s, const std::vector<std::string>& paths);
// Ctrl+E: the right pane's picture at the photograph's size (the view
// reset, as `tessaline render` draws it) written as a PNG beside the curve
// file, NAME.png for NAME.xml. Returns the path written, or nothing.
std::optional<std::string> ExportPicture(ShellState& s);
// Ctrl+O (open a curve file or a photograph, as a drop does) and
// Ctrl+Shift+S (SaveCurvesAs): asks for the path with the desktop's file
// chooser found on s.chooserSearchPath, else in the path panel; the answer
// comes to RenderFrame between frames.
void AskForFile(ShellState& s, FileAction action);
// Writes the curves to `path` (".xml" added to a name without an
// extension) and makes it the curve file "Save DCI" writes and the title
// names. A path that cannot be written changes nothing and says why in the
// "Error" box; returns whether the curves were saved.
bool SaveCurvesAs(ShellState& s, std::string path);
// The window's title: "Tessaline - NAME.xml", with " *" while the curves
// have changes "Save DCI" has not written.
std::string WindowTitle(const ShellState& s);
// Adds every control of the panels (once, before the window).
void BuildPanels(ShellState& s);

}  // namespace app
