/*
 * Runs the edge analysis on small hand-made buffers, so a test knows which pixels are edges before
 * tracking, cleaning or tracing starts. The buffers hold four floats a pixel: x is the response
 * and y the mark or lifetime, and the tracing functions find their pixels by y. Tracking and
 * cleaning work on the levels in place and fill a separate result buffer, while tracing a chain
 * clears the marks it walks over, so the order of calls on one buffer matters. The last tests
 * cover what follows tracing: fitting a chain, numbering a new curve and recognising a duplicate.
 */
#include "extraction/edge_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "extraction/extracted_curve.h"
#include "test_support.h"

namespace {

using extraction::PixelPosition;
using extraction::StackLevel;

// Levels of W x H pixels whose Canny result is given directly: edge pixels
// carry their response in x.
std::vector<StackLevel> Levels(int count, int width, int height) {
  std::vector<StackLevel> levels(static_cast<size_t>(count));
  // A response of 0 means no edge. The other buffers of the level stay empty, so these levels suit
  // code that reads edgeLevel alone.
  for (StackLevel& level : levels) level.edgeLevel.assign(4 * static_cast<size_t>(width) * height, 0.0f);
  return levels;
}

// Returns the first of the pixel's four floats, so [0] is x and [1] is y. Rows follow one another:
// at width 20, pixel (3, 1) starts at 4 * (20 + 3) = 92. There is no bounds check.
float* At(std::vector<float>& buffer, int width, int x, int y) {
  return buffer.data() + 4 * (static_cast<size_t>(y) * width + x);
}

TEST(TrackEdgesAcrossStack, WritesProgressLinesBeforeTheirLevels) {
  struct Case {
    int levels;
    std::vector<std::pair<std::string, int>> expected;  // line, levels done before it
  };
  // The level before which a line appears is the percentage of the level count, rounded down. With
  // 2 levels, 25% is 0.5 and gives 0, while 50% and 75% both give 1. With no levels nothing is
  // written.
  const Case cases[] = {
      {8, {{"25", 2}, {"50", 4}, {"75", 6}}},
      {1, {{"25", 0}, {"50", 0}, {"75", 0}}},
      {2, {{"25", 0}, {"50", 1}, {"75", 1}}},
      {0, {}},
  };
  for (const Case& c : cases) {
    // Level d has one edge pixel of its own at column 3d, out of reach of
    // the others, so the result pixels written so far count the levels done.
    const int width = 3 * std::max(c.levels, 1);
    std::vector<StackLevel> levels = Levels(c.levels, width, 1);
    for (int d = 0; d < c.levels; ++d) At(levels[static_cast<size_t>(d)].edgeLevel, width, 3 * d, 0)[0] = 1.0f;
    std::vector<float> result(4 * static_cast<size_t>(width), 0.0f);
    std::vector<std::pair<std::string, int>> seen;
    // The sink runs while tracking is under way, so it sees the result buffer as it stands when
    // the line is written. SetDiagSink hands back the sink it replaces, which is needed for the
    // restore below.
    const core::DiagSink previous = core::SetDiagSink([&](std::string_view line) {
      int done = 0;
      for (int x = 0; x < width; ++x) done += At(result, width, x, 0)[1] > 0 ? 1 : 0;
      for (const char* percent : {"25", "50", "75"}) {
        // The whole line must match letter for letter, newline included. Other diagnostics are
        // ignored.
        if (line == std::string("(INFO) : Extraction::AnalyseEgdes() - ") + percent + "% done..\n") {
          seen.emplace_back(percent, done);
        }
      }
    });
    extraction::TrackEdgesAcrossStack(levels, width, 1, 1.0f, result);
    // The sink refers to locals of this loop pass, so it must be replaced before they go out of
    // scope.
    core::SetDiagSink(previous);
    EXPECT_EQ(seen, c.expected) << c.levels << " levels";
  }
}

// A lifetime is the index of the highest level reached, but at least 1: an edge on level 0 alone
// gets 1, and one followed from level 0 to level 5 gets 5. It is stored at the pixel with the
// strongest response along the track, not at the pixel where the track began.
TEST(TrackEdgesAcrossStack, LifetimeIsTheTopLevelReachedAndBestResponseWins) {
  constexpr int kWidth = 9;
  constexpr int kHeight = 9;
  struct Case {
    const char* name;
    int levels;
    std::vector<std::pair<int, PixelPosition>> edges;  // level, pixel (response 1 + level)
    PixelPosition best;
    float lifetime;
  };
  const Case cases[] = {
      {"level 0 alone", 3, {{0, {4, 4}}}, {4, 4}, 1.0f},
      {"level 1 alone", 3, {{1, {4, 4}}}, {4, 4}, 1.0f},
      {"level 0 up to level 5, drifting one column a level",
       6,
       {{0, {2, 4}}, {1, {3, 4}}, {2, {4, 4}}, {3, {5, 4}}, {4, {6, 4}}, {5, {7, 4}}},
       {7, 4},
       5.0f},
  };
  for (const Case& c : cases) {
    std::vector<StackLevel> levels = Levels(c.levels, kWidth, kHeight);
    for (const auto& [l, p] : c.edges) {
      // The response grows with the level, so in the drifting case the strongest pixel is the last
      // one, (7, 4), with 6.
      At(levels[static_cast<size_t>(l)].edgeLevel, kWidth, p.x, p.y)[0] = 1.0f + static_cast<float>(l);
    }
    // The maximum is taken over the same levels that are tracked, so the best pixel scales to
    // exactly full range: 6 / 6 * 255 = 255 in the drifting case.
    const float responseMax = extraction::StackResponseMax(levels);
    std::vector<float> result(4 * kWidth * kHeight, 0.0f);
    // Tracking writes progress lines; the capture holds them for as long as this object lives.
    testing_support::DiagCapture quiet;
    const float lifetimeMax = extraction::TrackEdgesAcrossStack(levels, kWidth, kHeight, responseMax, result);
    const float* r = At(result, kWidth, c.best.x, c.best.y);
    EXPECT_EQ(r[1], c.lifetime) << c.name;
    EXPECT_EQ(lifetimeMax, c.lifetime) << c.name;
    EXPECT_FLOAT_EQ(r[0], 255.0f) << c.name << ": the strongest response scaled to responseMax";
  }
}

TEST(TrackEdgesAcrossStack, SearchIsNearestToTheStartingPixelNotTheLastFound) {
  // Level 0 starts at (4, 4). Level 1 has (5, 5) only; level 2's window
  // around (5, 5) holds (6, 6) and (4, 5): (4, 5) is nearer the start, and
  // so is the one marked, although (6, 6) is nearer the last found pixel.
  constexpr int kSide = 10;
  std::vector<StackLevel> levels = Levels(3, kSide, kSide);
  At(levels[0].edgeLevel, kSide, 4, 4)[0] = 0.5f;
  At(levels[1].edgeLevel, kSide, 5, 5)[0] = 0.5f;
  At(levels[2].edgeLevel, kSide, 6, 6)[0] = 0.5f;
  At(levels[2].edgeLevel, kSide, 4, 5)[0] = 0.5f;
  std::vector<float> result(4 * kSide * kSide, 0.0f);
  testing_support::DiagCapture quiet;
  extraction::TrackEdgesAcrossStack(levels, kSide, kSide, 1.0f, result);
  // Tracking marks the pixels it takes by setting their y in the level itself, which shows which
  // of the two candidates was chosen. Measured from (4, 4), the squared distances are 1 for (4, 5)
  // and 8 for (6, 6).
  EXPECT_EQ(At(levels[2].edgeLevel, kSide, 4, 5)[1], 1.0f);
  // The responses are all 0.5, so no later level beats the start and the result stays at (4, 4).
  EXPECT_EQ(At(result, kSide, 4, 4)[1], 2.0f) << "the start's lifetime reaches level 2";
}

// A horizontal run of `length` edge pixels in row 1 of a W x 3 level.
void MarkRun(StackLevel& level, int width, int length, float response) {
  // The run starts at column 0. A length above the width would spill into row 2, as the index
  // simply carries on.
  for (int x = 0; x < length; ++x) At(level.edgeLevel, width, x, 1)[0] = response;
}

// A chain survives if it has more points than the despeckle value, so 15 points fail at 15 and 16
// pass. A kept chain then loses its last point, which is why 16 points leave 15 pixels and 2
// points leave 1.
TEST(CleanStackLevels, DespeckleBoundaryAndTheLastPointOfKeptChains) {
  struct Case {
    const char* name;
    int length;
    int despeckle;
    int expectedPixels;
  };
  const Case cases[] = {
      {"15 points are dropped at 15", 15, 15, 0},
      {"16 points are kept at 15, less their last", 16, 15, 15},
      {"two points at despeckle 1 leave one pixel", 2, 1, 1},
      {"two points at despeckle 0 leave one pixel", 2, 0, 1},
  };
  constexpr int kWidth = 20;
  for (const Case& c : cases) {
    std::vector<StackLevel> levels = Levels(1, kWidth, 3);
    MarkRun(levels[0], kWidth, c.length, 0.7f);
    std::vector<float> result(4 * kWidth * 3, 0.0f);
    // The argument after the despeckle value selects the level that is copied to the result, here
    // the only one.
    extraction::CleanStackLevels(levels, kWidth, 3, c.despeckle, 0, result);
    int levelPixels = 0, resultPixels = 0;
    for (size_t i = 0; i < kWidth * 3; ++i) {
      if (levels[0].edgeLevel[4 * i] > 0) {
        ++levelPixels;
        EXPECT_EQ(levels[0].edgeLevel[4 * i], 0.7f) << c.name;
        EXPECT_EQ(levels[0].edgeLevel[4 * i + 1], 1.0f) << c.name << ": kept pixels are marked";
      }
      if (result[4 * i + 1] > 0) {
        ++resultPixels;
        EXPECT_EQ(result[4 * i], 0.7f) << c.name;
      }
    }
    EXPECT_EQ(levelPixels, c.expectedPixels) << c.name;
    EXPECT_EQ(resultPixels, c.expectedPixels) << c.name << ": the work buffer holds the selected level";
  }
}

// Cleaning changes only x and y of the edge pixels: every other value of
// the level, y, z and w of a Canny result among them, stays as it was.
TEST(CleanStackLevels, LeavesEverythingButTheEdgesResponsesAndMarksAsTheyWere) {
  constexpr int kWidth = 24, kHeight = 5;
  std::vector<StackLevel> levels = Levels(2, kWidth, kHeight);
  for (StackLevel& level : levels) {
    for (size_t i = 0; i < level.edgeLevel.size(); i += 4) {
      // The values run from 1 to 7 and differ between neighbouring pixels (1, 5, 2, ...), so a
      // channel that was cleared or moved to the next pixel shows up. The added fractions keep y,
      // z and w apart within a pixel.
      const auto v = static_cast<float>(i % 7 + 1);
      level.edgeLevel[i + 1] = v;
      level.edgeLevel[i + 2] = v + 0.5f;
      level.edgeLevel[i + 3] = v + 0.25f;
    }
  }
  // Row 1: a chain of 18 (kept, less its last point); row 3: a chain of 4
  // (dropped) and an isolated pixel, never walked.
  for (int x = 0; x < 18; ++x) At(levels[1].edgeLevel, kWidth, x, 1)[0] = 0.7f;
  for (int x = 0; x < 4; ++x) At(levels[1].edgeLevel, kWidth, x, 3)[0] = 0.6f;
  At(levels[1].edgeLevel, kWidth, 10, 3)[0] = 0.5f;
  // Cleaning works in place, so the comparison needs a copy taken before the call.
  const std::vector<StackLevel> before = levels;
  std::vector<float> result(4 * kWidth * kHeight, 0.0f);
  extraction::CleanStackLevels(levels, kWidth, kHeight, 15, 1, result);
  for (size_t l = 0; l < levels.size(); ++l) {
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const std::string where =
            "level " + std::to_string(l) + " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
        const float* old = before[l].edgeLevel.data() + 4 * (static_cast<size_t>(y) * kWidth + x);
        const float* now = At(levels[l].edgeLevel, kWidth, x, y);
        // The chain of 18 ends at column 17, and that last point is dropped, which leaves columns
        // 0 to 16. Level 0 has no edges and must come out unchanged.
        const bool kept = l == 1 && y == 1 && x < 17;
        const bool edge = old[0] > 0.0f;
        // Edges that are not kept lose their response, and their y stays as it was. This includes
        // the isolated pixel, which belongs to no chain.
        EXPECT_EQ(now[0], kept ? old[0] : (edge ? 0.0f : old[0])) << where;
        EXPECT_EQ(now[1], kept ? 1.0f : old[1]) << where;
        EXPECT_EQ(now[2], old[2]) << where;
        EXPECT_EQ(now[3], old[3]) << where;
        if (l == 1) {
          // The level keeps its old non-zero y outside the kept pixels, but the result must have 0
          // there, so it is not a plain copy of the level.
          EXPECT_EQ(At(result, kWidth, x, y)[1], kept ? 1.0f : 0.0f) << where;
        }
      }
    }
  }
}

