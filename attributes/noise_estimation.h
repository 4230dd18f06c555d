// Noise estimation: per-pixel data from which the least-squares fit derives
// the noise colour and the noise attributes (S, D, V, A) of every colour
// point. The measuring passes run on the renderer's image set and the CPU
// reads them back; the Gabor search keeps each pixel's best candidate on the
// GPU and reads it back once.
#pragma once

#include <array>
#include <span>
#include <string>

#include "model/curve_set.h"
#include "render/colorization.h"

namespace attributes {

// The Gabor search's candidates, visited size by size and, per size, in
// increasing orientation: 8 sizes x 12 orientations = 96.
inline constexpr std::array<float, 8> kGaborSizes = {0.091f, 0.128f, 0.18f, 0.254f, 0.358f, 0.5041f, 0.71f, 1.0f};
inline constexpr int kGaborOrientations = 12;
inline constexpr int kGaborCandidates = static_cast<int>(kGaborSizes.size()) * kGaborOrientations;

struct GaborCandidate {
  float size;
  float rotationRad;
};
// Candidate `index` (0 to 95) of the search order: size kGaborSizes[index / 12],
// orientation (index % 12) * pi / 12 with pi the float 3.1415927.
GaborCandidate GaborCandidateAt(int index);

// The orientation (0 to 11) of a candidate from (cos 2 theta, sin 2 theta)
// as the search's passes write them.
std::size_t OrientationIndex(float cos2, float sin2);

// Where EstimateNoiseShapeData saves the merged responses by default.
inline constexpr const char* kMaxResponsePath = "Media/maxResponse.tiff";

// Both operations expect the caller (FitAttributes) to have set viewScale 1
// and viewPan (0, 0), and take data4 with imageWidth * imageHeight * 4
// floats and data6 with imageWidth * imageHeight * 6 floats, pixel
// p = y * W + x, row 0 at the top. Each starts with an identifier render
// (idMode restored after it) and leaves selectedColorID at -1; the passes
// leave pingIndex as that render left it. Arrays of another size, or a
// renderer that is not ready or lacks the techniques, leave the arrays as
// they were (the pass is skipped).

// data4 ch0..2: the noise magnitude of R, G, B; data6 ch0..5: the cross
// factors k10, k20, k01, k21, k02, k12 (k_ab: channel a's noise per unit of
// channel b's). data4 ch3 is left alone. Logs the time taken.
void EstimateNoiseColorData(render::Colorization& c, model::CurveSet& set, std::span<float> data4,
                            std::span<float> data6);

// The Gabor search over the 96 candidates, one log line each, in one pass
// per size with all its orientations. Per pixel:
// data4 ch0 the size of the best candidate, ch1 and ch2 the orientation
// spread and amplitude irregularity (V and A of the fit), ch3 the best
// response; data6 ch0, ch1 cos 2 theta and sin 2 theta of the best
// orientation theta (the direction across the stripes, from the column axis
// towards the rows, which grow downwards). Ties keep the earlier candidate;
// a pixel whose responses never exceed 0 keeps size 0, (0, 0) and 0.
// The merged responses (size, cos 2 theta, sin 2 theta, response) are saved
// as a float RGBA TIFF at `maxResponsePath`; a write failure is logged as an
// "(ERROR) : " line and otherwise ignored. Logs the search's and the
// variance pass's times.
void EstimateNoiseShapeData(render::Colorization& c, model::CurveSet& set, std::span<float> data4,
                            std::span<float> data6, const std::string& maxResponsePath = kMaxResponsePath);

}  // namespace attributes
