// Canny edge detection on one level of the scale stack, over plain buffers.
#pragma once

#include <span>

namespace extraction {

// The two settings Canny reads; defaults are the program's.
struct CannySettings {
  float cannyLow = 0.57f;   // low threshold as a fraction of the high one
  float cannyHigh = 0.99f;  // fraction of a level's pixels that are not strong edges
};

// Thresholds on the normalised magnitude, picked per level.
struct CannyThresholds {
  float high = 0.0f;
  float low = 0.0f;
};

// Bins of the magnitude histogram over [0, 1].
inline constexpr int kCannyHistogramBins = 64;

// The histogram bin of a magnitude: trunc(63.9f * magnitude), so 1.0 falls in
// bin 63. Values outside [0, 1] (and NaN) are clamped into the first or the
// last bin rather than indexing outside the histogram.
int CannyHistogramBin(float magnitude);

// The thresholds of a level of width x height magnitudes: high is the lower
// edge k / 64 of the first bin k whose running pixel count exceeds
// width * cannyHigh * height (all float32), or 0 if none does; low is
// high * cannyLow. `magnitudeLevel` holds width * height values.
CannyThresholds ComputeCannyThresholds(std::span<const float> magnitudeLevel, int width, int height,
                                       const CannySettings& settings);

// Runs Canny on one level and overwrites `edgeLevel` entirely.
// Inputs, width * height pixels each, row-major with row 0 at the top:
//   derivativeLevel  four floats a pixel: x, y the direction code (tx + 1, ty + 1)
//                    of the edge quantised to the eight neighbours, (1, 1) for
//                    none; z 0; w 1.0 on edge candidates
//   magnitudeLevel   one float a pixel, the gradient magnitude in [0, 1]
//   responseLevel    one float a pixel, the edge response
// Output, four floats a pixel: x = the response where the pixel is an edge and
// 0 elsewhere; y = z = w = 255 * magnitude. A pixel is an edge exactly when its
// x is greater than 0. Candidates are thinned strictly across the edge (a
// neighbour of equal magnitude removes the pixel; neighbours outside the
// image are clamped onto it), then kept when 8-connected through candidates
// above the low threshold to one above the high threshold. The flood fill is
// an explicit work list, so any edge length is safe. The per-pixel passes
// run over rows on the machine's cores; the result does not depend on how
// many. Failure: none.
void ApplyCanny(int width, int height, std::span<const float> derivativeLevel, std::span<const float> magnitudeLevel,
                std::span<const float> responseLevel, const CannySettings& settings, std::span<float> edgeLevel);

}  // namespace extraction
