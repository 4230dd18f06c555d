// The program's own data files under faults, as the program meets them: a
// copy of the executable in a folder of its own, with its effects/ and
// Media/ beside it, and one file broken per run. Every fault gives a message
// naming the file and a clean end (an exit code, no signal, no hang).
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gfx/image_file.h"
#include "model/curve_set_xml.h"
#include "platform/x_display.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TestData;
using testing_support::WriteFile;

// The unprivileged account that permission faults run under when the tests
// run as root, for whom permissions do not stop reads or writes.
constexpr uid_t kNobody = 65534;

enum class Fault { kMissing, kEmpty, kTruncated, kWrongType, kUnreadable };

const char* FaultName(Fault f) {
  switch (f) {
    case Fault::kMissing: return "missing";
    case Fault::kEmpty: return "empty";
    case Fault::kTruncated: return "truncated";
    case Fault::kWrongType: return "wrong type";
    case Fault::kUnreadable: return "unreadable";
  }
  return "?";
}

struct RunOptions {
  bool asNobody = false;
  rlim_t fileSizeLimit = RLIM_INFINITY;
  bool window = false;  // needs an X display
};

struct ProgramRun {
  int code = -1;   // exit code, -1 if it did not exit
  int signal = 0;  // the signal that ended it, if one did
  bool hung = false;
  std::string err;  // what it wrote on stderr
};

