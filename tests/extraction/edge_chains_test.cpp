/*
 * Checks how marked pixels in a four-float work buffer are counted, seeded, walked and gathered
 * into chains. Small maps drawn as text pin down exact results; seeded noise, scribbles and two
 * photographs then serve as larger maps on which GatherChains has to match GatherChainsByRescan.
 * The rescan is the reference, and is itself held to the hand-drawn cases. Gathering uses up
 * marks, so two runs are comparable only when they start from separate copies.
 */
#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_JPEG
#include <stb/stb_image.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "extraction/canny.h"
#include "extraction/edge_chains.h"
#include "extraction/extracted_curve.h"
#include "test_support.h"

namespace {

using extraction::EdgeBufferView;
using extraction::PixelPosition;

// A work buffer of four floats a pixel, drawn as text: '.' is unmarked, a
// digit d marks the pixel with y = d and '#' with y = 1. x and w hold the
// pixel index so that walks can be seen not to touch them.
struct Buffer {
  int width = 0;
  int height = 0;
  std::vector<float> pixels;

  Buffer(int w, int h) : width(w), height(h), pixels(4 * static_cast<size_t>(w) * h, 0.0f) {
    for (size_t i = 0; i < pixels.size() / 4; ++i) pixels[4 * i] = pixels[4 * i + 3] = static_cast<float>(i);
  }
  // The first row sets the width, so there must be at least one row and no later row may be
  // shorter: the loop indexes up to that width without a check.
  explicit Buffer(const std::vector<std::string>& rows)
      : Buffer(static_cast<int>(rows.front().size()), static_cast<int>(rows.size())) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const char c = rows[static_cast<size_t>(y)][static_cast<size_t>(x)];
        Mark(x, y, c == '#' ? 1.0f : (c >= '1' && c <= '9') ? static_cast<float>(c - '0') : 0.0f);
      }
    }
  }
  void Mark(int x, int y, float value) { pixels[4 * (static_cast<size_t>(y) * width + x) + 1] = value; }
  // The view refers to this buffer's own storage, so marks cleared through it show up in pixels.
  // It must not outlive the buffer.
  EdgeBufferView View() { return {pixels, width, height}; }
};

// Chains as comparable (column, row) pairs.
using Chain = std::vector<std::pair<double, double>>;
using Chains = std::vector<Chain>;

Chain Comparable(const core::PointList& points) {
  Chain chain;
  for (const core::PointD& p : points) chain.emplace_back(p.x, p.y);
  return chain;
}

Chain Points(const std::vector<std::pair<int, int>>& pixels) {
  Chain chain;
  for (const auto& [x, y] : pixels) chain.emplace_back(x, y);
  return chain;
}

std::string Describe(const Chains& chains) {
  std::string text;
  for (const Chain& chain : chains) {
    text += "[";
    for (const auto& [x, y] : chain) text += " (" + std::to_string(int(x)) + "," + std::to_string(int(y)) + ")";
    text += " ]";
  }
  return text;
}

template <typename Gather>
Chains Collect(Buffer& buffer, Gather gather) {
  // Chains are stored in the order they are reported. They are converted inside the callback
  // because a chain arrives by reference and need not stay valid after the callback returns.
  Chains chains;
  gather(buffer.View(), [&](const core::PointList& chain) { chains.push_back(Comparable(chain)); });
  return chains;
}

TEST(CountEdgeNeighbours, CountsMarkedNeighboursInsideTheImage) {
  struct Case {
    std::string name;
    std::vector<std::string> rows;
    int x, y;
    int expected;
  };
  // A pixel without a mark counts as 0 even among eight marked neighbours, the same answer an
  // isolated pixel gets. Positions outside the image are left out: in a 3 x 3 image, (0, 0) has
  // three neighbours and (2, 1) has five.
  const std::vector<Case> cases = {
      {"unmarked pixel with marked neighbours", {"###", "#.#", "###"}, 1, 1, 0},
      {"all eight", {"###", "###", "###"}, 1, 1, 8},
      {"corner sees three", {"###", "###", "###"}, 0, 0, 3},
      {"edge of the image sees five", {"###", "###", "###"}, 2, 1, 5},
      {"isolated", {"...", ".#.", "..."}, 1, 1, 0},
      {"diagonals count", {"#.#", ".#.", "#.."}, 1, 1, 3},
      {"any positive y marks", {"2..", ".5.", "..."}, 1, 1, 1},
  };
  for (const Case& c : cases) {
    Buffer buffer(c.rows);
    EXPECT_EQ(extraction::CountEdgeNeighbours(buffer.View(), c.x, c.y), c.expected) << c.name;
  }
}

