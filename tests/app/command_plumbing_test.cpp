// The plumbing the commands share: numbers with a range, the usage errors of
// the option parser, the picture's conversion to bytes and its PSNR.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/command_options.h"
#include "app/pane_picture.h"
#include "cli_run.h"

namespace {

using testing_support::Cli;
using testing_support::CliRun;

// Both bounds are inclusive, and the entire text has to be a number. Whether it is whole is judged
// by value and not by spelling, so 3.0 passes where 1.5 does not.
TEST(CommandPlumbing, NumbersAreTakenOnlyWholeAndInRange) {
  struct Case {
    const char* name;
    const char* text;
    double low, high;
    bool whole;
    std::optional<double> expected;
  } cases[] = {
      {"whole in range", "8", 0, 100, true, 8},
      {"low bound", "0", 0, 100, true, 0},
      {"high bound", "100", 0, 100, true, 100},
      {"below", "-1", 0, 100, true, std::nullopt},
      {"above", "101", 0, 100, true, std::nullopt},
      {"fraction where whole", "1.5", 0, 100, true, std::nullopt},
      {"whole written as real", "3.0", 0, 100, true, 3},
      {"real", "0.57", 0, 1, false, 0.57},
      {"exponent at the bound", "1e6", 0, 1e6, false, 1e6},
      {"trailing text", "12px", 0, 100, true, std::nullopt},
      {"empty", "", 0, 100, false, std::nullopt},
      {"not a number", "nan", 0, 1, false, std::nullopt},
      {"infinite", "inf", 0, 1e6, false, std::nullopt},
  };
  for (const Case& c : cases) {
    // Exact comparison is meant: parsing 0.57 has to give the same double as the literal. An empty
    // optional equals only another empty one, so a rejected text cannot pass as 0.
    EXPECT_EQ(app::ParseNumber(c.text, c.low, c.high, c.whole), c.expected) << c.name;
  }
}

// Each case gives only the middle of the message; the loop adds the program name before it and the
// hint after it. The first case thus expects: tessaline: --steps needs a value; try 'tessaline
// render --help'. An option's own text replaces the default one, and it may use the short name, as
// -o does for --output.
TEST(CommandPlumbing, UsageErrorsNameTheOptionAndTheCommand) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"value missing, default text", {"render", "a.xml", "-o", "b.png", "--steps"}, "--steps needs a value"},
      {"value missing, own text", {"refit", "a.xml", "--output"}, "-o needs a file name"},
      {"value missing, range text", {"refit", "a.xml", "-o", "b.xml", "--refine"}, "--refine takes 0 to 100"},
      {"whole option given a fraction",
       {"vectorize", "a.jpg", "-o", "b.xml", "--despeckle", "2.5"},
       "--despeckle takes a whole number from 0 to 1000000"},
      {"real option out of range",
       {"vectorize", "a.jpg", "-o", "b.xml", "--canny-high", "1.5"},
       "--canny-high takes 0 to 1"},
      {"size without x", {"render", "a.xml", "-o", "b.png", "--size", "600"}, "--size takes WxH, e.g. 600x400"},
      {"unknown option", {"render", "a.xml", "--fast"}, "unknown option '--fast'"},
      {"second input", {"refit", "a.xml", "b.xml", "-o", "c.xml"}, "refit takes one input file"},
      {"several inputs without a folder", {"vectorize", "a.jpg", "b.jpg"}, "several inputs need --out-dir DIR"},
      {"several inputs and one output",
       {"render", "a.xml", "b.xml", "-o", "c.png", "--out-dir", "d"},
       "-o names one file; with --out-dir the outputs are named after the inputs"},
      {"a folder and nothing to put in it",
       {"vectorize", "--out-dir", "d"},
       "vectorize needs an image and -o CURVES.xml"},
      {"workers out of range",
       {"vectorize", "a.jpg", "--out-dir", "d", "-j", "0"},
       "-j takes a whole number from 1 to 1024"},
      {"no output", {"render", "a.xml"}, "render needs a curve file and -o OUT.png"},
      {"estimation without a photograph",
       {"refit", "a.xml", "-o", "b.xml", "--fit"},
       "--sparse, --fit and --simplify need --image IMAGE"},
  };
  for (const Case& c : cases) {
    const CliRun run = Cli(c.args);
    // These are found from the arguments alone, so none of the named files has to exist.
    EXPECT_EQ(run.code, app::kExitUsage) << c.name;
    EXPECT_EQ(run.err, std::string("tessaline: ") + c.message + "; try 'tessaline " + c.args[0] + " --help'\n")
        << c.name;
  }
}

