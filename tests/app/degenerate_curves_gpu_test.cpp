// Curves that the curve file reader accepts but that are geometrically
// degenerate (no length, one place repeated, reversing on themselves, far
// outside or on the edge of the curve space, stacked, piled colour points, a
// curve space of a pixel or two) taken through every later operation: the
// renders of every mode, the estimation steps, simplification and a save.
// Each must finish, leave finite numbers and a set that keeps the model's
// rules and reads back. The shell's editing paths that can make such curves
// (a click without movement, a stroke of repeated points, tracing a tiny
// edge) are checked the same way.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/attribute_drag.h"
#include "app/shell.h"
#include "attributes/brush_selection.h"
#include "attributes/color_points.h"
#include "attributes/fit.h"
#include "attributes/simplify.h"
#include "extraction/extraction.h"
#include "gfx/gpu_fixture.h"
#include "gfx/image_file.h"
#include "model/curve_set_xml.h"
#include "render/colorization.h"
#include "test_support.h"

namespace {

using render::Colorization;

// ---------------------------------------------------------------------------
// Checks.

bool Finite(float v) { return std::isfinite(v); }

// The first way the set breaks the model's rules or holds a non-finite
// number, or "" when it keeps them all. colorCount must be the next free
// colour ID with IDs unique.
std::string RuleFault(const model::CurveSet& set, int32_t colorCount) {
  std::set<int32_t> ids;
  for (size_t ci = 0; ci < set.curves.size(); ++ci) {
    const model::Curve& curve = set.curves[ci];
    std::ostringstream where;
    where << "curve " << ci << ": ";
    const int32_t n = curve.nb_control_points();
    if (n < 4 || (n - 1) % 3 != 0) return where.str() + std::to_string(n) + " control points";
    for (const model::ControlPoint& p : curve.control_points) {
      if (!Finite(p.x) || !Finite(p.y)) return where.str() + "a control point is not finite";
    }
    const int32_t end = 10 * model::SegmentCount(curve);
    for (const auto* side : {&curve.left_colors, &curve.right_colors}) {
      const char* name = side == &curve.left_colors ? "left" : "right";
      if (side->size() < 2) return where.str() + name + " side has " + std::to_string(side->size()) + " points";
      if (side->front().globalID != 0 || side->back().globalID != end) {
        return where.str() + name + " side does not run from globalID 0 to " + std::to_string(end);
      }
      for (size_t i = 0; i < side->size(); ++i) {
        const model::ColorPoint& p = (*side)[i];
        if (i > 0 && p.globalID < (*side)[i - 1].globalID) return where.str() + name + " globalIDs decrease";
        if (!ids.insert(p.colorID).second) return where.str() + "colorID " + std::to_string(p.colorID) + " repeats";
        if (p.colorID < 0 || p.colorID >= colorCount) {
          return where.str() + "colorID " + std::to_string(p.colorID) + " outside 0.." + std::to_string(colorCount - 1);
        }
        const float values[] = {p.color[0],         p.color[1],         p.color[2],         p.position[0],
                                p.position[1],      p.radius,           p.arcLength,        p.noiseColor.r,
                                p.noiseColor.g,     p.noiseColor.b,     p.noiseColor.a,     p.noiseAttribute.S,
                                p.noiseAttribute.D, p.noiseAttribute.V, p.noiseAttribute.A, p.blur};
        for (float v : values) {
          if (!Finite(v))
            return where.str() + name + " colour point " + std::to_string(i) + " holds " + std::to_string(v);
        }
      }
    }
  }
  if (static_cast<int32_t>(ids.size()) != colorCount) {
    return "colorCount " + std::to_string(colorCount) + " for " + std::to_string(ids.size()) + " colour points";
  }
  return "";
}

// How many values of a read-back are NaN or infinite.
size_t NonFinite(const std::vector<float>& values) {
  size_t n = 0;
  for (float v : values) n += Finite(v) ? 0 : 1;
  return n;
}

// Pixels that some curve reached (colour alpha not the empty marker).
size_t Drawn(const std::vector<float>& rgba) {
  size_t n = 0;
  for (size_t i = 3; i < rgba.size(); i += 4) n += rgba[i] >= -0.5f ? 1 : 0;
  return n;
}

// Writes the set, reads it back and returns the file; a failure on either
// side fails the calling test.
model::CurveFile SaveAndRead(const model::CurveSet& set, float width, float height, int32_t curveCount,
                             const std::string& name) {
  testing_support::TempDir dir;
  testing_support::DiagCapture quiet;
  const std::string path = dir.File("degenerate.xml");
  const core::Status written = model::WriteCurveSetXML(path, set, width, height, curveCount);
  EXPECT_TRUE(written.ok()) << name << ": " << (written.ok() ? "" : written.error());
  core::Result<model::CurveFile> read = model::ReadCurveSetXML(path);
  EXPECT_TRUE(read.ok()) << name << ": " << (read.ok() ? "" : read.error());
  return read.ok() ? std::move(read.value()) : model::CurveFile{};
}

// A source image with something for every estimation step: a colour ramp
// with a stripe texture over it.
gfx::ImageRgbaF Photo(int width, int height) {
  gfx::ImageRgbaF image{width, height, std::vector<float>(static_cast<size_t>(width * height * 4), 1.0f)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float* p = &image.pixels[4 * (static_cast<size_t>(y) * width + x)];
      const float stripe = 0.15f * std::sin(1.3f * static_cast<float>(x + 2 * y));
      p[0] = 0.2f + 0.6f * static_cast<float>(x) / static_cast<float>(width) + stripe;
      p[1] = 0.3f + 0.5f * static_cast<float>(y) / static_cast<float>(height);
      p[2] = 0.5f - stripe;
    }
  }
  return image;
}

