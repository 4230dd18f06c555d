/*
 * These tests check the path from a magnitude buffer to a finished edge buffer: histogram
 * thresholds, thinning across the edge direction, then growth of edges from strong pixels into
 * weak ones. Most cases build a small Level by hand, set its candidates, call Run once and read
 * the outcome through IsEdge, which means nothing before Run. The settings of each group isolate
 * one stage: thresholds of 0 expose thinning, and direction (1, 1) switches thinning off so that
 * hysteresis is seen alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extraction/canny.h"

namespace {

using extraction::CannySettings;
using extraction::CannyThresholds;

// One level of the stack built pixel by pixel: no candidates, magnitude 0,
// response 1 and direction code (1, 1) until a test sets them.
struct Level {
  int width = 0;
  int height = 0;
  // Four floats a pixel: the direction code in the first two, and 1 in the fourth for a candidate.
  // The other tests of the stack hold its builders to the same layout.
  std::vector<float> derivative;
  std::vector<float> magnitude;
  std::vector<float> response;
  // Four floats a pixel. The -7 it starts with is no valid result, so the whole-buffer comparison
  // in CannyResult would catch a pixel that ApplyCanny left unwritten.
  std::vector<float> edge;

  Level(int w, int h)
      : width(w),
        height(h),
        derivative(4 * static_cast<size_t>(w) * h, 0.0f),
        magnitude(static_cast<size_t>(w) * h, 0.0f),
        response(static_cast<size_t>(w) * h, 1.0f),
        edge(4 * static_cast<size_t>(w) * h, -7.0f) {
    for (size_t i = 0; i < magnitude.size(); ++i) derivative[4 * i] = derivative[4 * i + 1] = 1.0f;
  }
  size_t Index(int x, int y) const { return static_cast<size_t>(y) * width + x; }
  // Sets magnitude, direction and candidate flag together, so a later call for the same pixel
  // replaces the earlier one. The default direction (1, 1) has no neighbours to compare with,
  // which keeps such a pixel out of thinning.
  void Candidate(int x, int y, float b, float codeX = 1.0f, float codeY = 1.0f) {
    const size_t i = Index(x, y);
    magnitude[i] = b;
    derivative[4 * i] = codeX;
    derivative[4 * i + 1] = codeY;
    derivative[4 * i + 3] = 1.0f;
  }
  void Run(const CannySettings& settings) {
    extraction::ApplyCanny(width, height, derivative, magnitude, response, settings, edge);
  }
  bool IsEdge(int x, int y) const { return edge[4 * Index(x, y)] > 0.0f; }
};

// With cannyHigh 1 both thresholds are 0, so every candidate that survives
// thinning with a magnitude above 0 becomes an edge: a direct view of thinning.
constexpr CannySettings kKeepAllThinned{0.57f, 1.0f};

// The budget is cannyHigh times the pixel count, here 100 pixels. In the first case it is 15: the
// running sum is 10 after bin 0 and 20 after bin 15, so high is 15 / 64. With a budget of 20 that
// same sum is not above it and the search goes on to bin 47. When no sum exceeds the budget, high
// stays 0.
TEST(CannyThresholds, FollowTheMagnitudeHistogram) {
  struct Case {
    std::string name;
    std::vector<std::pair<float, int>> population;  // magnitude, pixel count
    CannySettings settings;
    float high;
  };
  // 0.25 falls in bin 15, 0.75 in bin 47, 1.0 in bin 63.
  const std::vector<Case> cases = {
      {"first bin whose running sum exceeds the budget",
       {{0.0f, 10}, {0.25f, 10}, {0.75f, 80}},
       {0.5f, 0.15f},
       15.0f / 64},
      {"a running sum equal to the budget does not count",
       {{0.0f, 10}, {0.25f, 10}, {0.75f, 80}},
       {0.5f, 0.2f},
       47.0f / 64},
      {"most pixels in bin 0 give 0", {{0.0f, 95}, {0.75f, 5}}, {0.5f, 0.9f}, 0.0f},
      {"a magnitude of 1 falls in the last bin", {{0.0f, 99}, {1.0f, 1}}, {0.5f, 0.995f}, 63.0f / 64},
      {"cannyHigh 1 is never exceeded", {{0.0f, 10}, {1.0f, 90}}, {0.5f, 1.0f}, 0.0f},
      {"cannyHigh above 1 is never exceeded", {{0.5f, 100}}, {0.5f, 1.5f}, 0.0f},
      {"magnitudes above 1 count in the last bin", {{0.0f, 50}, {3.0f, 50}}, {0.5f, 0.6f}, 63.0f / 64},
  };
  for (const Case& c : cases) {
    std::vector<float> magnitudes;
    for (const auto& [b, n] : c.population) magnitudes.insert(magnitudes.end(), static_cast<size_t>(n), b);
    const CannyThresholds t = extraction::ComputeCannyThresholds(magnitudes, 10, 10, c.settings);
    // Exact equality is possible because a bin number over 64 has an exact float value.
    EXPECT_EQ(t.high, c.high) << c.name;
    EXPECT_EQ(t.low, c.high * c.settings.cannyLow) << c.name;
  }
}

// The scale is 63.9 rather than 64, so a magnitude of 1 gives bin 63 and stays inside the 64 bins
// without help from a clamp. Values outside 0 to 1 do need one: -2 lands in bin 0.
TEST(CannyThresholds, BinsTruncateTheScaledMagnitude) {
  EXPECT_EQ(extraction::CannyHistogramBin(0.0f), 0);
  EXPECT_EQ(extraction::CannyHistogramBin(1.0f / 64.0f), 0);  // 63.9 / 64 < 1
  EXPECT_EQ(extraction::CannyHistogramBin(0.5f), 31);         // 31.95
  EXPECT_EQ(extraction::CannyHistogramBin(1.0f), 63);
  EXPECT_EQ(extraction::CannyHistogramBin(-2.0f), 0);
}

// A candidate stays when its magnitude is strictly larger than that of both neighbours across the
// edge. Those neighbours count whether or not they are candidates themselves, which is why the
// cases set bare magnitudes.
TEST(CannyThinning, KeepsOnlyStrictMaximaAcrossTheEdge) {
  struct Neighbour {
    int x, y;
    float b;
  };
  struct Case {
    std::string name;
    int x, y;  // the tested candidate in a 3 x 3 level, magnitude 0.5
    // Subtracting 1 from each code gives a step along the edge, with y pointing down. Code (2, 0)
    // is the step (1, -1), up and right, so the pixels compared are the ones up-left and
    // down-right. Codes (0, 2) and (2, 0) describe the same edge.
    float codeX, codeY;
    std::vector<Neighbour> neighbours;  // magnitudes of non-candidates
    bool kept;
  };
  // The clamped cases follow from the strict comparison: at column 0 the left neighbour of a
  // vertical edge is the pixel itself, 0.5 is not larger than 0.5, and the pixel goes. A
  // horizontal edge in that column looks up and down instead and stays.
  const std::vector<Case> cases = {
      {"horizontal edge, smaller above and below", 1, 1, 0, 1, {{1, 0, 0.4f}, {1, 2, 0.4f}}, true},
      {"horizontal edge, equal below", 1, 1, 2, 1, {{1, 0, 0.4f}, {1, 2, 0.5f}}, false},
      {"horizontal edge ignores larger left and right", 1, 1, 0, 1, {{0, 1, 0.9f}, {2, 1, 0.9f}}, true},
      {"vertical edge, larger on the left", 1, 1, 1, 0, {{0, 1, 0.6f}}, false},
      {"vertical edge, larger on the right", 1, 1, 1, 2, {{2, 1, 0.6f}}, false},
      {"vertical edge ignores larger above", 1, 1, 1, 0, {{1, 0, 0.9f}}, true},
      {"top-left diagonal edge, larger up-right", 1, 1, 0, 0, {{2, 0, 0.6f}}, false},
      {"top-left diagonal edge, larger down-left", 1, 1, 2, 2, {{0, 2, 0.6f}}, false},
      {"top-left diagonal edge ignores up-left", 1, 1, 0, 0, {{0, 0, 0.9f}, {2, 2, 0.9f}}, true},
      {"top-right diagonal edge, larger up-left", 1, 1, 2, 0, {{0, 0, 0.6f}}, false},
      {"top-right diagonal edge, larger down-right", 1, 1, 0, 2, {{2, 2, 0.6f}}, false},
      {"top-right diagonal edge ignores up-right", 1, 1, 2, 0, {{2, 0, 0.9f}}, true},
      {"no direction is never thinned", 1, 1, 1, 1, {{0, 1, 0.9f}, {2, 1, 0.9f}, {1, 0, 0.9f}}, true},
      {"an unknown code is never thinned", 1, 1, 0.5f, 1, {{1, 0, 0.9f}, {1, 2, 0.9f}}, true},
      {"column 0, vertical edge: clamped onto itself", 0, 1, 1, 0, {}, false},
      {"row 2, horizontal edge: clamped onto itself", 1, 2, 0, 1, {}, false},
      {"top-right corner, diagonal edge: clamped onto itself", 2, 0, 0, 0, {}, false},
      {"column 0, horizontal edge: inside the image", 0, 1, 0, 1, {}, true},
  };
  for (const Case& c : cases) {
    Level level(3, 3);
    for (const Neighbour& n : c.neighbours) level.magnitude[level.Index(n.x, n.y)] = n.b;
    level.Candidate(c.x, c.y, 0.5f, c.codeX, c.codeY);
    level.Run(kKeepAllThinned);
    EXPECT_EQ(level.IsEdge(c.x, c.y), c.kept) << c.name;
  }
}

// Each pixel has an equal neighbour across its vertical edge, so neither is a strict maximum.
// Thinning has to judge both from the unthinned values: if the removal of the left pixel were
// visible to the right one, the right one would survive.
TEST(CannyThinning, SideBySideEqualPixelsBothGo) {
  Level level(4, 1);
  level.Candidate(1, 0, 0.5f, 1, 0);
  level.Candidate(2, 0, 0.5f, 1, 0);
  level.Run(kKeepAllThinned);
  EXPECT_FALSE(level.IsEdge(1, 0));
  EXPECT_FALSE(level.IsEdge(2, 0));
}

// A 10 x 10 level of zeros with a few candidates of direction (1, 1): strong
// 0.8 (bin 51), weak 0.4 and faint 0.1, and a strong non-candidate in the
// top-right corner so that every case has strong pixels. cannyHigh puts
// exactly the non-strong pixels under the budget, so high is 51 / 64;
// cannyLow 0.3 puts low between faint and weak.
TEST(CannyHysteresis, KeepsWeakCandidatesConnectedToStrongOnes) {
  struct Pixel {
    int x, y;
    float b;
    bool candidate;
  };
  struct Case {
    std::string name;
    std::vector<Pixel> pixels;
    std::vector<std::pair<int, int>> edges;
  };
  const std::vector<Case> cases = {
      {"a strong candidate alone", {{5, 5, 0.8f, true}}, {{5, 5}}},
      {"a weak candidate alone", {{5, 5, 0.4f, true}}, {}},
      {"weak touching strong diagonally", {{5, 5, 0.8f, true}, {6, 6, 0.4f, true}}, {{5, 5}, {6, 6}}},
      {"a weak run from a strong end",
       {{1, 1, 0.8f, true}, {2, 1, 0.4f, true}, {3, 2, 0.4f, true}, {3, 3, 0.4f, true}},
       {{1, 1}, {2, 1}, {3, 2}, {3, 3}}},
      {"a faint pixel breaks the connection", {{1, 1, 0.8f, true}, {2, 1, 0.1f, true}, {3, 1, 0.4f, true}}, {{1, 1}}},
      {"a non-candidate breaks the connection",
       {{1, 1, 0.8f, true}, {2, 1, 0.4f, false}, {3, 1, 0.4f, true}},
       {{1, 1}}},
      {"a strong non-candidate seeds nothing", {{1, 1, 0.8f, false}, {2, 1, 0.4f, true}}, {}},
      {"bordering the image on both sides",
       {{0, 0, 0.4f, true}, {1, 0, 0.8f, true}, {9, 9, 0.4f, true}, {8, 8, 0.4f, true}, {7, 7, 0.8f, true}},
       {{0, 0}, {1, 0}, {9, 9}, {8, 8}, {7, 7}}},
  };
  for (const Case& c : cases) {
    Level level(10, 10);
    // This corner touches no pixel of the cases, so it shifts the histogram without joining a
    // connection.
    level.magnitude[level.Index(9, 0)] = 0.8f;
    int strong = 1;
    for (const Pixel& p : c.pixels) {
      if (p.candidate) level.Candidate(p.x, p.y, p.b);
      // Repeats the magnitude for candidates, but for the others this is the one place it is set.
      level.magnitude[level.Index(p.x, p.y)] = p.b;
      strong += p.b == 0.8f ? 1 : 0;
    }
    // With one strong candidate plus the corner, strong is 2 and the budget 98.5. The 98 other
    // pixels stay below it and the sum of 100 at bin 51 exceeds it. The extra half pixel keeps
    // float rounding from tipping the count either way. Low becomes 0.3 * 51 / 64, about 0.24.
    const CannySettings settings{0.3f, (100.0f - static_cast<float>(strong) + 0.5f) / 100.0f};
    // A precondition of the case: with another high threshold the labels strong, weak and faint
    // would no longer hold.
    ASSERT_EQ(extraction::ComputeCannyThresholds(level.magnitude, 10, 10, settings).high, 51.0f / 64) << c.name;
    level.Run(settings);
    std::vector<std::pair<int, int>> edges;
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 10; ++x) {
        if (level.IsEdge(x, y)) edges.emplace_back(x, y);
      }
    }
    std::sort(edges.begin(), edges.end(),
              [](auto a, auto b) { return std::pair(a.second, a.first) < std::pair(b.second, b.first); });
    // The scan collects edges row by row, while a case may list them in another order, such as (9,
    // 9) before (7, 7). Sorting by row and then column makes the lists comparable.
    std::vector<std::pair<int, int>> expected = c.edges;
    std::sort(expected.begin(), expected.end(),
              [](auto a, auto b) { return std::pair(a.second, a.first) < std::pair(b.second, b.first); });
    EXPECT_EQ(edges, expected) << c.name;
  }
}

TEST(CannyHysteresis, FloodsAMillionPixelsFromOneSeedWithoutRecursion) {
  // Every pixel a weak candidate, one strong one in the far corner: a
  // recursive flood would be about a million calls deep.
  constexpr int kSide = 1000;
  Level level(kSide, kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) level.Candidate(x, y, 0.4f);
  }
  // The seed is the last pixel in row order, so the flood has to run up and left against the scan;
  // a single forward pass would not reach the rest.
  level.Candidate(kSide - 1, kSide - 1, 0.8f);
  // The budget is about 999999.5 of a million pixels: the 999999 weak ones stay under it and the
  // single strong one exceeds it.
  const CannySettings settings{0.3f, 0.9999995f};
  ASSERT_EQ(extraction::ComputeCannyThresholds(level.magnitude, kSide, kSide, settings).high, 51.0f / 64);
  level.Run(settings);
  size_t edges = 0;
  for (size_t i = 0; i < level.magnitude.size(); ++i) edges += level.edge[4 * i] > 0.0f ? 1 : 0;
  EXPECT_EQ(edges, level.magnitude.size());
}

// The first float of a result pixel is the response where an edge was kept and 0 elsewhere; the
// other three are 255 times the magnitude. Pixel 2 shows the split: its response of 9 is dropped
// because it is no candidate, yet its magnitude of 0.8 still appears.
TEST(CannyResult, CarriesResponseOnEdgesAndScaledMagnitudeEverywhere) {
  Level level(3, 1);
  level.Candidate(0, 0, 0.2f);
  level.Candidate(1, 0, 0.6f);
  level.magnitude[2] = 0.8f;  // not a candidate
  level.response = {3.5f, 0.0f, 9.0f};
  level.Run({0.57f, 0.0f});  // high = 0: every candidate above 0 is a seed
  const std::vector<float> expected = {3.5f, 255.0f * 0.2f, 255.0f * 0.2f, 255.0f * 0.2f,
                                       0.0f, 255.0f * 0.6f, 255.0f * 0.6f, 255.0f * 0.6f,
                                       0.0f, 255.0f * 0.8f, 255.0f * 0.8f, 255.0f * 0.8f};
  EXPECT_EQ(level.edge, expected);  // a kept pixel with response 0 is no edge
}

}  // namespace
