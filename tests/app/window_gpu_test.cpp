// The program's window under X: started on a scratch copy of its files, it
// must draw both panes and the panels, and a stroke drawn with the mouse
// followed by a click on "Save DCI" must write a file with that one curve.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "gfx/image_file.h"
#include "model/curve_set_xml.h"
#include "platform/x_display.h"
#include "test_support.h"
// Last: Xlib's macros.
#include "platform/x_capture.h"

namespace {

using testing_support::TempDir;

// Starts the program; its stderr goes to `errPath` when one is given, and
// `path` replaces PATH in its environment when given.
pid_t Start(const std::vector<std::string>& args, const std::string& errPath = "", const std::string& path = "") {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!errPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    if (path.empty() || std::string(*e).rfind("PATH=", 0) != 0) environment.emplace_back(*e);
  }
  if (!path.empty()) environment.push_back("PATH=" + path);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return started == 0 ? pid : -1;
}

// Waits until the program has shown its first frame (its log says so), so
// that scripted input reaches a window that draws; false after `seconds`.
bool WaitForFirstFrame(const std::string& errPath, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (testing_support::ReadFile(errPath).find("(INFO) : First frame shown ") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Waits up to `seconds` for the process to exit; its exit code or -1.
int WaitFor(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

void Sleep(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// Mean absolute difference of two pictures of one size in a rectangle, per
// channel (0 to 255).
double Difference(const gfx::ImageRgba8& a, const gfx::ImageRgba8& b, int x0, int y0, int x1, int y1) {
  double sum = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const size_t at = static_cast<size_t>((y * a.width + x) * 4);
      for (int c = 0; c < 3; ++c) sum += std::abs(a.pixels[at + c] - b.pixels[at + c]);
    }
  }
  return sum / (3.0 * (x1 - x0) * (y1 - y0));
}

// What the program's window shows now (an empty picture when it cannot be
// read).
gfx::ImageRgba8 Shown() {
  const std::optional<gfx::ImageRgba8> image = x_display::CaptureWindow("Tessaline");
  return image ? *image : gfx::ImageRgba8{};
}

// The middle of the window, between the panels and away from the text lines.
constexpr int kMiddle[4] = {520, 150, 1110, 620};

// Waits up to a minute for the middle of the window to differ from (or,
// with `differ` false, to come back to) `reference` by more (or less) than
// `threshold`; the last picture read.
gfx::ImageRgba8 WaitForMiddle(const gfx::ImageRgba8& reference, bool differ, double threshold) {
  gfx::ImageRgba8 now;
  for (int i = 0; i < 600; ++i) {
    now = Shown();
    if (now.width == reference.width && now.height == reference.height && now.width >= kMiddle[2] &&
        now.height >= kMiddle[3]) {
      const double d = Difference(reference, now, kMiddle[0], kMiddle[1], kMiddle[2], kMiddle[3]);
      if (differ ? d > threshold : d < threshold) break;
    }
    Sleep(100);
  }
  return now;
}

// Mean absolute difference of neighbouring pixels in a rectangle: near 0 for
// a flat fill, large for a photograph or a control's text.
double Detail(const gfx::ImageRgba8& image, int x0, int y0, int x1, int y1) {
  double sum = 0;
  int count = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x + 1 < x1; ++x) {
      const uint8_t* a = &image.pixels[static_cast<size_t>((y * image.width + x) * 4)];
      for (int c = 0; c < 3; ++c) sum += std::abs(a[c] - a[c + 4]);
      ++count;
    }
  }
  return sum / count;
}

class WindowGuiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_display::Display::Get().error().empty()) << x_display::Display::Get().error();
    std::filesystem::copy_file("Media/myImage.jpg", dir.File("myImage.jpg"));
  }

  // Starts the program on the photo and `curves` and waits for its first
  // frame; its stderr goes to `log`.
  pid_t StartOn(const std::string& curves, const std::string& log, const std::string& path = "") {
    const pid_t pid = Start({TESSALINE_EXECUTABLE, "--image", dir.File("myImage.jpg"), "--curves", curves}, log, path);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(x_display::RunTool({"xdotool", "search", "--sync", "--name", "^Tessaline( - |$)"}), 0);
    if (!WaitForFirstFrame(log, 120)) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      ADD_FAILURE() << "no first frame; the program said:\n" << testing_support::ReadFile(log);
      return -1;
    }
    Sleep(500);
    return pid;
  }

  static int Move(int x, int y) {
    return x_display::RunTool({"xdotool", "search", "--name", "^Tessaline( - |$)", "mousemove", "--window", "%1",
                               std::to_string(x), std::to_string(y)});
  }

  // A stroke in the left pane, away from the panels, one point per frame.
  static void DrawStroke() {
    ASSERT_EQ(Move(300, 300), 0);
    Sleep(400);
    x_display::RunTool({"xdotool", "mousedown", "1"});
    for (int i = 1; i <= 8; ++i) {
      Move(300 + 20 * i, 300 + 10 * i);
      Sleep(250);
    }
    x_display::RunTool({"xdotool", "mouseup", "1"});
    Sleep(1500);
  }

  // A click on "Save DCI": the colorization panel sits at (1630 - 170,
  // 768 / 2); the button at (35, 279) in it, 125 x 22.
  static void ClickSave() {
    Move(1630 - 170 + 35 + 60, 384 + 279 + 11);
    Sleep(400);
    x_display::RunTool({"xdotool", "click", "1"});
  }

  // Saves, waits for the curve file (a frame with a curve takes seconds on
  // a software renderer with few cores, and the click waits its turn), ends
  // the window and reads the file.
  static core::Result<model::CurveFile> SaveAndRead(pid_t pid, const std::string& curves) {
    ClickSave();
    for (int i = 0; i < 1200 && !std::filesystem::exists(curves); ++i) Sleep(100);
    kill(pid, SIGTERM);
    WaitFor(pid, 10);
    testing_support::DiagCapture quiet;
    return model::ReadCurveSetXML(curves);
  }

  TempDir dir;
};

TEST_F(WindowGuiTest, DrawsBothPanesAndThePanels) {
  const std::string shot = dir.File("window.png");
  const pid_t pid = Start({TESSALINE_EXECUTABLE, "--image", dir.File("myImage.jpg"), "--curves", "Media/myCurves.xml",
                           "--screenshot", shot});
  ASSERT_GT(pid, 0);
  ASSERT_EQ(WaitFor(pid, 120), 0);
  const core::Result<gfx::ImageRgba8> image = gfx::LoadImageRgba8(shot);
  ASSERT_TRUE(image.ok()) << image.error();
  ASSERT_EQ(image->width, 1630);
  ASSERT_EQ(image->height, 768);
  EXPECT_GT(Detail(image.value(), 300, 200, 500, 400), 2.0) << "the photograph in the left pane";
  EXPECT_GT(Detail(image.value(), 1000, 100, 1300, 600), 0.2) << "the diffused picture in the right pane";
  EXPECT_GT(Detail(image.value(), 1495, 635, 1620, 657), 4.0) << "the \"Save DCI\" button";
  EXPECT_GT(Detail(image.value(), 670, 384 + 24, 790, 384 + 46), 2.0) << "the curve accuracy caption";
  const std::string copy = std::string(::testing::TempDir()) + "/tessaline-window.png";
  std::filesystem::copy_file(shot, copy, std::filesystem::copy_options::overwrite_existing);
}

TEST_F(WindowGuiTest, AStrokeAndSaveWriteOneCurve) {
  const std::string curves = dir.File("curves.xml");
  const std::string log = dir.File("stderr.txt");
  const pid_t pid = StartOn(curves, log);
  ASSERT_GT(pid, 0);
  DrawStroke();
  const core::Result<model::CurveFile> file = SaveAndRead(pid, curves);
  ASSERT_TRUE(file.ok()) << file.error() << "\nthe program said:\n" << testing_support::ReadFile(log);
  ASSERT_EQ(file->set.curves.size(), 1u);
  EXPECT_EQ(file->counters.colorCount, 4);
}