// ---------------------------------------------------------------------------
// The degenerate sets, built in pixels of their curve space.

struct Pixel {
  float x, y;
};

// One colour point per globalID given, colours varying along the side.
std::vector<model::ColorPoint> Side(const std::vector<int32_t>& globalIDs, float hue) {
  std::vector<model::ColorPoint> side;
  for (size_t i = 0; i < globalIDs.size(); ++i) {
    model::ColorPoint p;
    const float f = static_cast<float>(i) / static_cast<float>(globalIDs.size());
    p.color[0] = hue;
    p.color[1] = f;
    p.color[2] = 1.0f - f;
    p.globalID = globalIDs[i];
    p.noiseColor = {0.1f, 0.05f, 0.02f, 0.0f};
    p.noiseAttribute = {0.5f, 0.3f * static_cast<float>(i), 0.1f, 0.2f};
    p.blur = i % 2 == 0 ? 0.0f : 0.5f;
    side.push_back(p);
  }
  return side;
}

model::Curve MakeCurve(const std::vector<Pixel>& pixels, float width, float height, std::vector<int32_t> left = {},
                       std::vector<int32_t> right = {}) {
  model::Curve c;
  for (const Pixel& p : pixels) {
    c.control_points.push_back({model::ColumnToNormalised(p.x, width), model::RowToNormalised(p.y, height)});
  }
  const int32_t end = 10 * model::SegmentCount(c);
  if (left.empty()) left = {0, end};
  if (right.empty()) right = {0, end};
  c.left_colors = Side(left, 0.2f);
  c.right_colors = Side(right, 0.8f);
  return c;
}

// An ordinary curve beside the degenerate ones, so that their colour IDs sit
// among others and a drawn picture exists.
model::Curve Ordinary(float width, float height) {
  return MakeCurve({{0.1f * width, 0.8f * height},
                    {0.4f * width, 0.6f * height},
                    {0.6f * width, 0.95f * height},
                    {0.9f * width, 0.7f * height}},
                   width, height);
}

struct DegenerateCase {
  std::string name;
  int width;
  int height;
  std::function<model::CurveSet(float w, float h)> build;
  bool draws = true;  // some pixel of the picture is reached
  // The source photo's size when it differs from the curve space's (a curve
  // file made from another image).
  int photoWidth = 0;
  int photoHeight = 0;
};

void PrintTo(const DegenerateCase& c, std::ostream* out) { *out << c.name; }