TEST(CleanStackLevels, StackImageWithoutALevelLeavesAnEmptyResult) {
  std::vector<StackLevel> levels = Levels(2, 20, 3);
  // This chain is long enough to be kept at 15, so the empty result comes from the selected level
  // 5 not existing, not from a lack of edges.
  MarkRun(levels[1], 20, 18, 0.7f);
  // Filled with ones, so the test fails if the call returns without clearing the buffer.
  std::vector<float> result(4 * 20 * 3, 1.0f);
  extraction::CleanStackLevels(levels, 20, 3, 15, 5, result);
  for (const float v : result) ASSERT_EQ(v, 0.0f);
}

// A stack whose build was stopped part-way has levels without buffers: the
// analysis gives no edges instead of writing past them.
TEST(AnalyseStack, AStackStoppedPartWayGivesNoEdges) {
  // Level 0 is complete and the two after it have empty buffers, as a default StackLevel has.
  const int width = 12, height = 8;
  std::vector<StackLevel> levels = Levels(3, width, height);
  levels[1] = StackLevel{};
  levels[2] = StackLevel{};
  for (const bool stackResult : {false, true}) {
    extraction::AnalysisSettings settings;
    settings.useStackResult = stackResult;
    testing_support::DiagCapture diag;
    const extraction::AnalysisResult out = extraction::AnalyseStack(levels, width, height, settings);
    // The result still has its full size, so code that indexes it by pixel can go on doing so.
    EXPECT_EQ(out.result, std::vector<float>(4 * static_cast<size_t>(width) * height, 0.0f)) << stackResult;
    EXPECT_NE(diag.Text().find("incomplete"), std::string::npos) << stackResult;
  }
}

