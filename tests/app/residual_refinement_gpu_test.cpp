#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_run.h"
#include "gfx/image_file.h"
#include "model/curve_set_xml.h"

namespace {

using testing_support::Cli;
using testing_support::CliRun;
using testing_support::TempDir;

constexpr int kWidth = 96, kHeight = 64;
constexpr int kFaintRow = 40;      // the faint step lies between rows 39 and 40, the faint line on row 40
constexpr int kStrongColumn = 30;  // the strong step lies between columns 29 and 30

// What the first trace misses.
enum class Faint { kStep, kLine };

// A dark left part and a bright right part split by a strong vertical step,
// and in the right part a faint horizontal step or a faint one-pixel line,
// far below the strong step, that a single Canny threshold over the image
// does not trace.
void WriteScene(const std::string& path, Faint faint = Faint::kStep) {
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth * kHeight * 3));
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      float v[3] = {0.15f, 0.2f, 0.25f};
      if (x >= kStrongColumn) {
        v[0] = 0.85f, v[1] = 0.8f, v[2] = 0.7f;
        const bool darker = faint == Faint::kStep ? y >= kFaintRow : y == kFaintRow;
        if (darker) v[0] -= 0.08f, v[1] -= 0.08f, v[2] -= 0.08f;
      }
      for (int ch = 0; ch < 3; ++ch) {
        rgb[static_cast<size_t>((y * kWidth + x) * 3 + ch)] = static_cast<uint8_t>(std::lround(v[ch] * 255.0f));
      }
    }
  }
  ASSERT_TRUE(gfx::SavePng(path, kWidth, kHeight, 3, rgb));
}

// Whether a curve of the file runs along the faint structure: over at least
// half of the right part's width, within two pixels of its row.
bool HasCurveAlongTheFaintRow(const std::string& path) {
  const core::Result<model::CurveFile> file = model::ReadCurveSetXML(path);
  if (!file) return false;
  for (const model::Curve& curve : file->set.curves) {
    float left = 1e9f, right = -1e9f;
    bool along = true;
    for (const model::ControlPoint& p : curve.control_points) {
      const float row = model::NormalisedToRow(p.y, kHeight), column = model::NormalisedToColumn(p.x, kWidth);
      along = along && std::fabs(row - kFaintRow) <= 2.0f;
      left = std::min(left, column);
      right = std::max(right, column);
    }
    if (along && right - left >= 0.5f * (kWidth - kStrongColumn)) return true;
  }
  return false;
}

double RenderedPsnr(const TempDir& dir, const std::string& curves) {
  const CliRun run =
      Cli({"render", curves, "-o", dir.File("render.png"), "--no-noise", "--image", dir.File("photo.png")});
  EXPECT_EQ(run.code, 0) << run.err << run.diag;
  const size_t at = run.out.find("psnr_db: ");
  return at == std::string::npos ? 0.0 : std::stod(run.out.substr(at + 9));
}

