#include "app/residual_refinement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "render/scenes.h"

namespace {

constexpr int kWidth = 48, kHeight = 32;

// An RGBA image whose grey value at (x, y) is `value(x, y)`.
std::vector<float> Image(const std::function<float(int, int)>& value) {
  std::vector<float> rgba(4 * kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // Pixels are stored row by row with four floats each, so pixel (2, 1) starts at 4 * (48 + 2)
      // = 200.
      float* p = &rgba[4 * static_cast<size_t>(y * kWidth + x)];
      p[0] = p[1] = p[2] = value(x, y);
      p[3] = 1.0f;
    }
  }
  return rgba;
}

bool IsEdge(const std::vector<float>& edges, int x, int y) {
  return edges[4 * static_cast<size_t>(y * kWidth + x)] > 0.0f;
}

// Columns of row `y` (away from the image border) that are edges.
std::vector<int> EdgeColumnsOfRow(const std::vector<float>& edges, int y) {
  std::vector<int> columns;
  for (int x = 0; x < kWidth; ++x) {
    if (IsEdge(edges, x, y)) columns.push_back(x);
  }
  return columns;
}

int CountEdges(const std::vector<float>& edges) {
  int n = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) n += IsEdge(edges, x, y) ? 1 : 0;
  }
  return n;
}

// Each kind of residual line, alone, is found where the photo and the
// render part, as one thin line, and nothing is found where they agree.
TEST(ResidualEdges, FindTheLinesWhereThePhotoAndTheRenderPart) {
  const std::vector<float> flat = Image([](int, int) { return 0.5f; });
  struct Case {
    const char* name;
    // The step climbs through a middle value so that its steepest place is a single column: the
    // central difference is 0.04 at column 20 but 0.02 at columns 19 and 21. A jump straight from
    // 0.5 to 0.58 would tie two columns.
    std::function<float(int, int)> photo;
    app::ResidualEdgeSettings settings;
    int column;  // the edge column expected on every inner row
  } cases[] = {
      {"a faint step is a residual edge",
       [](int x, int) { return x < 20    ? 0.5f
                               : x == 20 ? 0.54f
                                         : 0.58f; },
       {.edgeFraction = 0.9f, .ridgeFraction = 1.0f},
       {20}},
      {"a faint thin line is an error crest",
       [](int x, int) { return x == 30 ? 0.6f : 0.5f; },
       {.edgeFraction = 1.0f, .ridgeFraction = 0.9f, .minRidgeError = 0.01f},
       30},
  };
  for (const Case& c : cases) {
    // The empty mask blocks no pixel. The same photo and settings run again below with each pixel
    // blocked, so the mask alone accounts for the edges disappearing.
    const std::vector<float> edges = app::FindResidualEdges(Image(c.photo), flat, kWidth, kHeight, {}, c.settings);
    // The four rows next to the top and bottom borders are left out, so only inner rows must show
    // exactly one edge pixel.
    for (int y = 4; y < kHeight - 4; ++y) {
      const std::vector<int> found = EdgeColumnsOfRow(edges, y);
      ASSERT_EQ(found, std::vector<int>{c.column}) << c.name << " row " << y;
    }
    EXPECT_EQ(CountEdges(app::FindResidualEdges(flat, flat, kWidth, kHeight, {}, c.settings)), 0) << c.name;
    // Where a curve is already, nothing new is traced.
    const std::vector<uint8_t> blocked(static_cast<size_t>(kWidth * kHeight), 1);
    EXPECT_EQ(CountEdges(app::FindResidualEdges(Image(c.photo), flat, kWidth, kHeight, blocked, c.settings)), 0)
        << c.name;
  }
}

TEST(ResidualEdges, ErrorsBelowTheFloorsAreNotTraced) {
  const std::vector<float> flat = Image([](int, int) { return 0.5f; });
  const std::vector<float> step = Image([](int x, int) { return x < 20 ? 0.5f : 0.52f; });
  const std::vector<float> line = Image([](int x, int) { return x == 30 ? 0.52f : 0.5f; });
  // The step of 0.02 is the largest error in the image, yet it lies under the floor of 0.03. A
  // threshold taken only relative to the image's own errors would trace it. The line below is the
  // same case, 0.02 against 0.04.
  EXPECT_EQ(CountEdges(app::FindResidualEdges(step, flat, kWidth, kHeight, {},
                                              {.edgeFraction = 0.9f, .minEdgeStrength = 0.03f, .ridgeFraction = 1.0f})),
            0);
  EXPECT_EQ(CountEdges(app::FindResidualEdges(line, flat, kWidth, kHeight, {},
                                              {.edgeFraction = 1.0f, .ridgeFraction = 0.9f, .minRidgeError = 0.04f})),
            0);
}

