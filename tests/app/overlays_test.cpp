#include <gtest/gtest.h>

#include <cmath>

#include "app/overlays.h"

namespace {

model::Curve Horizontal() {
  // A straight curve from (-0.5, 0) to (0.5, 0), rows growing downwards.
  model::Curve c;
  c.control_points = {{-0.5f, 0.0f}, {-0.2f, 0.0f}, {0.2f, 0.0f}, {0.5f, 0.0f}};
  model::ColorPoint start, end;
  start.globalID = 0;
  start.color[0] = 0.25f;
  end.globalID = 10;
  c.left_colors = {start, end};
  c.right_colors = {start, end};
  return c;
}

TEST(Overlays, MarkersSitBesideTheirCurveAtAnyZoom) {
  model::CurveSet set;
  set.curves.push_back(Horizontal());
  for (float scale : {1.0f, 2.0f}) {
    const app::View view{scale, {0.0f, 0.0f}};
    const std::vector<app::MarkerVertex> m = app::ColorPointMarkers(set, 1, view);
    ASSERT_EQ(m.size(), 4u);
    // Heading right, the left side lies up the screen (y up after the flip).
    EXPECT_NEAR(m[0].y, 0.032f, 1e-6) << scale;
    EXPECT_NEAR(m[2].y, -0.032f, 1e-6) << scale;
    EXPECT_NEAR(m[0].x, -0.5f * scale, 1e-6) << scale;
    // The end point (globalID 10) uses the last segment at t = 1.
    EXPECT_NEAR(m[1].x, 0.5f * scale, 1e-6) << scale;
    EXPECT_FLOAT_EQ(m[0].r, 0.25f);
  }
}

TEST(Overlays, MarkersStopAtTheBufferCapacity) {
  model::CurveSet set;
  for (int i = 0; i < 2000; ++i) set.curves.push_back(Horizontal());
  EXPECT_EQ(app::ColorPointMarkers(set, 2000, {}).size(), static_cast<size_t>(app::kMarkerCapacity));
  EXPECT_EQ(app::ColorPointMarkers(set, 10, {}).size(), 40u);
}

TEST(Overlays, PointerInRightPaneUnits) {
  const app::PanePosition left = app::RightPaneUnits(100, 300, 1630, 768);
  EXPECT_LT(left.x, 0.0f);
  const app::PanePosition middle = app::RightPaneUnits(815, 384, 1630, 768);
  EXPECT_FLOAT_EQ(middle.x, 0.0f);
  EXPECT_FLOAT_EQ(middle.y, 0.5f);
}

}  // namespace
