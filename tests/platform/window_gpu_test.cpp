// The window under a real X server: the device-lifetime steps in their
// order, dialogs drawn where they were placed, clicks routed to a control or
// to the pointer tracker, keys, text, the message box. Input comes from
// xdotool, so it travels the same way as a user's.
#include "platform/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gfx/image_file.h"
#include "platform/x_display.h"
#include "test_support.h"

namespace {

using platform::ControlEvent;
using platform::Dialog;
using platform::Key;
using platform::MouseButton;
using platform::Window;

// In 8-bit channels this is 64, 128 and 191, the values IsClear looks for. All three differ, so a
// swapped colour channel would show.
constexpr std::array<float, 4> kClear = {0.25f, 0.5f, 0.75f, 1.0f};
// Frames to wait for input that was sent: generous, since each waits for an
// event at most 20 ms; the loops end as soon as the input arrived.
constexpr int kMaxFrames = 250;

// Owns a window without a device. Each test first adds its dialogs and handlers and then calls
// CreateDevice itself, because the creation already calls handlers. The helpers send input through
// xdotool and run frames until the window has seen it, so a test can check the result straight
// away.
class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so without a display no test goes
    // on to use a null window.
    const std::string& displayError = x_display::Display::Get().error();
    ASSERT_TRUE(displayError.empty()) << displayError;
    auto made = Window::Create();
    ASSERT_TRUE(made) << made.error();
    window_ = std::move(made.value());
    window_->SetIdle(true, 0.02);
  }
  // Before the members its handlers write to go away.
  void TearDown() override { window_.reset(); }

  // Handlers that log the lifetime steps and clear the frame.
  platform::WindowHandlers LoggingHandlers() {
    platform::WindowHandlers h;
    h.deviceCreated = [this](gfx::Device&, int w, int height) {
      log_.push_back("created " + std::to_string(w) + "x" + std::to_string(height));
      return core::Status(core::Done{});
    };
    h.swapChainResized = [this](gfx::Device&, int w, int height) {
      log_.push_back("resized " + std::to_string(w) + "x" + std::to_string(height));
      return core::Status(core::Done{});
    };
    h.swapChainReleasing = [this] { log_.push_back("releasing"); };
    h.deviceDestroyed = [this] { log_.push_back("destroyed"); };
    // The target and viewport are set before the clear, and onRender_ runs after it. A test that
    // draws from onRender_ would otherwise have its drawing wiped in the same frame.
    h.frameRender = [this](gfx::Device& device, double, float) {
      ++frames_;
      device.SetBackBufferTarget();
      device.SetViewport({0, 0, window_->backBufferWidth(), window_->backBufferHeight()});
      device.ClearBackBuffer(kClear);
      if (onRender_) onRender_();
    };
    // Counts input as it arrives, which is what Button and KeyPress wait on. It returns false, and
    // with that result the dialogs still get their clicks and hotkeys.
    h.message = [this](const platform::Message& m) {
      if (m.kind == platform::Message::Kind::kMouseButton) ++buttonMessages_;
      if (m.kind == platform::Message::Kind::kKey) ++keyMessages_;
      return false;
    };
    return h;
  }

  // Runs frames until `done` holds; false if it never did.
  bool RunUntil(const std::function<bool()>& done) {
    // The condition is tested before each frame, so one that already holds runs no frame at all.
    // The extra test after the loop covers input that arrived in the last frame.
    for (int i = 0; i < kMaxFrames; ++i) {
      if (done()) return true;
      if (!window_->RunFrame()) return false;
    }
    return done();
  }

  gfx::ImageRgba8 Screenshot() {
    gfx::ImageRgba8 shot;
    // The callback writes to a local variable, so it has to run within the single frame below. If
    // it did not, the returned image would be empty, which is why callers check its width before
    // they read pixels.
    window_->RequestScreenshot([&shot](const gfx::ImageRgba8& image) { shot = image; });
    window_->RunFrame();
    return shot;
  }

  // Sends xdotool commands with the pointer at client pixel (x, y).
  void PointerTo(int x, int y) {
    // xdotool works in screen coordinates, so the client position is added to the window's origin.
    // The wait afterwards ensures that a following press happens at the new place from the
    // window's point of view too.
    const auto origin = window_->screenPosition();
    ASSERT_EQ(x_display::RunTool(
                  {"xdotool", "mousemove", "--sync", std::to_string(origin[0] + x), std::to_string(origin[1] + y)}),
              0)
        << "xdotool (package xdotool) failed";
    ASSERT_TRUE(RunUntil([&] {
      return static_cast<int>(window_->pointer().pointerX()) == x &&
             static_cast<int>(window_->pointer().pointerY()) == y;
    })) << "pointer never arrived at "
        << x << ", " << y;
  }
  void Button(const char* action) {
    // Read before the command is sent, so that the wait compares against a count which cannot
    // include the new event.
    const int before = buttonMessages_;
    ASSERT_EQ(x_display::RunTool({"xdotool", action, "1"}), 0);
    ASSERT_TRUE(RunUntil([&] { return buttonMessages_ > before; })) << action << " never arrived";
  }
  void KeyPress(const char* name) {
    const int before = keyMessages_;
    ASSERT_EQ(x_display::RunTool({"xdotool", "key", name}), 0);
    // A plain key gives two messages, its press and its release. A combination such as ctrl+z
    // gives more, so this can return before the last of them; the tests that send one run another
    // frame before they check.
    ASSERT_TRUE(RunUntil([&] { return keyMessages_ >= before + 2; })) << "key " << name << " never arrived";
  }

  static void SaveForInspection(const gfx::ImageRgba8& shot, const std::string& name) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    if (gfx::SavePng(path, shot.width, shot.height, 4, shot.pixels)) {
      std::fprintf(stderr, "screenshot saved to %s\n", path.c_str());
    }
  }

  // Declared first and so destroyed last by default, after the log its handlers write to. TearDown
  // resets it explicitly for that reason.
  std::unique_ptr<Window> window_;
  std::vector<std::string> log_;
  std::function<void()> onRender_;
  int frames_ = 0;
  int buttonMessages_ = 0;
  int keyMessages_ = 0;
};

