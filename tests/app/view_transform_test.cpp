/*
 * Checks how key, wheel and drag input change a view's scale and pan in place; zooming multiplies
 * both by one factor, but the lower bound holds back only the scale.
 */
#include <gtest/gtest.h>

#include "app/view_transform.h"

namespace {

using app::View;

TEST(ViewTransform, KeysZoomAboutTheCentreWithALowerBound) {
  View view;
  // Steps compound: 1.015^100 is about 4.432, with a tolerance for accumulated float rounding.
  for (int i = 0; i < 100; ++i) app::ZoomByKey(view, true);
  EXPECT_NEAR(view.viewScale, 4.432f, 0.002f);

  // 0.0101 * 0.985 is about 0.00995, so the first step already lands on the bound.
  View small{0.0101f, {0.0f, 0.0f}};
  app::ZoomByKey(small, false);
  EXPECT_FLOAT_EQ(small.viewScale, 0.01f);
  app::ZoomByKey(small, false);
  EXPECT_FLOAT_EQ(small.viewScale, 0.01f);

  View panned{1.0f, {0.2f, -0.1f}};
  app::ZoomByKey(panned, true);
  EXPECT_FLOAT_EQ(panned.viewScale, 1.015f);
  EXPECT_FLOAT_EQ(panned.viewPan[0], 0.203f);
  EXPECT_FLOAT_EQ(panned.viewPan[1], -0.1015f);
}

TEST(ViewTransform, KeyBoundLeavesThePanAtTheUnboundedScale) {
  View view{0.01f, {0.5f, 0.5f}};
  app::ZoomByKey(view, false);
  EXPECT_FLOAT_EQ(view.viewScale, 0.01f);
  EXPECT_FLOAT_EQ(view.viewPan[0], 0.5f * 0.985f);
}

// Notches add up instead of compounding: -2 gives 1 - 0.4 = 0.6, not 0.8 * 0.8 = 0.64, and -5
// gives a factor of 0.
TEST(ViewTransform, WheelZoomsTwentyPercentANotch) {
  struct Case {
    const char* name;
    View start;
    int notches;
    float scale, panX;
  } cases[] = {
      {"one notch in", {1.0f, {0.1f, 0.0f}}, 1, 1.2f, 0.12f},
      {"two notches out", {1.0f, {0.1f, 0.0f}}, -2, 0.6f, 0.06f},
      {"five notches out hit the bound, pan goes to zero", {1.0f, {0.3f, 0.2f}}, -5, 0.1f, 0.0f},
      {"no notch changes nothing", {2.0f, {0.3f, 0.2f}}, 0, 2.0f, 0.3f},
  };
  for (const Case& c : cases) {
    View view = c.start;
    app::ZoomByWheel(view, c.notches);
    EXPECT_NEAR(view.viewScale, c.scale, 1e-6) << c.name;
    EXPECT_NEAR(view.viewPan[0], c.panX, 1e-6) << c.name;
  }
}

TEST(ViewTransform, MiddleDragPansByFourOverTheImageSize) {
  View view;
  app::PanByDrag(view, 10.0f, 5.0f, 400.0f, 200.0f);
  // 4 * 10 / 400 = 0.1; vertically the sign flips, -4 * 5 / 200 = -0.1.
  EXPECT_FLOAT_EQ(view.viewPan[0], 0.1f);
  EXPECT_FLOAT_EQ(view.viewPan[1], -0.1f);
}

}  // namespace