// The installed program in a temporary folder: bin/tessaline, effects/,
// Media/ (pickers and photograph), and a small curve file.
class ProgramTree {
 public:
  ProgramTree() {
    root_ = dir_.path();
    const fs::path source = fs::current_path();  // the tests run in the source folder
    fs::create_directories(root_ + "/bin");
    fs::copy_file(TESSALINE_EXECUTABLE, root_ + "/bin/tessaline");
    fs::copy(source / "effects", root_ + "/effects");
    fs::create_directories(root_ + "/Media");
    for (const char* name : {"ColorPicker3.bmp", "NoisePicker.bmp", "NoisePicker2.bmp", "myImage.jpg"}) {
      fs::copy_file(source / "Media" / name, root_ + "/Media/" + name);
    }
    fs::copy_file(TestData("two_curves.xml"), root_ + "/curves.xml");
    // The unprivileged runs must reach and write everything but the broken file.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root_)) {
      fs::permissions(e.path(), e.is_directory() ? fs::perms::all : fs::perms(0755));
    }
    fs::permissions(root_, fs::perms::all);
  }

  std::string File(const std::string& relative) const { return root_ + "/" + relative; }

  void Break(const std::string& relative, Fault fault) const {
    const std::string path = File(relative);
    const std::string bytes = ReadFile(path);
    switch (fault) {
      case Fault::kMissing: fs::remove(path); break;
      case Fault::kEmpty: WriteFile(path, ""); break;
      case Fault::kTruncated: WriteFile(path, bytes.substr(0, bytes.size() / 2)); break;
      case Fault::kWrongType: WriteFile(path, ReadFile(TestData("two_curves.xml"))); break;
      case Fault::kUnreadable: fs::permissions(path, fs::perms::none); break;
    }
  }

  // Runs bin/tessaline in the tree's folder with stdout dropped.
  ProgramRun Run(const std::vector<std::string>& args, const RunOptions& options = {}) const {
    const std::string errPath = File("stderr.txt");
    const pid_t child = ::fork();
    if (child == 0) {
      const std::string out = "/dev/null";
      if (::chdir(root_.c_str()) != 0) ::_exit(120);
      std::FILE* err = std::freopen(errPath.c_str(), "w", stderr);
      if (err == nullptr || std::freopen(out.c_str(), "w", stdout) == nullptr) ::_exit(121);
      if (options.fileSizeLimit != RLIM_INFINITY) {
        const rlimit limit{options.fileSizeLimit, options.fileSizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(122);
      }
      if (options.asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
        ::_exit(123);
      }
      std::vector<char*> argv;
      const std::string program = root_ + "/bin/tessaline";
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(124);
    }
    ProgramRun run;
    if (child < 0) return run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (::waitpid(child, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        run.hung = true;
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    run.err = ReadFile(errPath);
    return run;
  }

 private:
  TempDir dir_;
  std::string root_;
};

std::string Describe(const ProgramRun& run) {
  return "exit " + std::to_string(run.code) + ", signal " + std::to_string(run.signal) + (run.hung ? ", hung" : "") +
         "\nstderr:\n" + run.err;
}

// Every read fault of every data file the commands load. A broken effect
// (the renderer loads both of its effects at start, the noise estimation's
// too), colour picker or photograph stops the command (exit 1); the two noise
// pickers only decorate the attribute drag, so the command goes on (exit 0)
// after saying which one it could not use.
TEST(ProgramFileFaults, EveryDataFileFaultIsNamedAndEndsCleanly) {
  const std::vector<std::string> render = {"render",  "curves.xml",        "-o",     "out.png",
                                           "--image", "Media/myImage.jpg", "--size", "64x48"};
  const std::vector<std::string> vectorize = {"vectorize", "Media/myImage.jpg", "-o", "out.xml", "--grey"};
  struct File {
    const char* path;
    const std::vector<std::string>* command;
    int exitCode;
  };
  const File files[] = {
      {"effects/Effect_Colorize.fx", &render, 1},
      {"effects/Effect_Extract.fx", &vectorize, 1},
      {"Media/ColorPicker3.bmp", &render, 1},
      {"Media/NoisePicker.bmp", &render, 0},
      {"Media/NoisePicker2.bmp", &render, 0},
      {"Media/myImage.jpg", &render, 1},
      {"effects/Effect_NoiseEstimation.fx", &render, 1},
  };
  for (const File& f : files) {
    for (Fault fault : {Fault::kMissing, Fault::kEmpty, Fault::kTruncated, Fault::kWrongType, Fault::kUnreadable}) {
      SCOPED_TRACE(std::string(f.path) + ", " + FaultName(fault));
      ProgramTree tree;
      tree.Break(f.path, fault);
      const ProgramRun run = tree.Run(*f.command, {.asNobody = fault == Fault::kUnreadable});
      EXPECT_EQ(run.code, f.exitCode) << Describe(run);
      EXPECT_NE(run.err.find("(ERROR) : "), std::string::npos) << Describe(run);
      EXPECT_NE(run.err.find(fs::path(f.path).filename().string()), std::string::npos) << Describe(run);
      const char* output = f.command == &render ? "out.png" : "out.xml";
      EXPECT_EQ(fs::exists(tree.File(output)), f.exitCode == 0) << output;
    }
  }
}

// The window's own overlay effect: the "Error" box names the file, the
// panels stay away, and the screenshot run still saves and closes.
TEST(ProgramFileFaults, WindowWithABrokenOverlayEffectShowsTheErrorAndCloses) {
  const std::string& noDisplay = x_display::Display::Get().error();
  if (!noDisplay.empty()) GTEST_SKIP() << noDisplay;
  for (Fault fault : {Fault::kMissing, Fault::kTruncated}) {
    SCOPED_TRACE(FaultName(fault));
    ProgramTree tree;
    tree.Break("effects/Effect_DisplayOverlays.fx", fault);
    const ProgramRun run = tree.Run({"--curves", "curves.xml", "--screenshot", "shot.png"}, {.window = true});
    EXPECT_EQ(run.code, 1) << Describe(run);
    EXPECT_NE(run.err.find("(ERROR) : Error: "), std::string::npos) << Describe(run);
    EXPECT_NE(run.err.find("Effect_DisplayOverlays.fx"), std::string::npos) << Describe(run);
    core::Result<gfx::ImageRgba8> shot = gfx::LoadImageRgba8(tree.File("shot.png"));
    ASSERT_TRUE(shot.ok()) << shot.error();
    // Only the box is drawn: a few light pixels of its text on a dark window.
    int light = 0;
    for (size_t i = 0; i < shot->pixels.size(); i += 4) light += shot->pixels[i] > 200 ? 1 : 0;
    EXPECT_GT(light, 50);
    EXPECT_LT(light, shot->width * shot->height / 50);
  }
}

// A curve file that reads but whose mesh is past the memory budget: the
// "Error" box says so with the size and the limit, the window runs on
// without the curves (its screenshot run saves and closes), and the file is
// kept byte for byte.
TEST(ProgramFileFaults, WindowWithCurvesPastTheMemoryBudgetShowsTheErrorAndKeepsTheFile) {
  const std::string& noDisplay = x_display::Display::Get().error();
  if (!noDisplay.empty()) GTEST_SKIP() << noDisplay;
  ProgramTree tree;
  // One curve of 90 000 segments: a 13 MB file, a curve mesh of about 2 GB.
  model::Curve curve;
  constexpr int kSegments = 90000;
  for (int i = 0; i <= 3 * kSegments; ++i) {
    const float t = static_cast<float>(i) / (3 * kSegments);
    curve.control_points.push_back({2 * t - 1, 0.5f * t});
  }
  for (auto* side : {&curve.left_colors, &curve.right_colors}) {
    side->resize(2);
    side->back().globalID = 10 * kSegments;
  }
  ASSERT_TRUE(model::WriteCurveSetXML(tree.File("curves.xml"), {{curve}}, 815, 768, 1).ok());
  const std::string before = ReadFile(tree.File("curves.xml"));
  const ProgramRun run =
      tree.Run({"--curves", "curves.xml", "--screenshot", "shot.png", "--max-memory", "1500M"}, {.window = true});
  EXPECT_EQ(run.code, 0) << Describe(run);
  EXPECT_NE(run.err.find("(ERROR) : Error: Cannot load the curve file: the curve mesh of 90000 segments needs "),
            std::string::npos)
      << Describe(run);
  EXPECT_NE(run.err.find("past the memory budget of 1.5 GB"), std::string::npos) << Describe(run);
  EXPECT_TRUE(fs::exists(tree.File("shot.png"))) << Describe(run);
  EXPECT_EQ(ReadFile(tree.File("curves.xml")), before);
}

// The noise search's response file cannot be written: the fit goes on, says
// so naming the file, and the curve file is saved; a previous response file
// stays as it was, and no half-written one is left.
TEST(ProgramFileFaults, UnwritableResponseFileIsReportedAndTheFitGoesOn) {
  struct Case {
    const char* name;
    RunOptions options;
    bool responseIsFolder;
  };
  const Case cases[] = {
      {"read-only folder", {.asNobody = true}, false},
      {"full disk (file-size limit)", {.fileSizeLimit = 48 * 1024}, false},
      {"the file is a folder", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramTree tree;
    // A small photograph keeps the search short.
    std::vector<std::uint8_t> pixels(96 * 64 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>((i * 37) ^ (i / 288 * 11));
    ASSERT_TRUE(gfx::SavePng(tree.File("small.png"), 96, 64, 3, pixels).ok());
    fs::create_directories(tree.File("out"));
    fs::permissions(tree.File("out"), fs::perms::all);
    const std::string response = "responses/maxResponse.tiff";
    fs::create_directories(tree.File("responses"));
    if (c.responseIsFolder) {
      fs::create_directories(tree.File(response));
    } else {
      WriteFile(tree.File(response), "previous responses");
    }
    if (c.options.asNobody) fs::permissions(tree.File("responses"), fs::perms(0555));
    const ProgramRun run = tree.Run({"refit", "curves.xml", "-o", "out/fitted.xml", "--image", "small.png", "--fit",
                                     "--refine", "0", "--max-response", response},
                                    c.options);
    EXPECT_EQ(run.code, 0) << Describe(run);
    EXPECT_NE(run.err.find("(ERROR) : "), std::string::npos) << Describe(run);
    EXPECT_NE(run.err.find("maxResponse.tiff"), std::string::npos) << Describe(run);
    EXPECT_TRUE(model::ReadCurveSetXML(tree.File("out/fitted.xml")).ok());
    if (!c.responseIsFolder) {
      EXPECT_TRUE(ReadFile(tree.File(response)) == "previous responses");
      EXPECT_EQ(std::distance(fs::directory_iterator(tree.File("responses")), {}), 1) << "a temporary was left";
    }
  }
}

}  // namespace