std::vector<DegenerateCase> Cases() {
  using Set = model::CurveSet;
  return {
      {"ZeroLengthCurve", 48, 48,
       [](float w, float h) {
         Set s;
         s.curves.push_back(MakeCurve(std::vector<Pixel>(4, {24.0f, 20.0f}), w, h, {0, 3, 10}));
         s.curves.push_back(Ordinary(w, h));
         return s;
       }},
      {"ZeroLengthCurveAlone", 48, 48,
       [](float w, float h) {
         Set s;
         s.curves.push_back(MakeCurve(std::vector<Pixel>(4, {24.0f, 20.0f}), w, h));
         return s;
       },
       false},
      {"ThousandCoincidentControlPoints", 48, 48,
       [](float w, float h) {
         Set s;
         s.curves.push_back(Ordinary(w, h));
         s.curves.push_back(MakeCurve(std::vector<Pixel>(1000, {20.25f, 30.5f}), w, h, {0, 1, 1665, 3330}));
         return s;
       }},
      {"CollinearBackAndForth", 48, 48,
       [](float w, float h) {
         Set s;
         s.curves.push_back(MakeCurve({{8, 24}, {40, 24}, {8, 24}, {40, 24}, {8, 24}, {40, 24}, {8, 24}}, w, h,
                                      {0, 5, 10, 15, 20}, {0, 20}));
         s.curves.push_back(MakeCurve({{24, 4}, {24, 44}, {24, 44}, {24, 4}}, w, h));  // out and straight back: closed
         return s;
       }},
      {"CuspAndLoop", 48, 48,
       [](float w, float h) {
         Set s;
         s.curves.push_back(MakeCurve({{8, 8}, {40, 40}, {8, 40}, {40, 8}}, w, h, {0, 5, 10}));
         s.curves.push_back(MakeCurve({{10, 30}, {60, 46}, {-12, 46}, {38, 30}}, w, h));
         return s;
       }},
      {"ZeroLengthSegmentsInsideACurve", 48, 48,
       [](float w, float h) {
         Set s;
         s.curves.push_back(MakeCurve(
             {{6, 10}, {15, 4}, {20, 16}, {24, 24}, {24, 24}, {24, 24}, {24, 24}, {28, 30}, {36, 40}, {42, 30}}, w, h,
             {0, 10, 15, 20, 30}));
         return s;
       }},
      {"SubPixelCurve", 48, 48,
       [](float w, float h) {
         Set s;
         s.curves.push_back(MakeCurve({{24, 24}, {24.0003f, 24}, {24.0006f, 24.0002f}, {24.001f, 24}}, w, h));
         s.curves.push_back(Ordinary(w, h));
         return s;
       }},
      {"WhollyOutsideTheCurveSpace", 48, 48,
       [](float w, float h) {
         Set s;
         s.curves.push_back(MakeCurve({{-90, -90}, {-80, -90}, {-70, -80}, {-60, -90}}, w, h));
         s.curves.push_back(MakeCurve({{100, 10}, {140, 30}, {160, 60}, {200, 90}}, w, h));
         return s;
       },
       false},
      {"OnTheBorders", 48, 32,
       [](float w, float h) {
         Set s;
         s.curves.push_back(MakeCurve({{0, 0}, {16, 0}, {32, 0}, {48, 0}}, w, h));
         s.curves.push_back(MakeCurve({{48, 0}, {48, 10}, {48, 20}, {48, 32}}, w, h));
         s.curves.push_back(MakeCurve({{0, 32}, {0, 16}, {0, 8}, {0, 0}}, w, h));
         s.curves.push_back(MakeCurve({{0, 32}, {16, 32}, {32, 32}, {48, 32}}, w, h));
         return s;
       }},
      {"FarAcrossTheCurveSpace", 48, 48,
       [](float w, float h) {
         // As far out as the file allows, crossing the whole space.
         Set s;
         s.curves.push_back(
             MakeCurve({{-16777216.0f, 20}, {-5e6f, 20}, {5e6f, 28}, {16777216.0f, 28}}, w, h, {0, 4, 5, 6, 10}));
         s.curves.push_back(
             MakeCurve({{16777216.0f, -16777216.0f}, {0, 0}, {-16777216.0f, 16777216.0f}, {1e6f, 1e6f}}, w, h));
         return s;
       }},
      {"IdenticalCurvesOnTopOfEachOther", 48, 48,
       [](float w, float h) {
         Set s;
         const std::vector<Pixel> points = {{6, 10}, {20, 40}, {30, 4}, {42, 36}};
         s.curves.push_back(MakeCurve(points, w, h, {0, 5, 10}));
         s.curves.push_back(MakeCurve(points, w, h, {0, 5, 10}));
         s.curves.push_back(MakeCurve({points.rbegin(), points.rend()}, w, h));  // the same line walked backwards
         return s;
       }},
      {"ColourPointsPiledAtTheEnds", 48, 48,
       [](float w, float h) {
         Set s;
         s.curves.push_back(MakeCurve({{6, 10}, {20, 40}, {30, 4}, {42, 36}}, w, h, {0, 0, 0, 0, 10}, {0, 10, 10, 10}));
         s.curves.push_back(MakeCurve({{6, 44}, {16, 30}, {26, 30}, {36, 44}, {40, 46}, {44, 40}, {46, 30}}, w, h,
                                      {0, 0, 20, 20}, {0, 10, 10, 10, 10, 20}));
         return s;
       }},
      {"EveryColourPointOnOneStep", 48, 48,
       [](float w, float h) {
         Set s;
         std::vector<int32_t> pile = {0};
         for (int i = 0; i < 40; ++i) pile.push_back(5);
         pile.push_back(10);
         std::vector<int32_t> everyStep;
         for (int g = 0; g <= 10; ++g) everyStep.insert(everyStep.end(), 3, g);
         s.curves.push_back(MakeCurve({{6, 10}, {20, 40}, {30, 4}, {42, 36}}, w, h, pile, everyStep));
         return s;
       }},
      {"OnePixelCurveSpace", 1, 1,
       [](float w, float h) {
         Set s;
         s.curves.push_back(MakeCurve({{0.1f, 0.2f}, {0.4f, 0.9f}, {0.6f, 0.1f}, {0.9f, 0.8f}}, w, h, {0, 5, 10}));
         s.curves.push_back(MakeCurve(std::vector<Pixel>(7, {0.5f, 0.5f}), w, h));
         s.curves.push_back(MakeCurve({{-3, -3}, {0, 0}, {1, 1}, {4, 4}}, w, h));
         return s;
       }},
      {"TwoPixelCurveSpace", 2, 2,
       [](float w, float h) {
         Set s;
         s.curves.push_back(MakeCurve({{0, 0}, {0.7f, 0.6f}, {1.3f, 1.4f}, {2, 2}}, w, h, {0, 3, 7, 10}));
         const float k = 0.5522847f * 0.7f;
         s.curves.push_back(MakeCurve({{1.7f, 1},
                                       {1.7f, 1 + k},
                                       {1 + k, 1.7f},
                                       {1, 1.7f},
                                       {1 - k, 1.7f},
                                       {0.3f, 1 + k},
                                       {0.3f, 1},
                                       {0.3f, 1 - k},
                                       {1 - k, 0.3f},
                                       {1, 0.3f},
                                       {1 + k, 0.3f},
                                       {1.7f, 1 - k},
                                       {1.7f, 1}},
                                      w, h));
         return s;
       }},
      {"ThinStripCurveSpace", 64, 2,
       [](float w, float h) {
         Set s;
         s.curves.push_back(MakeCurve({{1, 0.2f}, {20, 1.8f}, {40, 0.2f}, {63, 1.8f}}, w, h, {0, 5, 10}));
         s.curves.push_back(MakeCurve({{32, 0}, {32, 0.7f}, {32, 1.4f}, {32, 2}}, w, h));
         return s;
       }},
      {"OnePixelCurveSpaceOverALargerPhoto", 1, 1,
       [](float w, float h) {
         Set s;
         s.curves.push_back(MakeCurve({{0.1f, 0.2f}, {0.4f, 0.9f}, {0.6f, 0.1f}, {0.9f, 0.8f}}, w, h, {0, 5, 10}));
         s.curves.push_back(MakeCurve(std::vector<Pixel>(1000, {0.5f, 0.5f}), w, h, {0, 0, 3330, 3330}));
         return s;
       },
       true, 48, 32},
      {"CurveSpaceLargerThanThePhoto", 96, 80,
       [](float w, float h) {
         Set s;
         s.curves.push_back(Ordinary(w, h));
         s.curves.push_back(MakeCurve(std::vector<Pixel>(4, {50, 40}), w, h));
         return s;
       },
       true, 12, 9},
      {"ExtremeAttributeValues", 48, 48,
       [](float w, float h) {
         // The largest magnitudes a file can store (value * 256 in int32).
         Set s;
         model::Curve c = MakeCurve({{6, 10}, {20, 40}, {30, 4}, {42, 36}}, w, h, {0, 5, 10});
         const float big = 8388600.0f;
         for (auto* side : {&c.left_colors, &c.right_colors}) {
           float sign = 1.0f;
           for (model::ColorPoint& p : *side) {
             p.color[0] = sign * big;
             p.color[1] = -sign * big;
             p.color[2] = big;
             p.blur = big;
             p.noiseColor = {sign * big, big, -big, big};
             p.noiseAttribute = {big, -sign * big, big, -big};
             sign = -sign;
           }
         }
         s.curves.push_back(c);
         s.curves.push_back(Ordinary(w, h));
         return s;
       }},
  };
}

