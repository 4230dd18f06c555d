/*
 * Runs the refit command in-process on small synthetic pictures whose right answers are known from
 * how they were drawn, then checks the curve file it writes. Each test calls WriteScene first,
 * which leaves photo.png and grey.xml in the test's own folder; Cli then returns the exit code
 * with both output streams and the diagnostics. The curve starts grey on both sides, so a side
 * that ends up red or blue took its colour from the picture. Several checks search the diagnostics
 * to learn which stages ran, so rewording those messages breaks them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "app/command_line.h"
#include "gfx/image_file.h"
#include "model/curve_set_xml.h"
#include "render/scenes.h"
#include "test_support.h"

namespace {

using testing_support::DiagCapture;
using testing_support::ReadFile;
using testing_support::TempDir;

struct CliRun {
  int code;
  std::string out, err, diag;
};

// The capture has to exist before the command runs, or diagnostics printed during the run would be
// missing from `diag`.
CliRun Cli(std::vector<std::string> args) {
  std::ostringstream out, err;
  DiagCapture capture;
  const int code = app::RunCommandLine(args, out, err);
  return {code, out.str(), err.str(), capture.Text()};
}

constexpr int kWidth = 64, kHeight = 48;
// The halves are 0.6 apart in red and in blue, far more than the 0.03 tolerance used below, so a
// fitted colour cannot pass for both.
constexpr scenes::Rgb kWest = {0.8f, 0.2f, 0.2f};
constexpr scenes::Rgb kEast = {0.2f, 0.4f, 0.8f};

// A photograph of two flat halves split at column 32, and a grey curve file
// with one vertical curve along the split.
void WriteScene(const TempDir& dir) {
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth * kHeight * 3));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const scenes::Rgb& c = x < kWidth / 2 ? kWest : kEast;
      for (size_t ch = 0; ch < 3; ++ch) {
        // Rounding keeps the flat colours exact in 8 bits: 0.8 becomes 204, 0.4 becomes 102 and
        // 0.2 becomes 51. Truncation could lose a level to float error.
        rgb[static_cast<size_t>((y * kWidth + x) * 3) + ch] = static_cast<uint8_t>(std::lround(c[ch] * 255.0f));
      }
    }
  }
  // A failed ASSERT returns from this helper only; the calling test carries on, with the failure
  // recorded.
  ASSERT_TRUE(gfx::SavePng(dir.File("photo.png"), kWidth, kHeight, 3, rgb));
  model::CurveSet set;
  int32_t id = 0;
  const scenes::Rgb grey = {0.5f, 0.5f, 0.5f};
  // The end points lie at rows -2 and 50, outside the 48 rows, so the curve separates the halves
  // over the full height with no gap at the top or bottom.
  set.curves.push_back(scenes::Curve({{32, -2}, {32, 15}, {32, 32}, {32, 50}}, kWidth, kHeight, {grey, grey, grey},
                                     {grey, grey, grey}, id));
  DiagCapture quiet;
  ASSERT_TRUE(model::WriteCurveSetXML(dir.File("grey.xml"), set, kWidth, kHeight, 1));
}

// The largest difference over the three channels, so a tolerance on it bounds each channel.
// Between kWest and kEast the differences are 0.6, 0.2 and 0.6, which gives 0.6.
float Distance(const float* color, const scenes::Rgb& rgb) {
  float d = 0;
  for (size_t ch = 0; ch < 3; ++ch) d = std::max(d, std::fabs(color[ch] - rgb[ch]));
  return d;
}

TEST(RefitEstimation, SparseFitSimplifyGivesEachSideItsHalfsColour) {
  TempDir dir;
  WriteScene(dir);
  const CliRun run = Cli({"refit", dir.File("grey.xml"), "-o", dir.File("out.xml"), "--image", dir.File("photo.png"),
                          "--sparse", "--fit", "--refine", "2", "--simplify"});
  ASSERT_EQ(run.code, app::kExitOk) << run.err << run.diag;
  EXPECT_NE(run.diag.find("sparse color points generated"), std::string::npos) << run.diag;
  // Four is two colour points on each of the two sides, which the counts read from the file
  // confirm below.
  EXPECT_NE(run.diag.find("colors have been simplified to 4.\n"), std::string::npos) << run.diag;
  const core::Result<model::CurveFile> file = model::ReadCurveSetXML(dir.File("out.xml"));
  ASSERT_TRUE(file) << file.error();
  const model::Curve& curve = file->set.curves.at(0);
  // Flat colours on each side need only the two ends.
  ASSERT_EQ(curve.nb_left_colors(), 2);
  // Both counts are asserted, not just expected, because the code below indexes points 0 and 1 of
  // each side.
  ASSERT_EQ(curve.nb_right_colors(), 2);
  // Which geometric side is "left" is the renderer's; each side must carry
  // one half's colour, the other side the other half's.
  const bool leftIsWest = Distance(curve.left_colors[0].color, kWest) < Distance(curve.left_colors[0].color, kEast);
  for (int i = 0; i < 2; ++i) {
    EXPECT_LT(Distance(curve.left_colors[static_cast<size_t>(i)].color, leftIsWest ? kWest : kEast), 0.03f) << i;
    EXPECT_LT(Distance(curve.right_colors[static_cast<size_t>(i)].color, leftIsWest ? kEast : kWest), 0.03f) << i;
  }
}

TEST(RefitEstimation, BadArgumentsAndImagesLeaveTheOutputAlone) {
  TempDir dir;
  WriteScene(dir);
  // Known text in the output path makes any write show, even one that only empties the file before
  // the command gives up.
  testing_support::WriteFile(dir.File("keep.xml"), "previous\n");
  const std::string in = dir.File("grey.xml"), keep = dir.File("keep.xml");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"a step without an image", {"refit", in, "-o", keep, "--fit"}, app::kExitUsage},
      {"a refinement count that is no number",
       {"refit", in, "-o", keep, "--image", "x.png", "--refine", "many"},
       app::kExitUsage},
      {"a negative refinement count", {"refit", in, "-o", keep, "--image", "x.png", "--refine", "-1"}, app::kExitUsage},
      {"--refine without a value", {"refit", in, "-o", keep, "--refine"}, app::kExitUsage},
      {"an image that does not exist",
       {"refit", in, "-o", keep, "--image", dir.File("none.png"), "--fit"},
       app::kExitFailed},
  };
  for (const Case& c : cases) {
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.code, c.code) << c.name << run.err << run.diag;
    // Only the case that gets past argument parsing and fails on its image is required to print an
    // error diagnostic; the usage cases are judged by exit code and untouched output.
    if (c.code == app::kExitFailed) {
      EXPECT_NE(run.diag.find("(ERROR) : "), std::string::npos) << c.name;
    }
    EXPECT_EQ(ReadFile(keep), "previous\n") << c.name;
  }
}

}  // namespace

namespace {

// Red stripes over two flat halves: --fit also fits the blur, the noise
// colours and shapes; --no-noise leaves the noise as the file had it,
// --no-blur the blur.
TEST(RefitEstimation, FitEstimatesTheNoiseUnlessToldNotTo) {
  TempDir dir;
  WriteScene(dir);
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth * kHeight * 3));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const scenes::Rgb& c = x < kWidth / 2 ? kWest : kEast;
      // One stripe period is 6 columns: the cosine is 1 at x = 0 and -1 at x = 3. Red swings by
      // 0.15 around the half's own value, from 0.65 to 0.95 in the west and 0.05 to 0.35 in the
      // east. It has to stay within 0 to 1, since the cast to uint8_t below does not clamp.
      const float red = c[0] + 0.15f * std::cos(2.0f * 3.14159265f * static_cast<float>(x) / 6.0f);
      const float values[3] = {red, c[1], c[2]};
      for (size_t ch = 0; ch < 3; ++ch) {
        rgb[static_cast<size_t>((y * kWidth + x) * 3) + ch] = static_cast<uint8_t>(std::lround(values[ch] * 255.0f));
      }
    }
  }
  ASSERT_TRUE(gfx::SavePng(dir.File("striped.png"), kWidth, kHeight, 3, rgb));
  struct Case {
    const char* name;
    // `noise` and `blur` say which stages must run. They choose the switches passed and also the
    // expected results, so each row tests presence and absence with the same lines.
    bool sparse, noise, blur;
  } cases[] = {{"--fit", false, true, true},
               {"--fit --no-noise", false, false, true},
               {"--fit --no-blur", false, true, false},
               {"--sparse --fit --no-noise", true, false, true}};
  for (const Case& k : cases) {
    std::vector<std::string> args = {"refit",
                                     dir.File("grey.xml"),
                                     "-o",
                                     dir.File("out.xml"),
                                     "--image",
                                     dir.File("striped.png"),
                                     "--fit",
                                     "--refine",
                                     "0",
                                     "--max-response",
                                     dir.File("maxResponse.tiff")};
    if (!k.noise) args.push_back("--no-noise");
    if (k.sparse) args.push_back("--sparse");
    if (!k.blur) args.push_back("--no-blur");
    const CliRun run = Cli(args);
    ASSERT_EQ(run.code, app::kExitOk) << k.name << run.err << run.diag;
    // Comparing the search result with the flag demands the message when the stage is on and
    // forbids it when it is off.
    EXPECT_EQ(run.diag.find("noise color estimation") != std::string::npos, k.noise) << k.name;
    EXPECT_EQ(run.diag.find("needed for blur estimation") != std::string::npos, k.blur) << k.name;
    EXPECT_EQ(run.diag.find("noise size and direction estimation") != std::string::npos, k.noise) << k.name;
    EXPECT_EQ(std::filesystem::exists(dir.File("maxResponse.tiff")), k.noise) << k.name;
    // All cases share one folder, so a response file left by one case would make the next
    // --no-noise case fail. Removing a file that is not there is no error.
    std::filesystem::remove(dir.File("maxResponse.tiff"));
    const core::Result<model::CurveFile> file = model::ReadCurveSetXML(dir.File("out.xml"));
    ASSERT_TRUE(file) << file.error();
    for (const model::Curve& curve : file->set.curves) {
      for (const auto* side : {&curve.left_colors, &curve.right_colors}) {
        for (const model::ColorPoint& p : *side) {
          if (!k.blur) {
            EXPECT_EQ(p.blur, 0.0f) << k.name << " point " << p.colorID;
          }
          if (k.noise) {
            EXPECT_GT(p.noiseColor.r, 0.05f) << k.name << " point " << p.colorID;
            // Only red varies in the picture, so green and blue together must stay under 30
            // percent of the red noise: a red of 0.15 leaves them 0.045. The check above has
            // already required red to be positive.
            EXPECT_LT(std::fabs(p.noiseColor.g) + std::fabs(p.noiseColor.b), 0.3f * p.noiseColor.r) << k.name;
            // Vertical stripes 6 pixels apart: size (6 - 2) / 14, across the rows.
            EXPECT_NEAR(p.noiseAttribute.S, 4.0f / 14.0f, 0.1f) << k.name << " point " << p.colorID;
            EXPECT_NEAR(p.noiseAttribute.D, 0.0f, 0.2f) << k.name << " point " << p.colorID;
          } else {
            // Noise never fitted carries no noise, fresh points included.
            EXPECT_EQ(p.noiseColor.r, 0.0f) << k.name;
            EXPECT_EQ(p.noiseColor.g, 0.0f) << k.name;
            EXPECT_EQ(p.noiseColor.b, 0.0f) << k.name;
            EXPECT_EQ(p.noiseColor.a, 0.0f) << k.name;
            // The size is compared with zero only without --sparse; a sparse run is held to zero
            // noise colour alone.
            if (!k.sparse) {
              EXPECT_EQ(p.noiseAttribute.S, 0.0f) << k.name;
            }
          }
        }
      }
    }
    if (!k.noise) {
      // So the picture with its noise is the picture without it.
      const CliRun shown = Cli({"render", dir.File("out.xml"), "-o", dir.File("shown.png")});
      const CliRun plain = Cli({"render", dir.File("out.xml"), "-o", dir.File("plain.png"), "--no-noise"});
      ASSERT_EQ(shown.code, app::kExitOk) << k.name << shown.err;
      ASSERT_EQ(plain.code, app::kExitOk) << k.name << plain.err;
      // Compares the PNG files byte for byte, so even a difference of one level in one pixel
      // fails.
      EXPECT_EQ(ReadFile(dir.File("shown.png")), ReadFile(dir.File("plain.png"))) << k.name;
    }
  }
}

// Without --max-response the shape search's responses go beside the curve
// file written, wherever the working folder is.
TEST(RefitEstimation, TheResponsesGoBesideTheCurveFile) {
  TempDir dir;
  WriteScene(dir);
  // The output gets a folder apart from the photograph and the input curves, so a response file
  // written next to either of those would not satisfy the check.
  std::filesystem::create_directory(dir.File("out"));
  const CliRun run = Cli({"refit", dir.File("grey.xml"), "-o", dir.File("out/fitted.xml"), "--image",
                          dir.File("photo.png"), "--fit", "--refine", "0", "--no-blur"});
  ASSERT_EQ(run.code, app::kExitOk) << run.err << run.diag;
  EXPECT_TRUE(std::filesystem::exists(dir.File("out/maxResponse.tiff"))) << run.diag;
  EXPECT_EQ(run.diag.find("(ERROR)"), std::string::npos) << run.diag;
}

}  // namespace