// Unmarking each pixel found makes the next call reveal the next position, so the whole search
// order shows: row by row from the top left, without the centre. This order decides which branch a
// walk takes at a junction.
TEST(FindNextEdgePixel, LooksAtTheNeighboursInAFixedOrder) {
  Buffer buffer({"###", "###", "###"});
  const std::vector<PixelPosition> order = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 2}, {2, 2}};
  for (const PixelPosition& expected : order) {
    const std::optional<PixelPosition> next = extraction::FindNextEdgePixel(buffer.View(), 1, 1);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, expected);
    buffer.Mark(next->x, next->y, 0.0f);
  }
  EXPECT_FALSE(extraction::FindNextEdgePixel(buffer.View(), 1, 1).has_value());

  // The start (0, 0) is an unmarked corner, yet its neighbour is found: the search needs no mark
  // under it and has to skip positions outside the image.
  Buffer corner({"..", ".#"});
  EXPECT_EQ(extraction::FindNextEdgePixel(corner.View(), 0, 0), (PixelPosition{1, 1}));
}

TEST(FindChainSeed, PrefersChainEndsThenAnyConnectedPixel) {
  struct Case {
    std::string name;
    std::vector<std::string> rows;
    std::optional<PixelPosition> expected;
  };
  // A chain end has exactly one marked neighbour. In the second case row order alone would give
  // (1, 0), but the contour's pixels have two neighbours apiece, so the end at (3, 4) wins.
  // Without an end the first pixel that has a neighbour is taken, and without such a pixel the
  // result is empty.
  const std::vector<Case> cases = {
      {"a line's first end in row order", {".....", ".###.", "....."}, PixelPosition{1, 1}},
      {"an end below a closed contour wins", {".##..", "#..#.", ".##..", ".....", "...##"}, PixelPosition{3, 4}},
      {"a closed contour alone: its first pixel", {".##.", "#..#", ".##."}, PixelPosition{1, 0}},
      {"an isolated pixel is never a seed", {"#....", ".....", "..##."}, PixelPosition{2, 2}},
      {"only isolated pixels", {"#.#", "...", "#.#"}, std::nullopt},
      {"nothing marked", {"...", "..."}, std::nullopt},
  };
  for (const Case& c : cases) {
    Buffer buffer(c.rows);
    EXPECT_EQ(extraction::FindChainSeed(buffer.View()), c.expected) << c.name;
  }
}

// Digits 3 to 6 give the pixels different marks, so a value kept in the wrong place would be
// noticed. The walk moves the mark from y to z: pixel (2, 1) goes from y = 4, z = 0 to y = 0, z =
// 4.
TEST(WalkChain, AppendsPixelsClearsMarksAndKeepsThem) {
  Buffer buffer({"......", ".3456.", "......"});
  const std::vector<float> before = buffer.pixels;
  const Chain chain = Comparable(extraction::WalkChain(buffer.View(), {1, 1}));
  EXPECT_EQ(chain, Points({{1, 1}, {2, 1}, {3, 1}, {4, 1}}));
  for (int x = 0; x < 6; ++x) {
    for (int y = 0; y < 3; ++y) {
      const size_t i = 4 * (static_cast<size_t>(y) * 6 + x);
      const bool walked = y == 1 && x >= 1 && x <= 4;
      EXPECT_EQ(buffer.pixels[i + 1], 0.0f) << x << "," << y;
      EXPECT_EQ(buffer.pixels[i + 2], walked ? before[i + 1] : before[i + 2]) << x << "," << y;
      EXPECT_EQ(buffer.pixels[i], before[i]);
      EXPECT_EQ(buffer.pixels[i + 3], before[i + 3]);
    }
  }
}

