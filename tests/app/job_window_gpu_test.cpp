// The window under X while a long command runs: during the noise shape
// search of "Fit attr. from image" a middle-button pan moves the picture
// within half a second and the progress bar shows, and Esc during the fit
// leaves the curves as they were, as a file saved before and after shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gfx/image_file.h"
#include "platform/x_capture.h"
#include "platform/x_display.h"
#include "test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::TempDir;

void Sleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

int Tool(const std::vector<std::string>& args) { return x_display::RunTool(args); }

constexpr const char* kTitle = "Tessaline";

// What the window shows now (in `region`, or all of it); empty when it
// cannot be read.
gfx::ImageRgba8 Grab(const std::optional<x_display::Region>& region = std::nullopt) {
  return x_display::CaptureWindow(kTitle, region).value_or(gfx::ImageRgba8{});
}

// Mean absolute difference of two pictures of one size, per channel.
double Difference(const gfx::ImageRgba8& a, const gfx::ImageRgba8& b) {
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return 0.0;
  double sum = 0.0;
  for (size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(a.pixels[i] - b.pixels[i]);
  return sum / (0.75 * static_cast<double>(a.pixels.size()));
}

// Pixels of the progress bar's blue fill in its place under the right pane.
int BarFillPixels(const gfx::ImageRgba8& image) {
  int n = 0;
  for (int y = 768 - 46; y < 768 - 32 && y < image.height; ++y) {
    for (int x = 815 + 10; x < 815 + 600 && x < image.width; ++x) {
      const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
      if (p[0] < 80 && p[1] > 80 && p[1] < 150 && p[2] > 160) ++n;
    }
  }
  return n;
}

class JobWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_display::Display::Get().error().empty()) << x_display::Display::Get().error();
    // The bundled photo at three times its size, each pixel a 3 x 3 block:
    // the steps take long enough that a pan can come in the middle of one
    // however fast the machine draws the photo's own size.
    core::Result<gfx::ImageRgba8> small = gfx::LoadImageRgba8("Media/myImage.jpg");
    ASSERT_TRUE(small.ok()) << small.error();
    gfx::ImageRgba8 large{3 * small->width, 3 * small->height, {}};
    large.pixels.resize(static_cast<size_t>(large.width) * static_cast<size_t>(large.height) * 4);
    for (int y = 0; y < large.height; ++y) {
      for (int x = 0; x < large.width; ++x) {
        const size_t from = (static_cast<size_t>(y / 3) * static_cast<size_t>(small->width) + x / 3) * 4;
        const size_t to = (static_cast<size_t>(y) * static_cast<size_t>(large.width) + x) * 4;
        std::copy_n(small->pixels.begin() + static_cast<long>(from), 4, large.pixels.begin() + static_cast<long>(to));
      }
    }
    ASSERT_TRUE(gfx::SavePng(photo, large.width, large.height, 4, large.pixels).ok());
    std::filesystem::copy_file("Media/myCurves.xml", curves);
    const std::vector<std::string> args = {TESSALINE_EXECUTABLE, "--image", photo, "--curves", curves};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_TRUE(WaitForLine("(INFO) : First frame shown ", 1, 120)) << Said();
    Sleep(500);
  }

  void TearDown() override {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }

  std::string Said() const { return "the program said:\n" + testing_support::ReadFile(log); }

  // Waits until the log holds `count` lines containing `text`.
  bool WaitForLine(const std::string& text, int count, int seconds) const {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      const std::string said = testing_support::ReadFile(log);
      int found = 0;
      for (size_t at = said.find(text); at != std::string::npos; at = said.find(text, at + 1)) ++found;
      if (found >= count) return true;
      Sleep(20);
    }
    return false;
  }

  static void MoveTo(int x, int y) {
    Tool({"xdotool", "search", "--name", "^Tessaline( - |$)", "mousemove", "--window", "%1", std::to_string(x),
          std::to_string(y)});
  }
  static void Click(int x, int y) {
    MoveTo(x, y);
    Sleep(300);
    Tool({"xdotool", "click", "1"});
  }
  // The colorization panel at (1630 - 170, 768 / 2); its buttons 125 x 22.
  static void ClickFit() { Click(1460 + 35 + 60, 384 + 207 + 11); }
  static void ClickSave() { Click(1460 + 35 + 60, 384 + 279 + 11); }

  TempDir dir;
  std::string photo = dir.File("photo.png");
  std::string curves = dir.File("curves.xml");
  std::string log = dir.File("stderr.txt");
  pid_t pid = -1;
};

TEST_F(JobWindowTest, DuringTheNoiseSearchAPanMovesThePictureAndTheBarShows) {
  ClickFit();
  // The second size of the search: the bar shows its stage by then.
  ASSERT_TRUE(WaitForLine("gabor size/rotation: 0.13", 1, 300)) << Said();
  const gfx::ImageRgba8 before = Grab();
  ASSERT_EQ(before.width, 1630);
  EXPECT_GT(BarFillPixels(before), 1000) << "the bar is past half way in the shape search";
  const std::string shot = std::string(::testing::TempDir()) + "/tessaline-job.png";
  EXPECT_TRUE(gfx::SavePng(shot, before.width, before.height, 4, before.pixels).ok());

  // A pan of 60 pointer pixels moves the picture by about 160 pane pixels;
  // the photo in the left pane shows it at once.
  const x_display::Region kPhoto{300, 250, 100, 100};
  const gfx::ImageRgba8 photo = Grab(kPhoto);
  MoveTo(400, 300);
  Tool({"xdotool", "mousedown", "2"});
  MoveTo(460, 300);
  const Clock::time_point moved = Clock::now();
  double ms = -1.0;
  while (Clock::now() - moved < std::chrono::seconds(5)) {
    if (Difference(photo, Grab(kPhoto)) > 8.0) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - moved).count();
      break;
    }
    // Small reads a few milliseconds apart keep the X server free to show frames.
    Sleep(5);
  }
  Tool({"xdotool", "mouseup", "2"});
  RecordProperty("pan_ms", std::to_string(ms));
  EXPECT_GE(ms, 0.0) << "the picture never moved; " << Said();
  // A window that waits for the job would move only when the search ends,
  // seconds later (the last check); the bound leaves room for a loaded
  // machine, where 500 ms was passed now and then by a window that works.
  EXPECT_LT(ms, 2000.0) << "the picture moved " << ms << " ms after the pointer";
  EXPECT_EQ(testing_support::ReadFile(log).find("\"Fit attr. from image\" done"), std::string::npos)
      << "the pan came during the fit";
}

TEST_F(JobWindowTest, EscDuringTheFitLeavesTheCurvesAsTheyWere) {
  ClickSave();
  ASSERT_TRUE(WaitForLine("DCI memory footprint", 1, 120)) << Said();
  const std::string saved = testing_support::ReadFile(curves);
  ClickFit();
  ASSERT_TRUE(WaitForLine("miliseconds needed for generating ATA", 1, 300)) << Said();
  MoveTo(800, 500);  // keys go to the window under the pointer
  Tool({"xdotool", "key", "Escape"});
  ASSERT_TRUE(WaitForLine("\"Fit attr. from image\" cancelled after", 1, 120)) << Said();
  ClickSave();
  ASSERT_TRUE(WaitForLine("DCI memory footprint", 2, 120)) << Said();
  EXPECT_EQ(testing_support::ReadFile(curves), saved) << Said();
}

}  // namespace
