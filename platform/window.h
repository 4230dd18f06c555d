// The program's window: one OpenGL 4.5 core context handed to gfx, a main
// loop that calls the shell's handlers, the dialogs drawn over the frame,
// the pointer tracker, the "Error" message box, text lines and screenshots.
// Everything here runs on the one thread that created the window, and a
// process has at most one Window at a time.
//
// Lifetime of the handlers, in the order the window calls them:
//   CreateDevice():   deviceCreated, then swapChainResized
//   a resize:         swapChainReleasing, then swapChainResized
//   RecreateDevice(): swapChainReleasing, deviceDestroyed, deviceCreated,
//                     swapChainResized
//   each frame:       (input: message, keyboard, dialog handlers), frameMove,
//                     frameRender
//   closing:          swapChainReleasing, deviceDestroyed
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "core/result.h"
#include "gfx/device.h"
#include "gfx/image_file.h"
#include "platform/dialog.h"
#include "platform/keys.h"
#include "platform/pointer_tracker.h"

namespace platform {

// One input event as the window received it, before any routing.
struct Message {
  enum class Kind { kMouseButton, kPointerMoved, kWheel, kKey, kResized, kClose };
  Kind kind = Kind::kPointerMoved;
  MouseButton button = MouseButton::kLeft;  // kMouseButton
  bool pressed = false;                     // kMouseButton, kKey (down or repeat)
  Key key = Key::kOther;                    // kKey
  KeyModifiers modifiers;                   // kKey
  double x = 0.0;                           // pointer in client pixels; kResized: width
  double y = 0.0;                           // kResized: height
  double wheel = 0.0;                       // kWheel: notches, positive away from the user
};

// The shell's handlers; any may be empty. Device-lifetime steps return a
// failure to stop the step that called them.
struct WindowHandlers {
  std::function<core::Status(gfx::Device& device, int backBufferWidth, int backBufferHeight)> deviceCreated;
  std::function<core::Status(gfx::Device& device, int backBufferWidth, int backBufferHeight)> swapChainResized;
  std::function<void()> swapChainReleasing;
  std::function<void()> deviceDestroyed;
  // Seconds since the loop started, and since the previous frame.
  std::function<void(double timeSeconds, float elapsedSeconds)> frameMove;
  std::function<void(gfx::Device& device, double timeSeconds, float elapsedSeconds)> frameRender;
  // After every frame the window shows, rendered or not: a window whose
  // device creation failed shows only its message boxes.
  std::function<void()> frameShown;
  // Key down (including auto-repeat) and key up, before the dialogs' hotkeys
  // (which act only on keys pressed without Control or Alt). While a text
  // field of a dialog has the focus, the keys it takes (those that type or
  // edit text) come here no more.
  std::function<void(Key key, bool keyDown, KeyModifiers modifiers)> keyboard;
  // Every input event first; returning true stops its processing (neither
  // keyboard, dialogs nor pointer tracker see it).
  std::function<bool(const Message& message)> message;
  // Files dropped on the window (from a file manager), their paths in the
  // order given, between frames.
  std::function<void(const std::vector<std::string>& paths)> filesDropped;
};

struct WindowOptions {
  std::string title = "Tessaline";
  int width = 1630;  // client area in pixels
  int height = 768;
  bool resizable = true;
};

using Rgba = std::array<float, 4>;

class Window {
 public:
  // Opens the window with a current OpenGL 4.5 core context, no device yet.
  // Fails with the reason when there is no display or no such context.
  static core::Result<std::unique_ptr<Window>> Create(const WindowOptions& options = {});
  // Releases the swap chain and destroys the device (calling those handlers)
  // if a device exists, then closes the window.
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void SetHandlers(WindowHandlers handlers);

  // Dialogs are drawn and offered input in the order added; the dialog must
  // outlive the window.
  void AddDialog(Dialog* dialog);

  PointerTracker& pointer() { return pointer_; }

  // Creates the gfx device on the window's context and the interface's GPU
  // resources, then calls deviceCreated and swapChainResized; the first
  // failure is returned and the later steps do not run.
  core::Status CreateDevice();
  // Destroys and re-creates the device with the handler steps of a device
  // change (see above). Callable from any handler except deviceCreated and
  // deviceDestroyed.
  core::Status RecreateDevice();
  gfx::Device* device() { return device_.get(); }

