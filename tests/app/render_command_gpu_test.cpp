/*
 * Runs the render command in-process and checks its exit codes, the PSNR line it prints and the
 * PNG it writes, using a stored curve file and a photograph found relative to the working folder.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/command_line.h"
#include "cli_run.h"
#include "test_support.h"

namespace {

using testing_support::DiagCapture;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TestData;

using testing_support::Cli;
using testing_support::CliRun;

}  // namespace

namespace {

TEST(CommandLine, RenderDrawsACurveFileAndMeasuresItAgainstThePhoto) {
  TempDir dir;
  const std::string png = dir.File("out.png");
  const CliRun run = Cli({"render", TestData("two_curves.xml"), "-o", png, "--size", "160x120", "--image",
                          "Media/myImage.jpg", "--no-noise"});
  ASSERT_EQ(run.code, app::kExitOk) << run.err << run.diag;
  EXPECT_TRUE(run.out.starts_with("psnr_db: ")) << run.out;
  // The prefix "psnr_db: " is 9 characters long, so the number starts at index 9.
  const double psnr = std::stod(run.out.substr(9));
  EXPECT_GT(psnr, 3.0);
  // Identical pictures have no finite PSNR, so the upper bound also catches a picture compared
  // with itself.
  EXPECT_LT(psnr, 60.0);
  const std::string bytes = ReadFile(png);
  ASSERT_GT(bytes.size(), 8u);
  // A PNG signature is 8 bytes, with the letters in bytes 1 to 3 after a non-text byte.
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
}

TEST(CommandLine, RenderRejectsBadArguments) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {"no output", {"render", "a.xml"}, app::kExitUsage},
      {"bad size", {"render", "a.xml", "-o", "b.png", "--size", "12by4"}, app::kExitUsage},
      {"bad steps", {"render", "a.xml", "-o", "b.png", "--steps", "-3"}, app::kExitUsage},
      {"missing curve file", {"render", "/nonexistent/a.xml", "-o", "/tmp/b.png"}, app::kExitFailed},
      {"missing photo",
       {"render", TestData("two_curves.xml"), "-o", "/tmp/b.png", "--image", "/nonexistent.jpg"},
       app::kExitFailed},
  };
  for (const Case& c : cases) EXPECT_EQ(Cli(c.args).code, c.code) << c.name;
}

}  // namespace