// These tests are long and many, and run beside the window tests, which feed a
// real program timed input; they yield the processor to it.
void YieldToOtherTests() {
  // Once a process; where it fails the priority simply stays.
  static const int niceness = ::nice(10);
  (void)niceness;
}

// ---------------------------------------------------------------------------
// Every operation on one set.

class DegenerateCurvesTest : public gpu_test::GpuTest, public ::testing::WithParamInterface<DegenerateCase> {
 protected:
  void SetUp() override {
    YieldToOtherTests();
    gpu_test::GpuTest::SetUp();
  }

  // Checks the set and the renderer's counters after a step.
  void ExpectValid(const Colorization& c, const model::CurveSet& set, const std::string& step) {
    EXPECT_EQ(RuleFault(set, c.colorCount), "") << GetParam().name << " after " << step;
  }

  // A render of the image set in the given mode; its colour and its curve
  // pass information must be finite.
  std::vector<float> RenderImage(Colorization& c, const model::CurveSet& set, bool idMode, int selected,
                                 const std::string& step) {
    c.idMode = idMode;
    c.selectedColorID = selected;
    c.geometryDirty = true;
    c.RenderImageDiffusion(set);
    c.idMode = false;
    c.selectedColorID = -1;
    c.geometryDirty = true;
    std::vector<float> color = device().ReadBack(c.imageColor());
    EXPECT_EQ(NonFinite(color), 0u) << GetParam().name << ": " << step << " colour"
                                    << gpu_test::SaveActual(GetParam().name + "-" + step, c.imageSet().width,
                                                            c.imageSet().height, color);
    EXPECT_EQ(NonFinite(device().ReadBack(c.imageSet().curveTarget1)), 0u) << GetParam().name << ": " << step;
    return color;
  }

  // Every render of the window: the pane diffusion at two views, then the
  // result display and the curve overlay into a screen-like target.
  void RenderPane(Colorization& c, const model::CurveSet& set, const std::string& step) {
    const struct { float scale, panX, panY; } views[] = {{1.0f, 0.0f, 0.0f}, {3.7f, -0.4f, 0.9f}};
    for (const auto& v : views) {
      c.viewScale = v.scale;
      c.viewPan[0] = v.panX;
      c.viewPan[1] = v.panY;
      c.geometryDirty = true;
      c.RenderPaneDiffusion(set);
      const std::vector<float> pane = device().ReadBack(c.paneColor());
      EXPECT_EQ(NonFinite(pane), 0u) << GetParam().name << ": pane after " << step << " at scale " << v.scale
                                     << gpu_test::SaveActual(GetParam().name + "-pane", c.paneWidth, c.paneHeight,
                                                             pane);
      for (const gfx::Texture* t : {&c.paneSet().noiseColorPair[0], &c.paneSet().noiseColorPair[1],
                                    &c.paneSet().noiseAttributePair[0], &c.paneSet().noiseAttributePair[1]}) {
        EXPECT_EQ(NonFinite(device().ReadBack(*t)), 0u) << GetParam().name << ": pane noise after " << step;
      }
      gfx::Texture screen = Target(2 * c.paneWidth, c.paneHeight);
      device().ClearColor(screen, {0.5f, 0.5f, 0.5f, 1.0f});
      DrawInto(screen);
      c.DisplayDiffusionImage({c.paneWidth, 0, c.paneWidth, c.paneHeight, 0.0f, 1.0f});
      c.ShowCurves({c.paneWidth, 0, c.paneWidth, c.paneHeight, 0.0f, 1.0f});
      c.ShowCurves({0, 0, c.paneWidth, c.paneHeight, 0.0f, 1.0f});
      device().SetBackBufferTarget();
      EXPECT_EQ(NonFinite(device().ReadBack(screen)), 0u) << GetParam().name << ": screen after " << step;
    }
    c.viewScale = 1.0f;
    c.viewPan[0] = c.viewPan[1] = 0.0f;
  }