// Rows are stored one after another at four bytes per pixel. In an image 1630 wide, pixel (2, 1)
// starts at byte 4 * (1 * 1630 + 2) = 6528. The caller must keep x and y inside the image, as
// nothing is checked here.
const std::uint8_t* PixelAt(const gfx::ImageRgba8& image, int x, int y) {
  return image.pixels.data() + 4 * (static_cast<std::size_t>(y) * image.width + x);
}

// Allows a difference of 2 per channel for rounding and ignores alpha. For red, 62 to 66 counts as
// clear.
bool IsClear(const std::uint8_t* p) {
  for (int c = 0; c < 3; ++c) {
    if (std::abs(p[c] - static_cast<int>(kClear[c] * 255.0f + 0.5f)) > 2) return false;
  }
  return true;
}

TEST_F(WindowTest, LifetimeStepsRunInTheirOrder) {
  window_->SetHandlers(LoggingHandlers());
  ASSERT_TRUE(window_->CreateDevice());
  // Creating the device also reports the first size, so code that depends on the size can live in
  // swapChainResized alone and needs no copy in deviceCreated.
  EXPECT_EQ(log_, (std::vector<std::string>{"created 1630x768", "resized 1630x768"}));
  ASSERT_NE(window_->device(), nullptr);

  log_.clear();
  ASSERT_TRUE(window_->RecreateDevice());
  EXPECT_EQ(log_, (std::vector<std::string>{"releasing", "destroyed", "created 1630x768", "resized 1630x768"}));
  ASSERT_TRUE(RunUntil([&] { return frames_ >= 2; })) << "frames stopped after re-creation";

  log_.clear();
  // The request travels through the X server, so its effect comes in a later frame. The wait ends
  // at the first log entry and the next check expects both, so release and resize must happen
  // within one frame. The device itself survives: neither "destroyed" nor "created" appears.
  window_->RequestSize(1000, 600);
  ASSERT_TRUE(RunUntil([&] { return !log_.empty(); })) << "the resize never arrived";
  EXPECT_EQ(log_, (std::vector<std::string>{"releasing", "resized 1000x600"}));
  EXPECT_EQ(window_->device()->backBufferWidth(), 1000);
  EXPECT_EQ(window_->device()->backBufferHeight(), 600);

  log_.clear();
  // Destroyed here so that the log can still be read afterwards. The reset in TearDown then finds
  // an empty pointer and does nothing.
  window_.reset();
  EXPECT_EQ(log_, (std::vector<std::string>{"releasing", "destroyed"}));
}

