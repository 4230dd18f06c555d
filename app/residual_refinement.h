// Curves where the picture is still wrong: after the colour fit, the render
// is compared with the photograph, the edges of the difference that no curve
// follows yet are traced into new curves, the colours are fitted again, and
// this repeats while each round buys enough PSNR for its bytes. Curves whose
// two sides carry nearly the same colour are dropped at the end, and a byte
// limit is honoured by dropping the curves of least contrast.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/estimation.h"
#include "attributes/simplify.h"
#include "gfx/device.h"
#include "model/curve_set.h"
#include "render/colorization.h"

namespace app {

// Which lines of the residual are traced.
struct ResidualEdgeSettings {
  float edgeFraction = 0.99f;      // fraction of the pixels that do not seed residual edges; 1 traces none
  float minEdgeStrength = 0.015f;  // weakest residual gradient traced, colour units a pixel
  float ridgeFraction = 0.97f;     // the same for the crests of the error; 1 traces none
  float ridgeSigma = 2.0f;         // width of the window the squared error is smoothed over, pixels
  float minRidgeError = 0.02f;     // weakest root-mean-square error along a crest that is traced
};

struct ResidualOptions {
  int rounds = 6;           // rounds of added curves at most; 0 turns the loop off
  float targetPsnr = 0.0f;  // dB; the loop stops once the picture reaches it (0: no target)
  int maxBytes = 0;         // the curve file never exceeds this many bytes (0: no limit)
  // Under a byte limit, the share of it the first trace may take: its
  // curves that explain least for their bytes go first, so the rounds,
  // whose curves are laid where the picture is most wrong, have room. 1
  // lets the first trace fill the limit.
  float firstTraceShare = 0.55f;
  ResidualEdgeSettings lines;
  float minGainPerKb = 0.002f;  // a round that buys less PSNR (dB) per kilobyte ends the loop
  float pruneContrast = 0.0f;   // curves whose sides differ by less (0 to 1) are dropped; 0 keeps all
  bool thinPoints = true;       // simplify the colour points after the last round and fit the rest again
  // L*a*b* distance from the blend of its neighbours at which a point goes
  // in that thinning: finer than the Simplify button's, since the bytes a
  // point costs buy more PSNR there than in curves of a further round.
  float thinTolerance = 12.0f;
  int despeckle = 15;  // residual chains of at most this many pixels are not traced
  // Error bound of the Bezier fit of the added curves, squared pixels:
  // looser than the first trace's, since the edges of the error wander more
  // than the photograph's and their control points are bytes.
  float accuracy = 4.0f;
};

// What the loop did.
struct ResidualReport {
  int rounds = 0;    // rounds whose curves were kept
  double psnr = 0;   // dB of the final picture without noise
  size_t bytes = 0;  // size of the curve file as written now
  std::string stop;  // why the loop ended, one line
};

// The lines of the residual (photograph minus render, both RGBA floats of
// width x height, row 0 at the top) as a Canny result of four floats a pixel
// (extraction::ApplyCanny's layout), skipping pixels where `blocked`
// (width x height, may be empty) is non-zero. Two kinds of line are found
// in the residual smoothed by a small Gaussian: its edges (maxima of the
// colour gradient across the line) and the crests of its squared error
// smoothed over ridgeSigma (maxima across the line where the curvature is
// negative), each linked by hysteresis from its strongest pixels. An
// edgeFraction or ridgeFraction of 1 leaves that kind out.
std::vector<float> FindResidualEdges(std::span<const float> photo, std::span<const float> render, int width, int height,
                                     std::span<const uint8_t> blocked, const ResidualEdgeSettings& settings);

// Marks every pixel within `radius` pixels (Chebyshev) of a curve of the set
// (curve space width x height).
std::vector<uint8_t> MarkNearCurves(const model::CurveSet& set, int width, int height, int radius);

// The mean over a curve's colour points of the largest channel difference
// between its left and right colours (0 to 1): how much the curve separates.
float CurveContrast(const model::Curve& curve);

// How much a curve draws of `photo` (RGBA floats, width x height, the curve
// space), 0 to 1: the mean over its left colour points of the larger of its
// contrast and the difference between the line's colour (the mean of its two
// sides) and the photo a few pixels beyond it on both sides. An edge scores
// its step; a thin line, the same colour on both sides, what it stands out
// from. CurveContrast when the photo does not match the size.
float CurveStrength(const model::Curve& curve, std::span<const float> photo, int width, int height);

// Colours the set (sparse points and the colour fit of `steps`), then runs
// the residual rounds, the pruning, the noise fits of `steps` and the byte
// limit. `set` is refreshed in `c` on entry (curve space width x height) and
// on return. Logs a line per round and one stop line.
ResidualReport RefineByResidual(gfx::Device& device, render::Colorization& c, model::CurveSet& set, int width,
                                int height, const EstimationOptions& steps, const ResidualOptions& options);

}  // namespace app