  // Returns the normal render of the image set.
  std::vector<float> RenderEveryMode(Colorization& c, const model::CurveSet& set, const std::string& step) {
    std::vector<float> normal = RenderImage(c, set, false, -1, step + "-normal");
    const std::vector<float> ids = RenderImage(c, set, true, -1, step + "-identifier");
    // Every entry names nothing or a colour point of the set, and none names
    // a point of a curve without length: such a curve has no sides to draw.
    std::set<int32_t> pointLike;
    for (const model::Curve& curve : set.curves) {
      bool collapsed = true;
      for (const model::ControlPoint& p : curve.control_points) {
        collapsed = collapsed && p.x == curve.control_points[0].x && p.y == curve.control_points[0].y;
      }
      if (!collapsed) continue;
      for (const auto* side : {&curve.left_colors, &curve.right_colors}) {
        for (const model::ColorPoint& p : *side) pointLike.insert(p.colorID);
      }
    }
    for (float v : ids) {
      const attributes::PackedEntry e = attributes::DecodeEntry(v);
      if (e.id >= c.colorCount || pointLike.count(e.id) > 0) {
        ADD_FAILURE() << GetParam().name << ": " << step << " identifier render names colorID " << e.id << " of "
                      << c.colorCount << (pointLike.count(e.id) > 0 ? ", a point of a zero-length curve" : "");
        break;
      }
    }
    if (c.colorCount > 0) RenderImage(c, set, false, c.colorCount / 2, step + "-basis");
    RenderPane(c, set, step);
    return normal;
  }
};

TEST_P(DegenerateCurvesTest, EveryOperationFinishesWithFiniteValuesAndAValidSet) {
  const DegenerateCase& k = GetParam();
  const float w = static_cast<float>(k.width), h = static_cast<float>(k.height);
  const model::CurveSet built = k.build(w, h);

  // The reader takes the set as it is; work on what it read.
  model::CurveFile file = SaveAndRead(built, w, h, static_cast<int32_t>(built.curves.size()), k.name);
  ASSERT_EQ(file.set.curves.size(), built.curves.size()) << k.name;
  model::CurveSet set = std::move(file.set);

  testing_support::DiagCapture log;
  testing_support::TempDir dir;
  std::unique_ptr<Colorization> c = Colorization::Create(
      device(), Photo(k.photoWidth > 0 ? k.photoWidth : k.width, k.photoHeight > 0 ? k.photoHeight : k.height));
  ASSERT_TRUE(c->ready()) << c->effectError() << log.Text();
  c->CreatePaneTargets(64, 48);
  c->fitRefinements = 2;
  c->RefreshCurves(set, k.width, k.height);
  EXPECT_EQ(c->colorCount, file.counters.colorCount) << k.name;
  ExpectValid(*c, set, "loading");
  EXPECT_EQ(Drawn(RenderEveryMode(*c, set, "loading")) > 0, k.draws) << k.name;

  attributes::GenerateDenseColorPoints(*c, set);
  c->RefreshCurves(set, k.width, k.height);
  ExpectValid(*c, set, "dense points");
  RenderEveryMode(*c, set, "dense");

  attributes::GenerateSparseColorPoints(*c, set);
  c->RefreshCurves(set, k.width, k.height);
  ExpectValid(*c, set, "sparse points");

  const struct {
    attributes::AttributeKind kind;
    const char* step;
  } fits[] = {{attributes::AttributeKind::kColor, "colour fit"},
              {attributes::AttributeKind::kNoiseColor, "noise colour fit"},
              {attributes::AttributeKind::kNoiseAttribute, "noise shape fit"}};
  for (const auto& fit : fits) {
    attributes::FitAttributes(*c, set, fit.kind, dir.File("maxResponse.tiff"));
    ExpectValid(*c, set, fit.step);
    EXPECT_FALSE(c->idMode) << k.name << " after " << fit.step;
    EXPECT_EQ(c->selectedColorID, -1) << k.name << " after " << fit.step;
  }
  EXPECT_TRUE(std::filesystem::exists(dir.File("maxResponse.tiff"))) << k.name;
  RenderEveryMode(*c, set, "fits");

  attributes::AverageColorPoints(*c, set, 0, c->colorCount);
  ExpectValid(*c, set, "averaging");

  // Attribute drags of every kind and button.
  c->brushSize = 6.0f;
  const std::array<float, 2> starts[] = {{0.5f, 0.45f}};
  for (const attributes::AttributeKind kind : attributes::kAttributeKinds) {
    for (bool primary : {true, false}) {
      for (const auto& at : starts) {
        attributes::SelectColorPointsUnderBrush(*c, set, at[0], at[1], kind, primary);
        app::EditSelectedColorPoints(*c, set, at[0] + 0.2f, at[1] - 0.3f, kind, primary);
        app::EditSelectedColorPoints(*c, set, at[0] - 0.4f, at[1] + 0.1f, kind, primary);
        ExpectValid(*c, set,
                    "a drag of kind " + std::to_string(static_cast<int>(kind)) + (primary ? " primary" : " secondary"));
      }
    }
  }
  c->selectedPoints.clear();
  RenderEveryMode(*c, set, "drags");

  attributes::SimplifyColors(*c, set);
  c->RefreshCurves(set, k.width, k.height);
  ExpectValid(*c, set, "simplification");
  RenderEveryMode(*c, set, "simplified");
  EXPECT_EQ(log.Count("(ERROR) : "), 0) << k.name << ":\n" << log.Text();

  // The result is saved and reads back with the same shape.
  const model::CurveFile saved = SaveAndRead(set, c->curveSpaceWidth, c->curveSpaceHeight, c->curveCount, k.name);
  ASSERT_EQ(saved.set.curves.size(), set.curves.size()) << k.name;
  EXPECT_EQ(saved.counters.colorCount, c->colorCount) << k.name;
  for (size_t ci = 0; ci < set.curves.size(); ++ci) {
    EXPECT_EQ(saved.set.curves[ci].nb_control_points(), set.curves[ci].nb_control_points()) << k.name << " " << ci;
    EXPECT_EQ(saved.set.curves[ci].nb_left_colors(), set.curves[ci].nb_left_colors()) << k.name << " " << ci;
    EXPECT_EQ(saved.set.curves[ci].nb_right_colors(), set.curves[ci].nb_right_colors()) << k.name << " " << ci;
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, DegenerateCurvesTest, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DegenerateCase>& param) { return param.param.name; });

