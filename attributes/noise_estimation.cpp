#include "attributes/noise_estimation.h"

#include <cmath>
#include <future>
#include <vector>

#include "core/diag.h"
#include "core/parallel.h"
#include "core/progress.h"
#include "core/tick.h"
#include "gfx/image_file.h"

namespace attributes {
namespace {

constexpr float kPi = 3.1415927f;

// Fewest rows a thread of the search's per-pixel merge takes.
constexpr int kMinRowsPerBand = 16;

// The identifier render both operations start from: afterwards the current
// colorPair member holds every pixel's packed entries.
void RenderIdentifiers(render::Colorization& c, const model::CurveSet& set) {
  // Only idMode is put back afterwards; selectedColorID stays at -1.
  const bool savedIdMode = c.idMode;
  c.selectedColorID = -1;
  c.geometryDirty = true;
  c.idMode = true;
  c.RenderImageDiffusion(set);
  c.idMode = savedIdMode;
}

std::size_t PixelCount(const render::Colorization& c) {
  return static_cast<std::size_t>(static_cast<int>(c.imageWidth)) *
         static_cast<std::size_t>(static_cast<int>(c.imageHeight));
}

bool ArraysFit(const render::Colorization& c, std::span<float> data4, std::span<float> data6) {
  // Both arrays must match the image exactly, because the loops below index them by pixel without
  // further checks. An empty image is refused too.
  const std::size_t pixels = PixelCount(c);
  return pixels > 0 && data4.size() == pixels * 4 && data6.size() == pixels * 6;
}

}  // namespace

std::size_t OrientationIndex(float cos2, float sin2) {
  // 2 theta of the candidates lies on a grid of 2 pi / 12: the nearest
  // point of it names the orientation, whatever the rounding of cos and sin.
  float turns = std::atan2(sin2, cos2) / (2.0f * kPi) * static_cast<float>(kGaborOrientations);
  // atan2 gives -pi to pi, so the index can be negative, and adding 12 between the two remainders
  // brings it into 0 to 11. For theta = 9 pi / 12, 2 theta is 270 degrees, atan2 returns -90,
  // turns is -3 and the index becomes 9.
  int index = static_cast<int>(std::lround(turns));
  index = ((index % kGaborOrientations) + kGaborOrientations) % kGaborOrientations;
  return static_cast<std::size_t>(index);
}

GaborCandidate GaborCandidateAt(int index) {
  // Orientation varies fastest: index 29 gives size entry 2 (0.18) and orientation 5, which is 5
  // pi / 12.
  const int r = index % kGaborOrientations;
  return {kGaborSizes[static_cast<std::size_t>(index / kGaborOrientations)],
          static_cast<float>(r) * kPi / static_cast<float>(kGaborOrientations)};
}

void EstimateNoiseColorData(render::Colorization& c, model::CurveSet& set, std::span<float> data4,
                            std::span<float> data6) {
  const int64_t start = core::TickMs();
  RenderIdentifiers(c, set);
  if (ArraysFit(c, data4, data6) && c.RunNoiseColorFit()) {
    const std::size_t pixels = PixelCount(c);
    const render::RenderTargets& t = c.imageSet();
    // The results are read from the member of each pair that pingIndex does not name.
    const int next = 1 - c.pingIndex;
    std::vector<float> read;
    c.device().ReadBack(t.colorPair[static_cast<std::size_t>(next)], read);
    for (std::size_t p = 0; p < pixels; ++p) {
      for (std::size_t ch = 0; ch < 3; ++ch) data4[p * 4 + ch] = read[p * 4 + ch];
    }
    c.device().ReadBack(t.noiseColorPair[static_cast<std::size_t>(next)], read);
    for (std::size_t p = 0; p < pixels; ++p) {
      // Four floats a pixel are read but six are stored: this texture fills channels 0 to 2 and
      // the next one 3 to 5. Pixel 2 is read from 8 to 10 and written to 12 to 14, then to 15 to
      // 17.
      for (std::size_t ch = 0; ch < 3; ++ch) data6[p * 6 + ch] = read[p * 4 + ch];
    }
    c.device().ReadBack(t.noiseAttributePair[static_cast<std::size_t>(next)], read);
    for (std::size_t p = 0; p < pixels; ++p) {
      for (std::size_t ch = 0; ch < 3; ++ch) data6[p * 6 + 3 + ch] = read[p * 4 + ch];
    }
  }
  core::Diag("(INFO) : %d miliseconds needed for noise color estimation.\n", static_cast<int>(core::TickMs() - start));
}

void EstimateNoiseShapeData(render::Colorization& c, model::CurveSet& set, std::span<float> data4,
                            std::span<float> data6, const std::string& maxResponsePath) {
  int64_t start = core::TickMs();
  RenderIdentifiers(c, set);
  if (!ArraysFit(c, data4, data6)) return;
  // A search stopped part-way saves no responses.
  bool searched = core::ReportProgress(0.1);
  const render::RenderTargets& t = c.imageSet();
  for (const gfx::Texture& merged : t.noiseColorPair) c.device().ClearColor(merged, {0.0f, 0.0f, 0.0f, -1.0f});
  std::fill(data4.begin(), data4.end(), 0.0f);
  std::fill(data6.begin(), data6.end(), 0.0f);

  const std::size_t pixels = PixelCount(c);
  // Every orientation of a size in one pass, which keeps per pixel the first
  // orientation of the best response; the merge pass keeps the running best
  // over the sizes, in increasing order with ties keeping the earlier. So the
  // merged texture holds the first best of the 96 candidates in the search
  // order, and one read-back at the end gives every pixel's choice.
  std::array<float, kGaborOrientations> rotations{};
  std::array<float, kGaborOrientations> cos2{}, sin2{};
  for (int r = 0; r < kGaborOrientations; ++r) {
    rotations[static_cast<std::size_t>(r)] = GaborCandidateAt(r).rotationRad;
    cos2[static_cast<std::size_t>(r)] = std::cos(2.0f * rotations[static_cast<std::size_t>(r)]);
    sin2[static_cast<std::size_t>(r)] = std::sin(2.0f * rotations[static_cast<std::size_t>(r)]);
  }
  int m = 0;
  std::size_t sizesMerged = 0;
  std::future<core::Status> saving;
  for (std::size_t s = 0; s < kGaborSizes.size() && searched; ++s) {
    const float size = kGaborSizes[s];
    for (float rotation : rotations) {
      core::Diag("(INFO) : gabor size/rotation: %0.2f / %0.2f\n", static_cast<double>(size),
                 static_cast<double>(rotation * 180.0f / kPi));
    }
    searched = c.RunGaborFit(size, rotations) && c.MergeGaborResult(m);
    if (!searched) break;
    m = 1 - m;
    ++sizesMerged;
    searched = core::ReportProgress(0.1 + 0.85 * static_cast<double>(s + 1) / static_cast<double>(kGaborSizes.size()));
  }
  if (sizesMerged > 0) {
    std::vector<float> merged = c.device().ReadBack(t.noiseColorPair[static_cast<std::size_t>(m)]);
    // The merge starts from a response of -1, the arrays from 0: a pixel
    // whose best response is not above 0 keeps zeros.
    const auto rowPixels = static_cast<std::size_t>(static_cast<int>(c.imageWidth));
    core::ForBands(static_cast<int>(c.imageHeight), kMinRowsPerBand, [&](int firstRow, int endRow) {
      for (std::size_t p = static_cast<std::size_t>(firstRow) * rowPixels;
           p < static_cast<std::size_t>(endRow) * rowPixels && p < pixels; ++p) {
        const float r = merged[p * 4 + 3];
        if (r > 0.0f) {
          const std::size_t o = OrientationIndex(merged[p * 4 + 1], merged[p * 4 + 2]);
          data4[p * 4 + 0] = merged[p * 4 + 0];
          data4[p * 4 + 3] = r;
          data6[p * 6 + 0] = cos2[o];
          data6[p * 6 + 1] = sin2[o];
        }
      }
    });
    // The file is written while the variance pass runs; it is complete, or
    // its failure logged, when this function returns.
    if (searched) {
      saving = std::async(
          std::launch::async, [&maxResponsePath, width = t.width, height = t.height, responses = std::move(merged)] {
            return gfx::SaveTiffRgbaF(maxResponsePath, width, height, std::span<const float>(responses));
          });
    }
  }
  core::Diag("(INFO) : %d miliseconds needed for noise size and direction estimation.\n",
             static_cast<int>(core::TickMs() - start));

  start = core::TickMs();
  std::vector<float> response;
  if (searched && c.RunGaborVariance(m)) {
    c.device().ReadBack(t.colorPair[static_cast<std::size_t>(1 - c.pingIndex)], response);
    for (std::size_t p = 0; p < pixels; ++p) {
      data4[p * 4 + 1] = response[p * 4 + 0];
      data4[p * 4 + 2] = response[p * 4 + 1];
    }
  }
  // Logged here, on the caller's thread like every other line.
  if (saving.valid()) {
    const core::Status saved = saving.get();
    if (!saved) core::Diag("(ERROR) : Cannot save the Gabor responses: %s\n", saved.error().c_str());
  }
  core::Diag("(INFO) : %d miliseconds needed for noise size and direction variance estimation.\n",
             static_cast<int>(core::TickMs() - start));
}

}  // namespace attributes
