#include "platform/pointer_tracker.h"

#include <cmath>

namespace platform {

void PointerTracker::SetWindowSize(int width, int height) {
  windowWidth_ = width;
  windowHeight_ = height;
}

void PointerTracker::Record(bool isMove) {
  PointerEvent e;
  e.x = static_cast<float>(pointerX_);
  e.y = static_cast<float>(pointerY_);
  e.held = buttonDown_;
  // A frame that never comes for a long time must not grow the list without
  // end: moves after the capacity take the place of the move before them.
  if (isMove && lastEventIsMove_ && events_.size() >= kEventCapacity) {
    events_.back() = e;
    return;
  }
  events_.push_back(e);
  lastEventIsMove_ = isMove;
}

std::vector<PointerEvent> PointerTracker::TakeEvents() {
  std::vector<PointerEvent> taken;
  taken.swap(events_);
  lastEventIsMove_ = false;
  return taken;
}

void PointerTracker::OnButton(MouseButton button, bool pressed) {
  if (!pressed) {
    if (!buttonDown_[Index(button)]) return;
    buttonDown_[Index(button)] = false;
    Record(false);
    return;
  }
  const bool inside = pointerX_ >= 0.0 && pointerY_ >= 0.0 && pointerX_ < windowWidth_ && pointerY_ < windowHeight_;
  if (!inside || buttonDown_[Index(button)]) return;
  buttonDown_[Index(button)] = true;
  Record(false);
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
  for (const bool held : buttonDown_) {
    if (held) {
      Record(true);
      return;
    }
  }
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