// The help flag comes last, after an unknown option and surplus inputs, so the parser must not
// report the first error it meets before it has looked for help. Nothing may reach stderr.
TEST(CommandPlumbing, HelpWinsOverBadArgumentsAnywhere) {
  for (const char* command : {"refit", "render", "vectorize"}) {
    const CliRun run = Cli({command, "--bogus", "x", "y", "-h"});
    EXPECT_EQ(run.code, app::kExitOk) << command;
    EXPECT_TRUE(run.out.starts_with(std::string("Usage: tessaline ") + command)) << command;
    EXPECT_TRUE(run.err.empty()) << command;
  }
}

// Channels are scaled by 255 and rounded: 0.5 gives 127.5 and so 128, 0.25 gives 63.75 and so 64.
// A negative alpha marks a pixel that no curve reaches and turns it black whatever its colour,
// while an alpha of 0 keeps the colour, as the clamped case shows.
TEST(CommandPlumbing, PictureBytesRoundClampAndBlackenUncoveredPixels) {
  // NaN compares false with everything, so a plain clamp need not catch it; the conversion has to
  // give 0 for it, channel by channel.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> rgba;
    std::vector<std::uint8_t> rgb;
  } cases[] = {
      {"rounded to nearest", {0.5f, 0.25f, 1.0f, 1.0f}, {128, 64, 255}},
      {"clamped", {-0.2f, 1.7f, 0.0f, 0.0f}, {0, 255, 0}},
      {"NaN is black", {nan, 0.5f, nan, 1.0f}, {0, 128, 0}},
      {"no curve reaches it", {0.5f, 0.5f, 0.5f, -1.0f}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::ToRgb8(c.rgba), c.rgb) << c.name;
  }
}

// The squared errors of all channels are averaged before the logarithm is taken. With one white
// and one exact pixel the MSE is 3 * 65025 / 6 = 32512.5, the ratio 2 and the result 3.01 dB;
// averaging a PSNR per pixel would give infinity there, since the exact pixel has no error.
TEST(CommandPlumbing, PsnrAveragesAllPixelsAndChannelsTogether) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> a, b;
    double expectedDb;  // 10 log10(255^2 / MSE), worked out by hand
  } cases[] = {
      // MSE = 255^2 / 3: one channel of three is off by the full range.
      {"one channel off, others exact", {0, 0, 0}, {255, 0, 0}, 10 * std::log10(3.0)},
      // MSE = 3 * 255^2 / 6 over two pixels.
      {"one pixel white, one exact", {255, 255, 255, 7, 7, 7}, {0, 0, 0, 7, 7, 7}, 10 * std::log10(2.0)},
      // MSE = 1 / 3.
      {"one step in one channel", {10, 20, 30}, {11, 20, 30}, 10 * std::log10(255.0 * 255.0 * 3)},
      {"identical", {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    // Two infinities count as equal here, so the identical case needs no branch of its own.
    EXPECT_DOUBLE_EQ(app::Psnr(c.a, c.b), c.expectedDb) << c.name;
    // The error is squared, so swapping the pictures must not matter; a byte difference that
    // wrapped around below zero would show up here.
    EXPECT_DOUBLE_EQ(app::Psnr(c.b, c.a), c.expectedDb) << c.name << ", swapped";
  }
  std::ostringstream finite, identical;
  app::PrintPsnr(finite, 10 * std::log10(2.0));
  // Infinity is printed as 99.00, which keeps the line a plain number for whatever reads it.
  app::PrintPsnr(identical, std::numeric_limits<double>::infinity());
  EXPECT_EQ(finite.str(), "psnr_db: 3.01\n");
  EXPECT_EQ(identical.str(), "psnr_db: 99.00\n");
}

}  // namespace
