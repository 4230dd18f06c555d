#include "platform/pointer_tracker.h"

#include <cmath>

namespace platform {

void PointerTracker::SetWindowSize(int width, int height) {
  windowWidth_ = width;
  windowHeight_ = height;
}

void PointerTracker::OnButton(MouseButton button, bool pressed) {
  if (!pressed) {
    buttonDown_[Index(button)] = false;
    return;
  }
  const bool inside = pointerX_ >= 0.0 && pointerY_ >= 0.0 && pointerX_ < windowWidth_ && pointerY_ < windowHeight_;
  if (!inside) return;
  buttonDown_[Index(button)] = true;
  // Movement is measured from where the drag starts, not from wherever the
  // pointer was when the last drag ended.
  lastX_ = pointerX_;
  lastY_ = pointerY_;
}

void PointerTracker::OnWheel(double notches) {
  // Smooth-scrolling devices report fractions of a notch; keep the rest so
  // that they add up to whole notches like a stepped wheel.
  const double units = notches * kWheelDeltaPerNotch + wheelRemainder_;
  const double whole = std::trunc(units);
  wheelRemainder_ = units - whole;
  wheelDelta_ += static_cast<int>(whole);
}

void PointerTracker::OnPointerMoved(double x, double y) {
  pointerX_ = x;
  pointerY_ = y;
}

void PointerTracker::FrameMove() {
  if (!buttonDown_[Index(MouseButton::kMiddle)]) {
    lastX_ = pointerX_;
    lastY_ = pointerY_;
    return;
  }
  const float dx = static_cast<float>(pointerX_ - lastX_);
  const float dy = static_cast<float>(pointerY_ - lastY_);
  lastX_ = pointerX_;
  lastY_ = pointerY_;
  movement_[0] = movement_[0] * 0.5f + dx * 0.5f;
  movement_[1] = movement_[1] * 0.5f + dy * 0.5f;
}

}  // namespace platform