  // Runs frames until the window is closed (CreateDevice() first if no device
  // exists). Returns 0, or 1 when device creation failed; after a failed
  // creation the window stays open to show its message boxes until closed.
  int Run();
  // One pass of the loop: wait for or poll events, route input, frame move,
  // frame render, interface, swap. Returns false once the window should
  // close. Frame handlers run only while a created device exists.
  bool RunFrame();
  void RequestClose();
  bool shouldClose() const;

  // While idle, each pass of the loop first waits for an event (at most
  // `timeoutSeconds`) instead of only polling; any input ends the wait.
  // With `drawWithoutEvents` false, a wait that ends with nothing arrived
  // runs no frame at all: what the window shows is still right, and an idle
  // window costs no processor time.
  void SetIdle(bool idle, double timeoutSeconds = 0.25, bool drawWithoutEvents = true);
  // Ends a wait from elsewhere in the program.
  void Wake();

  // Asks for a new client size; the resize steps run in a later frame once
  // the system has applied it.
  void RequestSize(int width, int height);
  // The title bar's text.
  void SetTitle(const std::string& title);
  int backBufferWidth() const { return backBufferWidth_; }
  int backBufferHeight() const { return backBufferHeight_; }
  // The window's top-left corner on the screen, in pixels.
  std::array<int, 2> screenPosition() const;

  // Queues one line of text for this frame's interface, drawn at client
  // pixel (x, y) (top-left of the line) in the bold sans-serif face of 15
  // pixels. Only valid inside frameRender.
  void DrawText(int x, int y, const Rgba& color, std::string_view text);
  // Queues a filled rectangle for this frame's interface, under the text
  // lines queued after it. Only valid inside frameRender.
  void FillRect(int x, int y, int width, int height, const Rgba& color);
  // Queues a framed box for this frame's interface, centred in the window:
  // a title over a table of two columns, one row per entry (a help overlay,
  // for example). It takes no input. Only valid inside frameRender.
  void DrawTable(std::string_view title, const std::vector<std::array<std::string_view, 2>>& rows);
  // Frame statistics for the statistics line, frame rate included, e.g.
  // "59.95 fps (1630x768), llvmpipe (LLVM 15.0.6, 256 bits)". The rate is
  // recomputed about once a second.
  const std::string& frameStats() const { return frameStats_; }

  // Draws the interface now (visible dialogs, queued text, message boxes)
  // into the back buffer; gfx targets and viewport are kept. If frameRender
  // does not call it, the loop draws it after frameRender, so later drawing
  // in frameRender lands on top of the interface only when it was called.
  void DrawInterface();

  // Shows a modal message box with an OK button over the window (the same
  // text also goes to stderr). While it is open every click and key goes to
  // it. It does not block: frames go on until OK is pressed.
  void ShowMessageBox(std::string_view title, std::string_view text);
  bool isMessageBoxOpen() const;

  // Reads the back buffer at the end of the next frame, after the interface
  // and before the swap, as RGBA8 with row 0 at the top.
  void RequestScreenshot(std::function<void(const gfx::ImageRgba8& image)> done);

  struct Impl;  // the windowing library's side

 private:
  Window();
  void DestroyDevice();
  void HandleMouseButton(MouseButton button, bool pressed);
  void HandleKey(Key key, bool pressed, bool repeat, KeyModifiers modifiers = {});
  void HandlePointer(double x, double y);
  void HandleWheel(double notches);
  void HandleChar(unsigned int codepoint);  // typed text, a Unicode code point
  void HandleFramebufferSize(int width, int height);
  void ApplyPendingResize();
  void UpdateFrameStats(double now);
  bool Offer(const Message& message);

  std::unique_ptr<Impl> impl_;
  std::unique_ptr<gfx::Device> device_;
  bool deviceReady_ = false;  // the deviceCreated handler succeeded
  bool creationFailed_ = false;
  WindowHandlers handlers_;
  PointerTracker pointer_;
  bool idle_ = false;
  double idleTimeout_ = 0.25;
  bool idleDraws_ = true;
  int backBufferWidth_ = 0;
  int backBufferHeight_ = 0;
  int pendingWidth_ = 0;
  int pendingHeight_ = 0;
  bool resizePending_ = false;
  double startTime_ = 0.0;
  double lastFrameTime_ = 0.0;
  double statsStart_ = 0.0;
  int statsFrames_ = 0;
  float fps_ = 0.0f;
  std::string frameStats_;
  std::string renderer_;
  std::function<void(const gfx::ImageRgba8&)> screenshot_;
};

// The "Error" box: with a window, a modal box in it and the text on stderr;
// with no window (headless), only the line on stderr.
void ShowErrorBox(Window* window, std::string_view text);

}  // namespace platform