TEST(LevelImages, EdgeViewScalesToResponseMaxAndMagnitudeViewCarriesMarks) {
  StackLevel level;
  // Two pixels, as x, y, z, w: the first is an edge with response 0.5, the second has no response.
  level.edgeLevel = {0.5f, 1.0f, 200.0f, 200.9f, 0.0f, 0.0f, 10.0f, 300.0f};
  const std::vector<std::uint8_t> edges = extraction::LevelEdgeImage(level, 1.0f);
  // The scaled response is cut to a whole number and written to all four bytes: 0.5 / 1 * 255 =
  // 127.5 gives 127. With a maximum of 2 it is 63.75 and gives 63.
  EXPECT_EQ(edges, (std::vector<std::uint8_t>{127, 127, 127, 127, 0, 0, 0, 0}));
  const std::vector<std::uint8_t> halved = extraction::LevelEdgeImage(level, 2.0f);
  EXPECT_EQ(halved[0], 63);
  // This view shows y, z and w as the first three bytes and sets the fourth to 255. The response
  // in x does not appear.
  const std::vector<std::uint8_t> magnitude = extraction::LevelMagnitudeImage(level);
  // Low bytes of trunc: 300 wraps to 44.
  EXPECT_EQ(magnitude, (std::vector<std::uint8_t>{1, 200, 200, 255, 0, 10, 44, 255}));
}

