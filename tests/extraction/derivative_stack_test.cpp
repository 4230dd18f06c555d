/*
 * Checks the image stack that edge detection starts from: how many levels an image size gives, how
 * 8-bit pixels become floats, how a gradient turns into an edge direction code, and what a built
 * level holds. The stack tests send a table of builder and image pairs through the same
 * assertions, so the derivative and texture builders answer to one contract. Their images are
 * synthetic with the boundary at a known column, which lets a test predict where the response
 * peaks. Where two levels are compared, the float buffers must match exactly, not within a
 * tolerance.
 */
#include "extraction/derivative_stack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using extraction::StackLevel;

// The cases sit on both sides of the jumps, which fall where the natural logarithm of the side
// passes a whole number. The cube of e is about 20.09, so 20 still gives 2 and 21 gives 4. The
// count skips 3, 6 and 9 on the way.
TEST(StackLevelCount, FollowsTheTruncatedLogarithmTable) {
  struct Case {
    int largerSide;
    int expected;
  };
  const Case cases[] = {{1, 0},    {2, 0},     {3, 1},     {7, 1},     {8, 2},     {20, 2},    {21, 4},
                        {54, 4},   {55, 5},    {148, 5},   {149, 7},   {403, 7},   {404, 8},   {512, 8},
                        {1096, 8}, {1097, 10}, {2980, 10}, {2981, 11}, {8103, 11}, {8104, 12}, {22026, 12}};
  for (const Case& c : cases) {
    EXPECT_EQ(extraction::StackLevelCount(c.largerSide), c.expected) << "m = " << c.largerSide;
  }
}

// The result is a level index, so its upper bound is the level count less one: a side of 512 has 8
// levels and 20 becomes 7. A side of 2 has no levels, and the result is then 0 rather than -1.
TEST(ClampStackImage, StoresTheValueBelowTheBoundAndTheBoundAbove) {
  struct Case {
    const char* name;
    int value;
    int largerSide;
    int expected;
  };
  const Case cases[] = {
      {"below the bound", 3, 512, 3}, {"20 on 512 stores 7", 20, 512, 7}, {"the last level itself", 7, 512, 7},
      {"no levels keeps 0", 5, 2, 0}, {"negative value", -3, 512, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extraction::ClampStackImage(c.value, c.largerSide), c.expected) << c.name;
  }
}

// The fourth output channel is luminance and the input's alpha plays no part in it: the white
// pixel has alpha 0 and still comes out near 1, the black one has alpha 255 and comes out 0.
TEST(ConvertImage, ScalesChannelsAndWeighsLuminanceInDouble) {
  const std::vector<std::uint8_t> rgba = {255, 255, 255, 0, 0, 0, 0, 255, 255, 0, 0, 7};
  const std::vector<float> image = extraction::ConvertImage(rgba, 3, 1);
  ASSERT_EQ(image.size(), 12u);
  // White: the single-precision weights sum to 0.9999, so the clamp does not act.
  EXPECT_EQ(image[0], 1.0f);
  // The comparison is exact, so the weights must be summed in double, in this order, and narrowed
  // to float once at the end. Summing in float could round to a neighbouring value.
  EXPECT_EQ(image[3], static_cast<float>(static_cast<double>(0.587f) + static_cast<double>(0.2989f) +
                                         static_cast<double>(0.114f)));
  EXPECT_LT(image[3], 1.0f);
  EXPECT_EQ(image[7], 0.0f);
  EXPECT_EQ(image[8], 1.0f);
  EXPECT_EQ(image[11], static_cast<float>(static_cast<double>(0.2989f)));
}

// A code holds the edge direction's components shifted by one, so 0, 1 and 2 stand for -1, 0 and
// 1. Gradient (1, 0) has the perpendicular (0, 1), coded (1, 2). For the gradient (1, 0.3) the
// slight tilt is lost in quantising and the code is the same.
TEST(EdgeDirectionCode, IsPerpendicularToTheGradientAndQuantised) {
  struct Case {
    const char* name;
    double gx, gy;
    float codeX, codeY;  // one of the two equivalent codes
  };
  const Case cases[] = {
      {"no gradient", 0, 0, 1, 1},
      {"gradient along x: vertical edge", 1, 0, 1, 2},
      {"gradient against x: vertical edge", -1, 0, 1, 0},
      {"gradient down: horizontal edge", 0, 1, 0, 1},
      {"gradient down-right: edge top-right to bottom-left", 1, 1, 0, 2},
      {"gradient up-right: edge top-left to bottom-right", 1, -1, 2, 2},
      {"nearly horizontal gradient", 1, 0.3, 1, 2},
  };
  for (const Case& c : cases) {
    // -1 is outside the code range, so an output the function leaves unwritten fails the test.
    float x = -1, y = -1;
    extraction::EdgeDirectionCode(c.gx, c.gy, x, y);
    const bool same = x == c.codeX && y == c.codeY;
    // An edge has no sign: turning the direction round maps a code c to 2 - c, so (1, 2) and (1,
    // 0) name the same edge.
    const bool opposite = x == 2 - c.codeX && y == 2 - c.codeY;
    EXPECT_TRUE(same || opposite) << c.name << ": got (" << x << ", " << y << ")";
  }
}

