#include "extraction/canny.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <vector>

#include "core/parallel.h"

namespace extraction {
namespace {

// Channels of a four-float pixel while Canny works on it.
constexpr int kCodeX = 0;
constexpr int kCodeY = 1;
constexpr int kMark = 2;
constexpr int kCandidate = 3;

// Slightly under 64 so that a magnitude of exactly 1 lands in the last bin.
constexpr float kBinScale = 63.9f;

// Fewest rows a thread of a per-pixel pass takes.
constexpr int kMinRowsPerBand = 32;

struct Offset {
  int dx = 0;
  int dy = 0;
};

// The first neighbour across the edge for a direction code; the second is
// its mirror image. False for codes that are never thinned, (1, 1) among them.
bool AcrossEdgeNeighbour(float codeX, float codeY, Offset& first) {
  const auto is = [&](float x, float y) { return codeX == x && codeY == y; };
  if (is(0.0f, 0.0f) || is(2.0f, 2.0f)) {
    first = {1, -1};  // edge runs top-left to bottom-right
  } else if (is(1.0f, 0.0f) || is(1.0f, 2.0f)) {
    first = {-1, 0};  // vertical edge
  } else if (is(2.0f, 0.0f) || is(0.0f, 2.0f)) {
    first = {-1, -1};  // edge runs top-right to bottom-left
  } else if (is(0.0f, 1.0f) || is(2.0f, 1.0f)) {
    first = {0, -1};  // horizontal edge
  } else {
    return false;
  }
  return true;
}

}  // namespace

int CannyHistogramBin(float magnitude) {
  const float scaled = kBinScale * magnitude;
  if (!(scaled >= 1.0f)) return 0;  // also catches NaN
  if (scaled >= static_cast<float>(kCannyHistogramBins - 1)) return kCannyHistogramBins - 1;
  return static_cast<int>(scaled);
}

CannyThresholds ComputeCannyThresholds(std::span<const float> magnitudeLevel, int width, int height,
                                       const CannySettings& settings) {
  assert(width >= 0 && height >= 0);
  assert(magnitudeLevel.size() == static_cast<size_t>(width) * static_cast<size_t>(height));
  std::array<int64_t, kCannyHistogramBins> histogram{};
  for (const float b : magnitudeLevel) ++histogram[static_cast<size_t>(CannyHistogramBin(b))];

  // The pixel budget is computed in float32, left to right, and the running
  // count is compared as float32 too, which is what decides ties.
  const float budget = static_cast<float>(width) * settings.cannyHigh * static_cast<float>(height);
  CannyThresholds thresholds;
  int64_t runningSum = 0;
  for (int k = 0; k < kCannyHistogramBins; ++k) {
    runningSum += histogram[static_cast<size_t>(k)];
    if (static_cast<float>(runningSum) > budget) {
      thresholds.high = static_cast<float>(k) / static_cast<float>(kCannyHistogramBins);
      break;
    }
  }
  thresholds.low = thresholds.high * settings.cannyLow;
  return thresholds;
}

void ApplyCanny(int width, int height, std::span<const float> derivativeLevel, std::span<const float> magnitudeLevel,
                std::span<const float> responseLevel, const CannySettings& settings, std::span<float> edgeLevel) {
  const size_t pixelCount = static_cast<size_t>(width) * static_cast<size_t>(height);
  assert(derivativeLevel.size() == 4 * pixelCount);
  assert(magnitudeLevel.size() == pixelCount);
  assert(responseLevel.size() == pixelCount);
  assert(edgeLevel.size() == 4 * pixelCount);
  if (pixelCount == 0) return;

  const CannyThresholds thresholds = ComputeCannyThresholds(magnitudeLevel, width, height, settings);
  const std::span<const float> b = magnitudeLevel;
  float* d = edgeLevel.data();
  const auto rows = [&](const auto& pass) {
    core::ForBands(height, kMinRowsPerBand, [&](int first, int end) {
      for (int y = first; y < end; ++y) pass(y);
    });
  };
  rows([&](int y) {
    const size_t begin = 4 * static_cast<size_t>(y) * width;
    std::copy_n(derivativeLevel.begin() + static_cast<std::ptrdiff_t>(begin), 4 * width,
                edgeLevel.begin() + static_cast<std::ptrdiff_t>(begin));
  });

  // Non-maximum suppression. It reads only magnitudes and writes only the
  // candidate flag, so visiting order does not matter and rows may run on
  // threads of their own.
  rows([&](int y) {
    for (int x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      float* pixel = d + 4 * i;
      if (pixel[kCandidate] != 1.0f) continue;
      Offset first;
      if (!AcrossEdgeNeighbour(pixel[kCodeX], pixel[kCodeY], first)) continue;
      // Clamped at the border: the pixel may be its own neighbour and then
      // never wins the strict comparison.
      const int x1 = std::clamp(x + first.dx, 0, width - 1);
      const int y1 = std::clamp(y + first.dy, 0, height - 1);
      const int x2 = std::clamp(x - first.dx, 0, width - 1);
      const int y2 = std::clamp(y - first.dy, 0, height - 1);
      const float here = b[i];
      if (b[static_cast<size_t>(y1) * width + x1] >= here || b[static_cast<size_t>(y2) * width + x2] >= here) {
        pixel[kCandidate] = 0.0f;
      }
    }
  });

  // Hysteresis: flood from every strong candidate over candidates above the
  // low threshold. A pixel is pushed only when its mark goes from 0 to 1, so
  // each is expanded once and the work list never exceeds the pixel count.
  std::vector<int32_t> workList;
  const auto grow = [&](int32_t seed) {
    workList.push_back(seed);
    while (!workList.empty()) {
      const int32_t p = workList.back();
      workList.pop_back();
      const int px = p % width;
      const int py = p / width;
      for (int dy = -1; dy <= 1; ++dy) {
        const int ny = py + dy;
        if (ny < 0 || ny >= height) continue;
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = px + dx;
          if (nx < 0 || nx >= width) continue;
          const int32_t n = ny * width + nx;
          float* pixel = d + 4 * static_cast<size_t>(n);
          if (b[static_cast<size_t>(n)] > thresholds.low && pixel[kMark] == 0.0f && pixel[kCandidate] == 1.0f) {
            pixel[kMark] = 1.0f;
            // The (0, 0) case only marks the pixel being expanded.
            if (n != p) workList.push_back(n);
          }
        }
      }
    }
  };
  for (size_t i = 0; i < pixelCount; ++i) {
    if (b[i] > thresholds.high && d[4 * i + kCandidate] == 1.0f) grow(static_cast<int32_t>(i));
  }

  rows([&](int y) {
    for (size_t i = static_cast<size_t>(y) * width; i < static_cast<size_t>(y + 1) * width; ++i) {
      float* pixel = d + 4 * i;
      const float scaled = 255.0f * b[i];
      pixel[0] = responseLevel[i] * pixel[kMark];
      pixel[1] = scaled;
      pixel[2] = scaled;
      pixel[3] = scaled;
    }
  });
}

}  // namespace extraction
