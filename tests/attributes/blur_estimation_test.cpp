#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "attributes/blur_estimation.h"

namespace {

constexpr int kWidth = 40;
constexpr int kHeight = 12;
constexpr float kEdge = 20.0f;

// A vertical step from 0.2 to 0.8 at column kEdge, blurred by sigma (0 is
// sharp), RGBA with alpha `alpha`.
std::vector<float> Step(float sigma, float alpha) {
  std::vector<float> rgba(static_cast<std::size_t>(kWidth * kHeight * 4), alpha);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const float d = static_cast<float>(x) + 0.5f - kEdge;
      const float t = sigma > 0 ? 0.5f * std::erfc(-d / (std::sqrt(2.0f) * sigma)) : (d > 0 ? 1.0f : 0.0f);
      for (std::size_t ch = 0; ch < 3; ++ch)
        rgba[static_cast<std::size_t>((y * kWidth + x) * 4) + ch] = 0.2f + 0.6f * t;
    }
  }
  return rgba;
}

// Each pixel's choice, weighted, finds the sigma of the photo's step, and
// pixels far from the edge, where no blur changes anything, weigh nothing.
TEST(BlurChoice, FindsTheSigmaOfABlurredStep) {
  struct Case {
    const char* name;
    float sigma;
  } cases[] = {{"sharp", 0.0f}, {"sigma 1", 1.0f}, {"sigma 2.5", 2.5f}, {"sigma 4", 4.0f}};
  for (const Case& k : cases) {
    const std::vector<float> sharp = Step(0.0f, 0.0f);
    const attributes::BlurChoice choice = attributes::ChooseBlurPerPixel(sharp, Step(k.sigma, 1.0f), kWidth, kHeight);
    double sum = 0, total = 0;
    for (std::size_t p = 0; p < choice.weight.size(); ++p) {
      sum += choice.weight[p] * choice.sigmaPx[p];
      total += choice.weight[p];
    }
    ASSERT_GT(total, 0) << k.name;
    EXPECT_NEAR(sum / total, k.sigma, 0.25) << k.name;
    EXPECT_LT(choice.weight[0], 1e-3f) << k.name << ": the far left column";
  }
}

// The display's blur with one blur value everywhere is one Gaussian of
// kBlurSigmaPerUnit pixels per unit: it blurs a sharp step into the step
// blurred by that sigma.
TEST(BlurChoice, DisplayBlurOfAUniformValueIsItsSigma) {
  for (const float sigma : {1.5f, 3.0f}) {
    const std::vector<float> displayed =
        attributes::DisplayBlur(Step(0.0f, sigma / attributes::kBlurSigmaPerUnit), kWidth, kHeight, 1.0f);
    const std::vector<float> expected = Step(sigma, 0.0f);
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t p = static_cast<std::size_t>((kHeight / 2 * kWidth + x) * 4);
      EXPECT_NEAR(displayed[p], expected[p], 0.01f) << "sigma " << sigma << " column " << x;
    }
  }
}

// A picture whose pixels are all reached is blurred without the checks for
// unreached ones: away from an unreached corner pixel, which makes every
// pass check, each blur gives the same bits as over the fully reached
// picture, a uniform one and the display's, whose sigma varies by pixel.
TEST(BlurChoice, FullyReachedPictureBlursAsOneWithUnreachedPixels) {
  constexpr int kW = 64, kH = 48;
  constexpr int kSafe = 24;  // farther from the corner than two passes of taps reach
  std::vector<float> reached(static_cast<std::size_t>(kW * kH * 4));
  for (std::size_t i = 0; i < reached.size(); ++i) {
    reached[i] = 0.5f + 0.4f * std::sin(0.37f * static_cast<float>(i) + 0.001f * static_cast<float>(i * i % 977));
  }
  // The display reads the blur value from alpha: 0.02 to 0.2, varying.
  for (std::size_t p = 0; p < reached.size() / 4; ++p)
    reached[p * 4 + 3] = 0.11f + 0.09f * std::sin(0.1f * static_cast<float>(p));
  std::vector<float> corner = reached;
  corner[3] = -1.0f;
  struct Case {
    const char* name;
    std::vector<float> (*blur)(const std::vector<float>&);
  } cases[] = {
      {"uniform sigma 2", [](const std::vector<float>& in) { return attributes::BlurUniform(in, kW, kH, 2.0f, 3); }},
      {"uniform sigma 0.4", [](const std::vector<float>& in) { return attributes::BlurUniform(in, kW, kH, 0.4f, 1); }},
      {"display", [](const std::vector<float>& in) { return attributes::DisplayBlur(in, kW, kH, 1.0f); }},
  };
  for (const Case& k : cases) {
    const std::vector<float> fast = k.blur(reached), checked = k.blur(corner);
    int compared = 0;
    for (int y = kSafe; y < kH; ++y) {
      for (int x = kSafe; x < kW; ++x) {
        for (std::size_t ch = 0; ch < 4; ++ch) {
          const std::size_t i = static_cast<std::size_t>((y * kW + x) * 4) + ch;
          ASSERT_EQ(fast[i], checked[i]) << k.name << " at " << x << ", " << y << " channel " << ch;
          ++compared;
        }
      }
    }
    EXPECT_GT(compared, 0) << k.name;
    EXPECT_NE(fast[static_cast<std::size_t>((30 * kW + 30) * 4)], reached[static_cast<std::size_t>((30 * kW + 30) * 4)])
        << k.name << ": the pixel was blurred";
  }
}

}  // namespace
