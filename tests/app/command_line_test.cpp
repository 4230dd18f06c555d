/*
 * Runs the command-line tool inside the test process through Cli and checks the exit code, stdout,
 * stderr and diagnostics of info, refit and the help texts. Failures fall into two kinds that are
 * reported differently: a file that cannot be read or written gives kExitFailed and an error among
 * the diagnostics, while a wrong command line gives kExitUsage and a hint on stderr.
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
using testing_support::WriteFile;

using testing_support::Cli;
using testing_support::CliRun;

TEST(CommandLine, InfoPrintsSizeAndCounts) {
  const CliRun run = Cli({"info", TestData("two_curves.xml")});
  EXPECT_EQ(run.code, app::kExitOk) << run.err << run.diag;
  // The whole output is compared, so the order of the lines and their labels are fixed as well as
  // the numbers.
  EXPECT_EQ(run.out,
            "image_width: 640\n"
            "image_height: 480\n"
            "curves: 2\n"
            "segments: 3\n"
            "color_points: 10\n"
            "footprint_bytes: 312\n");
}

TEST(CommandLine, RefitRoundTripsAHandWrittenFileByteForByte) {
  TempDir dir;
  const std::string out = dir.File("out.xml");
  const CliRun run = Cli({"refit", TestData("two_curves.xml"), "-o", out});
  EXPECT_EQ(run.code, app::kExitOk) << run.err << run.diag;
  // This holds only while the test file is laid out exactly as the writer formats it; a change to
  // the output format means changing the file too.
  EXPECT_EQ(ReadFile(out), ReadFile(TestData("two_curves.xml")));
  EXPECT_NE(run.diag.find("(INFO) : DCI memory footprint: 312 bytes.\n"), std::string::npos);
}

TEST(CommandLine, BadFilesFailWithTheReadersError) {
  TempDir dir;
  WriteFile(dir.File("bad.xml"), "not a curve file\n");
  // Stands in the place of refit's output, to show at the end that a failed read leaves an
  // existing file untouched.
  WriteFile(dir.File("keep.xml"), "previous\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"info on a bad file", {"info", dir.File("bad.xml")}},
      {"info on a missing file", {"info", dir.File("missing.xml")}},
      {"refit from a bad file", {"refit", dir.File("bad.xml"), "-o", dir.File("keep.xml")}},
      {"refit into a missing folder", {"refit", TestData("two_curves.xml"), "-o", dir.File("no/out.xml")}},
  };
  for (const Case& c : cases) {
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.code, app::kExitFailed) << c.name;
    EXPECT_NE(run.diag.find("(ERROR) : "), std::string::npos) << c.name;
    EXPECT_TRUE(run.out.empty()) << c.name;
  }
  EXPECT_EQ(ReadFile(dir.File("keep.xml")), "previous\n");
}

// The arguments are judged before a file is opened, so the names here need not exist. The message
// must be a single line, counted by its newlines.
TEST(CommandLine, UsageErrorsExitTwoWithAHint) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"no command", {}},
      {"unknown command", {"frobnicate"}},
      {"info without a file", {"info"}},
      {"info with two files", {"info", "a.xml", "b.xml"}},
      {"refit without -o", {"refit", "a.xml"}},
      {"refit with -o but no name", {"refit", "a.xml", "-o"}},
      {"refit with an unknown option", {"refit", "a.xml", "-o", "b.xml", "--fast"}},
  };
  for (const Case& c : cases) {
    const CliRun run = Cli(c.args);
    EXPECT_EQ(run.code, app::kExitUsage) << c.name;
    EXPECT_NE(run.err.find("--help"), std::string::npos) << c.name;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.name << ": one line";
  }
}

TEST(CommandLine, HelpForTheToolAndEachCommand) {
  // The first element spells out its type so that the list's type can be deduced; the bare braces
  // after it convert to the same vector.
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"info", "--help"}, {"refit", "--help"}}) {
    const CliRun run = Cli(args);
    EXPECT_EQ(run.code, app::kExitOk);
    EXPECT_TRUE(run.out.starts_with("Usage: tessaline")) << args[0];
  }
}

}  // namespace
