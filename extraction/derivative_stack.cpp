#include "extraction/derivative_stack.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "core/parallel.h"

namespace extraction {
namespace {

// What each level is
// ------------------
// Level l of either stack looks at the image through a Gaussian of scale
// sigma_l = kBaseSigma * kSigmaRatio^l pixels (1, 1.41, 2, 2.83, ... pixels),
// a geometric series, so a small stack already spans fine texture and the
// broad shading of a photograph. The Gaussian is three box filters in a row
// (the widths picked so that their variances add up to sigma_l^2), which
// costs the same at every scale. On the smoothed channels the gradient is a
// central difference plus kForwardShare of the forward one (to the right and
// downwards): a step exactly between two pixel columns gives both columns the
// same central difference, and Canny's strict thinning would remove both;
// the small forward part makes the column left of the step the stronger.
// A forward difference alone would shift the edge by half a pixel and break
// round contours where the quantised direction changes.
//
// DerivativeStack: three channels, red, green and blue, so that edges
//   between colours of equal brightness count too.
// TextureDerivativeStack: two channels, the local mean of the luminance and
//   kContrastWeight times its local standard deviation, both over the
//   level's Gaussian window; a boundary between a busy and a smooth region
//   of equal brightness has a strong gradient of the second.
//
// The channels' gradients are merged in a structure tensor (the sum of
// g g^T over channels): its larger eigenvalue is the squared gradient
// strength and its eigenvector the gradient direction, modulo pi. Per pixel:
//   responseLevel  sigma_l * strength, the scale-normalised gradient: a
//                  step edge of height h gives about 0.4 h at every scale,
//                  so responses of different levels compare fairly;
//   magnitudeLevel the response against its surroundings (below), in
//                  [0, 1), 0 on a flat level;
//   derivativeLevel x, y the direction code of the edge, perpendicular to
//                  the gradient, z = 0, w = 1 where the response is above 0.
constexpr double kBaseSigma = 1.0;
constexpr double kSigmaRatio = std::numbers::sqrt2;
constexpr double kContrastWeight = 2.0;
constexpr double kForwardShare = 0.1;
// Magnitudes are the response against its surroundings, r / (r + kSurround *
// s + kNoiseFloor) with s the response blurred at kSurroundScale times the
// level's scale: an edge counts by how much it stands out from its
// neighbourhood, so the faint grain of a shadowed region competes with the
// bright rim of a cup in the per-level histogram. The floor (in response
// units, luminance 0..1) keeps sensor and JPEG noise of flat regions low.
constexpr double kSurround = 2.0;
constexpr double kSurroundScale = 4.0;
constexpr double kNoiseFloor = 0.01;

using Plane = std::vector<float>;

// Fewest rows (or columns) a thread of a per-pixel pass takes.
constexpr int kMinLinesPerBand = 16;
// Fewest columns a thread of a column pass takes: a band reads its part of
// each row as one run of at least this many floats.
constexpr int kMinColumnsPerBand = 32;

// Runs line(i) for every i in [0, count) over bands on the machine's cores.
template <typename Line>
void ForLines(int count, Line&& line) {
  core::ForBands(count, kMinLinesPerBand, [&](int first, int end) {
    for (int i = first; i < end; ++i) line(i);
  });
}

// Box widths (odd) of three box filters whose variances sum to sigma^2.
std::vector<int> BoxWidths(double sigma) {
  constexpr int n = 3;
  const double ideal = std::sqrt(12.0 * sigma * sigma / n + 1.0);
  int lower = static_cast<int>(std::floor(ideal));
  if (lower % 2 == 0) --lower;
  lower = std::max(lower, 1);
  const int upper = lower + 2;
  const double mIdeal = (12.0 * sigma * sigma - n * lower * lower - 4.0 * n * lower - 3.0 * n) / (-4.0 * lower - 4.0);
  const int m = static_cast<int>(std::lround(mIdeal));
  std::vector<int> widths;
  for (int i = 0; i < n; ++i) widths.push_back(i < m ? lower : upper);
  return widths;
}

// One box filter of radius r along a row of `count` samples, the border
// sample repeated outwards.
void BoxLine(float* data, int count, int r, std::vector<double>& prefix) {
  if (r <= 0 || count <= 0) return;
  const int padded = count + 2 * r;
  prefix.assign(static_cast<size_t>(padded) + 1, 0.0);
  for (int i = 0; i < padded; ++i) {
    const int src = std::clamp(i - r, 0, count - 1);
    prefix[static_cast<size_t>(i) + 1] = prefix[static_cast<size_t>(i)] + data[src];
  }
  const double norm = 1.0 / (2 * r + 1);
  for (int i = 0; i < count; ++i) {
    const double sum = prefix[static_cast<size_t>(i + 2 * r + 1)] - prefix[static_cast<size_t>(i)];
    data[i] = static_cast<float>(sum * norm);
  }
}

// One box filter of radius r down columns [x0, x1) of `in` into `out`: a
// row of running sums slides over the rows, so memory is read row by row.
// Each column's sums are its own, so bands of columns give the same result
// as the whole width at once.
void BoxColumns(const float* in, float* out, int width, int height, int x0, int x1, int r, std::vector<double>& sums) {
  const auto row = [&](int y) { return in + static_cast<size_t>(std::clamp(y, 0, height - 1)) * width; };
  const int n = x1 - x0;
  sums.assign(static_cast<size_t>(n), 0.0);
  for (int k = -r; k <= r; ++k) {
    const float* from = row(k) + x0;
    for (int x = 0; x < n; ++x) sums[static_cast<size_t>(x)] += from[x];
  }
  const double norm = 1.0 / (2 * r + 1);
  for (int y = 0; y < height; ++y) {
    float* o = out + static_cast<size_t>(y) * width + x0;
    for (int x = 0; x < n; ++x) o[x] = static_cast<float>(sums[static_cast<size_t>(x)] * norm);
    const float* add = row(y + r + 1) + x0;
    const float* remove = row(y - r) + x0;
    for (int x = 0; x < n; ++x) sums[static_cast<size_t>(x)] += static_cast<double>(add[x]) - remove[x];
  }
}

// The weights of the luminance, single-precision values applied in double.
constexpr double kRed = static_cast<double>(0.2989f);
constexpr double kGreen = static_cast<double>(0.587f);
constexpr double kBlue = static_cast<double>(0.114f);

// Channel c of an 8-bit RGBA pixel as ConvertImage converts it: 0-2 the
// colours, 3 the luminance.
float ConvertedChannel(const std::uint8_t* rgba, size_t c) {
  if (c < 3) return static_cast<float>(rgba[c] / 255.0);
  const double r = rgba[0] / 255.0;
  const double g = rgba[1] / 255.0;
  const double b = rgba[2] / 255.0;
  return static_cast<float>(std::clamp(g * kGreen + r * kRed + b * kBlue, 0.0, 1.0));
}

// Where a blur's first row pass reads plane p: channel `channel` of four a
// pixel, either of a converted image or converted on the way from 8-bit
// RGBA (the same values), squared when `square`; or, with a stride of 1, a
// plane of its own.
struct BlurSource {
  const float* source = nullptr;
  size_t stride = 1;
  size_t channel = 0;
  bool square = false;
  const std::uint8_t* bytes = nullptr;
};

// Blurs planes.size() planes at scale sigma, planes[p] filled from
// sources[p]: each of the three boxes is a row pass then a column pass, the
// planes' rows and the planes' column bands spread over the machine's
// cores. `scratch` holds one plane per plane being blurred.
void GaussianBlur(std::span<const BlurSource> sources, std::span<Plane* const> planes, std::span<Plane> scratch,
                  int width, int height, double sigma) {
  const int count = static_cast<int>(planes.size());
  assert(sources.size() == planes.size() && scratch.size() >= planes.size());
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (int p = 0; p < count; ++p) {
    planes[static_cast<size_t>(p)]->resize(pixels);
    scratch[static_cast<size_t>(p)].resize(pixels);
  }
  const std::vector<int> widths = BoxWidths(sigma);
  for (size_t pass = 0; pass < widths.size(); ++pass) {
    const int r = (widths[pass] - 1) / 2;
    const bool load = pass == 0;
    if (!load && r <= 0) continue;
    core::ForBands(count * height, kMinLinesPerBand, [&](int first, int end) {
      std::vector<double> prefix;
      for (int i = first; i < end; ++i) {
        const int p = i / height;
        const int y = i % height;
        float* line = planes[static_cast<size_t>(p)]->data() + static_cast<size_t>(y) * width;
        if (load) {
          const BlurSource& s = sources[static_cast<size_t>(p)];
          const size_t begin = s.stride * static_cast<size_t>(y) * width;
          for (int x = 0; x < width; ++x) {
            const size_t at = begin + s.stride * static_cast<size_t>(x);
            const float v = s.bytes != nullptr ? ConvertedChannel(s.bytes + at, s.channel) : s.source[at + s.channel];
            line[x] = s.square ? v * v : v;
          }
        }
        BoxLine(line, width, r, prefix);
      }
    });
    if (r <= 0) continue;
    // Column bands never straddle two planes, so each runs over one plane.
    const int bandsPerPlane = std::clamp(width / kMinColumnsPerBand, 1, core::HardwareThreads());
    core::ForBands(count * bandsPerPlane, 1, [&](int first, int end) {
      std::vector<double> sums;
      for (int b = first; b < end; ++b) {
        const auto p = static_cast<size_t>(b / bandsPerPlane);
        const int part = b % bandsPerPlane;
        const int x0 = static_cast<int>(static_cast<long long>(width) * part / bandsPerPlane);
        const int x1 = static_cast<int>(static_cast<long long>(width) * (part + 1) / bandsPerPlane);
        BoxColumns(planes[p]->data(), scratch[p].data(), width, height, x0, x1, r, sums);
      }
    });
    for (int p = 0; p < count; ++p) planes[static_cast<size_t>(p)]->swap(scratch[static_cast<size_t>(p)]);
  }
}

// Fills one level, its buffers already sized, from smoothed channels at
// scale sigma; `surround` and `scratch` are working planes.
void FillLevel(std::span<Plane* const> channels, int width, int height, double sigma, StackLevel& level,
               Plane& surround, std::span<Plane> scratch) {
  [[maybe_unused]] const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  // Every value of the three inputs of Canny is written below, so buffers
  // kept from an earlier level are not cleared first.
  assert(level.derivativeLevel.size() == 4 * pixels && level.magnitudeLevel.size() == pixels);
  assert(level.responseLevel.size() == pixels && level.edgeLevel.size() == 4 * pixels);
  ForLines(height, [&](int y) {
    const int yUp = std::max(y - 1, 0);
    const int yDown = std::min(y + 1, height - 1);
    for (int x = 0; x < width; ++x) {
      const int xLeft = std::max(x - 1, 0);
      const int xRight = std::min(x + 1, width - 1);
      double jxx = 0.0, jxy = 0.0, jyy = 0.0;
      for (const Plane* plane : channels) {
        const Plane& c = *plane;
        const size_t row = static_cast<size_t>(y) * width;
        const double here = c[row + x];
        const double right = c[row + xRight];
        const double down = c[static_cast<size_t>(yDown) * width + x];
        const double gx = 0.5 * (right - c[row + xLeft]) + kForwardShare * (right - here);
        const double gy = 0.5 * (down - c[static_cast<size_t>(yUp) * width + x]) + kForwardShare * (down - here);
        jxx += gx * gx;
        jxy += gx * gy;
        jyy += gy * gy;
      }
      const double half = 0.5 * (jxx - jyy);
      const double lambda = 0.5 * (jxx + jyy) + std::sqrt(half * half + jxy * jxy);
      const double strength = std::sqrt(std::max(lambda, 0.0));
      const size_t i = static_cast<size_t>(y) * width + x;
      const auto response = static_cast<float>(sigma * strength);
      level.responseLevel[i] = response;
      float* d = level.derivativeLevel.data() + 4 * i;
      d[2] = 0.0f;
      if (response > 0.0f) {
        // The eigenvector of the larger eigenvalue, from whichever row of
        // J - lambda I is not zero.
        if (lambda - jyy != 0.0 || jxy != 0.0) {
          EdgeDirectionCode(lambda - jyy, jxy, d[0], d[1]);
        } else {
          EdgeDirectionCode(jxy, lambda - jxx, d[0], d[1]);
        }
        d[3] = 1.0f;
      } else {
        d[0] = d[1] = 1.0f;
        d[3] = 0.0f;
      }
    }
  });
  const BlurSource source{level.responseLevel.data()};
  Plane* const target = &surround;
  GaussianBlur(std::span(&source, 1), std::span(&target, 1), scratch, width, height, kSurroundScale * sigma);
  ForLines(height, [&](int y) {
    for (size_t i = static_cast<size_t>(y) * width; i < static_cast<size_t>(y + 1) * width; ++i) {
      const float response = level.responseLevel[i];
      float magnitude = 0.0f;
      if (response > 0.0f) {
        const double r = response;
        magnitude = std::min(1.0f, static_cast<float>(r / (r + kSurround * surround[i] + kNoiseFloor)));
      }
      level.magnitudeLevel[i] = magnitude;
    }
  });
}

}  // namespace

int StackLevelCount(int largerSide) {
  if (largerSide < 1) return 0;
  const float logM = static_cast<float>(std::log(static_cast<double>(largerSide)));
  const float truncated = static_cast<float>(static_cast<int>(logM));
  const float ln2 = static_cast<float>(std::numbers::ln2);
  return std::min(kMaxStackLevels, static_cast<int>(truncated / ln2));
}

int ClampStackImage(int value, int largerSide) {
  if (largerSide < 1) return 0;
  const float logM = static_cast<float>(std::log(static_cast<double>(largerSide)));
  const float truncated = static_cast<float>(static_cast<int>(logM));
  const float bound = truncated / static_cast<float>(std::numbers::ln2) - 1.0f;
  const int stored = static_cast<float>(value) < bound ? value : static_cast<int>(bound);
  return std::clamp(stored, 0, kMaxStackLevels - 1);
}

std::vector<float> ConvertImage(std::span<const std::uint8_t> rgba8, int width, int height) {
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  assert(rgba8.size() == 4 * pixels);
  std::vector<float> image(4 * pixels);
  ForLines(height, [&](int y) {
    for (size_t i = static_cast<size_t>(y) * width; i < static_cast<size_t>(y + 1) * width; ++i) {
      for (size_t c = 0; c < 4; ++c) image[4 * i + c] = ConvertedChannel(rgba8.data() + 4 * i, c);
    }
  });
  return image;
}

double StackResponseLean() { return 0.5 * kForwardShare / (1.0 + kForwardShare); }

double StackLevelSigma(int level) { return kBaseSigma * std::pow(kSigmaRatio, level); }

void EdgeDirectionCode(double gx, double gy, float& codeX, float& codeY) {
  if (gx == 0.0 && gy == 0.0) {
    codeX = codeY = 1.0f;
    return;
  }
  // Edge direction (-gy, gx), to the nearest multiple of 45 degrees.
  static constexpr int kSteps[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  const double angle = std::atan2(gx, -gy);
  int k = static_cast<int>(std::lround(angle / (std::numbers::pi / 4.0)));
  k = ((k % 8) + 8) % 8;
  codeX = static_cast<float>(kSteps[k][0] + 1);
  codeY = static_cast<float>(kSteps[k][1] + 1);
}

StackBuilder::StackBuilder(std::span<const float> image, int width, int height, bool texture)
    : image_(image), width_(width), height_(height), texture_(texture) {
  assert(image.size() == 4 * static_cast<size_t>(width) * static_cast<size_t>(height));
}

StackBuilder::StackBuilder(std::span<const std::uint8_t> rgba8, int width, int height, bool texture)
    : bytes_(rgba8), width_(width), height_(height), texture_(texture) {
  assert(rgba8.size() == 4 * static_cast<size_t>(width) * static_cast<size_t>(height));
}

StackBuilder::~StackBuilder() = default;

void StackBuilder::BuildLevel(int index, StackLevel& level) {
  const auto source = [&](size_t channel, bool square) {
    return BlurSource{image_.data(), 4, channel, square, bytes_.empty() ? nullptr : bytes_.data()};
  };
  const double sigma = StackLevelSigma(index);
  const size_t pixels = static_cast<size_t>(width_) * static_cast<size_t>(height_);
  // Planes 0-2: the smoothed channels; 3: the surround; 4-6: the blurs' scratch.
  planes_.resize(7);
  Plane* const p[3] = {&planes_[0], &planes_[1], &planes_[2]};
  const std::span<Plane> scratch(planes_.data() + 4, 3);
  // The level's buffers are sized on threads of their own while the
  // channels are blurred: a new buffer's pages are mapped one at a time on
  // first touch, which on a large photograph takes about as long as the
  // blurs on all the other cores, and three threads map them faster than
  // one.
  core::RunBands(4, [&](int band) {
    if (band == 1) {
      level.derivativeLevel.resize(4 * pixels);
    } else if (band == 2) {
      level.edgeLevel.resize(4 * pixels);
    } else if (band == 3) {
      level.magnitudeLevel.resize(pixels);
      level.responseLevel.resize(pixels);
    } else if (!texture_) {
      const BlurSource sources[3] = {source(0, false), source(1, false), source(2, false)};
      GaussianBlur(sources, p, scratch, width_, height_, sigma);
    } else {
      const BlurSource sources[2] = {source(3, false), source(3, true)};
      GaussianBlur(sources, std::span(p, 2), scratch, width_, height_, sigma);
      const Plane& mean = *p[0];
      const Plane& meanOfSquares = *p[1];
      Plane& contrast = *p[2];
      contrast.resize(pixels);
      ForLines(height_, [&](int y) {
        for (size_t i = static_cast<size_t>(y) * width_; i < static_cast<size_t>(y + 1) * width_; ++i) {
          const double variance = static_cast<double>(meanOfSquares[i]) - static_cast<double>(mean[i]) * mean[i];
          contrast[i] = static_cast<float>(kContrastWeight * std::sqrt(std::max(variance, 0.0)));
        }
      });
    }
  });
  if (!texture_) {
    FillLevel(p, width_, height_, sigma, level, planes_[3], scratch);
  } else {
    Plane* const channels[2] = {p[0], p[2]};
    FillLevel(channels, width_, height_, sigma, level, planes_[3], scratch);
  }
}

void BuildDerivativeStack(std::span<const float> image, int width, int height, std::span<StackLevel> levels,
                          int firstLevel) {
  StackBuilder builder(image, width, height, false);
  for (size_t l = 0; l < levels.size(); ++l) builder.BuildLevel(firstLevel + static_cast<int>(l), levels[l]);
}

void BuildTextureDerivativeStack(std::span<const float> image, int width, int height, std::span<StackLevel> levels,
                                 int firstLevel) {
  StackBuilder builder(image, width, height, true);
  for (size_t l = 0; l < levels.size(); ++l) builder.BuildLevel(firstLevel + static_cast<int>(l), levels[l]);
}

}  // namespace extraction
