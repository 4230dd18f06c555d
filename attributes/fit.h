// Least-squares attribute fitting: the values of all colour points at once,
// so that the diffused picture matches per-pixel target data, and the cheap
// per-point averages given to newly drawn curves.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "attributes/attribute_kind.h"
#include "attributes/noise_estimation.h"
#include "attributes/solver.h"
#include "model/curve_set.h"
#include "render/colorization.h"

namespace attributes {

// What one fit did, for logs and measurements.
struct FitReport {
  int iterations[kRightHandSides] = {};  // solver counters of the plain solve
  int refinements = 0;                   // correction rounds that were kept
  std::vector<double> residuals;         // sum of squared colour residuals after the plain solve and each kept round
  // The normal render of the values the points hold on return (view scale
  // 1, imageWidth * imageHeight RGBA as read back, row 0 at the top), when
  // the fit drew it (a refining fit whose last round was measured); empty
  // otherwise. A blur fit that follows starts from it (FitBlur).
  std::vector<float> picture;
};

// Fits `kind` for every colour point of the set (both sides, by colorID)
// from one identifier render of the image set at view scale 1. kColor fits
// `color` against imagePixels, then runs up to fitRefinements correction
// rounds. kNoiseColor fits `noiseColor` to the noise estimation's per-pixel
// magnitudes and combines the channels by their cross factors;
// kNoiseAttribute fits S, V, A to the Gabor search's best size and its two
// variances and D to its (cos 2 theta, sin 2 theta), saving the search's
// merged responses at `maxResponsePath`. kBlur fits `blur` to the blur
// estimation's per-pixel targets, each pixel weighted by the estimation's
// weight, with one unknown per curve position (globalID) that both sides
// receive, so the two sides agree as the file keeps them; negative
// solutions become 0 and positions no weighted pixel sees get 0. Because the
// contrast of a blurred edge is only known with its blur, kBlur also refits
// `color` in turn with the blur (twice, each by at least 8 correction rounds
// from the colours the points hold), and returns the last blur fit's report. The correction rounds of
// kColor compare the picture blurred as the display blurs it. The view
// and selectedColorID are restored and geometryDirty is set on return.
// Logs the estimation, assembly and solve times.
FitReport FitAttributes(render::Colorization& c, model::CurveSet& set, AttributeKind kind,
                        const std::string& maxResponsePath = kMaxResponsePath);

// FitAttributes of kBlur with `picture` the normal render of the set as it
// is (FitReport::picture of the colour fit just before), so that the first
// blur estimation need not draw it; an empty one is drawn.
FitReport FitBlur(render::Colorization& c, model::CurveSet& set, std::span<const float> picture);

// FitAttributes of kColor for a picture that is only measured afterwards:
// the last of the fitRefinements correction rounds is kept without the
// render that would check it (a round is kept only when it lowers the
// error, and the first rounds nearly always do), which saves that render.
// `residuals` leaves out the unmeasured round.
FitReport FitColorsKeepingLastRound(render::Colorization& c, model::CurveSet& set);

// FitAttributes without the estimation, against target data already at
// hand: data4 has four floats a pixel (b_0..b_2), data6 six (b_3..b_8) or is
// empty; both imageWidth x imageHeight, row 0 at the top. kColor solves
// b_0..b_2 only, and only kColor is refined; kBlur solves b_0 with data4 ch3
// as each pixel's weight (0 to 1).
FitReport FitAttributesFromData(render::Colorization& c, model::CurveSet& set, AttributeKind kind,
                                const TargetData& target);

// A fit without correction rounds (kBlur, kNoiseColor, kNoiseAttribute)
// in three parts, for a caller that solves one fit while the renderer
// draws for another: the identifier render on the renderer's thread
// (FitIdentifiers), the assembly and solve on plain data (SolveFit), which
// touches no renderer and may run on any thread, and the writing of the
// values into the set (WriteFitSolution). Together they do what
// FitAttributesFromData does, with the same values.
struct FitSolution {
  AttributeKind kind = AttributeKind::kNoiseColor;
  int32_t curveCount = 0;
  std::vector<int32_t> unknownOf;  // kBlur: each colorID's unknown (its curve position)
  std::array<std::vector<float>, kRightHandSides> x;
  FitReport report;
  // Logged by WriteFitSolution: the blur estimation's (SolveFirstBlurFit;
  // -1 for none), the assembly's and the solve's times.
  int estimationMs = -1, assemblyMs = 0, solveMs = 0;
};

// The target data FitAttributes fits kColor, kNoiseColor or
// kNoiseAttribute to, estimated at view scale 1 (the noise kinds fill data4
// and data6 and save the shape search's responses at maxResponsePath); the
// view, the mode and selectedColorID are restored. Empty for kBlur, whose
// estimation FitBlur makes.
TargetData EstimateFitTarget(render::Colorization& c, model::CurveSet& set, AttributeKind kind,
                             const std::string& maxResponsePath, std::vector<float>& data4, std::vector<float>& data6);

// The identifier render of the set at view scale 1 as the fits read it
// (imageWidth * imageHeight RGBA, row 0 at the top); the view, the mode and
// selectedColorID are restored, geometryDirty is set.
std::vector<float> FitIdentifiers(render::Colorization& c, const model::CurveSet& set);

// The solution of `kind` (not kColor) against `target` from `identifiers`
// (FitIdentifiers of the set as it is) for the renderer's curveCount and
// colorCount. Reads the set's colour points only for kBlur (their IDs and
// curve positions), and nothing else but the buffers given: it may run on
// another thread while the renderer draws and nothing writes those points.
// Logs nothing. Throws core::MemoryBudgetExceeded when the system does not
// fit the memory budget.
FitSolution SolveFit(const model::CurveSet& set, int32_t curveCount, int32_t colorCount, AttributeKind kind,
                     const TargetData& target, std::span<const float> identifiers);

// Writes the solution's values into the colour points of the set (which
// holds the curves and points it held when it was solved) and logs the
// assembly and solve times as FitAttributes does.
void WriteFitSolution(model::CurveSet& set, const FitSolution& solution);

// FitBlur's first blur fit on plain data, for a caller that solves it while
// the renderer draws something else: BlurDataFromPicture of `picture` (the
// normal render of the set: FitReport::picture of the colour fit just
// before) against `photo` (width x height RGBA; pixelsPerCurve the
// renderer's ImagePixelsPerCurvePixel), then SolveFit of kBlur from
// `identifiers` (FitIdentifiers of the set as it is). Reads only those
// buffers and the colour points' IDs and curve positions.
FitSolution SolveFirstBlurFit(const model::CurveSet& set, int32_t curveCount, int32_t colorCount,
                              std::span<const float> identifiers, std::span<const float> picture,
                              std::span<const float> photo, int width, int height, float pixelsPerCurve);

// FitBlur whose first blur fit is `first` (SolveFirstBlurFit of the set as
// it is, from `identifiers`): writes it, then fits the colours again and
// the blur a second time, as FitBlur does, with the same values.
FitReport FitBlurFrom(render::Colorization& c, model::CurveSet& set, const FitSolution& first,
                      const std::vector<float>& identifiers);

// kNoiseColor's combination of the fitted channels (c_0, c_1, c_2) and cross
// factors x_3..x_8 of one colour point into its noise colour (alpha 0): the
// dominant channel (the first maximum) stays, the other two become their
// cross factor times it, limited to their own magnitude. A zero factor
// limits with a positive sign.
std::array<float, 4> CombineNoiseColor(const std::array<float, 9>& x);

// kNoiseAttribute's orientation D in [-pi/2, pi/2] from the fitted (cos 2a, sin 2a).
float NoiseOrientation(float c, float s);

// Sets color, noiseColor and noiseAttribute of the colour points with IDs
// first .. first + count - 1 to basis-weighted averages of the image and of
// the absolute residual of a normal render. A point whose basis function is
// zero everywhere keeps its previous values.
void AverageColorPoints(render::Colorization& c, model::CurveSet& set, int32_t first, int32_t count);

}  // namespace attributes
