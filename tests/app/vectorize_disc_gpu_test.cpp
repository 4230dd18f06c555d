#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "cli_run.h"
#include "gfx/image_file.h"
#include "test_support.h"

namespace {

using testing_support::Cli;
using testing_support::CliRun;
using testing_support::TempDir;

// An anti-aliased disc of radius 80 pixels, its centre off the pixel grid:
// every pixel the area average of 16 x 16 samples.
std::string WriteDisc(const TempDir& dir) {
  constexpr int kSide = 200, kSamples = 16;
  constexpr double kX = 100.37, kY = 99.71, kRadius = 80.0;
  const double inside[3] = {220, 180, 60}, outside[3] = {40, 50, 90};
  std::vector<std::uint8_t> rgba(4 * kSide * kSide);
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      int covered = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double px = x + (sx + 0.5) / kSamples, py = y + (sy + 0.5) / kSamples;
          if (std::hypot(px - kX, py - kY) < kRadius) ++covered;
        }
      }
      const double share = covered / double(kSamples * kSamples);
      std::uint8_t* p = rgba.data() + 4 * (y * kSide + x);
      for (int k = 0; k < 3; ++k)
        p[k] = static_cast<std::uint8_t>(std::lround(share * inside[k] + (1 - share) * outside[k]));
      p[3] = 255;
    }
  }
  const std::string path = dir.File("disc.png");
  EXPECT_TRUE(gfx::SavePng(path, kSide, kSide, 4, rgba).ok());
  return path;
}

// Vectorizes the disc (colours only) and renders the curve file without
// noise at the disc's size: the PSNR against the disc.
double VectorizedPsnr(const TempDir& dir, const std::string& disc, const std::vector<std::string>& extra,
                      const std::string& name) {
  const std::string curves = dir.File(name + ".xml");
  std::vector<std::string> vectorize = {"vectorize", disc, "-o", curves, "--no-noise"};
  vectorize.insert(vectorize.end(), extra.begin(), extra.end());
  const CliRun traced = Cli(vectorize);
  EXPECT_EQ(traced.code, app::kExitOk) << name << ": " << traced.err << traced.diag;
  const CliRun rendered = Cli({"render", curves, "-o", dir.File(name + ".png"), "--no-noise", "--image", disc});
  EXPECT_EQ(rendered.code, app::kExitOk) << name << ": " << rendered.err << rendered.diag;
  EXPECT_TRUE(rendered.out.starts_with("psnr_db: ")) << name << ": " << rendered.out;
  if (!rendered.out.starts_with("psnr_db: ")) return 0.0;
  return std::stod(rendered.out.substr(9));
}

TEST(VectorizeDisc, TheSubpixelCurveRedrawsTheDiscCloserThanThePixelChains) {
  TempDir dir;
  const std::string disc = WriteDisc(dir);
  const double subpixel = VectorizedPsnr(dir, disc, {}, "subpixel chains");
  const double pixel = VectorizedPsnr(dir, disc, {"--pixel-chains"}, "pixel chains");
  EXPECT_GE(subpixel, 40.0) << "pixel chains: " << pixel;
  // The staircase costs the pixel chains far more than that.
  EXPECT_GT(subpixel, pixel + 6.0) << "pixel chains: " << pixel;
}

// A photo of more than --max-pixels is analysed at a reduced working size:
// said on stderr, the curves in the photo's own 200 x 200 space, and the
// picture at full size still close to the disc.
TEST(VectorizeDisc, ALargerPhotoIsAnalysedAtTheWorkingSizeInItsOwnCoordinates) {
  TempDir dir;
  const std::string disc = WriteDisc(dir);
  const CliRun traced = Cli({"vectorize", disc, "-o", dir.File("reduced.xml"), "--no-noise", "--max-pixels", "10000"});
  ASSERT_EQ(traced.code, app::kExitOk) << traced.err << traced.diag;
  EXPECT_NE(traced.diag.find("200 x 200 is more than --max-pixels 10000: analysed at 100 x 100"), std::string::npos)
      << traced.diag;
  const CliRun info = Cli({"info", dir.File("reduced.xml")});
  EXPECT_TRUE(info.out.starts_with("image_width: 200\nimage_height: 200\n")) << info.out;
  const double reduced = VectorizedPsnr(dir, disc, {"--max-pixels", "10000"}, "reduced");
  EXPECT_GE(reduced, 34.0);  // 38 here; 46 analysed at full size
}

// --timings ends the result lines with each stage's time and the total.
TEST(VectorizeDisc, TimingsListTheStagesAndTheTotal) {
  TempDir dir;
  const std::string disc = WriteDisc(dir);
  const CliRun run =
      Cli({"vectorize", disc, "-o", dir.File("disc.xml"), "--no-noise", "--residual-rounds", "0", "--timings"});
  ASSERT_EQ(run.code, app::kExitOk) << run.err << run.diag;
  EXPECT_TRUE(run.out.starts_with("curves: ")) << run.out;
  for (const char* stage :
       {"timing_ms the scale stack ", "timing_ms the edge analysis ", "timing_ms the blur fit ", "timing_ms total "}) {
    EXPECT_NE(run.out.find(stage), std::string::npos) << stage << " in\n" << run.out;
  }
  EXPECT_NE(run.out.find("timing_ms generating ATA and AT*b ("), std::string::npos) << "repeated stages are summed";
}

}  // namespace