// A W x H converted image from a function of (x, y) giving the luminance,
// grey so that every channel carries it.
std::vector<float> GreyImage(int width, int height, float (*value)(int x, int y)) {
  std::vector<float> image(4 * static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float* p = image.data() + 4 * (static_cast<size_t>(y) * width + x);
      p[0] = p[1] = p[2] = p[3] = value(x, y);
    }
  }
  return image;
}

using BuildStack = void (*)(std::span<const float>, int, int, std::span<StackLevel>, int);

// The image is a plain function pointer so that a test can compare it with TextureBoundary and
// treat that case differently.
struct StackCase {
  const char* name;
  BuildStack build;
  float (*image)(int x, int y);
};

// A side of 48 lies between 21 and 54 in the level count table and so gives 4 levels; the loops
// over levels do not run empty.
constexpr int kSize = 48;
constexpr int kBoundary = 24;

// A step from dark to bright at column kBoundary.
float Step(int x, int) { return x < kBoundary ? 0.2f : 0.8f; }
// A fine checkerboard left of kBoundary, flat grey of the same mean right of it.
float TextureBoundary(int x, int y) { return x < kBoundary ? (((x + y) % 2) ? 0.8f : 0.2f) : 0.5f; }

// In the third pair the mean brightness is 0.5 on both sides, so just the local variation marks
// the boundary. The derivative builder is not paired with that image.
const StackCase kStackCases[] = {
    {"derivative stack on a step", extraction::BuildDerivativeStack, Step},
    {"texture stack on a step", extraction::BuildTextureDerivativeStack, Step},
    {"texture stack on a texture boundary", extraction::BuildTextureDerivativeStack, TextureBoundary},
};

TEST(ScaleStack, EveryLevelMeetsTheCannyContract) {
  for (const StackCase& c : kStackCases) {
    const std::vector<float> image = GreyImage(kSize, kSize, c.image);
    std::vector<StackLevel> levels(static_cast<size_t>(extraction::StackLevelCount(kSize)));
    c.build(image, kSize, kSize, levels, 0);
    for (size_t l = 0; l < levels.size(); ++l) {
      const StackLevel& level = levels[l];
      const std::string where = std::string(c.name) + ", level " + std::to_string(l);
      // A level built on its own (as the window builds them, one step each)
      // is the same level.
      StackLevel alone;
      // The last argument is the level the span starts at, so a span of one element receives level
      // l.
      c.build(image, kSize, kSize, std::span(&alone, 1), static_cast<int>(l));
      ASSERT_TRUE(alone.derivativeLevel == level.derivativeLevel && alone.magnitudeLevel == level.magnitudeLevel &&
                  alone.responseLevel == level.responseLevel)
          << where << " built alone differs";
      ASSERT_EQ(level.derivativeLevel.size(), 4u * kSize * kSize) << where;
      ASSERT_EQ(level.magnitudeLevel.size(), 1u * kSize * kSize) << where;
      ASSERT_EQ(level.responseLevel.size(), 1u * kSize * kSize) << where;
      // The builder has to size the edge buffer as well, at four floats a pixel, though its
      // contents are not checked here.
      ASSERT_EQ(level.edgeLevel.size(), 4u * kSize * kSize) << where;
      int candidates = 0;
      for (size_t i = 0; i < level.magnitudeLevel.size(); ++i) {
        const float* d = level.derivativeLevel.data() + 4 * i;
        const float m = level.magnitudeLevel[i];
        // A NaN fails both comparisons, so this rejects it too.
        ASSERT_TRUE(m >= 0.0f && m <= 1.0f) << where << ", pixel " << i << ": magnitude " << m;
        ASSERT_TRUE(d[0] == 0 || d[0] == 1 || d[0] == 2) << where << ", pixel " << i;
        ASSERT_TRUE(d[1] == 0 || d[1] == 1 || d[1] == 2) << where << ", pixel " << i;
        ASSERT_EQ(d[2], 0.0f) << where << ", pixel " << i;
        // The fourth value is a flag, exactly 1 or 0, and a flagged pixel must also have a
        // positive response.
        if (d[3] == 1.0f) {
          ++candidates;
          ASSERT_GT(level.responseLevel[i], 0.0f) << where << ", candidate " << i << " without response";
        } else {
          ASSERT_EQ(d[3], 0.0f) << where;
        }
      }
      // With no candidates at all the response check above would pass without testing anything.
      EXPECT_GT(candidates, 0) << where;
    }
  }
}