TEST(GatherChains, FindsChainsInSeedOrder) {
  struct Case {
    std::string name;
    std::vector<std::string> rows;
    Chains expected;
  };
  // The neighbour order explains these shapes. In the T, the walk from (0, 1) reaches (2, 1) and
  // goes on to (3, 1) before it looks at the row below, so the stem is left for a second chain. In
  // the upside-down T, the walk down from (2, 1) meets (1, 2) before (2, 2), turns left and leaves
  // (2, 2) as the end of the remaining piece.
  const std::vector<Case> cases = {
      {"a T: the bar first, then the stem",
       {".....", "#####", "..#..", "..#.."},
       {Points({{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}), Points({{2, 2}, {2, 3}})}},
      {"an upside-down T: the walk cuts the corner and leaves a branch",
       {"..#..", "..#..", "#####"},
       {Points({{2, 0}, {2, 1}, {1, 2}, {0, 2}}), Points({{2, 2}, {3, 2}, {4, 2}})}},
      {"a closed contour: entered at its first pixel, ends next to it",
       {".##.", "#..#", ".##."},
       {Points({{1, 0}, {2, 0}, {3, 1}, {2, 2}, {1, 2}, {0, 1}})}},
      {"isolated pixels are left alone", {"#...", "....", ".##."}, {Points({{1, 2}, {2, 2}})}},
      {"nothing to gather", {"..", ".."}, {}},
  };
  for (const Case& c : cases) {
    for (const bool fast : {true, false}) {
      Buffer buffer(c.rows);
      const Chains chains =
          fast ? Collect(buffer, extraction::GatherChains) : Collect(buffer, extraction::GatherChainsByRescan);
      EXPECT_EQ(chains, c.expected) << c.name << (fast ? " (fast)" : " (rescan)") << ": got " << Describe(chains);
    }
  }
}

TEST(GatherChains, LeavesIsolatedPixelsMarked) {
  Buffer buffer({"#..", "...", ".##"});
  Collect(buffer, extraction::GatherChains);
  EXPECT_EQ(buffer.pixels[1], 1.0f);
  EXPECT_EQ(buffer.pixels[4 * 7 + 1], 0.0f);
  EXPECT_EQ(buffer.pixels[4 * 8 + 1], 0.0f);
}

TEST(IsChainKept, DropsChainsUpToTheDespeckleLength) {
  struct Case {
    size_t points;
    int despeckle;
    bool kept;
  };
  // A kept chain has at least two points and more than despeckle: 16 passes 15, 15 does not, and 1
  // fails against 0 although it is larger. The -4 case guards the mix of types, since a negative
  // int converted to size_t would become a huge limit.
  const std::vector<Case> cases = {{15, 15, false}, {16, 15, true}, {2, 0, true},  {1, 0, false},
                                   {2, 1, true},    {1, 1, false},  {2, -4, true}, {100, 100, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(extraction::IsChainKept(c.points, c.despeckle), c.kept)
        << c.points << " points, despeckle " << c.despeckle;
  }
}

// --- The fast gathering against the rescan ---------------------------------

// Random marks: at these densities most pixels are knots with several marked
// neighbours, the hardest case for keeping the counts right.
Buffer Noise(int width, int height, double density, unsigned seed) {
  Buffer buffer(width, height);
  std::mt19937 random(seed);
  std::bernoulli_distribution marked(density);
  std::uniform_int_distribution<int> lifetime(1, 6);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // The lifetime is drawn just for marked pixels, so a change of density shifts the whole
      // random sequence. Varied values let the final buffer comparison notice one that was kept at
      // the wrong pixel.
      if (marked(random)) buffer.Mark(x, y, static_cast<float>(lifetime(random)));
    }
  }
  return buffer;
}

