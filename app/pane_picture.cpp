/*
 * Renders a curve set to RGB bytes, then scores or saves them. RenderPaneRgb8 draws the frames,
 * reads the float image back and passes it through ToRgb8; the bytes can then go to Psnr or
 * WritePanePicture. The per-pixel loops run in parallel bands.
 */
#include "app/pane_picture.h"

#include <atomic>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <limits>

#include "core/diag.h"
#include "core/parallel.h"
#include "gfx/image_file.h"

namespace app {

// Halves round away from zero: 0.5 gives 127.5 and so 128.
std::uint8_t ToByte(float value) {
  // fmax and fmin, unlike std::clamp, turn NaN into 0 rather than passing it to lround.
  return static_cast<std::uint8_t>(std::lround(std::fmin(std::fmax(value, 0.0f), 1.0f) * 255.0f));
}

namespace {

// Fewest pixels (or bytes) a thread of the conversions takes.
constexpr int kMinPerBand = 1 << 15;

}  // namespace

std::vector<std::uint8_t> ToRgb8(std::span<const float> rgba) {
  const size_t pixels = rgba.size() / 4;
  std::vector<std::uint8_t> rgb(pixels * 3);
  // Each pixel writes only its own three bytes, so the bands need no lock.
  core::ForBands(static_cast<int>(pixels), kMinPerBand, [&](int first, int end) {
    for (auto p = static_cast<size_t>(first); p < static_cast<size_t>(end); ++p) {
      const bool empty = rgba[4 * p + 3] < -0.5f;
      for (size_t c = 0; c < 3; ++c) rgb[3 * p + c] = empty ? 0 : ToByte(rgba[4 * p + c]);
    }
  });
  return rgb;
}

double Psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  // Checked only where asserts are enabled; the loop indexes b by a's size, so callers must pass
  // equal lengths.
  assert(a.size() == b.size());
  // Whole squared differences add up exactly, in any order and split, so
  // the mean is rounded once.
  std::atomic<std::uint64_t> squared = 0;
  core::ForBands(static_cast<int>(a.size()), kMinPerBand, [&](int first, int end) {
    // Summing locally leaves one atomic addition per band instead of one per byte.
    std::uint64_t band = 0;
    for (auto i = static_cast<size_t>(first); i < static_cast<size_t>(end); ++i) {
      const int d = static_cast<int>(a[i]) - static_cast<int>(b[i]);
      band += static_cast<std::uint64_t>(d * d);
    }
    squared += band;
  });
  // Returning here avoids dividing by zero below, both for identical images and for two empty
  // ones.
  if (squared == 0) return std::numeric_limits<double>::infinity();
  const double mse = static_cast<double>(squared) / static_cast<double>(a.size());
  // If every byte differs by 1, the mean is 1 and the result about 48.13 dB.
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

void PrintPsnr(std::ostream& out, double psnrDb) {
  char line[64];
  std::snprintf(line, sizeof line, "psnr_db: %.2f\n", std::isinf(psnrDb) ? 99.0 : psnrDb);
  out << line;
}

std::vector<std::uint8_t> RenderPaneRgb8(gfx::Device& device, render::Colorization& c, const model::CurveSet& set,
                                         int width, int height, int frames) {
  // The targets must have the requested size before the frames are drawn, since the read-back
  // takes its dimensions from them.
  c.CreatePaneTargets(width, height);
  for (int f = 0; f < frames; ++f) c.RenderPaneDiffusion(set);
  return ToRgb8(device.ReadBack(c.paneColor()));
}

bool WritePanePicture(const std::string& path, int width, int height, std::span<const std::uint8_t> rgb) {
  const core::Status saved = gfx::SavePng(path, width, height, 3, rgb);
  if (!saved) {
    core::Diag("(ERROR) : Cannot write the picture: %s\n", saved.error().c_str());
    return false;
  }
  return true;
}

}  // namespace app
