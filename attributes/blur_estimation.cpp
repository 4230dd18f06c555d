#include "attributes/blur_estimation.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "core/diag.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "core/tick.h"

namespace attributes {
namespace {

// The display's blur passes: per unit of blur a first sigma of 8 pixels in
// each direction, then a second of 0.73 times that.
constexpr float kFirstPassSigma = 8.0f / kBlurSigmaPerUnit;
constexpr float kSecondPassSigma = 0.73f * 8.0f / kBlurSigmaPerUnit;

bool Empty(std::span<const float> rgba, std::size_t p) { return rgba[p * 4 + 3] < -0.5f; }

// Fewest rows a thread of a blur pass takes.
constexpr int kMinRowsPerBand = 8;

// One direction of the display's blur at every pixel p with sigma
// sigmaOf(p), with the shader's tap pattern: at most 12 taps a side, every
// n-th pixel for wide kernels.
// Rows are computed on up to `threads` threads (0: the machine's cores),
// each as it would be alone.
template <typename SigmaOf>
void BlurAxis(std::span<const float> in, std::vector<float>& out, int width, int height, bool horizontal,
              SigmaOf&& sigmaOf, int threads = 0) {
  out.assign(in.begin(), in.end());
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Where every pixel is reached (a vectorized photo), no tap is skipped:
  // the pixels whose taps all lie inside the picture take the same sums
  // without the clamping and the checks.
  bool allReached = true;
  for (std::size_t p = 0; p < pixels && allReached; ++p) allReached = !Empty(in, p);
  const std::ptrdiff_t tapStep = horizontal ? 4 : 4 * static_cast<std::ptrdiff_t>(width);
  core::ForBands(
      height, kMinRowsPerBand,
      [&](int firstRow, int endRow) {
        // The kernel of the last sigma met: neighbouring pixels mostly share one.
        float kernelSigma = -1.0f;
        std::vector<int> offsets;
        std::vector<float> weights;
        int reach = 0;             // the largest offset
        float weightTotal = 0.0f;  // the weights added in tap order
        for (int y = firstRow; y < endRow; ++y) {
          for (int x = 0; x < width; ++x) {
            const std::size_t p =
                static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
            if (Empty(in, p)) continue;
            const float sigma = sigmaOf(p);
            if (!(sigma >= 0.3f)) continue;
            if (sigma != kernelSigma) {
              kernelSigma = sigma;
              offsets.clear();
              weights.clear();
              const float stride = std::max(1.0f, std::ceil(3.0f * sigma / 12.0f));
              for (int i = -12; i <= 12; ++i) {
                const float offset = static_cast<float>(i) * stride;
                if (std::fabs(offset) > 3.0f * sigma) continue;
                offsets.push_back(static_cast<int>(offset));
                weights.push_back(std::exp(-0.5f * offset * offset / (sigma * sigma)));
              }
              reach = offsets.empty() ? 0 : offsets.back();
              weightTotal = 0.0f;
              for (const float w : weights) weightTotal += w;
            }
            const int along = horizontal ? x : y, length = horizontal ? width : height;
            if (allReached && along >= reach && along + reach < length) {
              // Each channel summed in tap order as below; the next pixel
              // of the row goes along when it takes the same kernel and
              // stays inside too, its sums beside these.
              const bool pair = x + 1 < width && (!horizontal || x + 1 + reach < width) && sigmaOf(p + 1) == sigma;
              const float* centre = &in[p * 4];
              float sum[8] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
              const auto taps = [&](auto lanes) {
                for (std::size_t k = 0; k < offsets.size(); ++k) {
                  const float* q = centre + offsets[k] * tapStep;
                  const float w = weights[k];
                  for (std::size_t ch = 0; ch < lanes; ++ch) sum[ch] += w * q[ch];
                }
              };
              if (pair) {
                taps(std::integral_constant<std::size_t, 8>{});
              } else {
                taps(std::integral_constant<std::size_t, 4>{});
              }
              for (std::size_t ch = 0; ch < 3; ++ch) out[p * 4 + ch] = sum[ch] / weightTotal;
              if (pair) {
                for (std::size_t ch = 0; ch < 3; ++ch) out[p * 4 + 4 + ch] = sum[4 + ch] / weightTotal;
                ++x;
              }
              continue;
            }
            float sum[3] = {0.0f, 0.0f, 0.0f};
            float total = 0.0f;
            for (std::size_t k = 0; k < offsets.size(); ++k) {
              const int qx = horizontal ? std::clamp(x + offsets[k], 0, width - 1) : x;
              const int qy = horizontal ? y : std::clamp(y + offsets[k], 0, height - 1);
              const std::size_t q =
                  static_cast<std::size_t>(qy) * static_cast<std::size_t>(width) + static_cast<std::size_t>(qx);
              if (Empty(in, q)) continue;
              const float w = weights[k];
              for (std::size_t ch = 0; ch < 3; ++ch) sum[ch] += w * in[q * 4 + ch];
              total += w;
            }
            for (std::size_t ch = 0; ch < 3; ++ch) out[p * 4 + ch] = sum[ch] / total;
          }
        }
      },
      threads);
}

// Sums `values` (one a pixel) over the square window of kBlurWindowRadius,
// clipped to the picture.
std::vector<float> WindowSums(const std::vector<float>& values, int width, int height) {
  const int r = kBlurWindowRadius;
  std::vector<float> rows(values.size(), 0.0f), out(values.size(), 0.0f);
  const auto at = [width](int x, int y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
  };
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float s = 0.0f;
      for (int d = std::max(0, x - r); d <= std::min(width - 1, x + r); ++d) s += values[at(d, y)];
      rows[at(x, y)] = s;
    }
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float s = 0.0f;
      for (int d = std::max(0, y - r); d <= std::min(height - 1, y + r); ++d) s += rows[at(x, d)];
      out[at(x, y)] = s;
    }
  }
  return out;
}

