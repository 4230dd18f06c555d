// The pointer tracker: which mouse buttons are held, pending wheel notches,
// the pointer position and its movement per frame. The window feeds it the
// input that no panel consumed; the shell only reads it (and resets what it
// has used). Holds no windowing-library state, so its logic runs without a
// window.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "platform/keys.h"

namespace platform {

// One change of the held buttons or one move while a button is held, with
// the pointer's position and the buttons held just after it.
struct PointerEvent {
  float x = 0.0f;  // client pixels, as pointerX() and pointerY()
  float y = 0.0f;
  std::array<bool, kMouseButtonCount> held{};
  bool isHeld(MouseButton button) const { return held[static_cast<int>(button)]; }
};

class PointerTracker {
 public:
  // --- What the shell reads.

  // True while the button is held, for presses that began inside the window
  // and that no panel consumed.
  bool isButtonDown(MouseButton button) const { return buttonDown_[Index(button)]; }
  // Whole wheel notches since the last ConsumeWheel(), positive away from the
  // user; a partial notch stays pending.
  int wheelNotches() const { return wheelDelta_ / kWheelDeltaPerNotch; }
  void ConsumeWheel() { wheelDelta_ = 0; }
  // Pointer movement in pixels measured by the last FrameMove() while the
  // middle button was held, smoothed over two frames: half the new movement
  // plus half the previous value. x to the right, y down.
  std::array<float, 2> movement() const { return movement_; }
  void ResetMovement() { movement_ = {0.0f, 0.0f}; }
  // Last known pointer position in client pixels (x right, y down, origin at
  // the window's top-left corner); may lie outside the window.
  float pointerX() const { return static_cast<float>(pointerX_); }
  float pointerY() const { return static_cast<float>(pointerY_); }
  // Every press and release that counted and every move while a button was
  // held, in order, since the last call; a drag replays them so that it acts
  // where each event happened, not only where the pointer is at the frame.
  // Past kEventCapacity unread events, moves merge into the last one (the
  // button changes are all kept).
  std::vector<PointerEvent> TakeEvents();

  // --- What the window feeds it.

  // The client area's size in pixels; presses outside it do not count.
  void SetWindowSize(int width, int height);
  // A press or a release at the current pointer position. A release always
  // counts, so a button never stays held after the user let it go.
  void OnButton(MouseButton button, bool pressed);
  // Wheel offset in notches as the system reports it (fractions allowed).
  void OnWheel(double notches);
  void OnPointerMoved(double x, double y);
  // Once per frame, before the frame is drawn: measures the movement since
  // the previous frame while the middle button is held.
  void FrameMove();

  // Wheel units per notch; the smallest step that counts is a whole notch.
  static constexpr int kWheelDeltaPerNotch = 120;
  static constexpr std::size_t kEventCapacity = 4096;

 private:
  static int Index(MouseButton button) { return static_cast<int>(button); }
  void Record(bool isMove);

  std::array<bool, kMouseButtonCount> buttonDown_{};
  std::vector<PointerEvent> events_;
  bool lastEventIsMove_ = false;
  int wheelDelta_ = 0;
  double wheelRemainder_ = 0.0;
  std::array<float, 2> movement_{0.0f, 0.0f};
  double pointerX_ = 0.0;
  double pointerY_ = 0.0;
  double lastX_ = 0.0;
  double lastY_ = 0.0;
  int windowWidth_ = 0;
  int windowHeight_ = 0;
};

}  // namespace platform