TEST(ResidualEdges, MarkNearCurvesCoversTheCurveAndItsRadiusOnly) {
  model::CurveSet set;
  int32_t id = 0;
  const scenes::Rgb grey = {0.5f, 0.5f, 0.5f};
  // A vertical line at column 10.5 from row 4 to row 28.
  set.curves.push_back(scenes::Curve({{10.5f, 4}, {10.5f, 12}, {10.5f, 20}, {10.5f, 28}}, kWidth, kHeight, {grey, grey},
                                     {grey, grey}, id));
  const std::vector<uint8_t> near = app::MarkNearCurves(set, kWidth, kHeight, 2);
  const auto at = [&](int x, int y) { return near[static_cast<size_t>(y * kWidth + x)] != 0; };
  // Column 10 holds the curve, and a radius of 2 reaches columns 8 to 12, so 7 and 13 are the
  // first ones outside.
  for (int x = 8; x <= 12; ++x) EXPECT_TRUE(at(x, 16)) << x;
  EXPECT_FALSE(at(7, 16));
  EXPECT_FALSE(at(13, 16));
  // The radius also extends past the ends: the line starts at row 4, so row 2 is marked and row 1
  // is not. Row 31 is three below the end at row 28.
  EXPECT_TRUE(at(10, 2));
  EXPECT_FALSE(at(10, 1));
  EXPECT_FALSE(at(10, 31));
}

TEST(ResidualEdges, CurveContrastIsTheMeanDifferenceOfTheSidesAtTheSamePlace) {
  const float w = kWidth, h = kHeight;
  const std::vector<std::array<float, 2>> line = {{4, 4}, {12, 4}, {20, 4}, {28, 4}};
  struct Case {
    const char* name;
    std::vector<scenes::Rgb> left, right;
    // Each side's points are averaged separately and the two means are then averaged. In the
    // uneven case these are 0.2 and 0.4 / 3, giving about 0.167; pooling all five differences
    // would give 0.16 instead.
    float contrast;
  } cases[] = {
      {"equal sides", {{0.2f, 0.3f, 0.4f}, {0.6f, 0.6f, 0.6f}}, {{0.2f, 0.3f, 0.4f}, {0.6f, 0.6f, 0.6f}}, 0.0f},
      {"the largest channel counts",
       {{0.2f, 0.3f, 0.4f}, {0.2f, 0.3f, 0.4f}},
       {{0.3f, 0.3f, 0.1f}, {0.3f, 0.3f, 0.1f}},
       0.3f},
      // Left 0 -> 0.4 against a right side of 0.2 with a middle point:
      // left points differ by 0.2 and 0.2, right points by 0.2, 0, 0.2.
      {"uneven sides are compared at the same place",
       {{0, 0, 0}, {0.4f, 0.4f, 0.4f}},
       {{0.2f, 0.2f, 0.2f}, {0.2f, 0.2f, 0.2f}, {0.2f, 0.2f, 0.2f}},
       0.5f * (0.2f + 0.4f / 3.0f)},
  };
  for (const Case& c : cases) {
    int32_t id = 0;
    const model::Curve curve = scenes::Curve(line, w, h, c.left, c.right, id);
    EXPECT_NEAR(app::CurveContrast(curve), c.contrast, 1e-5f) << c.name;
  }
}

// Under a byte limit curves are ranked by what they draw of the photo: a thin
// bright line on a dark ground has the same colour on its two sides, so its
// contrast is 0, yet it draws as much as an edge of the same step.
TEST(ResidualEdges, CurveStrengthCountsThinLinesAsMuchAsEdges) {
  const float w = kWidth, h = kHeight;
  // Dark ground, a one-pixel bright row at y = 8 and a bright half below y = 24.
  const std::vector<float> photo = Image([](int, int y) { return y == 8 || y >= 24 ? 0.9f : 0.1f; });
  const scenes::Rgb dark = {0.1f, 0.1f, 0.1f}, bright = {0.9f, 0.9f, 0.9f};
  struct Case {
    const char* name;
    float row;
    scenes::Rgb left, right;
    float strength;
  } cases[] = {
      {"thin line", 8.5f, bright, bright, 0.8f},
      {"edge", 24.0f, dark, bright, 0.8f},
      {"nothing there", 16.5f, dark, dark, 0.0f},
  };
  for (const Case& c : cases) {
    int32_t id = 0;
    const model::Curve curve = scenes::Curve({{6, c.row}, {16, c.row}, {26, c.row}, {36, c.row}}, w, h,
                                             {c.left, c.left}, {c.right, c.right}, id);
    EXPECT_NEAR(app::CurveStrength(curve, photo, kWidth, kHeight), c.strength, 0.02f) << c.name;
  }
  // Without a photo of the curve space's size it is the contrast.
  int32_t id = 0;
  const model::Curve line =
      scenes::Curve({{6, 8.5f}, {16, 8.5f}, {26, 8.5f}, {36, 8.5f}}, w, h, {bright, bright}, {bright, bright}, id);
  EXPECT_EQ(app::CurveStrength(line, {}, kWidth, kHeight), app::CurveContrast(line));
}

}  // namespace