// ---------------------------------------------------------------------------
// The editing paths that make curves in the window.

// Writes a W x H grey PNG with the given pixels white; returns its path.
std::string WriteDots(const testing_support::TempDir& dir, int width, int height, const std::vector<Pixel>& white) {
  std::vector<std::uint8_t> rgba(4 * static_cast<size_t>(width) * static_cast<size_t>(height), 60);
  for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
  for (const Pixel& p : white) {
    std::uint8_t* q = &rgba[4 * (static_cast<size_t>(p.y) * static_cast<size_t>(width) + static_cast<size_t>(p.x))];
    q[0] = q[1] = q[2] = 255;
  }
  const std::string path = dir.File("dots.png");
  EXPECT_TRUE(gfx::SavePng(path, width, height, 4, rgba).ok());
  return path;
}

class DegenerateEditingTest : public gpu_test::GpuTest {
 protected:
  void SetUp() override {
    YieldToOtherTests();
    gpu_test::GpuTest::SetUp();
  }

  // What the shell does after a curve was appended (a finished stroke or a
  // traced edge), then a render of every kind; checks the set after each.
  void AfterAppend(Colorization& c, model::CurveSet& set, int width, int height, int32_t first,
                   const std::string& name) {
    c.RefreshCurves(set, width, height);
    attributes::AverageColorPoints(c, set, first, c.colorCount - first);
    c.geometryDirty = true;
    EXPECT_EQ(RuleFault(set, c.colorCount), "") << name;
    for (bool idMode : {false, true}) {
      c.idMode = idMode;
      c.geometryDirty = true;
      c.RenderImageDiffusion(set);
      EXPECT_EQ(NonFinite(device().ReadBack(c.imageColor())), 0u) << name << (idMode ? " identifiers" : "");
    }
    c.idMode = false;
    c.geometryDirty = true;
    c.RenderPaneDiffusion(set);
    EXPECT_EQ(NonFinite(device().ReadBack(c.paneColor())), 0u) << name;
    const model::CurveFile saved = SaveAndRead(set, c.curveSpaceWidth, c.curveSpaceHeight, c.curveCount, name);
    EXPECT_EQ(saved.set.curves.size(), set.curves.size()) << name;
  }

  testing_support::TempDir dir_;
};