// The abscissa of the lowest point of the parabola through three points with
// x0 < x1 < x2, kept within [x0, x2]; x1 when the three are not convex.
float ParabolaMinimum(float x0, float y0, float x1, float y1, float x2, float y2) {
  const float a = (x1 - x0) * (y1 - y2);
  const float b = (x1 - x2) * (y1 - y0);
  const float denominator = a - b;
  if (!(denominator < 0.0f)) return x1;  // y1 is not below the chord: no minimum between
  const float vertex = x1 - 0.5f * ((x1 - x0) * a - (x1 - x2) * b) / denominator;
  return std::isfinite(vertex) ? std::clamp(vertex, x0, x2) : x1;
}

}  // namespace

std::vector<float> BlurUniform(std::span<const float> rgba, int width, int height, float sigmaPx, int threads) {
  std::vector<float> horizontal, both;
  const auto sigmaOf = [sigmaPx](std::size_t) { return sigmaPx; };
  BlurAxis(rgba, horizontal, width, height, true, sigmaOf, threads);
  BlurAxis(horizontal, both, width, height, false, sigmaOf, threads);
  return both;
}

std::vector<float> DisplayBlur(std::span<const float> rgba, int width, int height, float pixelsPerCurve) {
  std::vector<float> a(rgba.begin(), rgba.end()), b;
  for (const float passSigma : {kFirstPassSigma, kSecondPassSigma}) {
    const float perUnit = passSigma * kBlurSigmaPerUnit * pixelsPerCurve;
    // A pass whose every sigma is too small to blur copies the picture (the
    // blur values stay as they are, so the later passes would too): a
    // picture of no blur, as the colour fits draw before the blur fit, is
    // done.
    bool blurs = false;
    for (std::size_t p = 0; p * 4 + 3 < a.size() && !blurs; ++p) blurs = !Empty(a, p) && a[p * 4 + 3] * perUnit >= 0.3f;
    if (!blurs) break;
    const auto sigmaOf = [&a, perUnit](std::size_t p) { return a[p * 4 + 3] * perUnit; };
    BlurAxis(a, b, width, height, true, sigmaOf);
    // The vertical pass reads the blur amounts the horizontal one kept.
    const auto sigmaOfB = [&b, perUnit](std::size_t p) { return b[p * 4 + 3] * perUnit; };
    BlurAxis(b, a, width, height, false, sigmaOfB);
  }
  return a;
}

float ImagePixelsPerCurvePixel(const render::Colorization& c) {
  const float ratio = std::sqrt((c.imageWidth / c.curveSpaceWidth) * (c.imageHeight / c.curveSpaceHeight));
  return std::isfinite(ratio) && ratio > 0.0f ? ratio : 1.0f;
}

// The working memory the candidates of ChooseBlurPerPixel may take at once.
constexpr std::size_t kChoiceScratchBytes = std::size_t{96} << 20;