// On a vertical boundary the middle row is strongest next to the boundary,
// with a vertical edge direction there.
TEST(ScaleStack, FindsTheVerticalBoundaryOnEveryLevel) {
  for (const StackCase& c : kStackCases) {
    const std::vector<float> image = GreyImage(kSize, kSize, c.image);
    std::vector<StackLevel> levels(static_cast<size_t>(extraction::StackLevelCount(kSize)));
    c.build(image, kSize, kSize, levels, 0);
    // The texture boundary only shows once the window is wider than the
    // checkerboard's period.
    const size_t first = c.image == TextureBoundary ? 1 : 0;
    for (size_t l = first; l < levels.size(); ++l) {
      const StackLevel& level = levels[l];
      const std::string where = std::string(c.name) + ", level " + std::to_string(l);
      const int row = kSize / 2;
      int strongest = 0;
      for (int x = 0; x < kSize; ++x) {
        // The strict comparison keeps the leftmost column when several share the maximum.
        if (level.responseLevel[static_cast<size_t>(row) * kSize + x] >
            level.responseLevel[static_cast<size_t>(row) * kSize + strongest]) {
          strongest = x;
        }
      }
      // The tolerance widens with the level's blur: a sigma of 1.5 would allow 2 + 2 = 4 columns.
      const int reach = 2 + static_cast<int>(std::ceil(extraction::StackLevelSigma(static_cast<int>(l))));
      EXPECT_LE(std::abs(strongest - kBoundary), reach) << where << ": strongest at column " << strongest;
      const float* d = level.derivativeLevel.data() + 4 * (static_cast<size_t>(row) * kSize + strongest);
      // A vertical edge is coded (1, 0) or (1, 2). The second component may be either, but not 1,
      // since (1, 1) means no direction.
      EXPECT_EQ(d[0], 1.0f) << where;
      EXPECT_NE(d[1], 1.0f) << where;
    }
  }
}

// The builder that reads 8-bit pixels converts them as ConvertImage does:
// every level is the same as the level of the converted image.
TEST(StackBuilder, FromBytesBuildsTheLevelsOfTheConvertedImage) {
  // The sides differ, so swapping width and height would show. The width is the larger one and
  // sets the level count, 4 for 37.
  constexpr int kWidth = 37, kHeight = 23;
  std::vector<std::uint8_t> rgba(4 * kWidth * kHeight);
  // The pattern is deterministic and shifts by 31 after 97 bytes, so byte 97 is (7081 + 31) % 256
  // = 200.
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>((i * 73 + (i / 97) * 31) % 256);
  const std::vector<float> image = extraction::ConvertImage(rgba, kWidth, kHeight);
  for (const bool texture : {false, true}) {
    extraction::StackBuilder converted(image, kWidth, kHeight, texture);
    extraction::StackBuilder bytes(std::span<const std::uint8_t>(rgba), kWidth, kHeight, texture);
    for (int l = 0; l < extraction::StackLevelCount(kWidth); ++l) {
      StackLevel a, b;
      converted.BuildLevel(l, a);
      bytes.BuildLevel(l, b);
      EXPECT_TRUE(a.derivativeLevel == b.derivativeLevel && a.magnitudeLevel == b.magnitudeLevel &&
                  a.responseLevel == b.responseLevel)
          << (texture ? "texture" : "derivative") << " stack, level " << l;
    }
  }
}

// Without a gradient the direction code is (1, 1) and no pixel may be flagged, on either of the 2
// levels a side of 16 has.
TEST(ScaleStack, FlatImageHasNoCandidates) {
  const std::vector<float> image = GreyImage(16, 16, [](int, int) { return 0.5f; });
  std::vector<StackLevel> levels(2);
  // The start level is left to its default here. Calls through BuildStack must pass it, because
  // default arguments are not part of a function pointer's type.
  extraction::BuildDerivativeStack(image, 16, 16, levels);
  for (const StackLevel& level : levels) {
    for (size_t i = 0; i < level.magnitudeLevel.size(); ++i) {
      EXPECT_EQ(level.derivativeLevel[4 * i + 3], 0.0f);
      EXPECT_EQ(level.derivativeLevel[4 * i], 1.0f);
      EXPECT_EQ(level.derivativeLevel[4 * i + 1], 1.0f);
    }
  }
}

}  // namespace