TEST_F(WindowTest, DialogIsDrawnAtItsPlaceAndStatisticsInYellow) {
  Dialog dialog;
  dialog.SetLocation(400, 300);
  dialog.SetSize(300, 300);
  ASSERT_TRUE(dialog.AddButton(56, "Save DCI", {35, 20, 125, 22}));
  ASSERT_TRUE(dialog.AddSlider(23, {50, 60, 100, 22}, 0, 100, 50));
  window_->AddDialog(&dialog);
  Dialog hidden;
  hidden.SetLocation(1000, 300);
  hidden.SetSize(300, 300);
  ASSERT_TRUE(hidden.AddButton(57, "Hidden", {35, 20, 125, 22}));
  hidden.SetVisible(false);
  window_->AddDialog(&hidden);
  window_->SetHandlers(LoggingHandlers());
  // Drawn on each frame from the render handler, so the text is also part of the frame the
  // screenshot is taken from.
  onRender_ = [this] { window_->DrawText(2, 0, {1.0f, 1.0f, 0.0f, 1.0f}, window_->frameStats()); };
  ASSERT_TRUE(window_->CreateDevice());
  ASSERT_TRUE(RunUntil([&] { return frames_ >= 3; }));

  const gfx::ImageRgba8 shot = Screenshot();
  ASSERT_EQ(shot.width, 1630);
  ASSERT_EQ(shot.height, 768);
  struct Case {
    const char* name;
    int x, y;
    bool clear;
  };
  // Each position is written as dialog corner plus control offset plus a distance into the
  // control. The button's left edge is at 400 + 35 = 435, so x = 433 is two pixels outside it and
  // must still show the clear colour.
  const Case cases[] = {
      {"button centre", 400 + 35 + 10, 300 + 20 + 11, false},
      {"slider track", 400 + 50 + 5, 300 + 60 + 4, false},
      {"empty part of the dialog", 400 + 250, 300 + 200, true},
      {"far from the dialog", 1200, 100, true},
      {"left of the button", 400 + 33, 300 + 31, true},
      {"button of a hidden dialog", 1000 + 35 + 10, 300 + 20 + 11, true},
  };
  bool allOk = true;
  for (const Case& c : cases) {
    const bool clear = IsClear(PixelAt(shot, c.x, c.y));
    EXPECT_EQ(clear, c.clear) << c.name << " at " << c.x << ", " << c.y;
    allOk = allOk && clear == c.clear;
  }
  // Counts strongly yellow pixels in the strip where the line should be. The clear colour cannot
  // add to the count, since its red is only 64. Antialiased edges may miss the limits, so the
  // check asks for more than 40 pixels and not for an exact number.
  int yellow = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 2; x < 200; ++x) {
      const std::uint8_t* p = PixelAt(shot, x, y);
      yellow += (p[0] > 200 && p[1] > 200 && p[2] < 100) ? 1 : 0;
    }
  }
  EXPECT_GT(yellow, 40) << "the statistics line is not drawn in yellow at the top-left";
  EXPECT_NE(window_->frameStats().find("fps"), std::string::npos) << window_->frameStats();
  // The image is written when a pixel check failed, or on request through the environment
  // variable, so a normal passing run leaves no file behind.
  if (!allOk || yellow <= 40 || std::getenv("TESSALINE_SAVE_SCREENSHOTS") != nullptr)
    SaveForInspection(shot, "tessaline_platform_dialog.png");
}

