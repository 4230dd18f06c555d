/*
 * Checks the curve-set XML writer and reader against exact text, parsed values and diagnostic
 * lines. Writer tests turn an in-memory set into text, mostly through a temporary file; reader
 * tests turn text into a CurveFile, and several tests chain the two to show what survives the
 * trip. The fixture two_curves.xml is shared: it is read as it stands, and also edited, padded or
 * cut short to make other inputs, so a change to its lines reaches expectations in both halves. A
 * DiagCapture must be alive before the call whose messages it is to hold. Tables of named cases
 * put the case name into their failure messages.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "model/curve_set_xml.h"
#include "test_support.h"

namespace {

using model::ColorPoint;
using model::Curve;
using model::CurveFile;
using model::CurveSet;
using testing_support::DiagCapture;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TestData;
using testing_support::WriteFile;

// Sets only the position and the blur; the other fields keep the defaults of ColorPoint. With blur
// left at 0, a point adds nothing to a merged blur value, because merging keeps the larger one.
ColorPoint Point(int32_t globalID, float blur = 0.0f) {
  ColorPoint p;
  p.globalID = globalID;
  p.blur = blur;
  return p;
}

// Builds the smallest valid curve: four control points are one cubic segment (3k + 1 with k = 1).
// The tests place its end colours at globalID 0 and 10, since one segment spans ten steps of
// globalID. The colour lists are taken as given, so a caller can pass duplicates or one-sided
// points.
Curve Segment(std::vector<ColorPoint> left, std::vector<ColorPoint> right) {
  Curve c;
  c.control_points = {{-0.5f, -0.5f}, {0.0f, -0.25f}, {0.25f, 0.0f}, {0.5f, 0.5f}};
  c.left_colors = std::move(left);
  c.right_colors = std::move(right);
  return c;
}

// Writes the set and returns the file's text ("" when writing failed).
std::string Written(const CurveSet& set, float width = 640.0f, float height = 480.0f) {
  // The folder lives until the function returns, which is after ReadFile has copied the text out
  // of it.
  TempDir dir;
  const std::string path = dir.File("out.xml");
  DiagCapture quiet;
  // The last argument is the curve count and has to agree with the set, so it is derived from the
  // set here. An empty result cannot be mistaken for a good file, as even a set without curves is
  // written as three lines.
  if (!model::WriteCurveSetXML(path, set, width, height, static_cast<int32_t>(set.curves.size()))) {
    return "";
  }
  return ReadFile(path);
}

// Splits at newlines and drops them. Text after the last newline is not returned, so the size of
// the result is the number of terminated lines: "a\nb" gives one line, "a\nb\n" gives two.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Matching is from the first column, so the indentation is part of the prefix. Callers end the
// prefix with a space, which keeps out longer tag names that begin the same way.
std::vector<std::string> LinesStartingWith(const std::string& text, const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& l : Lines(text)) {
    if (l.starts_with(prefix)) found.push_back(l);
  }
  return found;
}

// The fixed name serves only as the label in messages; the malformed-file test looks for
// "test.xml" in the error text.
core::Result<CurveFile> Parse(const std::string& text) { return model::ParseCurveSetXML(text, "test.xml"); }

// --- writer ---------------------------------------------------------------

TEST(CurveSetXmlWriter, HandWrittenFileRoundTripsByteForByte) {
  // The fixture has to be laid out exactly as the writer lays out a file, spaces included, or this
  // comparison fails. Its whole-number channel values survive because dividing by 256 is exact in
  // binary floating point: 128 becomes 0.5 and is written as 128 again.
  const std::string original = ReadFile(TestData("two_curves.xml"));
  ASSERT_FALSE(original.empty());
  DiagCapture quiet;
  const core::Result<CurveFile> file = Parse(original);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(Written(file->set, file->curveSpaceWidth, file->curveSpaceHeight), original);
}

TEST(CurveSetXmlWriter, ValuesAreScaledBy256AndTruncated) {
  // Truncation is toward zero, not downward: 0.999 * 256 = 255.744 gives 255, and -0.001 * 256 =
  // -0.256 gives 0 rather than -1. Values past the int32 range stop at its limits and NaN becomes
  // 0, since a plain cast of either to an integer is undefined behaviour in C++.
  struct Case {
    const char* name;
    float value;
    int32_t written;
  } cases[] = {{"half", 0.5f, 128},
               {"one", 1.0f, 256},
               {"just below one", 0.999f, 255},
               {"tiny negative", -0.001f, 0},
               {"negative", -0.5f, -128},
               {"NaN", std::nanf(""), 0},
               {"huge", 1e30f, INT32_MAX},
               {"huge negative", -1e30f, INT32_MIN}};
  for (const Case& c : cases) EXPECT_EQ(model::ScaledValue(c.value), c.written) << c.name;
}

TEST(CurveSetXmlWriter, ColourChannelsAndCoordinatesArePairedCrosswise) {
  // Every channel gets a value that tells it apart from the one it could be swapped with. The
  // first colour component is expected in attribute B and the third in R, so 1.0 comes out as
  // B="256" and 0.0 as R="0". The noise colour follows the same pairing: 0.25 goes to B as 64 and
  // 0.75 to R as 192. Noise attributes are not crossed.
  ColorPoint p = Point(0);
  p.color[0] = 1.0f;  // red
  p.color[1] = 0.5f;  // green
  p.color[2] = 0.0f;  // blue
  p.noiseColor = {0.25f, 0.5f, 0.75f, 1.0f};
  p.noiseAttribute = {0.5f, 1.0f, 0.25f, 2.0f};
  CurveSet set;
  set.curves.push_back(Segment({p, Point(10)}, {Point(0), Point(10)}));
  // Coordinates run from -1 to 1 and map to pixels as (v + 1) / 2 * size. The second coordinate
  // 0.5 gives (1.5 / 2) * 480 = 360 for attribute x, and the first, 0, gives (1 / 2) * 640 = 320
  // for attribute y. Unequal width and height make a swap visible.
  set.curves[0].control_points[0] = {0.0f, 0.5f};

  const std::string text = Written(set);
  EXPECT_EQ(LinesStartingWith(text, "   <left_color ").at(0),
            "   <left_color G=\"128\" R=\"0\" globalID=\"0\" B=\"256\" />");
  EXPECT_EQ(LinesStartingWith(text, "   <left_noise_color ").at(0),
            "   <left_noise_color G=\"128\" R=\"192\" globalID=\"0\" B=\"64\" A=\"256\" />");
  EXPECT_EQ(LinesStartingWith(text, "   <left_noise_attribute ").at(0),
            "   <left_noise_attribute S=\"128\" D=\"256\" globalID=\"0\" V=\"64\" A=\"512\" />");
  // Normalised (0, 0.5) in 640 x 480: attribute x is the row, y the column.
  EXPECT_EQ(LinesStartingWith(text, "   <control_point ").at(0),
            "   <control_point x=\"360.000000\" y=\"320.000000\" />");
}

TEST(CurveSetXmlWriter, BlurOfBothSidesIsMergedByGlobalID) {
  // The merged list starts as the left points in order; right points then raise the entries with
  // their globalID or are added at the end. That is why globalID 5 follows 10 in the second case:
  // the list is not sorted. In the third case the right blur 0.25 lifts the first entry from 0 to
  // 64, while the second stays at 128 because 0.5 is already larger.
  struct Case {
    const char* name;
    std::vector<ColorPoint> left, right;
    std::vector<std::string> expected;  // value, globalID pairs as written
  } cases[] = {
      {"facing points keep the larger blur",
       {Point(0, 0.25f), Point(10, 0.5f)},
       {Point(0, 0.5f), Point(10, 0.125f)},
       {"value=\"128\" globalID=\"0\"", "value=\"128\" globalID=\"10\""}},
      {"a right-only globalID is appended, then raised by its twin",
       {Point(0), Point(10)},
       {Point(0), Point(5, 0.25f), Point(5, 0.75f), Point(10)},
       {"value=\"0\" globalID=\"0\"", "value=\"0\" globalID=\"10\"", "value=\"192\" globalID=\"5\""}},
      {"duplicate left globalIDs are all kept and all raised",
       {Point(0, 0.0f), Point(0, 0.5f), Point(10)},
       {Point(0, 0.25f), Point(10)},
       {"value=\"64\" globalID=\"0\"", "value=\"128\" globalID=\"0\"", "value=\"0\" globalID=\"10\""}},
  };
  for (const Case& c : cases) {
    CurveSet set;
    set.curves.push_back(Segment(c.left, c.right));
    const std::vector<std::string> lines = LinesStartingWith(Written(set), "   <best_scale ");
    // The sizes must match before the loop indexes c.expected; a surplus line would otherwise read
    // past its end.
    ASSERT_EQ(lines.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i], "   <best_scale " + c.expected[i] + " />") << c.name;
    }
    // The merged list has to be as long as the number of best_scale lines, because the curve line
    // announces a count that the reader relies on.
    EXPECT_EQ(model::MergeBlurPoints(set.curves[0]).size(), c.expected.size()) << c.name;
  }
}

// Every curve line fits the reader's piece: the usual form while it does,
// a shorter one past about a hundred thousand points.
TEST(CurveSetXmlWriter, CurveLinesFitTheReadersPiece) {
  struct Case {
    const char* name;
    int32_t points, left, right, blur;
    bool usualForm;
  };
  // The counts are passed straight to CurveTagLine, so no curves of these sizes are built. In the
  // third case 333333 segments need 3 * 333333 + 1 = 1000000 points, and 333334 colours a side
  // that share only their two ends give 2 * 333334 - 2 = 666666 blur points.
  const Case cases[] = {
      {"one segment", 4, 2, 2, 2, true},
      {"99 999 of each", 99999, 99999, 99999, 99999, true},
      {"333 333 segments, a colour point a segment", 1000000, 333334, 333334, 666666, false},
      {"ten million colour points a side", 99999997, 9999999, 9999999, 19999998, false},
  };
  for (const Case& c : cases) {
    const std::string line = model::CurveTagLine(c.points, c.left, c.right, c.blur);
    // The length includes the newline, which also has to fit in the piece; otherwise the end of
    // the line would arrive as a piece of its own.
    EXPECT_LE(line.size(), static_cast<size_t>(model::kCurveSetXMLPieceBytes)) << c.name;
    // The lifetime attribute marks the usual form, and the shorter one leaves it out. The two also
    // end differently: the usual line stops after a space with the tag still open, while the short
    // one closes it with ">".
    EXPECT_EQ(line.find("lifetime") != std::string::npos, c.usualForm) << c.name << ": " << line;
    EXPECT_TRUE(line.starts_with(" <curve nb_control_points=\"" + std::to_string(c.points) + "\"")) << c.name;
    EXPECT_TRUE(
        line.ends_with("nb_right_noise_attributes=\"" + std::to_string(c.right) + "\"" + (c.usualForm ? " \n" : ">\n")))
        << c.name << ": " << line;
  }
  // Counts of billions fit no line; the writer refuses them rather than
  // write a file that does not read.
  EXPECT_GT(model::CurveTagLine(2000000000, 1000000000, 1000000000, 2000000000).size(),
            static_cast<size_t>(model::kCurveSetXMLPieceBytes));
}

// A curve whose usual line would pass the piece reads back whole.
TEST(CurveSetXmlWriter, CurveWithAMillionControlPointsReadsBack) {
  // These give 3 * 333333 + 1 = 1000000 control points and 100000 colours a side, one more than
  // the 99999 of each that still fits the usual form.
  constexpr int32_t kSegments = 333333;
  constexpr int32_t kSide = 100000;
  Curve curve;
  curve.control_points.resize(3 * kSegments + 1);
  for (size_t i = 0; i < curve.control_points.size(); ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(curve.control_points.size());
    curve.control_points[i] = {2 * t - 1, 0.5f * std::sin(40 * t)};
  }
  // Left and right points at different places, so the blur list holds both.
  for (int32_t i = 0; i < kSide; ++i) {
    // Spreads the points evenly from globalID 0 to exactly 10 * kSegments. The product reaches
    // 99999 * 3333330, about 3.3e11, so it is computed in 64 bits before the division brings it
    // back into int32 range.
    const int32_t id = static_cast<int32_t>(int64_t{i} * 10 * kSegments / (kSide - 1));
    const bool end = i == 0 || i == kSide - 1;
    curve.left_colors.push_back(Point(id, 1.0f));
    // Neighbouring left points are about 33 apart, so id + 1 never meets another left point. Only
    // the two ends are shared, which makes the blur list 100000 + 99998 = 199998 entries long. The
    // ends stay unshifted because id + 1 at the last one would lie beyond the end of the curve.
    curve.right_colors.push_back(Point(end ? id : id + 1, 2.0f));
  }
  const CurveSet set{{curve}};
  const std::string text = model::FormatCurveSetXML(set, 4000.0f, 3000.0f, 1);
  const std::vector<std::string> tag = LinesStartingWith(text, " <curve ");
  ASSERT_EQ(tag.size(), 1u);
  // LinesStartingWith has removed the newline, so it is added back before comparing with the piece
  // size.
  EXPECT_LE(tag[0].size() + 1, static_cast<size_t>(model::kCurveSetXMLPieceBytes)) << tag[0];
  EXPECT_EQ(tag[0].find("lifetime"), std::string::npos) << "the usual form fits: " << tag[0];
  DiagCapture quiet;
  const core::Result<CurveFile> read = Parse(text);
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->set.curves.size(), 1u);
  EXPECT_EQ(read->set.curves[0].control_points.size(), curve.control_points.size());
  EXPECT_EQ(read->set.curves[0].left_colors.size(), curve.left_colors.size());
  EXPECT_EQ(read->set.curves[0].right_colors.size(), curve.right_colors.size());
  // The last right point is at the very end of the text's colour positions, so its globalID shows
  // that the lists were read through in step and not just counted.
  EXPECT_EQ(read->set.curves[0].right_colors.back().globalID, 10 * kSegments);
}

TEST(CurveSetXmlWriter, ReportsTheFootprint) {
  // An empty set still reports 8 bytes, and the one-segment curve adds 124 to reach 132. A
  // successful write gives this message and no other, hence the check for exactly one captured
  // line.
  CurveSet one;
  one.curves.push_back(Segment({Point(0), Point(10)}, {Point(0), Point(10)}));
  CurveSet empty;
  struct Case {
    const char* name;
    const CurveSet* set;
    std::string footprintLine;
    size_t lineCount;
  } cases[] = {{"one curve", &one, "(INFO) : DCI memory footprint: 132 bytes.\n", 39},
               {"empty set", &empty, "(INFO) : DCI memory footprint: 8 bytes.\n", 3}};
  for (const Case& c : cases) {
    TempDir dir;
    DiagCapture capture;
    ASSERT_TRUE(
        model::WriteCurveSetXML(dir.File("f.xml"), *c.set, 640, 480, static_cast<int32_t>(c.set->curves.size())));
    ASSERT_EQ(capture.lines().size(), 1u) << c.name;
    EXPECT_EQ(capture.lines()[0], c.footprintLine) << c.name;
    EXPECT_EQ(Lines(ReadFile(dir.File("f.xml"))).size(), c.lineCount) << c.name;
  }
  // Image sizes are written as whole numbers here, unlike control point coordinates, which carry
  // six decimals.
  EXPECT_EQ(Written(empty),
            "<!DOCTYPE CurveSetXML>\n"
            "<curve_set image_width=\"640\" image_height=\"480\" nb_curves=\"0\">\n"
            "</curve_set>\n");
}

// A failed save must leave the previous file exactly as it was and no
// temporary beside it.
TEST(CurveSetXmlWriter, FailedSaveLeavesThePreviousFileUntouched) {
  // 200 curves produce far more than the 4096 bytes allowed in the first case, so the write fails
  // partway, after some output has already been accepted.
  CurveSet big;
  for (int i = 0; i < 200; ++i) {
    big.curves.push_back(Segment({Point(0), Point(10)}, {Point(0), Point(10)}));
  }
  TempDir dir;
  const std::string path = dir.File("myCurves.xml");
  const std::string previous = "<!DOCTYPE CurveSetXML>\nprevious content\n";

  struct Case {
    const char* name;
    std::string target;
    rlim_t fileSizeLimit;  // RLIM_INFINITY for none
  } cases[] = {
      {"disk full (file size limit)", path, 4096},
      {"folder missing", dir.File("missing/myCurves.xml"), RLIM_INFINITY},
      {"target is a folder", dir.path(), RLIM_INFINITY},
  };
  for (const Case& c : cases) {
    // Restores the starting content for each case, so one case cannot influence the comparison in
    // the next.
    WriteFile(path, previous);
    // Going over the file size limit raises SIGXFSZ, whose default action ends the process. With
    // the signal ignored, the write call fails with an error instead, which is the path under
    // test.
    auto restoreSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    // Only the soft limit is lowered. Lowering the hard limit too could not be undone by an
    // unprivileged process, and the later tests would run under it.
    limited.rlim_cur = c.fileSizeLimit;
    setrlimit(RLIMIT_FSIZE, &limited);

    DiagCapture capture;
    const core::Status status = model::WriteCurveSetXML(c.target, big, 640, 480, 200);

    // Limit and signal handler are put back before the first assertion, because a failing ASSERT
    // returns from the test at once and would leave them in force for the rest of the run.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, restoreSignal);

    EXPECT_FALSE(status.ok()) << c.name;
    ASSERT_EQ(capture.lines().size(), 1u) << c.name;
    EXPECT_TRUE(capture.lines()[0].starts_with("(ERROR) : ")) << c.name;
    EXPECT_NE(capture.lines()[0].find(c.target), std::string::npos) << c.name;
    EXPECT_EQ(ReadFile(path), previous) << c.name;
    int entries = 0;
    // Counts regular files directly in the folder. The one allowed entry is the previous file, so
    // a leftover temporary would make it two.
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 1) << c.name << ": a temporary file was left behind";
  }
}

TEST(CurveSetXmlWriter, ReplacingKeepsTheFileMode) {
  TempDir dir;
  const std::string path = dir.File("f.xml");
  WriteFile(path, "old");
  // Mode 0640 differs from the 0644 and 0600 that newly created files commonly get, so a
  // replacement that kept its own mode instead of the old file's would show up.
  std::filesystem::permissions(path, std::filesystem::perms(0640));
  CurveSet empty;
  DiagCapture quiet;
  ASSERT_TRUE(model::WriteCurveSetXML(path, empty, 1, 1, 0));
  EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
}

// --- reader ---------------------------------------------------------------

TEST(CurveSetXmlReader, ReadsTheHandWrittenFile) {
  DiagCapture capture;
  const core::Result<CurveFile> file = model::ReadCurveSetXML(TestData("two_curves.xml"));
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(capture.lines(),
            (std::vector<std::string>{"\t(INFO) : This seems to be a diffusion curves file.\n",
                                      "(INFO) : 2 curves found in file.\n", "(INFO) : 10 colors defined in file.\n"}));
  EXPECT_EQ(file->curveSpaceWidth, 640.0f);
  EXPECT_EQ(file->curveSpaceHeight, 480.0f);
  EXPECT_EQ(file->counters.curveCount, 2);
  // One segment comes from the first curve with its 4 control points, so the other two belong to
  // the second.
  EXPECT_EQ(file->counters.segmentCount, 3);
  EXPECT_EQ(file->counters.colorCount, 10);

  const Curve& first = file->set.curves[0];
  // x="240" y="320" is row 240, column 320: the centre.
  EXPECT_FLOAT_EQ(first.control_points[3].x, 0.0f);
  EXPECT_FLOAT_EQ(first.control_points[3].y, 0.0f);
  const Curve& second = file->set.curves[1];
  // x="360" y="320": normalised (0, 0.5).
  EXPECT_FLOAT_EQ(second.control_points[0].x, 0.0f);
  EXPECT_FLOAT_EQ(second.control_points[0].y, 0.5f);

  // B is the first channel and R the third.
  const ColorPoint& p = first.left_colors[0];
  EXPECT_FLOAT_EQ(p.color[0], 1.0f);
  EXPECT_FLOAT_EQ(p.color[1], 0.5f);
  EXPECT_FLOAT_EQ(p.color[2], 0.0f);
  EXPECT_FLOAT_EQ(first.left_colors[0].noiseColor.r, 1.0f);
  EXPECT_FLOAT_EQ(first.left_colors[1].noiseColor.a, 40.0f / 256.0f);
  EXPECT_FLOAT_EQ(first.right_colors[1].noiseAttribute.D, 804.0f / 256.0f);

  // Colour IDs in reading order: all left points of a curve, then its right ones.
  std::vector<int32_t> ids;
  for (const Curve& c : file->set.curves) {
    for (const ColorPoint& q : c.left_colors) ids.push_back(q.colorID);
    for (const ColorPoint& q : c.right_colors) ids.push_back(q.colorID);
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));

  // Blur lands on every colour point that carries its globalID, either side;
  // the right-only globalID 15 gets its own.
  EXPECT_FLOAT_EQ(second.left_colors[0].blur, 0.25f);
  EXPECT_FLOAT_EQ(second.right_colors[0].blur, 0.25f);
  EXPECT_FLOAT_EQ(second.left_colors[2].blur, 1.0f);
  EXPECT_FLOAT_EQ(second.right_colors[1].blur, 0.125f);
}

TEST(CurveSetXmlReader, WrittenSetReadsBackWithinTheFileResolution) {
  CurveSet set;
  ColorPoint a = Point(0, 0.3f), b = Point(10, 0.7f), c = Point(0, 0.6f), d = Point(10, 0.1f);
  // Most of these values are not multiples of 1/256, so they lose a fraction when written: 0.3 *
  // 256 = 76.8 is stored as 76 and reads back as 0.296875. Truncation loses less than one step,
  // which is why the tolerance below is 1/256.
  a.color[0] = 0.123f;
  a.color[2] = 0.9f;
  b.noiseColor = {0.3f, 0.2f, 0.1f, 0.4f};
  d.noiseAttribute = {0.6f, 2.5f, 0.01f, 0.33f};
  set.curves.push_back(Segment({a, b}, {c, d}));
  set.curves[0].control_points[1] = {0.1234567f, -0.7654321f};

  DiagCapture quiet;
  const core::Result<CurveFile> file = Parse(Written(set));
  ASSERT_TRUE(file.ok()) << file.error();
  const Curve& in = set.curves[0];
  const Curve& out = file->set.curves[0];
  for (size_t i = 0; i < in.control_points.size(); ++i) {
    // Six decimals of a pixel in a 640 x 480 space.
    EXPECT_NEAR(out.control_points[i].x, in.control_points[i].x, 2e-6);
    EXPECT_NEAR(out.control_points[i].y, in.control_points[i].y, 2e-6);
  }
  EXPECT_NEAR(out.left_colors[0].color[0], 0.123f, 1.0 / 256);
  EXPECT_NEAR(out.left_colors[0].color[2], 0.9f, 1.0 / 256);
  EXPECT_NEAR(out.left_colors[1].noiseColor.b, 0.1f, 1.0 / 256);
  EXPECT_NEAR(out.right_colors[1].noiseAttribute.D, 2.5f, 1.0 / 256);
  EXPECT_NEAR(out.right_colors[1].noiseAttribute.A, 0.33f, 1.0 / 256);
  // Facing points both carry the larger of their two blur values.
  EXPECT_NEAR(out.left_colors[0].blur, 0.6f, 1.0 / 256);
  EXPECT_NEAR(out.right_colors[0].blur, 0.6f, 1.0 / 256);
  EXPECT_NEAR(out.left_colors[1].blur, 0.7f, 1.0 / 256);
  EXPECT_NEAR(out.right_colors[1].blur, 0.7f, 1.0 / 256);
}

TEST(CurveSetXmlReader, LinesBetweenElementsAreSkipped) {
  const std::string original = ReadFile(TestData("two_curves.xml"));
  // Anything may stand before the doctype and between elements; only the
  // header must follow the doctype directly.
  std::string decorated = "<?xml version=\"1.0\"?>\n<!-- saved by hand -->\n";
  for (const std::string& line : Lines(original)) {
    decorated += line + "\n";
    // The filler is an empty line, a comment and a line holding only a tab. It is left out after
    // the doctype because the next line there must be the header.
    if (!line.starts_with("<!DOCTYPE")) decorated += "\n<!-- note -->\n\t\n";
  }
  DiagCapture quiet;
  const core::Result<CurveFile> plain = Parse(original);
  const core::Result<CurveFile> noisy = Parse(decorated);
  ASSERT_TRUE(plain.ok() && noisy.ok()) << noisy.error();
  // Writing both sets out again compares everything the format records in one step, without a
  // field-by-field comparison.
  EXPECT_EQ(Written(noisy->set, 640, 480), Written(plain->set, 640, 480));
}

TEST(CurveSetXmlReader, BlurPointNamingNoColourPointChangesNothing) {
  std::string text = ReadFile(TestData("two_curves.xml"));
  const std::string from = "<best_scale value=\"16\" globalID=\"0\" />";
  // No colour point of the first curve lies at globalID 7, so the value 16 reaches nobody and the
  // points at globalID 0 keep a blur of 0. The entry for globalID 10 must still be applied, which
  // the last check confirms.
  text.replace(text.find(from), from.size(), "<best_scale value=\"16\" globalID=\"7\" />");
  DiagCapture quiet;
  const core::Result<CurveFile> file = Parse(text);
  ASSERT_TRUE(file.ok()) << file.error();
  const Curve& c = file->set.curves[0];
  EXPECT_EQ(c.left_colors[0].blur, 0.0f);
  EXPECT_EQ(c.right_colors[0].blur, 0.0f);
  EXPECT_FLOAT_EQ(c.left_colors[1].blur, 0.5f);
}

// Bad files: every one gives one error line with its reason, and no curves.
TEST(CurveSetXmlReader, RejectsMalformedFiles) {
  const std::string good = ReadFile(TestData("two_curves.xml"));
  // Changes the first occurrence only, so an edit lands in the first curve when both contain the
  // text. The searched text has to be in the fixture: replace throws std::out_of_range when find
  // returns npos.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string header = "<!DOCTYPE CurveSetXML>\n";
  std::string garbage;
  // The multiplier is odd, so i * 7919 + 13 runs through all 256 byte values in each block of 256,
  // including zero bytes and newlines. The input is the same on every run.
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919 + 13) % 256);

  // The reason is matched as a part of the error text. Where it names a line, it also pins the
  // place at which the reader noticed the problem. The huge point count 1999999999 equals 3 *
  // 666666666 + 1, so it has a valid form and is refused for its size, whereas 5 is refused for
  // its form. The renamed noise line is skipped like any line between elements, so that error
  // appears only at the end of the file.
  struct Case {
    std::string name, text, reason;
  } cases[] = {
      {"empty", "", "line 1: no line starts with \"<!DOCTYPE CurveSetXML\""},
      {"binary garbage", garbage, "no line starts with \"<!DOCTYPE CurveSetXML\""},
      {"nothing after the doctype", header, "line 2: the file ends before the curve_set line"},
      {"header lacks nb_curves", header + "<curve_set image_width=\"5\" image_height=\"5\">\n",
       "line 2: expected attribute \"nb_curves\""},
      {"attribute without value", header + "<curve_set image_width=", "attribute \"image_width\" has no value"},
      {"negative count", replaced("nb_curves=\"2\"", "nb_curves=\"-2\""),
       "line 2: attribute \"nb_curves\" is negative"},
      {"hostile curve count", replaced("nb_curves=\"2\"", "nb_curves=\"2000000000\""),
       "more curves than the rest of the file can hold"},
      {"hostile point count", replaced("nb_control_points=\"4\"", "nb_control_points=\"1999999999\""),
       "line 3: the counts of curve 1 describe more elements than the rest of the file can hold"},
      {"count beyond int", replaced("nb_curves=\"2\"", "nb_curves=\"1e300\""), "is out of range"},
      {"malformed point count", replaced("nb_control_points=\"4\"", "nb_control_points=\"5\""),
       "nb_control_points is 5, expected 3k + 1"},
      {"one colour a side", replaced("nb_left_colors=\"2\"", "nb_left_colors=\"1\""), "at least 2 colours a side"},
      {"NaN coordinate", replaced("x=\"30.000000\"", "x=\"nan\""), "line 5: attribute \"x\" is not a finite number"},
      {"infinite colour", replaced("G=\"128\" R=\"0\"", "G=\"inf\" R=\"0\""), "attribute \"G\" is not a finite number"},
      {"colour beyond float", replaced("G=\"128\" R=\"0\"", "G=\"1e300\" R=\"0\""), "attribute \"G\" is out of range"},
      {"zero width", replaced("image_width=\"640\"", "image_width=\"0\""), "must be positive"},
      {"control point lacks y", replaced("x=\"30.000000\" y=\"40.000000\"", "x=\"30.000000\""),
       "line 5: expected attribute \"y\""},
      {"attributes out of order",
       replaced("G=\"128\" R=\"0\" globalID=\"0\" B=\"256\"", "B=\"256\" G=\"128\" R=\"0\" globalID=\"0\""),
       "expected attribute \"B\""},
      {"too few noise lines", replaced("   <right_noise_attribute S=\"12\"", "   <lost S=\"12\""),
       "the file ends before right noise attribute of curve 2"},
      // A line longer than 254 bytes arrives in pieces, and the attributes of
      // the later pieces are not on the curve line.
      {"300-character curve line", replaced("lifetime=\"32\"  ", "lifetime=\"32\"" + std::string(150, ' ')),
       "line 3: expected attribute \"nb_left_noise_colors\""},
  };
  for (const Case& c : cases) {
    DiagCapture capture;
    const core::Result<CurveFile> file = Parse(c.text);
    ASSERT_FALSE(file.ok()) << c.name;
    EXPECT_NE(file.error().find(c.reason), std::string::npos) << c.name << ": " << file.error();
    EXPECT_NE(file.error().find("\"test.xml\""), std::string::npos) << c.name;
    // The two counts belong together: there is one error line in total, and that line has the full
    // wording with the file name.
    EXPECT_EQ(capture.Count("(ERROR) : "), 1) << c.name;
    EXPECT_EQ(capture.Count("(ERROR) : Cannot read curves from \"test.xml\": "), 1) << c.name;
  }
}

TEST(CurveSetXmlReader, TruncationAtEveryLineIsAnErrorUntilTheLastElement) {
  const std::string good = ReadFile(TestData("two_curves.xml"));
  const std::vector<std::string> lines = Lines(good);
  // The last line the reader needs is the last right noise attribute; the
  // closing lines after it are not checked.
  size_t needed = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    // Overwritten at each match, so it ends as the number of lines up to and including the last
    // right noise attribute.
    if (lines[i].starts_with("   <right_noise_attribute ")) needed = i + 1;
  }
  std::string prefix;
  // Starts with no lines at all and ends with the whole file, so both the empty and the complete
  // text are covered.
  for (size_t kept = 0; kept <= lines.size(); ++kept) {
    DiagCapture capture;
    const core::Result<CurveFile> file = Parse(prefix);
    EXPECT_EQ(file.ok(), kept >= needed) << kept << " lines kept";
    EXPECT_EQ(capture.Count("(ERROR) : "), file.ok() ? 0 : 1) << kept << " lines kept";
    // Cut inside the next line too: half an element is no element.
    if (kept < lines.size()) {
      const std::string half = prefix + lines[kept].substr(0, lines[kept].size() / 2);
      // With needed - 1 lines kept, the half line is part of the last required element and must
      // still fail; past that point it is half of a closing line and does no harm. This parse
      // comes after the error count was checked, so its own message does not disturb that count.
      EXPECT_EQ(Parse(half).ok(), kept >= needed) << kept << " lines and a half kept";
      prefix += lines[kept] + "\n";
    }
  }
}

TEST(CurveSetXmlReader, MissingOrUnreadableFileIsAnError) {
  TempDir dir;
  // The two paths fail for different reasons: one does not exist and gives the system's error
  // text, while the other exists but is refused because it is a folder.
  struct Case {
    const char* name;
    std::string path;
    const char* reason;
  } cases[] = {{"missing", dir.File("none.xml"), "No such file or directory"},
               {"a folder", dir.path(), "not a regular file"}};
  for (const Case& c : cases) {
    DiagCapture capture;
    const core::Result<CurveFile> file = model::ReadCurveSetXML(c.path);
    ASSERT_FALSE(file.ok()) << c.name;
    EXPECT_NE(file.error().find(c.path), std::string::npos) << c.name;
    EXPECT_NE(file.error().find(c.reason), std::string::npos) << c.name << ": " << file.error();
    EXPECT_EQ(capture.Count("(ERROR) : "), 1) << c.name;
  }
}

}  // namespace