std::vector<std::string> Vectorize(const TempDir& dir, const std::string& out, std::vector<std::string> more) {
  // Without the blur fit, which would raise both pictures and hide what the
  // rounds alone add.
  std::vector<std::string> args = {"vectorize",      dir.File("photo.png"),    "-o", out, "--no-noise", "--no-blur",
                                   "--max-response", dir.File("response.tiff")};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// The faint structure is what the first trace misses and the residual
// rounds must find: with them a curve runs along it and the picture gains
// at least 3 dB (when written: the step 33 to 44 dB, the line 40 to 44 dB).
TEST(ResidualRefinement, FindsTheStructureTheFirstTraceMissed) {
  struct Case {
    const char* name;
    Faint faint;
  } cases[] = {{"a faint step", Faint::kStep}, {"a faint line", Faint::kLine}};
  for (const Case& c : cases) {
    TempDir dir;
    WriteScene(dir.File("photo.png"), c.faint);
    const CliRun without = Cli(Vectorize(dir, dir.File("without.xml"), {"--residual-rounds", "0"}));
    ASSERT_EQ(without.code, 0) << c.name << without.err << without.diag;
    ASSERT_FALSE(HasCurveAlongTheFaintRow(dir.File("without.xml"))) << c.name << ": the scene no longer tests the loop";
    const CliRun with = Cli(Vectorize(dir, dir.File("with.xml"), {"--residual-rounds", "3"}));
    ASSERT_EQ(with.code, 0) << c.name << with.err << with.diag;
    EXPECT_TRUE(HasCurveAlongTheFaintRow(dir.File("with.xml"))) << c.name << with.diag;
    EXPECT_NE(with.diag.find("(INFO) : residual round 1: "), std::string::npos) << c.name << with.diag;
    const double before = RenderedPsnr(dir, dir.File("without.xml"));
    const double after = RenderedPsnr(dir, dir.File("with.xml"));
    EXPECT_GE(after, before + 3.0) << c.name << ": before " << before << " after " << after;
  }
}

// The file never exceeds --max-bytes, wherever the limit falls among the
// curves' sizes. The curves that stay explain most for their bytes: a
// limit with room for the first trace's file keeps the strong step, and
// its picture is at least the first trace's, though the first trace is cut
// to leave the rounds room (here their curves cannot make up for the cut).
TEST(ResidualRefinement, MaxBytesIsHonoured) {
  TempDir dir;
  WriteScene(dir.File("photo.png"));
  const CliRun full = Cli(Vectorize(dir, dir.File("full.xml"), {}));
  ASSERT_EQ(full.code, 0) << full.err << full.diag;
  const CliRun first = Cli(Vectorize(dir, dir.File("first.xml"), {"--residual-rounds", "0"}));
  ASSERT_EQ(first.code, 0) << first.err << first.diag;
  const auto fullBytes = static_cast<int>(std::filesystem::file_size(dir.File("full.xml")));
  const auto firstBytes = static_cast<int>(std::filesystem::file_size(dir.File("first.xml")));
  ASSERT_GT(fullBytes, firstBytes) << "the scene no longer tests the loop";
  struct Case {
    const char* name;
    int limit;
    size_t leastCurves;
    bool asGoodAsTheFirstTrace;
  } cases[] = {
      {"one byte under the full file", fullBytes - 1, 1, true},
      {"the first trace's size", firstBytes, 1, true},
      {"room for no curve", firstBytes / 2, 0, false},
  };
  const double firstPsnr = RenderedPsnr(dir, dir.File("first.xml"));
  for (const Case& c : cases) {
    const std::string out = dir.File("limited.xml");
    const CliRun run = Cli(Vectorize(dir, out, {"--max-bytes", std::to_string(c.limit)}));
    ASSERT_EQ(run.code, 0) << c.name << run.err << run.diag;
    EXPECT_LE(static_cast<int>(std::filesystem::file_size(out)), c.limit) << c.name;
    const core::Result<model::CurveFile> file = model::ReadCurveSetXML(out);
    ASSERT_TRUE(file) << c.name;
    EXPECT_GE(file->set.curves.size(), c.leastCurves) << c.name;
    if (c.asGoodAsTheFirstTrace) {
      EXPECT_GE(RenderedPsnr(dir, out), firstPsnr - 0.1) << c.name << run.diag;
    }
  }
}

// --target-psnr ends the rounds once reached; a target out of reach ends
// them with one line that says where they stopped and why.
TEST(ResidualRefinement, TargetPsnrEndsTheRounds) {
  TempDir dir;
  WriteScene(dir.File("photo.png"));
  struct Case {
    const char* name;
    std::string target;
    bool reached;
  } cases[] = {{"a target the first fit reaches", "10", true}, {"a target out of reach", "95", false}};
  for (const Case& c : cases) {
    const CliRun run = Cli(Vectorize(dir, dir.File("out.xml"), {"--target-psnr", c.target, "--residual-rounds", "5"}));
    ASSERT_EQ(run.code, 0) << c.name << run.err << run.diag;
    if (c.reached) {
      EXPECT_EQ(run.diag.find("residual round 1:"), std::string::npos) << c.name << run.diag;
      EXPECT_NE(run.diag.find("residual refinement done after 0 rounds at "), std::string::npos) << c.name << run.diag;
      EXPECT_NE(run.diag.find(": target reached\n"), std::string::npos) << c.name << run.diag;
    } else {
      EXPECT_NE(run.diag.find("residual refinement stopped short of the target after "), std::string::npos)
          << c.name << run.diag;
    }
  }
}

}  // namespace
