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
#include "platform/x_display.h"
#include "test_support.h"

// Last: Xlib defines macros (Bool, None, Status) the headers above must not see.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::TempDir;

void Sleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

int Tool(const std::vector<std::string>& args) { return x_display::RunTool(args); }

// The screen of the X server the window is on, read with Xlib.
class Screen {
 public:
  Screen() : display_(XOpenDisplay(nullptr)) {}
  ~Screen() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  bool open() const { return display_ != nullptr; }

  // The program's top-level window, found by its title.
  std::optional<::Window> FindWindow() const {
    ::Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned int count = 0;
    std::optional<::Window> found;
    if (XQueryTree(display_, root, &root, &parent, &children, &count) == 0) return found;
    for (unsigned int i = 0; i < count && !found; ++i) {
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
        if (std::string(name).rfind("Tessaline", 0) == 0) found = children[i];
        XFree(name);
      }
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // What the window shows now in the rectangle at (x, y) of width x height
  // (the whole window when width is 0), RGBA8 with row 0 at the top.
  gfx::ImageRgba8 Grab(::Window window, int x = 0, int y = 0, int width = 0, int height = 0) const {
    gfx::ImageRgba8 out;
    if (width == 0) {
      XWindowAttributes attributes;
      if (XGetWindowAttributes(display_, window, &attributes) == 0) return out;
      width = attributes.width;
      height = attributes.height;
    }
    XImage* image = XGetImage(display_, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<size_t>(width) * height * 4);
    const unsigned long red = image->red_mask, green = image->green_mask, blue = image->blue_mask;
    const bool direct = image->bits_per_pixel == 32 && red == 0xff0000 && green == 0xff00 && blue == 0xff;
    for (int row = 0; row < height; ++row) {
      for (int column = 0; column < width; ++column) {
        uint8_t* p = &out.pixels[(static_cast<size_t>(row) * width + column) * 4];
        unsigned long pixel = 0;
        if (direct) {
          // Little-endian 32-bit pixels: blue, green, red, padding.
          const auto* q = reinterpret_cast<const uint8_t*>(image->data + row * image->bytes_per_line + column * 4);
          pixel = (static_cast<unsigned long>(q[2]) << 16) | (static_cast<unsigned long>(q[1]) << 8) | q[0];
        } else {
          pixel = XGetPixel(image, column, row);
        }
        p[0] = static_cast<uint8_t>((pixel >> 16) & 0xff);
        p[1] = static_cast<uint8_t>((pixel >> 8) & 0xff);
        p[2] = static_cast<uint8_t>(pixel & 0xff);
        p[3] = 255;
      }
    }
    XDestroyImage(image);
    return out;
  }

 private:
  ::Display* display_;
};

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
    std::filesystem::copy_file("Media/myImage.jpg", dir.File("myImage.jpg"));
    std::filesystem::copy_file("Media/myCurves.xml", curves);
    const std::vector<std::string> args = {TESSALINE_EXECUTABLE, "--image", dir.File("myImage.jpg"), "--curves",
                                           curves};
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
  std::string curves = dir.File("curves.xml");
  std::string log = dir.File("stderr.txt");
  pid_t pid = -1;
};

TEST_F(JobWindowTest, DuringTheNoiseSearchAPanMovesThePictureAndTheBarShows) {
  Screen screen;
  ASSERT_TRUE(screen.open());
  const std::optional<::Window> window = screen.FindWindow();
  ASSERT_TRUE(window.has_value());
  ClickFit();
  // The second size of the search: the bar shows its stage by then.
  ASSERT_TRUE(WaitForLine("gabor size/rotation: 0.13", 1, 300)) << Said();
  const gfx::ImageRgba8 before = screen.Grab(*window);
  ASSERT_EQ(before.width, 1630);
  EXPECT_GT(BarFillPixels(before), 1000) << "the bar is past half way in the shape search";
  const std::string shot = std::string(::testing::TempDir()) + "/tessaline-job.png";
  EXPECT_TRUE(gfx::SavePng(shot, before.width, before.height, 4, before.pixels).ok());

  // A pan of 60 pointer pixels moves the picture by about 160 pane pixels;
  // the photo in the left pane shows it at once.
  const gfx::ImageRgba8 photo = screen.Grab(*window, 300, 250, 100, 100);
  MoveTo(400, 300);
  Tool({"xdotool", "mousedown", "2"});
  MoveTo(460, 300);
  const Clock::time_point moved = Clock::now();
  double ms = -1.0;
  while (Clock::now() - moved < std::chrono::seconds(5)) {
    if (Difference(photo, screen.Grab(*window, 300, 250, 100, 100)) > 8.0) {
      ms = std::chrono::duration<double, std::milli>(Clock::now() - moved).count();
      break;
    }
    // Small reads a few milliseconds apart keep the X server free to show frames.
    Sleep(5);
  }
  Tool({"xdotool", "mouseup", "2"});
  RecordProperty("pan_ms", std::to_string(ms));
  EXPECT_GE(ms, 0.0) << "the picture never moved; " << Said();
  EXPECT_LT(ms, 500.0) << "the picture moved " << ms << " ms after the pointer";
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