TEST(TracedResultImage, KeptChainPixelsAreRedEvenWhenTheirResponseTruncatesToZero) {
  constexpr int kWidth = 6;
  std::vector<float> result(4 * kWidth, 0.0f);
  for (int x = 0; x < 4; ++x) {
    // Pixel 1 would turn into a 0 byte and look like background, so the image has to raise it to
    // 1.
    At(result, kWidth, x, 0)[0] = x == 1 ? 0.4f : 100.0f;
    At(result, kWidth, x, 0)[1] = 2.0f;  // lifetime 2
  }
  const std::vector<std::uint8_t> image = extraction::TracedResultImage(result, kWidth, 1, 1, 4.0f);
  EXPECT_EQ(image[0], 100);
  EXPECT_EQ(image[4], 1) << "a response that truncates to 0 shows as 1";
  // 2 / 4 * 255 = 127.5, cut to 127.
  EXPECT_EQ(image[1], 127) << "green is the lifetime over lifetimeMax";
  EXPECT_EQ(image[12], 0) << "the last point of the chain is left out";
  EXPECT_EQ(image[2], 0);
  EXPECT_EQ(image[3], 0);
}

TEST(NearestEdgePixel, WithinFourPixelsTiesToTheFirstInRowOrder) {
  constexpr int kSide = 12;
  std::vector<float> buffer(4 * kSide * kSide, 0.0f);
  // Marks go into y while x stays 0: the search goes by the mark and not by the response.
  At(buffer, kSide, 5, 2)[1] = 1.0f;
  At(buffer, kSide, 3, 6)[1] = 1.0f;
  At(buffer, kSide, 7, 6)[1] = 1.0f;
  const extraction::EdgeBufferView view{buffer, kSide, kSide};
  struct Case {
    const char* name;
    float px, py;
    std::optional<PixelPosition> expected;
  };
  // The limit of 4 is inclusive: from (9, 2) the mark at (5, 2) is exactly 4 away and counts. From
  // (5, 6) the marks in columns 3 and 7 are both 2 away, and the scan along the row meets column 3
  // first.
  const Case cases[] = {
      {"exactly 4.0 away traces", 9.0f, 2.0f, PixelPosition{5, 2}},
      {"4.1 away does not", 9.1f, 2.0f, std::nullopt},
      {"equal distance: the left one of the same row", 5.0f, 6.0f, PixelPosition{3, 6}},
      {"equal distance: the upper row", 5.0f, 4.0f, PixelPosition{5, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extraction::NearestEdgePixel(view, c.px, c.py), c.expected) << c.name;
  }
  std::vector<float> empty(4 * kSide * kSide, 0.0f);
  EXPECT_EQ(extraction::NearestEdgePixel({empty, kSide, kSide}, 1.0f, 1.0f), std::nullopt) << "nothing marked";
}

// Chains are walked in row order and their marks cleared on the way, so the chain in row 0 is used
// up before the one ending at (6, 3) is reached. A caller who still needs the marks must pass a
// copy of the buffer.
TEST(ChainThrough, SelectsTheChainWhoseFarEndIsTheTargetAndConsumesEarlierOnes) {
  constexpr int kWidth = 8;
  std::vector<float> buffer(4 * kWidth * 4, 0.0f);
  for (int x = 0; x < 3; ++x) At(buffer, kWidth, x, 0)[1] = 1.0f;  // first chain, row 0
  for (int x = 2; x < 7; ++x) At(buffer, kWidth, x, 3)[1] = 1.0f;  // second chain, row 3
  const extraction::EdgeBufferView view{buffer, kWidth, 4};
  const std::optional<core::PointList> chain = extraction::ChainThrough(view, PixelPosition{6, 3});
  ASSERT_TRUE(chain.has_value());
  // Columns 2 to 6 make five points. The far end is included here, unlike in cleaning, which drops
  // it.
  EXPECT_EQ(chain->size(), 5u);
  EXPECT_EQ(chain->back().x, 6.0);
  EXPECT_EQ(At(buffer, kWidth, 0, 0)[1], 0.0f) << "the chain walked before it is consumed";
  EXPECT_FALSE(extraction::ChainThrough(view, PixelPosition{1, 1}).has_value()) << "no chain through it";
}

// An empty set starts at 0. After a curve of four points made with 40, the next number is 44.
TEST(NextColorID, ContinuesAfterTheLastCurve) {
  model::CurveSet set;
  EXPECT_EQ(extraction::NextColorID(set), 0);
  set.curves.push_back(extraction::MakeExtractedCurve({{0, 0}, {1, 0}, {2, 0}, {3, 0}}, 40, 10, 10));
  EXPECT_EQ(extraction::NextColorID(set), 44);
}

// Two curves count as the same if their first points and their numbers of points agree; the points
// in between are not compared. The first case differs everywhere but in its start and is still a
// duplicate.
TEST(HasDuplicateCurve, SameStartAndPointCount) {
  model::CurveSet set;
  set.curves.push_back(extraction::MakeExtractedCurve({{1, 1}, {2, 1}, {3, 1}, {4, 1}}, 0, 10, 10));
  struct Case {
    const char* name;
    core::PointList points;
    bool duplicate;
  };
  const Case cases[] = {
      {"same start, same count", {{1, 1}, {5, 5}, {6, 6}, {7, 7}}, true},
      {"other start", {{2, 1}, {2, 1}, {3, 1}, {4, 1}}, false},
      {"same start, more points", {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}}, false},
  };
  for (const Case& c : cases) {
    // The new curve is made with 4 and the stored one with 0, so that number plays no part in the
    // match.
    EXPECT_EQ(extraction::HasDuplicateCurve(set, extraction::MakeExtractedCurve(c.points, 4, 10, 10)), c.duplicate)
        << c.name;
  }
}

// The output contains the closing point, so even the smallest chain gives a full cubic segment of
// four points. An empty chain gives an empty list, and callers have to expect that.
TEST(FitPointChain, OnePointGivesFourEqualPointsAndTwoAStraightSegment) {
  const core::PointList one = extraction::FitPointChain({{3, 4}}, 1.6f);
  ASSERT_EQ(one.size(), 4u);
  for (const core::PointD& p : one) {
    EXPECT_EQ(p.x, 3.0);
    EXPECT_EQ(p.y, 4.0);
  }
  const core::PointList two = extraction::FitPointChain({{0, 0}, {9, 0}}, 1.6f);
  ASSERT_EQ(two.size(), 4u);
  // The inner points are computed, so they are compared with a tolerance, while the end point must
  // be the input point exactly.
  for (const core::PointD& p : two) EXPECT_NEAR(p.y, 0.0, 1e-9);
  EXPECT_EQ(two.back().x, 9.0);
  EXPECT_TRUE(extraction::FitPointChain({}, 1.6f).empty());
}

}  // namespace
