// Blur estimation: per-pixel data from which the least-squares fit derives
// the blur of every colour point.
//
// The method: the picture the curves make now (colours fitted, nothing
// blurred) is rendered once on the GPU and read back; the CPU blurs it with
// each of a few uniform Gaussians (kBlurCandidatesPx) the way the display's
// blur passes do, and for every pixel compares each candidate with the photo
// over a small window. The pixel's target is the candidate whose blurred
// picture matches best, refined by a parabola through the errors of it and
// its two neighbours; its weight is how much the choice matters (the spread
// between the worst and the best candidate's error), so flat regions, where
// any blur renders the same, weigh next to nothing, while both blurred and
// sharp edges weigh a lot. This measures the blur the renderer itself needs,
// in its own units, whatever the edge looks like (a step, a line, a corner,
// two curves close together), which a formula from the edge's contrast and
// slope does not.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "model/curve_set.h"
#include "render/colorization.h"

namespace attributes {

// The Gaussian sigma, in picture pixels, that a blur value of 1 gives where
// the picture is drawn at one pixel per curve-space pixel: the display blurs
// twice in each direction, with sigmas of 8 and 0.73 * 8 pixels per unit of
// blur (the passes' kBlurPixels and their scales), and two Gaussians in a row
// are one of sigma 8 * sqrt(1 + 0.73^2).
inline constexpr float kBlurSigmaPerUnit = 9.9049f;

// The uniform blurs each pixel chooses among, as sigmas in image pixels:
// half-pixel steps where edges usually are, wider ones beyond.
inline constexpr std::array<float, 13> kBlurCandidatesPx = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f,
                                                            3.5f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f};

// Half the side of the square window over which a candidate's error is summed.
inline constexpr int kBlurWindowRadius = 2;

// The per-pixel choice on plain buffers: `sharp` is an RGBA render (alpha
// below -0.5 marks a pixel no curve reaches) and `photo` RGBA, both width x
// height, row 0 at the top. Returns, per pixel, the chosen sigma in pixels
// and its weight in [0, 1] (1 at the pixel where the choice matters most; 0
// for unreached pixels and for a picture where no choice matters anywhere).
struct BlurChoice {
  std::vector<float> sigmaPx;
  std::vector<float> weight;
};
BlurChoice ChooseBlurPerPixel(std::span<const float> sharp, std::span<const float> photo, int width, int height);

// A separable Gaussian of sigma `sigmaPx` over an RGBA picture as the
// display's blur passes compute it: taps out to 3 sigma, coordinates clamped
// to the picture, unreached pixels neither read nor written, each colour
// divided by the weight of the taps read. Sigma below 0.3 copies. Rows are
// computed on up to `threads` threads (0: the machine's cores), with the same
// result for any number.
std::vector<float> BlurUniform(std::span<const float> rgba, int width, int height, float sigmaPx, int threads = 0);

// The display's blur on the CPU: the RGBA picture of a normal render (its
// alpha the diffused blur value of each pixel) blurred as the blur passes
// blur it, each pixel by its own blur value, where the picture is drawn at
// `pixelsPerCurve` picture pixels per curve-space pixel. Unreached pixels
// stay as they are; alpha is kept.
std::vector<float> DisplayBlur(std::span<const float> rgba, int width, int height, float pixelsPerCurve);

// Image pixels per curve-space pixel of the renderer's image set: the
// geometric mean of both axes (1 when the counters are not set).
float ImagePixelsPerCurvePixel(const render::Colorization& c);

// The target data of the blur fit, with the renderer at view scale 1 and pan
// (0, 0) (FitAttributes sets them): data4 has imageWidth * imageHeight * 4
// floats, pixel p = y * W + x, row 0 at the top; ch0 receives the target
// blur in the units of a colour point's `blur` (the chosen sigma over
// kBlurSigmaPerUnit and the image pixels per curve-space pixel), ch3 its
// weight, ch1 and ch2 0. Starts with a normal render of the image set
// (idMode restored after it, selectedColorID left at -1), unless `picture`
// is that render already (imageWidth * imageHeight * 4 floats, as read
// back; another size is drawn again). An array of another size, or a
// renderer that is not ready, leaves data4 as it was. Logs the time taken.
void EstimateBlurData(render::Colorization& c, const model::CurveSet& set, std::span<float> data4,
                      std::span<const float> picture = {});

// EstimateBlurData from its normal render `picture` on plain data: photo
// and picture RGBA of width x height, pixelsPerCurve the renderer's
// ImagePixelsPerCurvePixel, data4 width * height * 4 floats (other sizes
// leave it as it was). Touches no renderer and logs nothing: it may run on
// another thread while the renderer draws.
void BlurDataFromPicture(std::span<const float> picture, std::span<const float> photo, int width, int height,
                         float pixelsPerCurve, std::span<float> data4);

}  // namespace attributes