// Ctrl+Z takes a stroke back and Ctrl+Y brings it again, as the saved
// files show.
TEST_F(WindowGuiTest, UndoAndRedoAStroke) {
  const std::string curves = dir.File("curves.xml");
  const std::string log = dir.File("stderr.txt");
  const pid_t pid = StartOn(curves, log);
  ASSERT_GT(pid, 0);
  DrawStroke();
  // Saves with "Save DCI" and reads back the number of curves once the
  // program has said so.
  int saves = 0;
  auto saveAndCount = [&]() -> int {
    ClickSave();
    ++saves;
    for (int i = 0; i < 1200; ++i) {
      const std::string said = testing_support::ReadFile(log);
      size_t count = 0;
      for (size_t at = said.find("DCI memory footprint"); at != std::string::npos;
           at = said.find("DCI memory footprint", at + 1)) {
        ++count;
      }
      if (static_cast<int>(count) >= saves) break;
      Sleep(100);
    }
    testing_support::DiagCapture quiet;
    const core::Result<model::CurveFile> file = model::ReadCurveSetXML(curves);
    return file ? static_cast<int>(file->set.curves.size()) : -1;
  };
  Move(800, 500);  // keys go to the window under the pointer
  x_display::RunTool({"xdotool", "key", "ctrl+z"});
  Sleep(500);
  const int afterUndo = saveAndCount();
  Move(800, 500);
  x_display::RunTool({"xdotool", "key", "ctrl+y"});
  Sleep(500);
  const int afterRedo = saveAndCount();
  kill(pid, SIGTERM);
  WaitFor(pid, 10);
  EXPECT_EQ(afterUndo, 0) << "the program said:\n" << testing_support::ReadFile(log);
  EXPECT_EQ(afterRedo, 1) << "the program said:\n" << testing_support::ReadFile(log);
}

// F1 shows the help over the middle of the window and F1 again hides it.
TEST_F(WindowGuiTest, F1ShowsAndHidesTheHelp) {
  const std::string log = dir.File("stderr.txt");
  const pid_t pid = StartOn(dir.File("curves.xml"), log);
  ASSERT_GT(pid, 0);
  Move(800, 700);
  Sleep(500);
  const gfx::ImageRgba8 before = Shown();
  ASSERT_EQ(before.width, 1630) << "the window can be read";
  x_display::RunTool({"xdotool", "key", "F1"});
  const gfx::ImageRgba8 help = WaitForMiddle(before, true, 8.0);
  const double shown = Difference(before, help, kMiddle[0], kMiddle[1], kMiddle[2], kMiddle[3]);
  x_display::RunTool({"xdotool", "key", "F1"});
  const gfx::ImageRgba8 after = WaitForMiddle(before, false, 0.5);
  const double hidden = Difference(before, after, kMiddle[0], kMiddle[1], kMiddle[2], kMiddle[3]);
  kill(pid, SIGTERM);
  WaitFor(pid, 10);
  EXPECT_GT(shown, 8.0) << "the help covers the middle";
  EXPECT_GT(Detail(help, 700, 250, 930, 500), 4.0) << "the help's text";
  EXPECT_LT(hidden, 0.5) << "gone again";
  gfx::SavePng(std::string(::testing::TempDir()) + "/tessaline-help.png", help.width, help.height, 4, help.pixels);
}

// A curve file cut short: the window starts with an "Error" box, and one
// "Save DCI" (after the box's OK) leaves the file as it was, byte for byte.
TEST_F(WindowGuiTest, AnUnreadableCurveFileShowsTheErrorBoxAndOneSaveKeepsIt) {
  const std::string whole = testing_support::ReadFile("Media/myCurves.xml");
  const std::string curves = dir.File("cut.xml");
  testing_support::WriteFile(curves, whole.substr(0, whole.size() / 3));
  const std::string log = dir.File("stderr.txt");
  const pid_t pid = StartOn(curves, log);
  ASSERT_GT(pid, 0);
  EXPECT_NE(testing_support::ReadFile(log).find("(ERROR) : Error: Cannot read the curve file: "), std::string::npos)
      << testing_support::ReadFile(log);
  Move(800, 700);
  Sleep(300);
  const gfx::ImageRgba8 withBox = Shown();
  ASSERT_EQ(withBox.width, 1630) << "the window can be read";
  x_display::RunTool({"xdotool", "key", "Return"});  // the box's OK
  const gfx::ImageRgba8 withoutBox = WaitForMiddle(withBox, true, 4.0);
  const double box = Difference(withBox, withoutBox, kMiddle[0], kMiddle[1], kMiddle[2], kMiddle[3]);
  ClickSave();
  bool warned = false;
  for (int i = 0; i < 600 && !warned; ++i) {
    warned = testing_support::ReadFile(log).find("press \"Save DCI\" again to replace it") != std::string::npos;
    Sleep(100);
  }
  Sleep(500);
  kill(pid, SIGTERM);
  WaitFor(pid, 10);
  EXPECT_GT(box, 4.0) << "the box was shown, and went with its OK";
  EXPECT_TRUE(warned) << testing_support::ReadFile(log);
  EXPECT_EQ(testing_support::ReadFile(curves), whole.substr(0, whole.size() / 3)) << "byte for byte as it was";
}

