// Inside platform only: the dialogs, text lines and message boxes drawn with
// Dear ImGui. The window feeds it the pointer and the frame time; nothing of
// ImGui shows in this header.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialog.h"

namespace platform::detail {

struct FrameInput {
  int displayWidth = 0;  // client size in pixels
  int displayHeight = 0;
  float framebufferScaleX = 1.0f;
  float framebufferScaleY = 1.0f;
  float elapsedSeconds = 0.0f;
  double pointerX = 0.0;  // client pixels
  double pointerY = 0.0;
  bool leftDown = false;  // only presses that landed on a control or a box
};

class ImguiInterface {
 public:
  // Creates the ImGui context and loads the faces: controls in a sans-serif
  // face of 13 pixels, text lines in a bold one of 15 pixels, each from a
  // Debian font package when installed, else ImGui's built-in font (said on
  // the diagnostic channel).
  ImguiInterface();
  ~ImguiInterface();
  ImguiInterface(const ImguiInterface&) = delete;
  ImguiInterface& operator=(const ImguiInterface&) = delete;

  // GPU side, on the current context: shaders, buffers, the font texture.
  bool CreateDeviceObjects();
  void DestroyDeviceObjects();
  bool hasDeviceObjects() const { return hasDeviceObjects_; }

  // Starts a frame and lays out every dialog and the message box; clicks
  // and slider moves are queued on the dialogs, for DispatchEvents().
  void BeginFrame(const FrameInput& input, const std::vector<Dialog*>& dialogs);
  bool frameOpen() const { return frameOpen_; }
  void AddText(int x, int y, const std::array<float, 4>& rgba, std::string_view text);
  void AddRect(int x, int y, int width, int height, const std::array<float, 4>& rgba);
  // A framed box centred in the display: the title, then the rows in two
  // columns. Drawn over the dialogs, under a message box; takes no input.
  void AddTable(std::string_view title, const std::vector<std::array<std::string_view, 2>>& rows);
  // Ends the frame and draws it into the bound framebuffer.
  void RenderFrame();
  // Ends the frame without drawing (the device went away mid-frame).
  void DiscardFrame();

  void QueueMessageBox(std::string_view title, std::string_view text);
  bool messageBoxOpen() const { return !boxes_.empty(); }
  // The OK of the front box, as from the keyboard.
  void CloseMessageBox();

 private:
  struct Box {
    std::string title;
    std::string text;
  };
  void SubmitDialog(Dialog& dialog, int index);
  void SubmitMessageBox();

  bool hasDeviceObjects_ = false;
  bool frameOpen_ = false;
  std::deque<Box> boxes_;
  struct Fonts;
  std::unique_ptr<Fonts> fonts_;
};

}  // namespace platform::detail