TEST_F(WindowTest, ClickOnAControlGoesToItsHandlerAndElsewhereToThePointer) {
  struct Case {
    const char* name;
    int x, y;        // client pixels
    int expectedId;  // -1: no control event
    bool reachesPointer;
  };
  // The last case shows that hiding a dialog only stops its drawing: its button still takes the
  // click and keeps it from the pointer. SetEnabled(false) is the call that lets input through.
  const Case cases[] = {
      {"button", 400 + 35 + 60, 300 + 20 + 11, 56, false},
      {"empty part of the dialog", 400 + 250, 300 + 200, -1, true},
      {"slider", 400 + 50 + 80, 300 + 60 + 11, 23, false},
      {"button of a hidden dialog", 1000 + 35 + 60, 300 + 20 + 11, 57, false},
  };
  Dialog dialog;
  dialog.SetLocation(400, 300);
  dialog.SetSize(300, 300);
  ASSERT_TRUE(dialog.AddButton(56, "Save DCI", {35, 20, 125, 22}));
  ASSERT_TRUE(dialog.AddSlider(23, {50, 60, 100, 22}, 0, 100, 0));
  std::vector<std::pair<int, ControlEvent>> events;
  dialog.SetHandler([&events](int id, ControlEvent e) { events.emplace_back(id, e); });
  window_->AddDialog(&dialog);
  Dialog hidden;
  hidden.SetLocation(1000, 300);
  hidden.SetSize(300, 300);
  ASSERT_TRUE(hidden.AddButton(57, "Hidden", {35, 20, 125, 22}));
  hidden.SetHandler([&events](int id, ControlEvent e) { events.emplace_back(id, e); });
  hidden.SetVisible(false);
  window_->AddDialog(&hidden);
  bool pointerSawLeft = false;
  // Remembers a press seen in any frame. Checking only after the click could miss a button state
  // that reached the pointer for a single frame.
  onRender_ = [&] { pointerSawLeft = pointerSawLeft || window_->pointer().isButtonDown(MouseButton::kLeft); };
  window_->SetHandlers(LoggingHandlers());
  ASSERT_TRUE(window_->CreateDevice());

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    pointerSawLeft = false;
    PointerTo(c.x, c.y);
    Button("mousedown");
    ASSERT_TRUE(RunUntil([&] { return frames_ > 0; }));
    // Button returns as soon as the message was counted. This further frame lets the press take
    // effect before the pointer's state is read.
    window_->RunFrame();
    EXPECT_EQ(window_->pointer().isButtonDown(MouseButton::kLeft), c.reachesPointer);
    Button("mouseup");
    // The release and the call of the dialog's handler may each need a frame, so both are run
    // before the recorded events are checked.
    window_->RunFrame();
    window_->RunFrame();
    EXPECT_FALSE(window_->pointer().isButtonDown(MouseButton::kLeft));
    EXPECT_EQ(pointerSawLeft, c.reachesPointer);
    if (c.expectedId < 0) {
      EXPECT_TRUE(events.empty());
    } else {
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events.front().first, c.expectedId);
    }
  }
  // The slider, clicked at 80 of its 100 pixels, moved towards 80.
  EXPECT_GT(dialog.value(23), 60);
  // The slider began at 0, so the value can only come from the click. The limits leave room for
  // the space the slider's knob takes up at the ends of the track.
  EXPECT_LT(dialog.value(23), 95);
}

