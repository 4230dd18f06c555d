// Batches of the real program: several photos through vectorize (and curve
// files through render) with workers, a bad input among them, the summary,
// the JSON lines, and the terminal's progress in place of the log.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "gfx/image_file.h"
#include "test_support.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

// The code stays -1 when the shell could not be started or did not exit normally, so it cannot be
// mistaken for an exit code of the program.
struct ShellRun {
  int code = -1;
  std::string out;
};

// Runs a shell command line; its exit code and stdout.
ShellRun Shell(const std::string& command) {
  ShellRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  // Reads to the end of the output before pclose, so a command that prints more than the pipe
  // holds is not left blocked. Appending by length keeps zero bytes too.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.out.append(buffer, n);
  // pclose returns a wait status, not the exit code; the code has to be taken out of it, and only
  // after a normal exit.
  const int status = ::pclose(pipe);
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// A 64 x 48 photo of two flat regions split by a slanted edge.
void WritePhoto(const std::string& path, uint8_t shade) {
  std::vector<uint8_t> rgb(64 * 48 * 3);
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      // The integer division moves the edge one pixel right every two rows: the right region
      // starts at x = 21 in row 0 and at x = 44 in row 47.
      const bool right = x > 20 + y / 2;
      uint8_t* p = &rgb[static_cast<size_t>((y * 64 + x) * 3)];
      p[0] = right ? shade : 30;
      p[1] = right ? 90 : 160;
      p[2] = right ? 40 : 220;
    }
  }
  // A failed assertion returns from this helper only, but called from SetUp it still keeps the
  // test body from running.
  ASSERT_TRUE(gfx::SavePng(path, 64, 48, 3, rgb));
}

// A final newline adds no empty entry, so the size is the number of lines printed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Two photos that differ only in the red of their right region, and a text file under an image
// name. Each test gets its own fixture object and so writes these inputs afresh.
class BatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WritePhoto(dir.File("a.png"), 200);
    WritePhoto(dir.File("b.png"), 120);
    testing_support::WriteFile(dir.File("broken.jpg"), "not an image");
  }
  std::string Program() const { return Quoted(TESSALINE_EXECUTABLE); }
  TempDir dir;
};

// The bad file stands between the two good ones, so a batch that stopped at the first failure
// would lose b.png. The later parts build on the earlier ones: the batch's curve files are
// compared with single runs and then fed to render.
TEST_F(BatchTest, PhotosGoOnPastABadOneWithTheSameResultsAsOneAtATime) {
  const std::string out = dir.File("out");
  // Only stdout is captured as JSON; stderr goes to a file of its own so that log lines cannot mix
  // with the objects.
  const ShellRun batch = Shell(Program() + " vectorize " + Quoted(dir.File("a.png")) + " " +
                               Quoted(dir.File("broken.jpg")) + " " + Quoted(dir.File("b.png")) + " --out-dir " +
                               Quoted(out) + " -j 2 --json --no-noise 2>" + Quoted(dir.File("err.txt")));
  EXPECT_EQ(batch.code, 1) << "one photo failed";
  const std::string err = ReadFile(dir.File("err.txt"));
  EXPECT_NE(err.find("broken.jpg: (ERROR) : "), std::string::npos) << err;

  // One JSON object a photo, in the order they finished.
  const std::vector<std::string> json = Lines(batch.out);
  // The failed photo gets a line as well, hence three. The workers may finish in any order, so the
  // loop tells the lines apart by their status and not by their position.
  ASSERT_EQ(json.size(), 3u) << batch.out;
  int ok = 0;
  for (const std::string& line : json) {
    EXPECT_TRUE(line.starts_with("{\"file\": \"") && line.ends_with("}")) << line;
    for (const char* field :
         {"\"output\": ", "\"curves\": ", "\"bytes\": ", "\"seconds\": ", "\"psnr_db\": ", "\"status\": "}) {
      EXPECT_NE(line.find(field), std::string::npos) << field << " in " << line;
    }
    if (line.find("\"status\": \"ok\"") != std::string::npos) {
      ++ok;
      // A photo that succeeded has a value in each field; null is tolerated only on the failed
      // one's line.
      EXPECT_EQ(line.find("null"), std::string::npos) << line;
    } else {
      EXPECT_NE(line.find("broken.jpg"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(ok, 2);
  EXPECT_FALSE(std::filesystem::exists(out + "/broken.xml"));

  // The same curves as a photo on its own.
  for (const char* name : {"a", "b"}) {
    const std::string single = dir.File(std::string(name) + "-single.xml");
    const ShellRun one =
        Shell(Program() + " vectorize " + Quoted(dir.File(std::string(name) + ".png")) + " -o " + Quoted(single) +
              " --no-noise --max-response " + Quoted(dir.File("r.tiff")) + " 2>/dev/null");
    ASSERT_EQ(one.code, 0) << name;
    // Comparing whole files shows that running beside other photos with two workers changes
    // nothing in the curves.
    EXPECT_EQ(ReadFile(out + "/" + name + ".xml"), ReadFile(single)) << name;
  }

  // The curve files through render, with the summary table.
  const ShellRun render = Shell(Program() + " render " + Quoted(out + "/a.xml") + " " + Quoted(out + "/b.xml") +
                                " --out-dir " + Quoted(dir.File("pictures")) + " 2>/dev/null");
  EXPECT_EQ(render.code, 0) << render.out;
  const std::vector<std::string> table = Lines(render.out);
  // A heading and one row for each of the two files.
  ASSERT_EQ(table.size(), 3u) << render.out;
  EXPECT_TRUE(table[0].starts_with("file ")) << table[0];
  for (const char* name : {"a", "b"}) {
    EXPECT_TRUE(std::filesystem::exists(dir.File("pictures/") + name + ".png")) << name;
  }
}

TEST_F(BatchTest, ATerminalShowsProgressInsteadOfTheLog) {
  // `script` gives the program a terminal and keeps what it wrote there.
  const std::string typescript = dir.File("typescript");
  for (const bool verbose : {false, true}) {
    const std::string command = Program() + " vectorize " + Quoted(dir.File("a.png")) + " -o " +
                                Quoted(dir.File("a.xml")) + " --no-noise --max-response " + Quoted(dir.File("r.tiff")) +
                                (verbose ? " --verbose" : "");
    // With -e, script exits with the command's own code, which the assertion below relies on; -q
    // drops its start and end messages, and -c names the command to run. The typescript is
    // overwritten on each pass, so it holds this run only.
    const ShellRun run = Shell("script -qec " + Quoted(command) + " " + Quoted(typescript) + " >/dev/null");
    ASSERT_EQ(run.code, 0) << verbose;
    const std::string shown = ReadFile(typescript);
    EXPECT_NE(shown.find("curves: "), std::string::npos) << shown;
    // One comparison covers both passes: log lines must be present with --verbose and absent
    // without it.
    EXPECT_EQ(shown.find("(INFO)") != std::string::npos, verbose) << shown;
    if (!verbose) {
      EXPECT_NE(shown.find("a.png: "), std::string::npos) << "the progress line; " << shown;
    }
  }
}

}  // namespace
