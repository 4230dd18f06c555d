// Curve files with numbers and shapes that later stages cannot use: the
// reader rejects them with the line and the reason, reads tolerated oddities
// with an "(INFO)" note, and reads degenerate but valid curves so that they
// save and read again unchanged in shape.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "model/curve_set_xml.h"
#include "test_support.h"

namespace {

using model::CurveFile;
using testing_support::DiagCapture;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TestData;

// A one-curve file built from its parts. Lines: 1 doctype, 2 header, 3 curve,
// then one line per control point, left colour, right colour, blur point,
// and the four noise lists, with no _set lines in between.
struct CurveText {
  std::string width = "640", height = "480";
  std::vector<std::array<std::string, 2>> points = {{"30", "40"}, {"97.5", "110"}, {"172.5", "230"}, {"240", "320"}};
  std::vector<std::string> left = {"0", "10"}, right = {"0", "10"};  // globalIDs
  std::vector<std::string> blur = {"0", "10"};                       // globalIDs
  std::string value = "128";                                         // every colour, noise and blur value
  int extraNoiseCount = 0;                                           // added to the announced noise counts

  std::string Text() const {
    const std::string l = std::to_string(left.size() + extraNoiseCount);
    const std::string r = std::to_string(right.size() + extraNoiseCount);
    std::string t = "<!DOCTYPE CurveSetXML>\n<curve_set image_width=\"" + width + "\" image_height=\"" + height +
                    "\" nb_curves=\"1\">\n";
    t += " <curve nb_control_points=\"" + std::to_string(points.size()) + "\" nb_left_colors=\"" +
         std::to_string(left.size()) + "\" nb_right_colors=\"" + std::to_string(right.size()) + "\" nb_blur_points=\"" +
         std::to_string(blur.size()) + "\" lifetime=\"32\"  nb_left_noise_colors=\"" + l +
         "\" nb_right_noise_colors=\"" + r + "\">  nb_left_noise_attributes=\"" + l +
         "\"  nb_right_noise_attributes=\"" + r + "\" \n";
    for (const auto& p : points) t += "   <control_point x=\"" + p[0] + "\" y=\"" + p[1] + "\" />\n";
    const std::string v = "\"" + value + "\"";
    for (const std::string& g : left) {
      t += "   <left_color G=" + v + " R=" + v + " globalID=\"" + g + "\" B=" + v + " />\n";
    }
    for (const std::string& g : right) {
      t += "   <right_color G=" + v + " R=" + v + " globalID=\"" + g + "\" B=" + v + " />\n";
    }
    for (const std::string& g : blur) t += "   <best_scale value=" + v + " globalID=\"" + g + "\" />\n";
    for (const char* side : {"left", "right"}) {
      for (const std::string& g : std::string(side) == "left" ? left : right) {
        t += "   <" + std::string(side) + "_noise_color G=" + v + " R=" + v + " globalID=\"" + g + "\" B=" + v +
             " A=" + v + " />\n";
      }
    }
    for (const char* side : {"left", "right"}) {
      for (const std::string& g : std::string(side) == "left" ? left : right) {
        t += "   <" + std::string(side) + "_noise_attribute S=" + v + " D=" + v + " globalID=\"" + g + "\" V=" + v +
             " A=" + v + " />\n";
      }
    }
    return t + " </curve>\n</curve_set>\n";
  }
};

template <typename Edit>
CurveText With(Edit edit) {
  CurveText t;
  edit(t);
  return t;
}

std::string TwoCurvesWith(const std::string& from, const std::string& to) {
  std::string text = ReadFile(TestData("two_curves.xml"));
  const size_t at = text.find(from);
  if (at == std::string::npos) return "fixture lacks " + from;
  return text.replace(at, from.size(), to);
}

bool AllFinite(const CurveFile& file) {
  for (const model::Curve& c : file.set.curves) {
    for (const model::ControlPoint& p : c.control_points) {
      if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    }
    for (const auto* side : {&c.left_colors, &c.right_colors}) {
      for (const model::ColorPoint& p : *side) {
        for (float v : {p.color[0], p.color[1], p.color[2], p.noiseColor.r, p.noiseColor.a, p.noiseAttribute.S,
                        p.noiseAttribute.D, p.blur}) {
          if (!std::isfinite(v)) return false;
        }
      }
    }
  }
  return std::isfinite(file.curveSpaceWidth) && std::isfinite(file.curveSpaceHeight);
}

struct Rejected {
  std::string name, text, reason;  // reason: "line N: ..." as in the message
};

void ExpectRejected(const Rejected& c) {
  DiagCapture capture;
  const core::Result<CurveFile> file = model::ParseCurveSetXML(c.text, "bad.xml");
  ASSERT_FALSE(file.ok()) << c.name;
  const std::string expected = "Cannot read curves from \"bad.xml\": " + c.reason;
  EXPECT_TRUE(file.error().starts_with(expected))
      << c.name << "\n  got: " << file.error() << "\n  expected: " << expected;
  EXPECT_EQ(capture.Count("(ERROR) : Cannot read curves from \"bad.xml\": "), 1) << c.name;
}

TEST(CurveSetXmlBadInput, GlobalIDsThatBreakASideAreRejected) {
  const Rejected cases[] = {
      {"first left point not at 0", With([](CurveText& t) {
                                      t.left = {"3", "10"};
                                    }).Text(),
       "line 8: left colour 1 of curve 1 has globalID 3, expected 0"},
      {"first right point negative", With([](CurveText& t) {
                                       t.right = {"-10", "10"};
                                     }).Text(),
       "line 10: right colour 1 of curve 1 has globalID -10, expected 0"},
      {"last point short of the end", With([](CurveText& t) {
                                        t.left = {"0", "9"};
                                      }).Text(),
       "line 9: left colour 2 of curve 1 has globalID 9, expected 10"},
      {"last point beyond the end", With([](CurveText& t) {
                                      t.right = {"0", "11"};
                                    }).Text(),
       "line 11: right colour 2 of curve 1 has globalID 11, expected 10"},
      {"no point beyond 0", With([](CurveText& t) {
                              t.left = {"0", "0"};
                            }).Text(),
       "line 9: left colour 2 of curve 1 has globalID 0, expected 10"},
      {"out of order", With([](CurveText& t) {
                         t.left = {"0", "7", "3", "10"};
                       }).Text(),
       "line 10: left colour 3 of curve 1 has globalID 3 after 7: globalIDs must not decrease"},
      {"end of a longer curve", TwoCurvesWith("G=\"17\" R=\"18\" globalID=\"20\"", "G=\"17\" R=\"18\" globalID=\"10\""),
       "line 57: right colour 3 of curve 2 has globalID 10 after 15"},
  };
  for (const Rejected& c : cases) ExpectRejected(c);
}

// Numbers the reader takes as they are would put inf into the model or
// overflow a whole-pixel conversion later; they are rejected.
TEST(CurveSetXmlBadInput, NumbersBeyondWhatLaterStagesHoldAreRejected) {
  const std::string sizeFault = "image_width and image_height must be positive";
  const Rejected cases[] = {
      {"coordinate of 1e30 pixels", With([](CurveText& t) { t.points[1][0] = "1e30"; }).Text(),
       "line 5: attribute \"x\" is 1e+30, more than 16777216 pixels"},
      {"coordinate that doubles to inf", With([](CurveText& t) {
                                           t.width = "1";
                                           t.points[2][1] = "-3e38";
                                         }).Text(),
       "line 6: attribute \"y\" is -3e+38, more than 16777216 pixels"},
      {"colour beyond what the writer stores", With([](CurveText& t) { t.value = "1e12"; }).Text(),
       "line 8: attribute \"G\" is out of range"},
      {"sub-pixel curve space", With([](CurveText& t) { t.height = "0.8"; }).Text(),
       "line 2: " + sizeFault + ", at least 1 and at most 65536, got 640 x 0.8"},
      {"curve space beyond any texture", With([](CurveText& t) { t.width = "70000"; }).Text(), "line 2: " + sizeFault},
      {"negative size of an empty set",
       "<!DOCTYPE CurveSetXML>\n<curve_set image_width=\"-640\" image_height=\"480\" "
       "nb_curves=\"0\">\n",
       "line 2: " + sizeFault + ", at least 0"},
  };
  for (const Rejected& c : cases) ExpectRejected(c);
}

// Inputs the fuzz targets stopped on, cut down; each now fails to read with
// the reason that makes it unusable.
TEST(CurveSetXmlBadInput, InputsFoundByFuzzing) {
  const std::string sizeFault = "line 2: image_width and image_height must be positive";
  const Rejected cases[] = {
      // Read, but the whole-pixel curve space is 0 high: saving wrote a file
      // that did not read again, and the renderer would divide by 0.
      {"height below one pixel", TwoCurvesWith("image_height=\"480\"", "image_height=\".80\""), sizeFault},
      // Read as an empty set; truncating the size to int on saving was
      // undefined behaviour.
      {"empty set with a 1e29 height",
       "<!DOCTYPE CurveSetXML>\n<curve_set image_width=\"\x18\" image_height=\"1234567890123456"
       "78901234567890.000000\"\"0\" nb_curves=\"0\">\n <curve n/control_pointsght_noise\n",
       sizeFault},
      {"empty set as wide as int32",
       "<!DOCTYPE CurveSetXML>\n<curve_set image_width=\"2147483647\"\"640\" image_height=\"480\" "
       "nb_curves=\"000\" />\n   <control_point x=\"94.500000\" y=\"110.000000\" />\n",
       sizeFault},
      // Read with a side that does not reach the curve's end.
      {"side ending early", TwoCurvesWith("G=\"64\" R=\"32\" globalID=\"10\"", "G=\"64\" R=\"32\" globalID=\"1\""),
       "line 12: left colour 2 of curve 1 has globalID 1, expected 10"},
      // Read with a side that starts after the curve's first control point.
      {"side starting late", TwoCurvesWith("G=\"10\" R=\"11\" globalID=\"0\"", "G=\"10\" R=\"11\" globalID=\"5\""),
       "line 55: right colour 1 of curve 2 has globalID 5, expected 0"},
  };
  for (const Rejected& c : cases) ExpectRejected(c);
}

// Oddities a hand-edited file can carry that lose nothing the model can
// hold: the file reads, and a note says what was left out.
TEST(CurveSetXmlBadInput, ToleratedOdditiesReadWithANote) {
  struct Case {
    std::string name, text, note;  // note: "" for none
  } cases[] = {
      {"blur point naming no colour point", With([](CurveText& t) {
                                              t.blur = {"0", "7", "10", "8"};
                                            }).Text(),
       "(INFO) : In \"odd.xml\": line 13: 2 blur point(s) of curve 1 name no colour point's "
       "globalID and are ignored.\n"},
      {"noise counts differing from colour counts", With([](CurveText& t) { t.extraNoiseCount = 1; }).Text(),
       "(INFO) : In \"odd.xml\": line 3: the noise counts of curve 1 differ from its colour "
       "counts; one noise colour and one noise attribute are read per colour point.\n"},
      {"repeated globalIDs", With([](CurveText& t) { t.left = {"0", "0", "5", "5", "10", "10"}; }).Text(), ""},
      {"coordinate at the limit", With([](CurveText& t) {
                                    t.points[0] = {"-16777216", "16777216"};
                                  }).Text(),
       ""},
  };
  for (const Case& c : cases) {
    DiagCapture capture;
    const core::Result<CurveFile> file = model::ParseCurveSetXML(c.text, "odd.xml");
    ASSERT_TRUE(file.ok()) << c.name << ": " << file.error();
    EXPECT_TRUE(AllFinite(file.value())) << c.name;
    EXPECT_EQ(capture.Count("(ERROR) : "), 0) << c.name;
    // The reader's own three lines, plus the note.
    EXPECT_EQ(capture.lines().size(), c.note.empty() ? 3u : 4u) << c.name << "\n" << capture.Text();
    if (!c.note.empty()) {
      EXPECT_NE(capture.Text().find(c.note), std::string::npos) << c.name << "\n" << capture.Text();
    }
  }
}

// Curves with no length, or with many control points in one place, read,
// save and read again with their shape.
TEST(CurveSetXmlBadInput, DegenerateCurvesSurviveARoundTrip) {
  std::vector<std::array<std::string, 2>> coincident(1000, {"240.5", "320.25"});
  struct Case {
    std::string name;
    CurveText curve;
  } cases[] = {
      {"zero-length segment", With([](CurveText& t) {
         t.points.assign(4, {"100", "100"});
       })},
      {"1000 coincident control points", With([&](CurveText& t) {
         t.points = coincident;
         t.left = {"0", "1", "3330"};
         t.right = {"0", "3330"};
         t.blur = {"0", "3330"};
       })},
      {"zero-length curve in a 1 x 1 space", With([](CurveText& t) {
         t.width = t.height = "1";
         t.points.assign(7, {"0", "0"});
         t.left = t.right = t.blur = {"0", "20"};
       })},
      {"far from a 1 x 1 space", With([](CurveText& t) {
         t.width = t.height = "1";
         t.points = {{"16777216", "-16777216"}, {"0", "0"}, {"-16777216", "16777216"}, {"1e6", "1e6"}};
       })},
  };
  for (const Case& c : cases) {
    DiagCapture quiet;
    const core::Result<CurveFile> first = model::ParseCurveSetXML(c.curve.Text(), "degenerate.xml");
    ASSERT_TRUE(first.ok()) << c.name << ": " << first.error();
    ASSERT_TRUE(AllFinite(first.value())) << c.name;

    TempDir dir;
    const std::string path = dir.File("saved.xml");
    ASSERT_TRUE(model::WriteCurveSetXML(path, first->set, first->curveSpaceWidth, first->curveSpaceHeight,
                                        first->counters.curveCount))
        << c.name;
    const core::Result<CurveFile> second = model::ReadCurveSetXML(path);
    ASSERT_TRUE(second.ok()) << c.name << ": " << second.error();
    ASSERT_TRUE(AllFinite(second.value())) << c.name;
    EXPECT_EQ(second->counters.segmentCount, first->counters.segmentCount) << c.name;
    EXPECT_EQ(second->counters.colorCount, first->counters.colorCount) << c.name;
    const model::Curve& a = first->set.curves.at(0);
    const model::Curve& b = second->set.curves.at(0);
    ASSERT_EQ(b.control_points.size(), a.control_points.size()) << c.name;
    for (size_t i = 0; i < a.control_points.size(); ++i) {
      // Six decimals of a pixel, relative to the size of the coordinate.
      const float tolerance = 1e-6f * (1.0f + std::fabs(a.control_points[i].x) + std::fabs(a.control_points[i].y));
      EXPECT_NEAR(b.control_points[i].x, a.control_points[i].x, tolerance) << c.name << " point " << i;
      EXPECT_NEAR(b.control_points[i].y, a.control_points[i].y, tolerance) << c.name << " point " << i;
    }
    ASSERT_EQ(b.left_colors.size(), a.left_colors.size()) << c.name;
    for (size_t i = 0; i < a.left_colors.size(); ++i) {
      EXPECT_EQ(b.left_colors[i].globalID, a.left_colors[i].globalID) << c.name;
    }
  }
}

}  // namespace