// A click whose press and release both arrive before the next frame (a slow
// frame, a quick click, a script) still clicks an idle window's button: the
// release and the handler each get the frame they need without a further
// event, and the click acts where it was pressed even when the pointer moved
// on before that frame.
TEST_F(WindowTest, QuickClickBetweenFramesClicksAnIdleWindowsButtonWhereItWasPressed) {
  Dialog dialog;
  dialog.SetLocation(400, 300);
  dialog.SetSize(300, 300);
  ASSERT_TRUE(dialog.AddButton(56, "Save DCI", {35, 20, 125, 22}));
  int clicks = 0;
  dialog.SetHandler([&clicks](int id, ControlEvent e) { clicks += id == 56 && e == ControlEvent::kButtonClicked; });
  window_->AddDialog(&dialog);
  window_->SetHandlers(LoggingHandlers());
  ASSERT_TRUE(window_->CreateDevice());
  // The extra mousemove below bypasses PointerTo and so needs screen coordinates. Client position
  // (100, 100) lies well outside the dialog, which begins at (400, 300).
  const auto origin = window_->screenPosition();
  struct Case {
    const char* name;
    std::vector<std::string> afterClick;  // more xdotool commands before any frame
  } cases[] = {
      // First, so that the next case's move back onto the button is a move.
      {"the pointer moves on", {"mousemove", std::to_string(origin[0] + 100), std::to_string(origin[1] + 100)}},
      {"the pointer stays", {}},
  };
  window_->SetIdle(true, 0.05, false);
  for (const Case& c : cases) {
    PointerTo(400 + 35 + 60, 300 + 20 + 11);
    clicks = 0;
    const int before = buttonMessages_;
    // The click and the optional move go into one xdotool run, so no frame of this test can come
    // between them.
    std::vector<std::string> command = {"xdotool", "click", "1"};
    command.insert(command.end(), c.afterClick.begin(), c.afterClick.end());
    ASSERT_EQ(x_display::RunTool(command), 0) << c.name;
    // No frame runs during this sleep, so press, release and move are all queued when the next one
    // begins.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // every event waits for the frame
    ASSERT_TRUE(RunUntil([&] { return buttonMessages_ >= before + 2; })) << c.name;
    // Gives the release and the handler the frames they need. A click reported twice would also
    // show up in them, since the count must be exactly 1.
    for (int i = 0; i < 5; ++i) window_->RunFrame();
    EXPECT_EQ(clicks, 1) << c.name;
  }
}

TEST_F(WindowTest, SliderReportsWhileDraggedAndOnceMoreOnRelease) {
  Dialog dialog;
  dialog.SetLocation(400, 300);
  dialog.SetSize(300, 300);
  ASSERT_TRUE(dialog.AddSlider(23, {50, 60, 100, 22}, 0, 100, 0));
  std::vector<int> reported;
  // The value is read when the handler is called, so the list holds what a real handler would have
  // seen at each report.
  dialog.SetHandler([&](int id, ControlEvent e) {
    if (id == 23 && e == ControlEvent::kSliderValueChanged) reported.push_back(dialog.value(23));
  });
  window_->AddDialog(&dialog);
  window_->SetHandlers(LoggingHandlers());
  ASSERT_TRUE(window_->CreateDevice());

  PointerTo(400 + 50 + 10, 300 + 71);
  Button("mousedown");
  window_->RunFrame();
  // PointerTo runs frames until each position has arrived. Sending the three moves together could
  // merge them into one change and leave fewer reports than steps.
  for (int x : {30, 50, 70}) PointerTo(400 + 50 + x, 300 + 71);
  window_->RunFrame();
  const std::size_t whileDragged = reported.size();
  EXPECT_GE(whileDragged, 3u) << "a change at each step of the drag";
  Button("mouseup");
  window_->RunFrame();
  ASSERT_EQ(reported.size(), whileDragged + 1) << "one more report on release";
  EXPECT_EQ(reported.back(), dialog.value(23));
  // Stops before the last entry, because the report on release repeats the final value and would
  // not be greater than the one before it.
  for (std::size_t i = 1; i < whileDragged; ++i) EXPECT_GT(reported[i], reported[i - 1]) << "step " << i;
  EXPECT_GT(dialog.value(23), 55);
  EXPECT_LT(dialog.value(23), 85);
}

