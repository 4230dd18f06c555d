// The picture the render and vectorize commands make of a curve set: the
// right pane's render read back as 8-bit RGB, written as a PNG and scored
// against the photograph.
#pragma once

#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "gfx/device.h"
#include "model/curve_set.h"
#include "render/colorization.h"

namespace app {

// A channel of 0 to 1 as a byte, rounded to the nearest; values outside are
// clamped and NaN gives 0.
std::uint8_t ToByte(float value);

// An RGBA float image (4 floats a pixel) as RGB bytes, alpha dropped. A pixel
// whose alpha is below -0.5, the pane's mark of a pixel no curve reaches, is
// black.
std::vector<std::uint8_t> ToRgb8(std::span<const float> rgba);

// Peak signal-to-noise ratio in dB of two RGB byte images of one size:
// 10 log10(255^2 / MSE), the mean squared error taken over all pixels and the
// three channels together; +infinity for identical images.
double Psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Writes the line "psnr_db: X" with two decimals; identical images print
// 99.00, so the line always holds a finite number.
void PrintPsnr(std::ostream& out, double psnrDb);

// Renders `set` (its curves refreshed in `c`) into the pane at width x height,
// `frames` times, and returns the picture as RGB bytes, row 0 at the top.
std::vector<std::uint8_t> RenderPaneRgb8(gfx::Device& device, render::Colorization& c, const model::CurveSet& set,
                                         int width, int height, int frames);

// Writes the RGB picture as a PNG at `path`; on failure sends an
// "(ERROR) : " line and returns false.
bool WritePanePicture(const std::string& path, int width, int height, std::span<const std::uint8_t> rgb);

}  // namespace app
