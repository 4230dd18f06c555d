/*
 * Drives the pane's drag editing on a renderer and checks the colour point it changes. The fixture
 * sets up a 256 x 256 pane and one curve; Select hands the renderer a point, its weight, its start
 * value and the anchor, and DragBy then places the cursor relative to that anchor. Select has to
 * come before a drag, since the result is worked out from the recorded start value and not from
 * the point's current one.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "app/attribute_drag.h"
#include "gfx/gpu_fixture.h"
#include "test_support.h"

namespace {

using attributes::AttributeKind;

class AttributeDragTest : public gpu_test::GpuTest {
 protected:
  void SetUp() override {
    gpu_test::GpuTest::SetUp();
    testing_support::DiagCapture quiet;
    renderer = render::Colorization::Create(device(), gfx::ImageRgbaF{32, 32, std::vector<float>(32 * 32 * 4, 0.5f)});
    ASSERT_TRUE(renderer->ready());
    renderer->CreatePaneTargets(256, 256);
    model::Curve curve;
    curve.control_points = {{-0.5f, 0}, {-0.2f, 0}, {0.2f, 0}, {0.5f, 0}};
    model::ColorPoint a, b;
    // A segment has ten steps, so globalIDs 0 and 10 put the two points at the ends of this
    // one-segment curve.
    a.globalID = 0;
    b.globalID = 10;
    curve.left_colors = {a, b};
    curve.right_colors = {a, b};
    set.curves.push_back(curve);
    renderer->RefreshCurves(set, 32, 32);
  }

  // Selects the first left point with weight 1 and value `original` of the
  // kind, the anchor at the pane centre.
  model::ColorPoint& Select(std::array<float, 4> original) {
    model::ColorPoint& p = set.curves[0].left_colors[0];
    // The renderer gets a bare pointer into the set, so left_colors and curves must not grow while
    // the selection is in use.
    renderer->selectedPoints = {&p};
    renderer->selectedWeights = {1.0f};
    renderer->selectedOriginals = {original};
    renderer->pickerCursor[0] = 128.0f;
    renderer->pickerCursor[1] = 128.0f;
    return p;
  }

  // Drags to (dx, dy) pane pixels from the anchor.
  void DragBy(float dx, float dy, AttributeKind kind, bool primary) {
    // Pixels become fractions of the pane: dy = -64 gives (128 - 64) / 256 = 0.25.
    app::EditSelectedColorPoints(*renderer, set, (128.0f + dx) / 256.0f, (128.0f + dy) / 256.0f, kind, primary);
  }

  std::unique_ptr<render::Colorization> renderer;
  model::CurveSet set;
};

TEST_F(AttributeDragTest, SecondaryDragsChangeLevelBlurAndNoiseMagnitude) {
  model::ColorPoint& p = Select({0.5f, 0.5f, 0.5f, 0.0f});
  DragBy(0, -64, AttributeKind::kColor, false);
  EXPECT_FLOAT_EQ(p.color[0], 1.0f);
  DragBy(0, -128, AttributeKind::kColor, false);
  EXPECT_FLOAT_EQ(p.color[2], 1.0f) << "clamped";
  DragBy(0, 0, AttributeKind::kColor, false);
  EXPECT_FLOAT_EQ(p.color[1], 0.5f) << "back at the anchor, back to the start value";

  Select({0.0f, 0, 0, 0});
  DragBy(0, 8, AttributeKind::kBlur, false);
  EXPECT_FLOAT_EQ(p.blur, 1.0f);
  // At one unit for 8 pixels this would be 37.5; the upper limit of 32 holds it.
  DragBy(0, 300, AttributeKind::kBlur, false);
  EXPECT_FLOAT_EQ(p.blur, 32.0f);
  // A write here would give 1, so the 32 left by the last drag shows that nothing was written.
  DragBy(0, 8, AttributeKind::kBlur, true);
  EXPECT_FLOAT_EQ(p.blur, 32.0f) << "the primary button leaves blur alone";

  // Signed values move away from zero when dragged up and stop at zero when dragged down, without
  // changing sign.
  Select({-0.2f, 0.3f, 0.0f, 0.0f});
  DragBy(0, -64, AttributeKind::kNoiseColor, false);
  EXPECT_LT(p.noiseColor.r, -0.2f);
  EXPECT_GT(p.noiseColor.g, 0.3f);
  DragBy(0, 1000, AttributeKind::kNoiseColor, false);
  EXPECT_FLOAT_EQ(p.noiseColor.r, 0.0f);
  EXPECT_FLOAT_EQ(p.noiseColor.g, 0.0f);
}

// Direction sets D and distance sets A, replacing the start values. Over the half pane of 128
// pixels, 64 gives A = 1 - 64 / 128 = 0.5 and the edge gives 0. Left and right share D = pi / 2
// because an orientation is undirected.
TEST_F(AttributeDragTest, PrimaryNoiseShapeDragSetsOrientationAndAmount) {
  struct Case {
    const char* name;
    float dx, dy, D, A;
  } cases[] = {
      {"up 64", 0, -64, 0.0f, 0.5f},
      {"right 128", 128, 0, 3.1415927f / 2, 0.0f},
      {"left 128", -128, 0, 3.1415927f / 2, 0.0f},
  };
  for (const Case& c : cases) {
    model::ColorPoint& p = Select({0.5f, 1.0f, 0.2f, 0.3f});
    DragBy(c.dx, c.dy, AttributeKind::kNoiseAttribute, true);
    EXPECT_NEAR(p.noiseAttribute.D, c.D, 1e-5) << c.name;
    EXPECT_NEAR(p.noiseAttribute.A, c.A, 1e-5) << c.name;
    const std::optional<app::PickerMarker> marker = app::PickerFor(
        *renderer, (128.0f + c.dx) / 256.0f, (128.0f + c.dy) / 256.0f, AttributeKind::kNoiseAttribute, true);
    ASSERT_TRUE(marker && marker->marker) << c.name;
    EXPECT_EQ(marker->picker, render::Picker::kOrientationDial) << c.name;
    EXPECT_LE(std::hypot((*marker->marker)[0], (*marker->marker)[1]), 1.0f + 1e-6f) << c.name;
  }
}

TEST_F(AttributeDragTest, EmptySelectionChangesNothingAndHasNoMarker) {
  renderer->selectedPoints.clear();
  renderer->selectedWeights.clear();
  renderer->selectedOriginals.clear();
  const model::Curve before = set.curves[0];
  DragBy(30, 30, AttributeKind::kColor, false);
  EXPECT_EQ(set.curves[0].left_colors[0].color[0], before.left_colors[0].color[0]);
  // The outer optional is the picker, the inner one its marker: with no point selected the picker
  // stays and only the marker is absent.
  const std::optional<app::PickerMarker> marker = app::PickerFor(*renderer, 0.5f, 0.5f, AttributeKind::kColor, false);
  ASSERT_TRUE(marker.has_value());
  EXPECT_FALSE(marker->marker.has_value());
  EXPECT_FALSE(app::PickerFor(*renderer, 0.5f, 0.5f, AttributeKind::kBlur, true).has_value())
      << "no picker for the primary blur drag";
}

}  // namespace
