// The pointer tracker's bookkeeping: presses inside the window, whole wheel
// notches, the two-frame smoothing of the middle-button movement, and the
// events a drag replays at their own positions.
#include "platform/pointer_tracker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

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

// Input between two frames, as the window feeds it: "m x y" a move, "p B"
// and "r B" a press and a release of button B (l, r or m) where the pointer
// is. The events read back as "x,y:HELD" with the held buttons' letters.
TEST(PointerTracker, EventsKeepEachButtonChangeAndHeldMoveAtItsPosition) {
  struct Case {
    const char* name;
    std::vector<std::string> input;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"a click between frames", {"m 10 10", "p l", "m 30 20", "r l"}, {"10,10:l", "30,20:l", "30,20:"}},
      {"a stroke keeps every move",
       {"p l", "m 1 1", "m 2 2", "m 3 3", "r l"},
       {"0,0:l", "1,1:l", "2,2:l", "3,3:l", "3,3:"}},
      {"moves without a button are not events", {"m 5 5", "m 6 6"}, {}},
      {"a press outside the window and its release are none", {"m 500 5", "p r", "m 6 6", "r r"}, {}},
      {"two buttons",
       {"p l", "m 4 0", "p r", "r l", "m 8 0", "r r"},
       {"0,0:l", "4,0:l", "4,0:lr", "4,0:r", "8,0:r", "8,0:"}},
      {"a release of a button not held is none", {"r m", "p m", "p m", "r m"}, {"0,0:m", "0,0:"}},
  };
  for (const Case& c : cases) {
    PointerTracker t;
    t.SetWindowSize(200, 100);
    for (const std::string& step : c.input) {
      const auto button = [&step] {
        return step[2] == 'l' ? MouseButton::kLeft : step[2] == 'r' ? MouseButton::kRight : MouseButton::kMiddle;
      };
      if (step[0] == 'm') {
        double x = 0, y = 0;
        std::sscanf(step.c_str(), "m %lf %lf", &x, &y);
        t.OnPointerMoved(x, y);
      } else {
        t.OnButton(button(), step[0] == 'p');
      }
    }
    std::vector<std::string> got;
    for (const platform::PointerEvent& e : t.TakeEvents()) {
      std::string held;
      if (e.isHeld(MouseButton::kLeft)) held += 'l';
      if (e.isHeld(MouseButton::kRight)) held += 'r';
      if (e.isHeld(MouseButton::kMiddle)) held += 'm';
      got.push_back(std::to_string(static_cast<int>(e.x)) + "," + std::to_string(static_cast<int>(e.y)) + ":" + held);
    }
    EXPECT_EQ(got, c.events) << c.name;
    EXPECT_TRUE(t.TakeEvents().empty()) << c.name << ": taken once";
  }
}

// A frame that is long in coming: the list stays bounded, every button
// change is kept and the last move is the pointer's place.
TEST(PointerTracker, EventsStayBoundedWithoutFrames) {
  PointerTracker t;
  t.SetWindowSize(10000, 100);
  t.OnButton(MouseButton::kLeft, true);
  for (int i = 1; i <= 3 * static_cast<int>(PointerTracker::kEventCapacity); ++i) t.OnPointerMoved(i % 9000, 50);
  t.OnButton(MouseButton::kLeft, false);
  const std::vector<platform::PointerEvent> events = t.TakeEvents();
  ASSERT_LE(events.size(), PointerTracker::kEventCapacity + 1);
  EXPECT_TRUE(events.front().isHeld(MouseButton::kLeft));
  EXPECT_FALSE(events.back().isHeld(MouseButton::kLeft)) << "the release is kept";
  EXPECT_FLOAT_EQ(events[events.size() - 2].x, static_cast<float>(3 * PointerTracker::kEventCapacity % 9000));
}

}  // namespace