TEST_F(WindowTest, FailedCreationStopsTheStepsButStillDestroys) {
  platform::WindowHandlers h = LoggingHandlers();
  // Replaces one handler in the copy and leaves the others logging, so the log shows which steps
  // still run after the failure.
  h.deviceCreated = [this](gfx::Device&, int, int) {
    log_.push_back("created");
    return core::Status(core::Error{"overlay effect missing"});
  };
  window_->SetHandlers(h);
  const core::Status created = window_->CreateDevice();
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), "overlay effect missing");
  window_->RunFrame();
  EXPECT_EQ(frames_, 0) << "no frame handler runs without a created device";
  window_.reset();
  // With deviceCreated failed, no size was reported, so there is no "releasing" to match it.
  // "destroyed" still comes, which lets a shell free there whatever it made before the failure.
  EXPECT_EQ(log_, (std::vector<std::string>{"created", "destroyed"}));
}

TEST_F(WindowTest, KeysReachTheShellThenTheHotkeys) {
  Dialog dialog;
  dialog.SetLocation(400, 300);
  dialog.SetSize(300, 300);
  ASSERT_TRUE(dialog.AddCheckBox(44, "Show curves (Z)", {35, 20, 125, 22}, false, Key::kZ));
  std::vector<std::pair<int, ControlEvent>> events;
  dialog.SetHandler([&events](int id, ControlEvent e) { events.emplace_back(id, e); });
  dialog.SetVisible(false);  // hidden dialogs still take their hotkeys
  window_->AddDialog(&dialog);
  // Filled together with the list of Control states below, one entry each per call, so an index
  // found in one is valid in the other.
  std::vector<std::pair<Key, bool>> keys;
  std::vector<bool> control;
  platform::WindowHandlers h = LoggingHandlers();
  h.keyboard = [&](Key key, bool down, platform::KeyModifiers held) {
    keys.emplace_back(key, down);
    control.push_back(held.control);
  };
  window_->SetHandlers(h);
  ASSERT_TRUE(window_->CreateDevice());
  PointerTo(800, 400);  // keyboard focus follows the pointer without a window manager

  KeyPress("m");
  KeyPress("z");
  window_->RunFrame();
  const std::vector<std::pair<Key, bool>> expectedKeys = {
      {Key::kM, true}, {Key::kM, false}, {Key::kZ, true}, {Key::kZ, false}};
  EXPECT_EQ(keys, expectedKeys);
  // The press and the release of Z together make one event. Acting on both would toggle the check
  // box twice and leave it unchecked.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(44, ControlEvent::kCheckBoxChanged));
  EXPECT_TRUE(dialog.isChecked(44));
  EXPECT_EQ(control, std::vector<bool>(4, false));

  // With Control held the key is the shell's shortcut, not the hotkey.
  KeyPress("ctrl+z");
  window_->RunFrame();
  // The search skips the four entries left by M and Z above, so it cannot find the earlier Z that
  // was pressed without Control.
  const auto z = std::find(keys.begin() + 4, keys.end(), std::make_pair(Key::kZ, true));
  ASSERT_NE(z, keys.end());
  EXPECT_TRUE(control[static_cast<size_t>(z - keys.begin())]);
  EXPECT_EQ(events.size(), 1u) << "Ctrl+Z is no click on \"Show curves (Z)\"";
  // Still checked from the first Z. A hotkey acting under Control would have unchecked it.
  EXPECT_TRUE(dialog.isChecked(44));
}