// Random walks of 8-neighbour steps that cross each other and the border,
// plus rasterised circles: long chains, junctions and closed contours.
Buffer Scribbles(int width, int height, int walks, unsigned seed) {
  Buffer buffer(width, height);
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> step(-1, 1);
  std::uniform_int_distribution<int> length(2, 400);
  for (int w = 0; w < walks; ++w) {
    int x = std::uniform_int_distribution<int>(0, width - 1)(random);
    int y = std::uniform_int_distribution<int>(0, height - 1)(random);
    for (int n = length(random); n > 0; --n) {
      buffer.Mark(x, y, 1.0f);
      x = std::clamp(x + step(random), 0, width - 1);
      y = std::clamp(y + step(random), 0, height - 1);
    }
  }
  // Radii below half the shorter side keep the circles inside: at 240 x 160 they run 5, 12 and so
  // on to 75 about (120, 80), reaching rows 5 to 155.
  for (int radius = 5; radius < std::min(width, height) / 2; radius += 7) {
    // At radius 75 the 2000 samples lie about 0.24 pixels apart, so rounding leaves no gap in the
    // contour.
    for (int a = 0; a < 2000; ++a) {
      const double t = 2 * std::numbers::pi * a / 2000;
      buffer.Mark(width / 2 + static_cast<int>(std::lround(radius * std::cos(t))),
                  height / 2 + static_cast<int>(std::lround(radius * std::sin(t))), 1.0f);
    }
  }
  return buffer;
}

// A real edge map: luminance, Gaussian blur, central differences, the edge
// direction perpendicular to the gradient quantised to the eight neighbours,
// then Canny, copied into a work buffer the way
// tracing does. Empty when the photo cannot be read.
std::optional<Buffer> PhotoEdges(const std::string& path, double sigma, const extraction::CannySettings& settings) {
  int width = 0, height = 0, channels = 0;
  stbi_uc* rgb = stbi_load(path.c_str(), &width, &height, &channels, 3);
  if (!rgb) return std::nullopt;
  const size_t count = static_cast<size_t>(width) * height;
  std::vector<float> luminance(count);
  for (size_t i = 0; i < count; ++i) {
    luminance[i] = rgb[3 * i] / 255.0f * 0.2989f + rgb[3 * i + 1] / 255.0f * 0.587f + rgb[3 * i + 2] / 255.0f * 0.114f;
  }
  stbi_image_free(rgb);

  // Three sigmas on either side: sigma 1.0 gives radius 3 and 7 weights, sigma 1.5 gives radius 5
  // and 11 weights.
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<float> kernel;
  float sum = 0.0f;
  for (int k = -radius; k <= radius; ++k)
    sum += kernel.emplace_back(static_cast<float>(std::exp(-k * k / (2 * sigma * sigma))));
  // The sampled, cut-off bell does not sum to 1; dividing by its sum keeps flat areas at their
  // brightness.
  for (float& k : kernel) k /= sum;
  const auto blur = [&](const std::vector<float>& in, int dx, int dy) {
    std::vector<float> out(count, 0.0f);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        float v = 0.0f;
        for (int k = -radius; k <= radius; ++k) {
          const int sx = std::clamp(x + k * dx, 0, width - 1), sy = std::clamp(y + k * dy, 0, height - 1);
          v += kernel[static_cast<size_t>(k + radius)] * in[static_cast<size_t>(sy) * width + sx];
        }
        out[static_cast<size_t>(y) * width + x] = v;
      }
    }
    return out;
  };
  const std::vector<float> smooth = blur(blur(luminance, 1, 0), 0, 1);

  std::vector<float> derivative(4 * count), magnitude(count), response(count), edge(4 * count);
  float largest = 0.0f;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const auto at = [&](int sx, int sy) {
        return smooth[static_cast<size_t>(std::clamp(sy, 0, height - 1)) * width + std::clamp(sx, 0, width - 1)];
      };
      const float gx = 0.5f * (at(x + 1, y) - at(x - 1, y));
      const float gy = 0.5f * (at(x, y + 1) - at(x, y - 1));
      const size_t i = static_cast<size_t>(y) * width + x;
      magnitude[i] = std::hypot(gx, gy);
      largest = std::max(largest, magnitude[i]);
      const double angle = std::atan2(gx, -gy);  // of the edge (-gy, gx)
      // The octant runs from -4 to 4, where both ends mean the same direction. Rounding cosine and
      // sine gives a step of -1, 0 or 1, stored plus 1. For gx > 0 and gy = 0 the angle is pi/2,
      // the octant 2 and the step (0, 1), stored as (1, 2).
      const int octant = static_cast<int>(std::lround(angle / (std::numbers::pi / 4)));
      derivative[4 * i] = static_cast<float>(std::lround(std::cos(octant * std::numbers::pi / 4)) + 1);
      derivative[4 * i + 1] = static_cast<float>(std::lround(std::sin(octant * std::numbers::pi / 4)) + 1);
      derivative[4 * i + 2] = 0.0f;
      derivative[4 * i + 3] = magnitude[i] > 0.0f ? 1.0f : 0.0f;
    }
  }
  // Scales magnitude and response together so that the strongest pixel is 1. This has to wait
  // until the loop above has found the largest value.
  for (size_t i = 0; i < count; ++i) response[i] = magnitude[i] /= largest;
  extraction::ApplyCanny(width, height, derivative, magnitude, response, settings, edge);

  Buffer buffer(width, height);
  extraction::CopyLevelToWorkBuffer(edge, buffer.pixels);
  return buffer;
}