// A stroke whose points coincide, or that only runs back and forth over
// itself, still fits one curve of the model's shape, and one whose points
// all coincide draws nothing.
TEST_F(DegenerateEditingTest, StrokesOfRepeatedPointsGiveOneValidCurve) {
  const int w = 48, h = 40;
  testing_support::DiagCapture log;
  std::unique_ptr<extraction::Extraction> e =
      extraction::Extraction::Create(device(), WriteDots(dir_, w, h, {}), 96, 40);
  ASSERT_TRUE(e->ready()) << log.Text();
  std::unique_ptr<Colorization> c = Colorization::Create(device(), Photo(w, h));
  ASSERT_TRUE(c->ready()) << log.Text();
  c->CreatePaneTargets(48, 40);

  auto repeated = [](size_t n, std::vector<core::PointD> cycle) {
    core::PointList stroke;
    for (size_t i = 0; i < n; ++i) stroke.push_back(cycle[i % cycle.size()]);
    return stroke;
  };
  const struct {
    const char* name;
    core::PointList stroke;
    bool collapsed;  // every control point on the one place
  } cases[] = {
      {"a click: one point", {{20.5, 13.25}}, true},
      {"two equal points", repeated(2, {{7, 30}}), true},
      {"1000 equal points", repeated(1000, {{31.75, 22.5}}), true},
      {"1000 equal points outside the image", repeated(1000, {{-500, 900}}), true},
      {"1000 points, all but one equal",
       [&] {
         core::PointList s = repeated(1000, {{12, 12}});
         s[500] = {36, 28};
         return s;
       }(),
       false},
      // Every reversal ends a segment, so these make a segment or more a point.
      {"60 points between two places", repeated(60, {{10, 10}, {30, 10}}), false},
      {"60 points back and forth on a line", repeated(60, {{5, 35}, {15, 30}, {25, 25}, {15, 30}}), false},
  };
  model::CurveSet set;
  set.curves.push_back(Ordinary(static_cast<float>(w), static_cast<float>(h)));
  int32_t nextID = 0;
  for (auto* side : {&set.curves[0].left_colors, &set.curves[0].right_colors}) {
    for (model::ColorPoint& p : *side) p.colorID = nextID++;
  }
  c->RefreshCurves(set, w, h);
  for (const auto& k : cases) {
    const size_t before = set.curves.size();
    const int32_t first = c->colorCount;
    e->FitStroke(k.stroke, set);
    ASSERT_EQ(set.curves.size(), before + 1) << k.name;
    const model::Curve& added = set.curves.back();
    bool collapsed = true;
    for (const model::ControlPoint& p : added.control_points) {
      collapsed = collapsed && p.x == added.control_points[0].x && p.y == added.control_points[0].y;
    }
    EXPECT_EQ(collapsed, k.collapsed) << k.name;
    EXPECT_EQ(added.left_colors.front().colorID, first) << k.name;
    AfterAppend(*c, set, w, h, first, k.name);
    if (k.collapsed) {
      // Nothing under it to average: the stroke's grey stays.
      EXPECT_EQ(set.curves.back().left_colors[0].color[0], 0.5f) << k.name;
    }
  }
  EXPECT_EQ(log.Count("(ERROR) : "), 0) << log.Text();
}

// Tracing at an isolated dot or a one-pixel line finds a chain of a few
// pixels, or none; either way the set stays valid.
TEST_F(DegenerateEditingTest, TracingTinyEdgesGivesAValidCurveOrNothing) {
  const int w = 40, h = 32;
  std::vector<Pixel> white = {{8, 8}, {30, 6}, {31, 6}, {20, 20}, {21, 20}, {20, 21}, {21, 21}};
  for (int x = 5; x < 35; ++x) white.push_back({static_cast<float>(x), 27});
  testing_support::DiagCapture log;
  std::unique_ptr<extraction::Extraction> e =
      extraction::Extraction::Create(device(), WriteDots(dir_, w, h, white), 80, 32);
  ASSERT_TRUE(e->ready()) << log.Text();
  std::unique_ptr<Colorization> c = Colorization::Create(device(), Photo(w, h));
  ASSERT_TRUE(c->ready()) << log.Text();
  c->CreatePaneTargets(40, 32);
  e->AnalyseEgdes();

  model::CurveSet set;
  c->RefreshCurves(set, w, h);
  const Pixel at[] = {{8.5f, 8.5f}, {30.5f, 6.5f}, {21, 21}, {20, 27.5f}, {-3, -3}, {39.9f, 31.9f}};
  int traced = 0;
  // The finest levels of so small an image hold no edges; the coarser ones
  // turn each dot into a short closed chain.
  for (int level = 0; level < e->levelCount(); ++level) {
    e->stackImage = level;
    for (const Pixel& p : at) {
      const std::string name =
          "level " + std::to_string(level) + ", trace at " + std::to_string(p.x) + ", " + std::to_string(p.y);
      const int32_t first = c->colorCount;
      const size_t before = set.curves.size();
      for (int frame = 0; frame < 3; ++frame) e->TraceEdgeAt(p.x / w, p.y / h, set);
      ASSERT_LE(set.curves.size(), before + 1) << name;
      if (set.curves.size() == before) continue;
      ++traced;
      AfterAppend(*c, set, w, h, first, name);
    }
  }
  EXPECT_GT(traced, 0) << "no tiny edge was traced";
  EXPECT_EQ(log.Count("(ERROR) : "), 0) << log.Text();
}

