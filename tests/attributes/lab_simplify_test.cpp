/*
 * Tests the colour conversion to and from Lab and the simplification that removes colour points a
 * blend of their neighbours can replace. SimplifyColorRange works on one run of points whose
 * colours are already Lab, while SimplifySides takes whole curves with sRGB colours, simplifies
 * each side and renumbers what is left. Both blend by arc length, so UpdateArcLengths has to run
 * first whenever the arc lengths are not yet known; its own tests are at the end.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "attributes/lab.h"
#include "attributes/simplify.h"

namespace {

using attributes::LabToSrgb;
using attributes::SimplifyColorRange;
using attributes::SimplifySides;
using attributes::SrgbToLab;

// The CIE formulas in double precision with the exact constants.
std::array<double, 3> ReferenceLab(double r, double g, double b) {
  // Linear light is scaled to 0..100 to match the white point values it is divided by. The two
  // branches of f meet at the limit: the cube root of 216 / 24389 is 6 / 29, and the straight part
  // gives (8 + 16) / 116, which is the same.
  auto lin = [](double c) { return 100.0 * (c > 0.04045 ? std::pow((c + 0.055) / 1.055, 2.4) : c / 12.92); };
  const double R = lin(r), G = lin(g), B = lin(b);
  const double X = (0.4124 * R + 0.3576 * G + 0.1805 * B) / 95.047;
  const double Y = (0.2126 * R + 0.7152 * G + 0.0722 * B) / 100.0;
  const double Z = (0.0193 * R + 0.1192 * G + 0.9505 * B) / 108.883;
  auto f = [](double t) { return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0; };
  return {116.0 * f(Y) - 16.0, 500.0 * (f(X) - f(Y)), 200.0 * (f(Y) - f(Z))};
}

TEST(Lab, AgreesWithTheCieFormulasAndRoundTrips) {
  struct Case {
    const char* name;
    float rgb[3];
  } cases[] = {
      {"white", {1, 1, 1}},
      {"black", {0, 0, 0}},
      {"red", {1, 0, 0}},
      {"green", {0, 1, 0}},
      {"blue", {0, 0, 1}},
      {"mid grey", {0.5f, 0.5f, 0.5f}},
      {"dark grey", {0.02f, 0.02f, 0.02f}},
      {"skin", {0.9f, 0.7f, 0.6f}},
      {"teal", {0.1f, 0.6f, 0.55f}},
  };
  // The dark grey is there for the straight parts of both curves: 0.02 lies below 0.04045, and its
  // linear value of about 0.0015 lies below 216 / 24389, about 0.0089. The way back is checked
  // from the computed Lab values, so its tolerance covers the error of both directions.
  for (const Case& c : cases) {
    const auto lab = SrgbToLab(c.rgb[0], c.rgb[1], c.rgb[2]);
    const auto ref = ReferenceLab(c.rgb[0], c.rgb[1], c.rgb[2]);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(lab[i], ref[i], 0.01) << c.name << " channel " << i;
    const auto back = LabToSrgb(lab[0], lab[1], lab[2]);
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(back[i], c.rgb[i], 2e-3) << c.name << " channel " << i;
  }
  // The four-decimal matrix rows do not sum exactly to the white point, so
  // white lands about 0.01 off the neutral axis.
  const auto white = SrgbToLab(1, 1, 1);
  EXPECT_NEAR(white[0], 100.0f, 0.01f);
  EXPECT_NEAR(white[1], 0.0f, 0.02f);
  EXPECT_NEAR(white[2], 0.0f, 0.02f);
  EXPECT_EQ(SrgbToLab(0, 0, 0)[0], 0.0f);
}

// The three colour slots hold L, a and b here, not red, green and blue.
model::ColorPoint LabPoint(float arcLength, float L, float a = 0, float b = 0) {
  model::ColorPoint p;
  p.arcLength = arcLength;
  p.color[0] = L;
  p.color[1] = a;
  p.color[2] = b;
  return p;
}

TEST(SimplifyColorRange, KeepsWhatTheToleranceNeeds) {
  struct Case {
    const char* name;
    std::vector<model::ColorPoint> points;
    std::vector<float> kept;  // arc lengths appended (the end is never appended)
  } cases[] = {
      {"two points", {LabPoint(0, 50), LabPoint(1, 60)}, {0}},
      {"identical colours", {LabPoint(0, 50), LabPoint(0.3f, 50), LabPoint(0.6f, 50), LabPoint(1, 50)}, {0}},
      {"deviation of exactly 25 goes", {LabPoint(0, 50), LabPoint(0.5f, 75), LabPoint(1, 50)}, {0}},
      {"deviation above 25 stays", {LabPoint(0, 50), LabPoint(0.5f, 75.01f), LabPoint(1, 50)}, {0, 0.5f}},
      {"equal maxima split at the first",
       {LabPoint(0, 0), LabPoint(0.25f, 40), LabPoint(0.5f, 0), LabPoint(0.75f, 40), LabPoint(1, 0)},
       {0, 0.25f, 0.5f, 0.75f}},
      {"blend by arc length, not index", {LabPoint(0, 0), LabPoint(0.1f, 10), LabPoint(1, 100)}, {0}},
  };
  for (const Case& c : cases) {
    std::vector<model::ColorPoint> kept;
    // The last index is inclusive. Since the end is not appended, two adjoining ranges can write
    // to the same list without a duplicate, and the caller has to add the final point.
    SimplifyColorRange(c.points, kept, 0, static_cast<int>(c.points.size()) - 1);
    std::vector<float> arcs;
    for (const auto& p : kept) arcs.push_back(p.arcLength);
    EXPECT_EQ(arcs, c.kept) << c.name;
  }
}

TEST(SimplifyColorRange, ACallersToleranceReplacesTheDefault) {
  // The middle point is 15 away from the blend of 50. The limit itself still lets a point go, so a
  // tolerance of exactly 15 drops it.
  const std::vector<model::ColorPoint> points = {LabPoint(0, 50), LabPoint(0.5f, 65), LabPoint(1, 50)};
  struct Case {
    const char* name;
    float tolerance;
    std::vector<float> kept;
  } cases[] = {
      {"the default lets a deviation of 15 go", attributes::kSimplifyTolerance, {0}},
      {"a tolerance of 15 lets it go", 15.0f, {0}},
      {"a tolerance of 10 keeps it", 10.0f, {0, 0.5f}},
  };
  for (const Case& c : cases) {
    std::vector<model::ColorPoint> kept;
    SimplifyColorRange(points, kept, 0, 2, c.tolerance);
    std::vector<float> arcs;
    for (const auto& p : kept) arcs.push_back(p.arcLength);
    EXPECT_EQ(arcs, c.kept) << c.name;
  }
}

model::ColorPoint Rgb(int32_t globalID, float r, float g, float b) {
  model::ColorPoint p;
  p.globalID = globalID;
  p.color[0] = r;
  p.color[1] = g;
  p.color[2] = b;
  // A value the simplification has no reason to touch, used to check that kept points carry their
  // other attributes along.
  p.blur = 0.25f;
  return p;
}

TEST(SimplifyColors, KeepsEndsRenumbersAndUpdatesArcLengths) {
  model::CurveSet set;
  model::Curve curve;
  // Seven control points make two segments, or 20 steps, over a length of 1.2; globalID 10 is
  // therefore the middle, at 0.6.
  for (int i = 0; i <= 6; ++i) curve.control_points.push_back({-0.6f + 0.2f * static_cast<float>(i), 0.0f});
  // Left: a smooth grey ramp (only the ends are needed); right: a red spike.
  for (int g = 0; g <= 20; g += 4) {
    const float v = 0.2f + 0.02f * static_cast<float>(g);
    curve.left_colors.push_back(Rgb(g, v, v, v));
  }
  curve.right_colors = {Rgb(0, 0.5f, 0.5f, 0.5f), Rgb(10, 1.0f, 0.0f, 0.0f), Rgb(20, 0.5f, 0.5f, 0.5f)};
  set.curves.push_back(curve);
  // A curve of zero length keeps only its two ends.
  model::Curve dot;
  dot.control_points.assign(4, {0.0f, 0.0f});
  dot.left_colors = {Rgb(0, 0, 0, 0), Rgb(5, 1, 1, 1), Rgb(10, 0, 0, 0)};
  dot.right_colors = dot.left_colors;
  set.curves.push_back(dot);

  // The points were made without arc lengths, and simplifying blends by them, so this call has to
  // come first.
  attributes::UpdateArcLengths(set, 2);
  EXPECT_EQ(set.curves[0].left_colors[0].arcLength, 0.0f);
  EXPECT_NEAR(set.curves[0].left_colors.back().arcLength, 1.2f, 1e-5f);
  EXPECT_NEAR(set.curves[0].right_colors[1].arcLength, 0.6f, 1e-5f);

  const int32_t count = SimplifySides(set, 2);
  const model::Curve& c = set.curves[0];
  ASSERT_EQ(c.nb_left_colors(), 2);
  ASSERT_EQ(c.nb_right_colors(), 3);
  EXPECT_EQ(c.left_colors[1].globalID, 20);
  // Colours must come back as sRGB; the tolerance is the one the Lab round trip is given above.
  EXPECT_NEAR(c.left_colors[1].color[0], 0.6f, 2e-3f);
  EXPECT_EQ(c.left_colors[1].blur, 0.25f);
  EXPECT_NEAR(c.right_colors[1].color[0], 1.0f, 2e-3f);
  // The white middle point goes although it differs strongly from both black ends: on a curve
  // without length there is no stretch along which it could show.
  EXPECT_EQ(set.curves[1].nb_left_colors(), 2);
  EXPECT_EQ(set.curves[1].nb_right_colors(), 2);
  std::vector<int32_t> ids;
  for (const auto& cv : set.curves) {
    for (const auto& p : cv.left_colors) ids.push_back(p.colorID);
    for (const auto& p : cv.right_colors) ids.push_back(p.colorID);
  }
  // Two, three, two and two points remain on the four sides, numbered 0 to 8 without gaps.
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(count, 9);
}

// Colour points piled on one globalID, as a file may hold them, each get the
// arc length of their place; the side's last point gets the whole length.
TEST(UpdateArcLengths, PiledPointsGetTheLengthOfTheirPlace) {
  const struct {
    const char* name;
    std::vector<int32_t> globalIDs;
  } cases[] = {
      {"piled at the start", {0, 0, 0, 20}},
      {"piled at the end", {0, 20, 20, 20}},
      {"piled in the middle", {0, 7, 7, 7, 20}},
      {"two piles", {0, 0, 13, 13, 20, 20}},
      {"every point on one step", {0, 10, 10, 10, 10, 20}},
  };
  for (const auto& k : cases) {
    model::CurveSet set;
    model::Curve curve;
    // A straight line of two segments, 1.4 long, run at an even pace: the
    // chords of g steps add up to 0.07 g.
    for (int i = 0; i <= 6; ++i) curve.control_points.push_back({-0.7f + 0.7f * static_cast<float>(i) / 3.0f, 0.0f});
    for (int32_t g : k.globalIDs) {
      model::ColorPoint p = Rgb(g, 0.5f, 0.5f, 0.5f);
      // No true arc length is negative, so a point that the update passes over is caught.
      p.arcLength = -1.0f;  // stale
      curve.left_colors.push_back(p);
    }
    curve.right_colors = {Rgb(0, 0, 0, 0), Rgb(20, 1, 1, 1)};
    set.curves.push_back(curve);
    attributes::UpdateArcLengths(set, 1);
    for (const model::ColorPoint& p : set.curves[0].left_colors) {
      // The expected length depends on globalID alone, so points of one pile must agree: globalID
      // 7 gives 0.49 for all three of its points. Each list ends at 20, where the formula gives
      // the whole length of 1.4.
      EXPECT_NEAR(p.arcLength, 0.07f * static_cast<float>(p.globalID), 1e-5f) << k.name << ", globalID " << p.globalID;
    }
  }
}

}  // namespace