// Ctrl+Shift+S with no file chooser installed: the path panel takes the
// typed path, Enter saves there, and the title names the new file.
TEST_F(WindowGuiTest, SaveAsThroughThePathField) {
  std::filesystem::create_directory(dir.File("bin"));  // no zenity, no kdialog
  std::filesystem::copy_file("Media/myCurves.xml", dir.File("curves.xml"));
  const std::string log = dir.File("stderr.txt");
  const pid_t pid = StartOn(dir.File("curves.xml"), log, dir.File("bin"));
  ASSERT_GT(pid, 0);
  Move(800, 700);
  Sleep(300);
  x_display::RunTool({"xdotool", "key", "ctrl+shift+s"});
  Sleep(1000);
  // The field holds the curve file's path: remove "curves.xml" (10
  // characters), then type the new name.
  x_display::RunTool({"xdotool", "key", "--repeat", "10", "--delay", "30", "BackSpace"});
  x_display::RunTool({"xdotool", "type", "--delay", "30", "saved as.xml"});
  Sleep(500);
  const gfx::ImageRgba8 panel = Shown();
  gfx::SavePng(std::string(::testing::TempDir()) + "/tessaline-save-as.png", panel.width, panel.height, 4,
               panel.pixels);
  x_display::RunTool({"xdotool", "key", "Return"});
  const std::string saved = dir.File("saved as.xml");
  for (int i = 0; i < 600 && !std::filesystem::exists(saved); ++i) Sleep(100);
  const int titled = x_display::RunTool({"xdotool", "search", "--sync", "--name", "^Tessaline - saved as.xml$"});
  kill(pid, SIGTERM);
  WaitFor(pid, 10);
  ASSERT_TRUE(std::filesystem::exists(saved)) << testing_support::ReadFile(log);
  testing_support::DiagCapture quiet;
  const core::Result<model::CurveFile> read = model::ReadCurveSetXML(dir.File("curves.xml")),
                                       written = model::ReadCurveSetXML(saved);
  ASSERT_TRUE(read && written);
  EXPECT_EQ(written->set.curves.size(), read->set.curves.size()) << "the curves of the file read";
  EXPECT_EQ(written->counters.colorCount, read->counters.colorCount);
  EXPECT_EQ(titled, 0) << "the title names the new file";
}

// A stroke scripted faster than the window draws (press, three moves and
// the release in one run of xdotool) still gives one curve along its whole
// path, from the press to the release.
TEST_F(WindowGuiTest, AStrokeFasterThanTheFramesFollowsItsEvents) {
  const std::string curves = dir.File("curves.xml");
  const std::string log = dir.File("stderr.txt");
  const pid_t pid = StartOn(curves, log);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(Move(300, 300), 0);
  Sleep(400);
  ASSERT_EQ(x_display::RunTool({"xdotool",   "search",   "--name",    "^Tessaline( - |$)",
                                "mousedown", "1",        "mousemove", "--window",
                                "%1",        "380",      "340",       "mousemove",
                                "--window",  "%1",       "460",       "380",
                                "mousemove", "--window", "%1",        "540",
                                "420",       "mouseup",  "1"}),
            0);
  Sleep(1500);
  const core::Result<model::CurveFile> file = SaveAndRead(pid, curves);
  ASSERT_TRUE(file.ok()) << file.error() << "\nthe program said:\n" << testing_support::ReadFile(log);
  ASSERT_EQ(file->set.curves.size(), 1u);
  float left = 1e9f, right = -1e9f;
  for (const model::ControlPoint& p : file->set.curves[0].control_points) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
  }
  // The left pane's 815 pixels span the curves' -1 to 1.
  EXPECT_NEAR(left, 2.0f * 300.0f / 815.0f - 1.0f, 0.03f);
  EXPECT_NEAR(right, 2.0f * 540.0f / 815.0f - 1.0f, 0.03f);
}

}  // namespace
