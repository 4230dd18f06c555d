// The pointer tracker's bookkeeping: presses inside the window, whole wheel
// notches, and the two-frame smoothing of the middle-button movement.
#include "platform/pointer_tracker.h"

#include <gtest/gtest.h>

namespace {

using platform::MouseButton;
using platform::PointerTracker;

TEST(PointerTracker, PressCountsOnlyInsideTheWindowAndReleaseAlwaysCounts) {
  struct Case {
    const char* name;
    double x, y;
    bool held;
  };
  const Case cases[] = {
      {"inside", 10, 10, true},
      {"top-left pixel", 0, 0, true},
      {"right of the window", 200, 10, false},
      {"below the window", 10, 100, false},
      {"left of the window", -1, 10, false},
  };
  for (const Case& c : cases) {
    PointerTracker t;
    t.SetWindowSize(200, 100);
    t.OnPointerMoved(c.x, c.y);
    t.OnButton(MouseButton::kRight, true);
    EXPECT_EQ(t.isButtonDown(MouseButton::kRight), c.held) << c.name;
    EXPECT_FALSE(t.isButtonDown(MouseButton::kLeft)) << c.name;
    t.OnPointerMoved(500, 500);
    t.OnButton(MouseButton::kRight, false);
    EXPECT_FALSE(t.isButtonDown(MouseButton::kRight)) << c.name << ": released outside";
  }
}

TEST(PointerTracker, WheelCountsWholeNotchesUntilConsumed) {
  struct Case {
    const char* name;
    std::vector<double> offsets;
    int notches;
  };
  const Case cases[] = {
      {"one notch away", {1.0}, 1},           {"three towards the user", {-1.0, -1.0, -1.0}, -3},
      {"half notch stays pending", {0.5}, 0}, {"two halves make one", {0.5, 0.5}, 1},
      {"away and back", {1.0, -1.0}, 0},
  };
  for (const Case& c : cases) {
    PointerTracker t;
    for (double o : c.offsets) t.OnWheel(o);
    EXPECT_EQ(t.wheelNotches(), c.notches) << c.name;
    t.ConsumeWheel();
    EXPECT_EQ(t.wheelNotches(), 0) << c.name;
  }
}

TEST(PointerTracker, MiddleMovementIsSmoothedOverTwoFrames) {
  PointerTracker t;
  t.SetWindowSize(400, 300);
  t.OnPointerMoved(100, 100);
  t.FrameMove();
  t.OnPointerMoved(110, 90);
  t.FrameMove();
  EXPECT_EQ(t.movement()[0], 0.0f) << "no movement without the middle button";

  t.OnButton(MouseButton::kMiddle, true);
  t.OnPointerMoved(118, 94);  // +8, +4 since the press
  t.FrameMove();
  EXPECT_FLOAT_EQ(t.movement()[0], 4.0f);
  EXPECT_FLOAT_EQ(t.movement()[1], 2.0f);
  t.FrameMove();  // no new movement: half of the previous value
  EXPECT_FLOAT_EQ(t.movement()[0], 2.0f);
  EXPECT_FLOAT_EQ(t.movement()[1], 1.0f);

  // The shell's reset after each use leaves half of each raw step.
  t.ResetMovement();
  t.OnPointerMoved(128, 94);
  t.FrameMove();
  EXPECT_FLOAT_EQ(t.movement()[0], 5.0f);
  EXPECT_FLOAT_EQ(t.movement()[1], 0.0f);
}

}  // namespace
