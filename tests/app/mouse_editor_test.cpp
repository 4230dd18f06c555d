/*
 * Feeds made-up mouse frames, one at a time, to app::MouseStep and checks which actions come back
 * and what is left in the MouseState. A Recorder supplies the callbacks and turns each call into a
 * line of text, so a test compares a whole drag with a list of strings. Drag and stroke progress
 * live in the MouseState, which must therefore be the same object from press to release. The
 * mode-to-kind mapping and the erase hit test are called directly, without frames.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/mouse_editor.h"

namespace {

using app::MouseInput;

// Records what the editor asked for, one line per call.
struct Recorder {
  std::vector<std::string> calls;
  std::vector<core::PointList> strokes;
  // The callbacks hold a pointer to this Recorder, so it must stay in place and outlive the
  // returned actions.
  app::MouseActions Actions() {
    app::MouseActions a;
    a.select = [this](float, float, attributes::AttributeKind kind, bool primary) {
      calls.push_back("select " + std::to_string(static_cast<int>(kind)) + (primary ? " primary" : " secondary"));
    };
    a.edit = [this](float, float, attributes::AttributeKind kind, bool primary) {
      calls.push_back("edit " + std::to_string(static_cast<int>(kind)) + (primary ? " primary" : " secondary"));
    };
    a.finishStroke = [this](const core::PointList& p) {
      calls.push_back("stroke " + std::to_string(p.size()));
      strokes.push_back(p);
    };
    a.traceEdgeAt = [this](float, float) { calls.push_back("trace"); };
    a.eraseAt = [this](float, float) { calls.push_back("erase"); };
    return a;
  }
};

// The window is 1000 x 600 and the image 400 x 300. Each pane is 500 pixels wide, so in these
// tests x = 100 lies in the left pane and x = 700 in the right.
app::MouseFrame Frame() { return {1000.0f, 600.0f, 400.0f, 300.0f, {}}; }

// State and records carry over between calls, so a test can act in the middle of a drag and then
// go on with it.
void Drive(app::MouseState& s, Recorder& r, const std::vector<MouseInput>& frames) {
  const app::MouseActions actions = r.Actions();
  for (const MouseInput& in : frames) app::MouseStep(s, in, Frame(), actions);
}

TEST(MouseEditor, StrokeRecordsPointsFourPixelsApartAndFitsOnRelease) {
  app::MouseState s;
  Recorder r;
  std::vector<MouseInput> frames;
  for (int i = 0; i < 6; ++i) frames.push_back({true, false, 100.0f + 3.0f * static_cast<float>(i), 200.0f});
  // The stroke is handed over only on this frame with the button up; until then no action is
  // called.
  frames.push_back({false, false, 115.0f, 200.0f});
  Drive(s, r, frames);
  // Moving 3 pixels a frame adds a point every second frame: x = 100, 106, 112.
  ASSERT_EQ(r.calls, (std::vector<std::string>{"stroke 3"}));
  EXPECT_FALSE(s.strokeActive);
  EXPECT_EQ(s.strokeVertexCount, 1);
  // Client (100, 200) in a 1000 x 600 window: tx = -0.6, ty = -1/3, so the
  // 400 x 300 image gets column 80 and row 100.
  EXPECT_NEAR(r.strokes[0][0].x, 80.0, 1e-3);
  EXPECT_NEAR(r.strokes[0][0].y, 100.0, 1e-3);
}

TEST(MouseEditor, StrokeOverlayHoldsFirstPointOnceAndTheRestTwice) {
  app::MouseState s;
  Recorder r;
  Drive(s, r, {{true, false, 10, 10}, {true, false, 20, 10}, {true, false, 30, 10}});
  // Three points give 1 + 2 * 2 = 5 vertices, as each point after the first is stored twice.
  EXPECT_EQ(s.strokeVertexCount, 5);
  // A vertex takes three floats, so these are the x values of vertices 1 and 2, both copies of the
  // second point.
  EXPECT_EQ(s.strokeOverlay[3 * 1], s.strokeOverlay[3 * 2]);
  // Vertex 3 is the third point: x = 30 in a pane 500 wide gives 2 * 30 / 500 - 1 = -0.88.
  EXPECT_FLOAT_EQ(s.strokeOverlay[3 * 3], 2.0f * 30.0f / 500.0f - 1.0f);
}

// The pane matters only at the press: the colour drag begun at x = 700 still edits at x = 100. The
// number in each line is the attribute kind.
TEST(MouseEditor, ActionsByPaneModeAndButton) {
  struct Case {
    const char* name;
    int mode;
    std::vector<MouseInput> frames;
    std::vector<std::string> calls;
  } cases[] = {
      {"left press in the right pane erases in EditCurves",
       app::kEditCurves,
       {{true, false, 700, 300}, {true, false, 710, 300}},
       {"erase", "erase"}},
      {"left drag selects then edits colours",
       app::kEditColors,
       {{true, false, 700, 300}, {true, false, 710, 300}, {true, false, 100, 300}},
       {"select 1 primary", "edit 1 primary", "edit 1 primary"}},
      {"left press does nothing in EditBlur", app::kEditBlur, {{true, false, 700, 300}}, {}},
      {"right press starts a blur drag",
       app::kEditBlur,
       {{false, true, 700, 300}, {false, true, 700, 300}},
       {"select 2 secondary", "edit 2 secondary"}},
      {"right press over the left pane does nothing", app::kEditColors, {{false, true, 100, 300}}, {}},
      {"right press in EditCurves does nothing", app::kEditCurves, {{false, true, 700, 300}}, {}},
      {"a release ends the drag and a new press selects again",
       app::kEditNoise,
       {{true, false, 700, 300}, {false, false, 700, 300}, {true, false, 700, 300}},
       {"select 4 primary", "select 4 primary"}},
      {"releasing left during a right drag keeps the right drag",
       app::kEditColors,
       {{true, true, 700, 300}, {false, true, 700, 300}},
       {"select 1 primary", "select 1 secondary", "edit 1 secondary"}},
  };
  for (const Case& c : cases) {
    app::MouseState s;
    s.editMode = c.mode;
    Recorder r;
    Drive(s, r, c.frames);
    // Comparing whole lists also catches extra calls and a wrong order, such as the right button's
    // select coming before the left's.
    EXPECT_EQ(r.calls, c.calls) << c.name;
  }
}

TEST(MouseEditor, EditModesNameTheirAttributeKind) {
  using attributes::AttributeKind;
  const struct {
    const char* name;
    int mode;
    std::optional<AttributeKind> kind;
  } cases[] = {
      {"EditCurves has none", app::kEditCurves, std::nullopt},
      {"EditColors", app::kEditColors, AttributeKind::kColor},
      {"EditBlur", app::kEditBlur, AttributeKind::kBlur},
      {"ColorNoise", app::kColorNoise, AttributeKind::kNoiseColor},
      {"EditNoise", app::kEditNoise, AttributeKind::kNoiseAttribute},
      {"a number past the modes", 5, std::nullopt},
      {"a negative number", -1, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<AttributeKind> kind = app::AttributeKindOf(c.mode);
    // Stops the test on a mismatch, so both optionals hold a value when they are read below.
    ASSERT_EQ(kind.has_value(), c.kind.has_value()) << c.name;
    if (kind) {
      EXPECT_EQ(static_cast<int>(*kind), static_cast<int>(*c.kind)) << c.name;
      EXPECT_EQ(static_cast<int>(*kind), c.mode) << c.name << ": the kind's number is the mode's";
    }
  }
}

TEST(MouseEditor, StrokeCannotStartDuringADragAndAResizeLosesIt) {
  app::MouseState s;
  s.editMode = app::kEditColors;
  Recorder r;
  // The right drag is already running when the left button goes down over the left pane, where it
  // would otherwise begin a stroke.
  Drive(s, r, {{false, true, 700, 300}, {true, true, 100, 300}});
  EXPECT_FALSE(s.strokeActive);

  app::MouseState t;
  Recorder r2;
  Drive(t, r2, {{true, false, 10, 10}, {true, false, 20, 10}});
  // The button is still held here, so the next frames continue the same press without a new one.
  app::DiscardStroke(t);
  Drive(t, r2, {{true, false, 40, 10}, {false, false, 40, 10}});
  EXPECT_TRUE(r2.calls.empty()) << "an emptied stroke is not fitted";
  EXPECT_FALSE(t.strokeActive);
}

TEST(MouseEditor, EraseTakesTheNearestVertexWithinThreePixels) {
  const std::vector<render::CurveSamplePoint> samples = {{0.0f, 0.0f, 0}, {0.5f, 0.5f, 1}, {0.5f, 0.5f, 2}};
  const float h = 600.0f;  // 6 / H = 0.01 pane units
  EXPECT_EQ(app::CurveToErase(samples, 0.505f, 0.5f, 1.0f, h), 1) << "first of equals";
  EXPECT_EQ(app::CurveToErase(samples, 0.0f, 0.009f, 1.0f, h), 0);
  EXPECT_EQ(app::CurveToErase(samples, 0.0f, 0.011f, 1.0f, h), std::nullopt);
  // At zoom 2 the limit is 0.01 / 2 = 0.005, so a distance of 0.006, which would hit at zoom 1,
  // misses.
  EXPECT_EQ(app::CurveToErase(samples, 0.0f, 0.006f, 2.0f, h), std::nullopt) << "zoom halves the threshold";
  EXPECT_EQ(app::CurveToErase({}, 0.0f, 0.0f, 1.0f, h), std::nullopt);
}

}  // namespace