// Images of a pixel or two: the whole extraction pipeline and a stroke over
// them, then the steps that follow a new curve.
TEST_F(DegenerateEditingTest, TinyImagesGoThroughTracingAndStrokes) {
  const struct { int width, height; } sizes[] = {{1, 1}, {2, 2}, {3, 1}, {1, 5}};
  for (const auto& size : sizes) {
    const std::string name = std::to_string(size.width) + " x " + std::to_string(size.height);
    testing_support::DiagCapture log;
    std::unique_ptr<extraction::Extraction> e = extraction::Extraction::Create(
        device(), WriteDots(dir_, size.width, size.height, {{0, 0}}), 2 * size.width, size.height);
    ASSERT_TRUE(e->ready()) << name << ": " << log.Text();
    std::unique_ptr<Colorization> c = Colorization::Create(device(), Photo(size.width, size.height));
    ASSERT_TRUE(c->ready()) << name << ": " << log.Text();
    c->CreatePaneTargets(size.width, size.height);

    model::CurveSet set;
    e->AnalyseEgdes();
    e->TraceFullEgdes(set);
    c->RefreshCurves(set, size.width, size.height);
    EXPECT_EQ(RuleFault(set, c->colorCount), "") << name << " traced";
    for (int32_t level = 0; level < e->levelCount(); ++level) {
      e->stackImage = level;
      const int32_t first = c->colorCount;
      const size_t before = set.curves.size();
      e->TraceEdgeAt(0.5f, 0.5f, set);
      if (set.curves.size() != before) AfterAppend(*c, set, size.width, size.height, first, name + " trace");
    }
    const core::PointList strokes[] = {{{0.5, 0.5}}, {{0.2, 0.9}, {0.8, 0.1}, {0.2, 0.9}}};
    for (const core::PointList& stroke : strokes) {
      const int32_t first = c->colorCount;
      e->FitStroke(stroke, set);
      AfterAppend(*c, set, size.width, size.height, first, name + " stroke");
    }
    e->DrawExtractionView();
    EXPECT_EQ(log.Count("(ERROR) : "), 0) << name << ": " << log.Text();
  }
}

// In the window: a click without movement in the left pane, and a stroke that
// goes back and forth over its own points, through the shell's own frame.
TEST_F(DegenerateEditingTest, ClickAndBackAndForthStrokeInTheWindow) {
  // A small window over a 60 x 40 image with one ordinary curve.
  constexpr int kWindowWidth = 240, kWindowHeight = 80;
  const std::string image = WriteDots(dir_, 60, 40, {{10, 10}, {40, 30}});
  {
    model::CurveSet start;
    start.curves.push_back(Ordinary(60, 40));
    const model::CurveFile read = SaveAndRead(start, 60, 40, 1, "start");
    testing_support::DiagCapture quiet;
    ASSERT_TRUE(model::WriteCurveSetXML(dir_.File("myCurves.xml"), read.set, 60, 40, 1).ok());
  }
  app::ShellState state;
  state.imagePath = image;
  state.curveFilePath = dir_.File("myCurves.xml");
  app::BuildPanels(state);
  testing_support::DiagCapture log;
  ASSERT_TRUE(app::OnDeviceCreated(state, nullptr, device(), kWindowWidth, kWindowHeight).ok()) << log.Text();
  ASSERT_TRUE(app::OnSwapChainResized(state, device(), kWindowWidth, kWindowHeight).ok());
  gfx::Texture backBuffer = Target(kWindowWidth, kWindowHeight);
  platform::PointerTracker pointer;
  pointer.SetWindowSize(kWindowWidth, kWindowHeight);
  // With every overlay that draws the curves and their colour points.
  state.showPoints = true;
  state.colorization->showCurves = true;
  auto frame = [&] {
    DrawInto(backBuffer);
    pointer.FrameMove();
    app::RenderFrame(state, device(), pointer);
  };
  frame();

  const struct {
    const char* name;
    std::vector<std::array<float, 2>> path;  // pointer places while the button is held
  } strokes[] = {
      {"click", {{50, 40}, {50, 40}, {50, 40}}},
      {"back and forth", {{20, 20}, {30, 20}, {20, 20}, {30, 20}, {20, 20}, {30, 20}}},
  };
  for (const auto& s : strokes) {
    const size_t before = state.curveSet.curves.size();
    pointer.OnPointerMoved(s.path[0][0], s.path[0][1]);
    pointer.OnButton(platform::MouseButton::kLeft, true);
    for (const auto& p : s.path) {
      pointer.OnPointerMoved(p[0], p[1]);
      frame();
    }
    pointer.OnButton(platform::MouseButton::kLeft, false);
    frame();
    frame();
    ASSERT_EQ(state.curveSet.curves.size(), before + 1) << s.name;
    render::Colorization& c = *state.colorization;
    EXPECT_EQ(RuleFault(state.curveSet, c.colorCount), "") << s.name;
    EXPECT_EQ(NonFinite(device().ReadBack(c.paneColor())), 0u) << s.name;
    EXPECT_EQ(NonFinite(device().ReadBack(backBuffer)), 0u) << s.name;
  }
  const model::Curve& click = state.curveSet.curves[state.curveSet.curves.size() - 2];
  EXPECT_EQ(click.nb_control_points(), 4);
  const model::CurveFile saved =
      SaveAndRead(state.curveSet, state.colorization->curveSpaceWidth, state.colorization->curveSpaceHeight,
                  state.colorization->curveCount, "window strokes");
  EXPECT_EQ(saved.set.curves.size(), state.curveSet.curves.size());
  EXPECT_EQ(log.Count("(ERROR) : "), 0) << log.Text();
  app::OnDeviceDestroyed(state);
}

}  // namespace