BlurChoice ChooseBlurPerPixel(std::span<const float> sharp, std::span<const float> photo, int width, int height) {
  const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  constexpr std::size_t kCandidates = kBlurCandidatesPx.size();
  // errors[k][p]: the window's squared error of candidate k.
  std::vector<std::vector<float>> errors(kCandidates);
  // The candidates go to threads of their own, each computed by one, as
  // many at once as their working copies of the image (two blurred RGBA
  // copies, the blur's own and the squared errors: about 52 bytes a pixel)
  // fit in kChoiceScratchBytes: a large photo is done a candidate at a time.
  const std::size_t perThread = std::max<std::size_t>(pixels * 52, 1);
  const int threads = static_cast<int>(std::clamp<std::size_t>(kChoiceScratchBytes / perThread, 1, kCandidates));
  // The cores the candidates leave blur each candidate's rows.
  const int inner = std::max(1, core::HardwareThreads() / threads);
  core::ForBands(
      static_cast<int>(kCandidates), 1,
      [&](int firstCandidate, int endCandidate) {
        std::vector<float> squared(pixels);
        for (auto k = static_cast<std::size_t>(firstCandidate); k < static_cast<std::size_t>(endCandidate); ++k) {
          const float sigma = kBlurCandidatesPx[k];
          const std::vector<float> first = BlurUniform(sharp, width, height, sigma * kFirstPassSigma, inner);
          const std::vector<float> blurred = BlurUniform(first, width, height, sigma * kSecondPassSigma, inner);
          for (std::size_t p = 0; p < pixels; ++p) {
            float e = 0.0f;
            if (!Empty(blurred, p)) {
              for (std::size_t ch = 0; ch < 3; ++ch) {
                const float d = photo[p * 4 + ch] - blurred[p * 4 + ch];
                e += d * d;
              }
            }
            squared[p] = e;
          }
          errors[k] = WindowSums(squared, width, height);
        }
      },
      threads);

  BlurChoice choice;
  choice.sigmaPx.assign(pixels, 0.0f);
  choice.weight.assign(pixels, 0.0f);
  float largest = 0.0f;
  for (std::size_t p = 0; p < pixels; ++p) {
    if (Empty(sharp, p)) continue;
    std::size_t best = 0;
    float worst = errors[0][p];
    for (std::size_t k = 1; k < kCandidates; ++k) {
      if (errors[k][p] < errors[best][p]) best = k;
      worst = std::max(worst, errors[k][p]);
    }
    float sigma = kBlurCandidatesPx[best];
    if (best > 0 && best + 1 < kCandidates) {
      sigma = ParabolaMinimum(kBlurCandidatesPx[best - 1], errors[best - 1][p], sigma, errors[best][p],
                              kBlurCandidatesPx[best + 1], errors[best + 1][p]);
    }
    // A best at 0 stays there: the error is even in sigma, so the parabola
    // through the first candidate and its mirror image is lowest at 0.
    choice.sigmaPx[p] = sigma;
    choice.weight[p] = worst - errors[best][p];
    largest = std::max(largest, choice.weight[p]);
  }
  if (largest > 0.0f) {
    for (float& w : choice.weight) w /= largest;
  }
  return choice;
}

void BlurDataFromPicture(std::span<const float> picture, std::span<const float> photo, int width, int height,
                         float pixelsPerCurve, std::span<float> data4) {
  const std::size_t pixels =
      static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
  if (pixels == 0 || data4.size() != pixels * 4 || picture.size() != pixels * 4 || photo.size() != pixels * 4) return;
  const BlurChoice choice = ChooseBlurPerPixel(picture, photo, width, height);
  // Candidate sigmas are in image pixels, blur values in curve-space pixels.
  const float perUnit = kBlurSigmaPerUnit * pixelsPerCurve;
  for (std::size_t p = 0; p < pixels; ++p) {
    data4[p * 4 + 0] = choice.sigmaPx[p] / perUnit;
    data4[p * 4 + 1] = 0.0f;
    data4[p * 4 + 2] = 0.0f;
    data4[p * 4 + 3] = choice.weight[p];
  }
}

void EstimateBlurData(render::Colorization& c, const model::CurveSet& set, std::span<float> data4,
                      std::span<const float> picture) {
  const int64_t start = core::TickMs();
  const int width = static_cast<int>(c.imageWidth);
  const int height = static_cast<int>(c.imageHeight);
  const std::size_t pixels =
      static_cast<std::size_t>(std::max(width, 0)) * static_cast<std::size_t>(std::max(height, 0));
  if (!c.ready() || pixels == 0 || data4.size() != pixels * 4 || c.imagePixels.size() != pixels * 4) return;

  std::vector<float> drawn;
  if (picture.size() != pixels * 4) {
    const bool savedIdMode = c.idMode;
    c.idMode = false;
    c.selectedColorID = -1;
    c.geometryDirty = true;
    c.RenderImageDiffusion(set);
    c.idMode = savedIdMode;
    drawn = c.device().ReadBack(c.imageColor());
    picture = drawn;
  }
  core::ReportProgress(0.3);

  // The choice reads plain buffers only: it may run apart from the thread
  // that draws.
  const float pixelsPerCurve = ImagePixelsPerCurvePixel(c);
  core::RunAside([&] { BlurDataFromPicture(picture, c.imagePixels, width, height, pixelsPerCurve, data4); });
  core::Diag("(INFO) : %d miliseconds needed for blur estimation.\n", static_cast<int>(core::TickMs() - start));
}

}  // namespace attributes