// The fixture comes by value and is copied twice, so both functions start from equal buffers. The
// minimum chain count stops a nearly empty map from passing. A failed ASSERT leaves just this
// helper, so the caller still goes on to its next map.
void ExpectSameAsRescan(const std::string& name, Buffer fixture, size_t leastChains) {
  Buffer fastBuffer = fixture;
  Buffer rescanBuffer = fixture;
  const Chains fast = Collect(fastBuffer, extraction::GatherChains);
  const Chains rescan = Collect(rescanBuffer, extraction::GatherChainsByRescan);
  ASSERT_GE(rescan.size(), leastChains) << name << ": the fixture is too thin to tell anything";
  ASSERT_EQ(fast.size(), rescan.size()) << name;
  for (size_t c = 0; c < fast.size(); ++c) {
    ASSERT_EQ(fast[c], rescan[c]) << name << ": chain " << c << " differs";
  }
  // Equal chains are not enough: cleared marks, kept values and isolated pixels left behind must
  // agree as well.
  EXPECT_EQ(fastBuffer.pixels, rescanBuffer.pixels) << name << ": the buffers differ after gathering";
}

TEST(GatherChainsFast, MatchesTheRescanOnSyntheticMaps) {
  ExpectSameAsRescan("sparse noise", Noise(64, 48, 0.2, 1), 50);
  ExpectSameAsRescan("dense noise", Noise(64, 48, 0.45, 2), 50);
  ExpectSameAsRescan("nearly full", Noise(40, 30, 0.8, 3), 10);
  // At density 0.8 chains run together, so fewer of them are demanded. The single row and column
  // after it put each pixel on two opposite borders at once.
  ExpectSameAsRescan("one row", Noise(300, 1, 0.6, 4), 20);
  ExpectSameAsRescan("one column", Noise(1, 300, 0.6, 5), 20);
  ExpectSameAsRescan("scribbles and circles", Scribbles(240, 160, 80, 6), 100);
}

TEST(GatherChainsFast, MatchesTheRescanOnPhotographs) {
  struct Photo {
    std::string name;
    std::string path;
    double sigma;
    extraction::CannySettings settings;
    size_t leastChains;
  };
  // Lower thresholds keep the weaker texture edges: more chains and knots.
  const std::vector<Photo> photos = {
      {"cup, fine scale, default thresholds", "Media/myImage.jpg", 1.0, {}, 100},
      {"cat, low thresholds", testing_support::TestData("chelsea.jpg"), 1.5, {0.4f, 0.8f}, 500},
  };
  for (const Photo& photo : photos) {
    std::optional<Buffer> edges = PhotoEdges(photo.path, photo.sigma, photo.settings);
    ASSERT_TRUE(edges.has_value()) << photo.path << ": " << stbi_failure_reason();
    ExpectSameAsRescan(photo.name, std::move(*edges), photo.leastChains);
  }
}

}  // namespace