// A text field with the focus takes typing: the keys that type go neither
// to the shell nor to the hotkeys; F1 and Control shortcuts still reach the
// shell; a disabled dialog lets everything through again.
TEST_F(WindowTest, AFocusedTextFieldTakesTheKeysThatType) {
  Dialog dialog;
  dialog.SetLocation(400, 300);
  dialog.SetSize(300, 100);
  ASSERT_TRUE(dialog.Add(platform::TextField(81, {0, 0, 300, 22})));
  ASSERT_TRUE(dialog.AddCheckBox(44, "Show curves (Z)", {0, 40, 125, 22}, false, Key::kZ));
  window_->AddDialog(&dialog);
  std::vector<Key> keys;
  platform::WindowHandlers h = LoggingHandlers();
  // Records presses only, so each key that gets through appears once in the list.
  h.keyboard = [&](Key key, bool down, platform::KeyModifiers) {
    if (down) keys.push_back(key);
  };
  window_->SetHandlers(h);
  ASSERT_TRUE(window_->CreateDevice());
  PointerTo(800, 400);
  ASSERT_TRUE(dialog.Focus(81));

  // The caption grows as "a", "az", "az/", loses the slash to the Backspace and ends as "azw". F1
  // and Ctrl+E type nothing and go to the shell.
  for (const char* key : {"a", "z", "slash", "BackSpace", "w", "F1", "ctrl+e"}) KeyPress(key);
  window_->RunFrame();
  EXPECT_EQ(dialog.caption(81), "azw");
  EXPECT_FALSE(dialog.isChecked(44)) << "\"z\" typed, no hotkey";
  EXPECT_EQ(keys, (std::vector<Key>{Key::kF1, Key::kE}));

  // The field had the focus up to here. Disabling the dialog is enough to send Z to the shell,
  // with no need to clear the focus first.
  dialog.SetEnabled(false);
  KeyPress("z");
  window_->RunFrame();
  EXPECT_EQ(dialog.caption(81), "azw");
  EXPECT_EQ(keys.back(), Key::kZ) << "the shell has the keys again";
}

TEST_F(WindowTest, ErrorBoxIsDrawnAndTakesInputUntilOk) {
  Dialog dialog;
  dialog.SetLocation(700, 300);
  dialog.SetSize(300, 300);
  ASSERT_TRUE(dialog.AddCheckBox(44, "Show curves (Z)", {35, 20, 125, 22}, false, Key::kZ));
  window_->AddDialog(&dialog);
  window_->SetHandlers(LoggingHandlers());
  ASSERT_TRUE(window_->CreateDevice());
  // Must exist before ShowErrorBox is called, since the line is written during that call and not
  // when the box is drawn.
  testing_support::DiagCapture diag;
  platform::ShowErrorBox(window_.get(), "Effect_DisplayOverlays.fx: cannot open");
  EXPECT_EQ(diag.Text(), "(ERROR) : Error: Effect_DisplayOverlays.fx: cannot open\n");
  // ShowErrorBox returns while the box is still open. The frames that follow draw it and feed it
  // input, so a caller must not expect the user to have answered yet.
  EXPECT_TRUE(window_->isMessageBoxOpen());
  ASSERT_TRUE(RunUntil([&] { return frames_ >= 3; }));

  const gfx::ImageRgba8 shot = Screenshot();
  ASSERT_EQ(shot.width, 1630);
  // (815, 384) is the centre of the 1630 by 768 window. The check box ends at row 341, so a
  // changed pixel here comes from the message box.
  EXPECT_FALSE(IsClear(PixelAt(shot, 815, 384))) << "no box at the window's centre";
  if (IsClear(PixelAt(shot, 815, 384)) || std::getenv("TESSALINE_SAVE_SCREENSHOTS") != nullptr)
    SaveForInspection(shot, "tessaline_platform_error.png");

  // Moves the pointer into the window without a click, which gives it the keyboard focus the next
  // keys need.
  PointerTo(800, 200);
  KeyPress("z");
  EXPECT_FALSE(dialog.isChecked(44)) << "a hotkey acted under the modal box";
  // Return stands for the OK button. The box is closed by the time KeyPress has seen both key
  // messages.
  KeyPress("Return");
  EXPECT_FALSE(window_->isMessageBoxOpen());
  KeyPress("z");
  EXPECT_TRUE(dialog.isChecked(44)) << "hotkeys act again once the box is closed";
}

TEST(ErrorBox, WithoutAWindowOnlyWritesTheLine) {
  testing_support::DiagCapture diag;
  // A null window is allowed: the error goes to the diagnostic output with the same prefix as
  // above, exactly once, and no display is needed.
  platform::ShowErrorBox(nullptr, "compile failed: 0:1(1): error");
  EXPECT_EQ(diag.lines(), (std::vector<std::string>{"(ERROR) : Error: compile failed: 0:1(1): error\n"}));
}

}  // namespace
