// The shell's device lifetime, resize and keys on the headless context.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <new>
#include <thread>

#include "app/shell.h"
#include "app/window_jobs.h"
#include "core/memory_budget.h"
#include "gfx/gpu_fixture.h"
#include "gfx/image_file.h"
#include "model/curve_set_xml.h"
#include "test_support.h"

namespace {

class ShellTest : public gpu_test::GpuTest {
 protected:
  void SetUp() override {
    gpu_test::GpuTest::SetUp();
    std::filesystem::copy_file("Media/myImage.jpg", dir.File("myImage.jpg"));
    std::filesystem::copy_file("Media/myCurves.xml", dir.File("myCurves.xml"));
    state.imagePath = dir.File("myImage.jpg");
    state.curveFilePath = dir.File("myCurves.xml");
    app::BuildPanels(state);
  }
  void TearDown() override { app::OnDeviceDestroyed(state); }

  void Create() {
    testing_support::DiagCapture quiet;
    ASSERT_TRUE(app::OnDeviceCreated(state, nullptr, device(), 1630, 768).ok()) << quiet.Text();
    ASSERT_TRUE(app::OnSwapChainResized(state, device(), 1630, 768).ok());
  }

  testing_support::TempDir dir;
  app::ShellState state;
};

TEST_F(ShellTest, StartsWithTheDefaultsAndTheFilesCurves) {
  Create();
  EXPECT_TRUE(state.showInterface);
  EXPECT_FALSE(state.showPoints);
  EXPECT_EQ(state.mouse.editMode, app::kEditCurves);
  ASSERT_TRUE(state.extraction && state.extraction->ready());
  ASSERT_TRUE(state.colorization && state.colorization->ready());
  EXPECT_EQ(state.extraction->viewScale, 1.0f);
  testing_support::DiagCapture quiet;
  const core::Result<model::CurveFile> file = model::ReadCurveSetXML(state.curveFilePath);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(state.curveSet.curves.size(), file->set.curves.size());
  EXPECT_EQ(state.colorization->curveCount, file->counters.curveCount);
  EXPECT_EQ(state.colorization->paneWidth, 815);
}

TEST_F(ShellTest, RecreatingTheDeviceRevertsUnsavedEdits) {
  Create();
  const size_t loaded = state.curveSet.curves.size();
  ASSERT_GT(loaded, 0u);
  state.curveSet.curves.pop_back();
  app::OnDeviceDestroyed(state);
  EXPECT_FALSE(state.extraction);
  EXPECT_EQ(state.curveSet.curves.size(), loaded - 1) << "destroying the device keeps the set";
  Create();
  EXPECT_EQ(state.curveSet.curves.size(), loaded) << "a new device lifetime reloads the file";
}

TEST_F(ShellTest, ResizePlacesThePanelsAndLosesTheStroke) {
  Create();
  state.mouse.strokeActive = true;
  state.mouse.stroke = {{10, 10}, {20, 20}};
  ASSERT_TRUE(app::OnSwapChainResized(state, device(), 1000, 600).ok());
  EXPECT_EQ(state.extractionPanel.x(), 330);
  EXPECT_EQ(state.extractionPanel.y(), 300);
  EXPECT_EQ(state.colorizationPanel.x(), 830);
  EXPECT_EQ(state.colorizationPanel.y(), 300);
  EXPECT_EQ(state.colorization->paneWidth, 500);
  EXPECT_EQ(state.colorization->paneHeight, 600);
  EXPECT_EQ(state.extraction->windowWidth, 1000);
  EXPECT_TRUE(state.mouse.stroke.empty());
}

TEST_F(ShellTest, KeysToggleThePanelsAndZoom) {
  Create();
  app::OnKeyboard(state, platform::Key::kM, true);
  EXPECT_FALSE(state.showInterface);
  app::OnKeyboard(state, platform::Key::kM, false);
  EXPECT_FALSE(state.showInterface) << "key-up changes nothing";
  app::OnKeyboard(state, platform::Key::kW, true);
  EXPECT_FLOAT_EQ(state.extraction->viewScale, 1.015f);
  EXPECT_FLOAT_EQ(state.colorization->viewScale, 1.015f) << "copied into the renderer";
  app::OnKeyboard(state, platform::Key::kS, false);
  EXPECT_FLOAT_EQ(state.extraction->viewScale, 1.015f);
}

// Ctrl+Z returns the set to what it was before each command, Ctrl+Y and
// Ctrl+Shift+Z bring the command back; Ctrl with S zooms nothing.
TEST_F(ShellTest, UndoAndRedoTheCommandsOfThePanels) {
  Create();
  state.curveSet.curves.resize(3);
  state.colorization->RefreshCurves(state.curveSet, 600, 400);
  testing_support::DiagCapture quiet;
  const platform::KeyModifiers control{.control = true};
  const platform::KeyModifiers controlShift{.control = true, .shift = true};
  const std::string loaded = state.colorization->CurveSetXMLText(state.curveSet);
  app::OnControl(state, 49, platform::ControlEvent::kButtonClicked);  // "Sparse attributes"
  app::FinishJob(state);
  const std::string sparse = state.colorization->CurveSetXMLText(state.curveSet);
  ASSERT_NE(sparse, loaded);
  app::OnControl(state, 53, platform::ControlEvent::kButtonClicked);  // "Simplify"
  app::FinishJob(state);
  const std::string simplified = state.colorization->CurveSetXMLText(state.curveSet);

  struct Step {
    platform::Key key;
    platform::KeyModifiers modifiers;
    const std::string* expected;
  } steps[] = {{platform::Key::kZ, control, &sparse},          {platform::Key::kZ, control, &loaded},
               {platform::Key::kZ, control, &loaded},          {platform::Key::kY, control, &sparse},
               {platform::Key::kZ, controlShift, &simplified}, {platform::Key::kS, control, &simplified}};
  int n = 0;
  for (const Step& step : steps) {
    app::OnKeyboard(state, step.key, true, step.modifiers);
    EXPECT_EQ(state.colorization->CurveSetXMLText(state.curveSet), *step.expected) << "step " << n;
    EXPECT_EQ(state.colorization->curveCount, 3) << "step " << n;
    ++n;
  }
  EXPECT_FLOAT_EQ(state.extraction->viewScale, 1.0f) << "Ctrl+S is no zoom";
  EXPECT_TRUE(state.colorization->geometryDirty);
}

// Closing the window with changes "Save DCI" has not written is refused
// once with a warning; the second close goes through, and after a save (or
// with nothing changed) the first one does.
TEST_F(ShellTest, ClosingWithUnsavedCurvesWarnsOnce) {
  Create();
  EXPECT_TRUE(app::OnCloseRequested(state, nullptr)) << "nothing changed since the file was read";
  ASSERT_FALSE(state.curveSet.curves.empty());
  state.curveSet.curves[0].left_colors[0].color[0] += 0.25f;
  {
    testing_support::DiagCapture capture;
    EXPECT_FALSE(app::OnCloseRequested(state, nullptr)) << "a colour changed";
    EXPECT_NE(capture.Text().find(state.curveFilePath), std::string::npos) << capture.Text();
  }
  EXPECT_TRUE(app::OnCloseRequested(state, nullptr)) << "the second close discards the change";

  state.closeWarned = false;
  testing_support::DiagCapture quiet;
  app::OnControl(state, 56, platform::ControlEvent::kButtonClicked);  // "Save DCI"
  EXPECT_TRUE(app::OnCloseRequested(state, nullptr)) << "saved";
  state.curveSet.curves.pop_back();
  state.colorization->RefreshCurves(state.curveSet, 600, 400);
  EXPECT_FALSE(app::OnCloseRequested(state, nullptr)) << "a curve removed after the save";
}

TEST_F(ShellTest, SaveDciWritesTheCurveFileAndBlurModeFitsTheBlur) {
  Create();
  state.curveSet.curves.resize(1);
  state.colorization->RefreshCurves(state.curveSet, 600, 400);
  testing_support::DiagCapture capture;
  app::OnControl(state, 56, platform::ControlEvent::kButtonClicked);
  const core::Result<model::CurveFile> file = model::ReadCurveSetXML(state.curveFilePath);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->set.curves.size(), 1u);

  // "Edit blur (3)", then "Fit attr. from image": the blur fit runs, both
  // sides of a curve position get one blur, idMode kept.
  state.colorizationPanel.SetChecked(32, true);
  app::OnControl(state, 32, platform::ControlEvent::kRadioButtonChanged);
  EXPECT_EQ(state.mouse.editMode, app::kEditBlur);
  app::OnControl(state, 54, platform::ControlEvent::kButtonClicked);
  app::FinishJob(state);
  EXPECT_NE(capture.Text().find("needed for blur estimation"), std::string::npos) << capture.Text();
  for (const model::ColorPoint& left : state.curveSet.curves[0].left_colors) {
    for (const model::ColorPoint& right : state.curveSet.curves[0].right_colors) {
      if (left.globalID == right.globalID) {
        EXPECT_EQ(left.blur, right.blur) << "globalID " << left.globalID;
      }
    }
    EXPECT_GE(left.blur, 0.0f);
  }
  EXPECT_FALSE(state.colorization->idMode);
  EXPECT_TRUE(state.colorization->geometryDirty);
}

TEST_F(ShellTest, MissingFilesLeaveAnEmptySetAndARunningShell) {
  state.imagePath = dir.File("missing.jpg");
  state.curveFilePath = dir.File("missing.xml");
  testing_support::DiagCapture capture;
  ASSERT_TRUE(app::OnDeviceCreated(state, nullptr, device(), 1630, 768).ok());
  ASSERT_TRUE(app::OnSwapChainResized(state, device(), 1630, 768).ok());
  EXPECT_TRUE(state.curveSet.curves.empty());
  EXPECT_GE(capture.Count("(ERROR) : "), 2) << capture.Text();
  EXPECT_EQ(capture.Count("(ERROR) : Error: Cannot read the photograph \"" + state.imagePath + "\""), 1)
      << "the box says so; " << capture.Text();
  EXPECT_EQ(capture.Text().find("Cannot read the curve file"), std::string::npos) << "a missing file is a new one";
  gfx::Texture backBuffer = Target(1630, 768, gfx::TextureFormat::kRgba32F);
  DrawInto(backBuffer);
  platform::PointerTracker pointer;
  app::RenderFrame(state, device(), pointer);  // draws nothing, crashes nothing
}

// A curve file that is there but cannot be read: the box says so, and the
// first "Save DCI" leaves the file as it was; the second replaces it.
TEST_F(ShellTest, AnUnreadableCurveFileIsReplacedOnlyWhenSavedTwice) {
  const std::string whole = testing_support::ReadFile(state.curveFilePath);
  const std::string cut = whole.substr(0, whole.size() / 2);
  testing_support::WriteFile(state.curveFilePath, cut);
  testing_support::DiagCapture capture;
  ASSERT_TRUE(app::OnDeviceCreated(state, nullptr, device(), 1630, 768).ok());
  ASSERT_TRUE(app::OnSwapChainResized(state, device(), 1630, 768).ok());
  EXPECT_EQ(capture.Count("(ERROR) : Error: Cannot read the curve file: "), 1) << capture.Text();
  app::OnControl(state, 56, platform::ControlEvent::kButtonClicked);  // "Save DCI"
  EXPECT_EQ(testing_support::ReadFile(state.curveFilePath), cut) << "byte for byte as it was";
  EXPECT_NE(capture.Text().find("press \"Save DCI\" again to replace it"), std::string::npos) << capture.Text();
  app::OnControl(state, 56, platform::ControlEvent::kButtonClicked);
  testing_support::DiagCapture quiet;
  EXPECT_TRUE(model::ReadCurveSetXML(state.curveFilePath).ok()) << "the second press replaced it";
}

// The files of the window: Ctrl+S saves and clears the title's "*", Ctrl+E
// writes the picture as `tessaline render` draws it, and a dropped curve
// file or photograph opens (one undo step) while a broken one changes
// nothing.
TEST_F(ShellTest, SaveExportAndDroppedFiles) {
  Create();
  testing_support::DiagCapture quiet;
  const platform::KeyModifiers control{.control = true};
  EXPECT_EQ(app::WindowTitle(state), "Tessaline - myCurves.xml");
  app::OnControl(state, 49, platform::ControlEvent::kButtonClicked);  // "Sparse attributes"
  app::FinishJob(state);
  EXPECT_EQ(app::WindowTitle(state), "Tessaline - myCurves.xml *");
  app::OnKeyboard(state, platform::Key::kS, true, control);
  EXPECT_EQ(app::WindowTitle(state), "Tessaline - myCurves.xml") << quiet.Text();
  EXPECT_EQ(testing_support::ReadFile(state.curveFilePath), state.colorization->CurveSetXMLText(state.curveSet));

  state.extraction->viewScale = 1.7f;  // a zoomed window exports the whole picture all the same
  app::OnKeyboard(state, platform::Key::kE, true, control);
  const std::string exported = dir.File("myCurves.png");
  ASSERT_TRUE(std::filesystem::exists(exported)) << quiet.Text();
  // The program itself: an in-process command would make a context of its own current.
  const std::string command = std::string("'") + TESSALINE_EXECUTABLE + "' render '" + state.curveFilePath + "' -o '" +
                              dir.File("rendered.png") + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const core::Result<gfx::ImageRgba8> a = gfx::LoadImageRgba8(exported),
                                      b = gfx::LoadImageRgba8(dir.File("rendered.png"));
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->width, 600);
  ASSERT_EQ(a->height, 400);
  int worst = 0;
  for (size_t i = 0; i < a->pixels.size(); ++i) worst = std::max(worst, std::abs(a->pixels[i] - b->pixels[i]));
  EXPECT_LE(worst, 1) << "within 1/255 of tessaline render";
  EXPECT_FLOAT_EQ(state.extraction->viewScale, 1.7f) << "the view is kept";
  EXPECT_EQ(state.colorization->paneWidth, 815) << "the pane is the window's again";

  // A broken curve file and a broken photo change nothing.
  testing_support::WriteFile(dir.File("broken.xml"), "not a curve file");
  testing_support::WriteFile(dir.File("broken.png"), "not an image");
  const std::string before = state.colorization->CurveSetXMLText(state.curveSet);
  app::OnFilesDropped(state, {dir.File("broken.xml"), dir.File("broken.png")});
  app::FinishJob(state);  // the photograph is read by a job
  EXPECT_EQ(state.colorization->CurveSetXMLText(state.curveSet), before);
  EXPECT_EQ(state.curveFilePath, dir.File("myCurves.xml"));
  EXPECT_EQ(quiet.Count("(ERROR) : Error: Cannot open the curve file: "), 1) << quiet.Text();
  EXPECT_EQ(quiet.Count("(ERROR) : Error: Cannot open the photograph: "), 1) << quiet.Text();

  // A good curve file opens and is the one saved from now on; Ctrl+Z takes it back.
  ASSERT_TRUE(model::WriteCurveSetXML(dir.File("two.xml"), model::CurveSet{}, 600, 400, 0));
  app::OnFilesDropped(state, {dir.File("two.xml")});
  EXPECT_TRUE(state.curveSet.curves.empty());
  EXPECT_EQ(app::WindowTitle(state), "Tessaline - two.xml");
  app::OnKeyboard(state, platform::Key::kZ, true, control);
  EXPECT_EQ(state.colorization->CurveSetXMLText(state.curveSet), before);

  // A photo opens under the same curves.
  gfx::SavePng(dir.File("small.png"), 60, 40, 3, std::vector<uint8_t>(60 * 40 * 3, 128));
  app::OnFilesDropped(state, {dir.File("small.png")});
  app::FinishJob(state);
  ASSERT_TRUE(state.extraction->ready());
  EXPECT_EQ(state.extraction->imageWidth, 60);
  EXPECT_EQ(state.colorization->curveSpaceWidth, 600.0f) << "the curves keep their space";
  EXPECT_EQ(state.colorization->CurveSetXMLText(state.curveSet), before);
}

// A stroke and an erase sweep made entirely between two frames (a slow
// frame, a script): each acts along its own events, not at the one place
// the pointer is when the frame comes.
TEST_F(ShellTest, AStrokeAndASweepBetweenTwoFramesFollowTheirEvents) {
  {
    testing_support::DiagCapture quiet;
    ASSERT_TRUE(model::WriteCurveSetXML(state.curveFilePath, model::CurveSet{}, 600, 400, 0));
  }
  Create();
  testing_support::DiagCapture quiet;
  gfx::Texture backBuffer = Target(1630, 768, gfx::TextureFormat::kRgba32F);
  platform::PointerTracker pointer;
  pointer.SetWindowSize(1630, 768);
  auto frame = [&] {
    DrawInto(backBuffer);
    pointer.FrameMove();
    app::RenderFrame(state, device(), pointer);
  };
  // A held-button path from (x0, y0) to (x1, y1) in one-pixel steps, then
  // the release, all before one frame.
  auto drag = [&](float x0, float y0, float x1, float y1) {
    pointer.OnPointerMoved(x0, y0);
    pointer.OnButton(platform::MouseButton::kLeft, true);
    const int steps = static_cast<int>(std::max(std::abs(x1 - x0), std::abs(y1 - y0)));
    for (int i = 1; i <= steps; ++i) {
      const float t = static_cast<float>(i) / static_cast<float>(steps);
      pointer.OnPointerMoved(x0 + t * (x1 - x0), y0 + t * (y1 - y0));
    }
    pointer.OnButton(platform::MouseButton::kLeft, false);
    frame();
  };
  frame();
  drag(200, 300, 380, 390);
  ASSERT_EQ(state.curveSet.curves.size(), 1u) << quiet.Text();
  float left = 1e9f, right = -1e9f;
  for (const model::ControlPoint& p : state.curveSet.curves[0].control_points) {
    left = std::min(left, p.x);
    right = std::max(right, p.x);
  }
  // The left pane shows the photo over 815 pixels; curves are in -1..1.
  EXPECT_NEAR(left, 2.0f * 200.0f / 815.0f - 1.0f, 0.02f);
  EXPECT_NEAR(right, 2.0f * 380.0f / 815.0f - 1.0f, 0.02f);

  // Down across the curve in the right pane, ending well below it.
  drag(815 + 290, 250, 815 + 290, 450);
  EXPECT_TRUE(state.curveSet.curves.empty()) << "the sweep crossed the curve";
}

// Save as and open: to a path that cannot be written nothing changes and
// the box says why; a good one becomes the curve file. Ctrl+O with a
// chooser on the search path opens its answer between frames; without one,
// the path panel asks, and a broken file typed there changes nothing.
TEST_F(ShellTest, SaveAsAndOpenThroughTheChooserOrThePanel) {
  Create();
  testing_support::DiagCapture log;
  gfx::Texture backBuffer = Target(1630, 768, gfx::TextureFormat::kRgba32F);
  platform::PointerTracker pointer;
  auto frame = [&] {
    DrawInto(backBuffer);
    app::RenderFrame(state, device(), pointer);
  };
  const std::string before = state.colorization->CurveSetXMLText(state.curveSet);
  const struct {
    const char* name;
    std::string path;
    std::string error;
  } refused[] = {
      {"a folder", dir.path(), "is a folder"},
      {"a missing folder", dir.File("missing/curves.xml"), "Cannot save the curves as"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(app::SaveCurvesAs(state, c.path)) << c.name;
    EXPECT_EQ(state.curveFilePath, dir.File("myCurves.xml")) << c.name;
    EXPECT_NE(log.Text().find("(ERROR) : Error: Cannot save the curves as"), std::string::npos) << c.name;
    EXPECT_NE(log.Text().find(c.error), std::string::npos) << c.name << log.Text();
  }
  ASSERT_TRUE(app::SaveCurvesAs(state, dir.File("copy")));
  EXPECT_EQ(app::WindowTitle(state), "Tessaline - copy.xml") << "\".xml\" added";
  EXPECT_EQ(testing_support::ReadFile(dir.File("copy.xml")), before);

  // A chooser that answers with a curve file of no curves.
  ASSERT_TRUE(model::WriteCurveSetXML(dir.File("none.xml"), model::CurveSet{}, 600, 400, 0));
  std::filesystem::create_directory(dir.File("bin"));
  testing_support::WriteFile(dir.File("bin/zenity"), "#!/bin/sh\necho '" + dir.File("none.xml") + "'\n");
  std::filesystem::permissions(dir.File("bin/zenity"), std::filesystem::perms::owner_all);
  state.chooserSearchPath = dir.File("bin");
  const platform::KeyModifiers control{.control = true};
  app::OnKeyboard(state, platform::Key::kO, true, control);
  EXPECT_TRUE(state.fileQuestion.isWaitingForChooser());
  EXPECT_FALSE(state.fileQuestion.panel().isEnabled());
  for (int i = 0; i < 500 && state.fileQuestion.isOpen(); ++i) {
    frame();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(state.curveSet.curves.empty()) << log.Text();
  EXPECT_EQ(app::WindowTitle(state), "Tessaline - none.xml");

  // No chooser: the panel, with its field ready for typing.
  state.chooserSearchPath = dir.File("missing");
  testing_support::WriteFile(dir.File("broken.xml"), "<curve_set");
  app::OnKeyboard(state, platform::Key::kO, true, control);
  platform::Dialog& panel = state.fileQuestion.panel();
  ASSERT_TRUE(panel.isEnabled());
  EXPECT_EQ(panel.caption(app::file_panel::kPath), dir.path() + "/") << "starts in the curve file's folder";
  EXPECT_TRUE(panel.TypeText("broken.xml"));
  panel.PressEditKey(platform::Key::kEnter);
  panel.DispatchEvents();
  frame();
  EXPECT_FALSE(panel.isEnabled()) << "answered";
  EXPECT_EQ(app::WindowTitle(state), "Tessaline - none.xml") << "the broken file changed nothing";
  EXPECT_NE(log.Text().find("(ERROR) : Error: Cannot open the curve file: "), std::string::npos) << log.Text();

  // Cancel closes the panel and changes nothing.
  app::OnKeyboard(state, platform::Key::kS, true, {.control = true, .shift = true});
  ASSERT_TRUE(panel.isEnabled());
  EXPECT_EQ(panel.caption(app::file_panel::kPath), dir.File("none.xml"));
  panel.Click(app::file_panel::kCancel);
  panel.DispatchEvents();
  frame();
  EXPECT_FALSE(panel.isEnabled());
  EXPECT_EQ(app::WindowTitle(state), "Tessaline - none.xml");
}

}  // namespace

// "Fit attr. from image" runs as a job between frames: while it runs the
// window's set is as it was, other commands and undo wait, and Esc leaves
// everything as before (the shape search's file included); a finished fit
// is one undo step.
// A step that runs out of memory shows its Error box and, with keepSet,
// leaves the curves as they were; failing the same way again (a frame that
// cannot be drawn, frame after frame) says nothing more until it has once
// succeeded.
TEST_F(ShellTest, OutOfMemoryIsSaidOnceWhileTheStepKeepsFailing) {
  Create();
  const size_t curves = state.curveSet.curves.size();
  ASSERT_GT(curves, 0u);
  const auto failing = [this] {
    state.curveSet.curves.clear();
    throw std::bad_alloc();
  };
  testing_support::DiagCapture log;
  for (int frame = 0; frame < 3; ++frame) app::WithinMemory(state, "drawing a frame", true, failing);
  EXPECT_EQ(log.Count("(ERROR) : Error: "), 1) << log.Text();
  EXPECT_EQ(state.curveSet.curves.size(), curves);
  app::WithinMemory(state, "drawing a frame", false, [] {});
  app::WithinMemory(state, "drawing a frame", true, failing);
  EXPECT_EQ(log.Count("(ERROR) : Error: "), 2) << log.Text();
  app::WithinMemory(state, "running a control", true, failing);
  EXPECT_EQ(log.Count("(ERROR) : Error: "), 3) << log.Text();
  EXPECT_EQ(state.curveSet.curves.size(), curves);
}

TEST_F(ShellTest, ALongCommandRunsAsAJobThatEscCancels) {
  Create();
  state.curveSet.curves.resize(20);
  state.colorization->RefreshCurves(state.curveSet, 600, 400);
  const std::string responses = dir.File("maxResponse.tiff");
  testing_support::DiagCapture capture;
  const platform::KeyModifiers control{.control = true};
  const std::string before = state.colorization->CurveSetXMLText(state.curveSet);

  app::OnControl(state, 54, platform::ControlEvent::kButtonClicked);  // every kind, the shape search last
  for (int slice = 0; slice < 3; ++slice) app::AdvanceJob(state, 0);
  ASSERT_TRUE(state.jobs->busy());
  EXPECT_EQ(state.colorization->CurveSetXMLText(state.curveSet), before) << "the window shows the set it had";
  EXPECT_EQ(app::JobProgressLine(state).rfind("Fit attr. from image: ", 0), 0u) << app::JobProgressLine(state);
  app::OnControl(state, 49, platform::ControlEvent::kButtonClicked);  // "Sparse attributes"
  app::OnKeyboard(state, platform::Key::kZ, true, control);
  EXPECT_EQ(capture.Count("(INFO) : \"Sparse attributes\" waits: \"Fit attr. from image\" is running"), 1)
      << capture.Text();
  EXPECT_EQ(capture.Count("(INFO) : Undo waits"), 1) << capture.Text();
  app::OnKeyboard(state, platform::Key::kEscape, true);
  app::FinishJob(state);
  EXPECT_EQ(state.colorization->CurveSetXMLText(state.curveSet), before);
  EXPECT_EQ(state.history.undoSteps(), 0u);
  EXPECT_EQ(app::WindowTitle(state), "Tessaline - myCurves.xml");
  EXPECT_FALSE(std::filesystem::exists(responses)) << "a search cut short writes no responses";
  EXPECT_EQ(capture.Count("(INFO) : \"Fit attr. from image\" cancelled after"), 1) << capture.Text();

  state.mouse.editMode = app::kEditColors;  // the quick fit, to its end this time
  app::OnControl(state, 54, platform::ControlEvent::kButtonClicked);
  app::FinishJob(state);
  EXPECT_NE(state.colorization->CurveSetXMLText(state.curveSet), before);
  EXPECT_EQ(state.history.undoSteps(), 1u);
  EXPECT_EQ(app::WindowTitle(state), "Tessaline - myCurves.xml *");
  app::OnKeyboard(state, platform::Key::kZ, true, control);
  EXPECT_EQ(state.colorization->CurveSetXMLText(state.curveSet), before);
}

// Esc during any long command, however far it got, leaves the curves, the
// undo history, the photograph and the extraction's scale stack and edge
// data as they were.
TEST_F(ShellTest, EscDuringEveryLongCommandChangesNothing) {
  Create();
  std::filesystem::copy_file(dir.File("myImage.jpg"), dir.File("other.jpg"));
  testing_support::DiagCapture quiet;
  // Edge data to keep: an analysis run to its end.
  app::OnControl(state, extraction::control::kAnalyse, platform::ControlEvent::kButtonClicked);
  app::FinishJob(state);
  state.curveSet.curves.resize(10);
  state.colorization->RefreshCurves(state.curveSet, 600, 400);
  // So that an analysis that went on would find other edges.
  state.extraction->cannyHigh = 0.9f;
  auto fingerprint = [this] {
    std::string edges;
    const auto add = [&edges](const std::vector<float>& data) {
      edges.append(reinterpret_cast<const char*>(data.data()), data.size() * sizeof(float));
    };
    for (const extraction::StackLevel& level : state.extraction->stack) {
      add(level.derivativeLevel);
      add(level.magnitudeLevel);
      add(level.responseLevel);
      add(level.edgeLevel);
    }
    add(state.extraction->workBuffer);
    const std::string objects = std::to_string(reinterpret_cast<std::uintptr_t>(state.extraction.get())) + " " +
                                std::to_string(reinterpret_cast<std::uintptr_t>(state.colorization.get())) + " " +
                                state.imagePath + " mode " + std::to_string(state.extraction->derivativeMode) +
                                " box " +
                                std::to_string(state.pipelinePanel.isChecked(extraction::control::kDerivativeMode));
    return state.colorization->CurveSetXMLText(state.curveSet) + objects + edges;
  };
  const std::string before = fingerprint();
  const auto click = [this](int control) {
    return [this, control] { app::OnControl(state, control, platform::ControlEvent::kButtonClicked); };
  };
  const struct {
    const char* name;
    std::function<void()> start;
  } commands[] = {{"Analyse edges", click(extraction::control::kAnalyse)},
                  {"Trace all edges", click(extraction::control::kTrace)},
                  {"Sparse attributes", click(49)},
                  {"Fit attr. from image", click(54)},
                  {"Simplify", click(53)},
                  {"Vectorize", click(app::control::kVectorize)},
                  {"Texture stack",
                   [this] {
                     // The box a click toggles shows the stack kept once cancelled.
                     state.pipelinePanel.Click(extraction::control::kDerivativeMode);
                     state.pipelinePanel.DispatchEvents();
                   }},
                  {app::kOpenPhotoJob, [this] { app::OnFilesDropped(state, {dir.File("other.jpg")}); }}};
  for (const auto& command : commands) {
    command.start();
    ASSERT_TRUE(state.jobs->busy()) << command.name;
    app::AdvanceJob(state, 0);
    app::AdvanceJob(state, 0);
    app::OnKeyboard(state, platform::Key::kEscape, true);
    app::FinishJob(state);
    EXPECT_TRUE(fingerprint() == before) << command.name;
    EXPECT_EQ(state.history.undoSteps(), 0u) << command.name;
    EXPECT_EQ(quiet.Count(std::string("(INFO) : \"") + command.name + "\" cancelled after"), 1) << quiet.Text();
  }
}

// "Texture stack" and opening a photograph build a scale stack: as jobs that
// keep the window's stack and photograph until the new ones are whole, with
// other commands refused meanwhile; a photograph opens with the stack and the
// panels' settings in use, under the same curves.
TEST_F(ShellTest, TheTextureStackAndAPhotographOpenAsJobs) {
  Create();
  testing_support::DiagCapture capture;
  namespace ids = extraction::control;
  const std::string curves = state.colorization->CurveSetXMLText(state.curveSet);
  const auto responses = [](const extraction::Extraction& e) {
    std::vector<float> all;
    for (const extraction::StackLevel& level : e.stack) {
      all.insert(all.end(), level.responseLevel.begin(), level.responseLevel.end());
    }
    return all;
  };
  const std::vector<float> shown = responses(*state.extraction);
  gfx::SavePng(dir.File("wide.png"), 90, 60, 3, std::vector<uint8_t>(90 * 60 * 3, 200));

  state.pipelinePanel.Click(ids::kDerivativeMode);
  state.pipelinePanel.DispatchEvents();
  ASSERT_TRUE(state.jobs->busy());
  app::AdvanceJob(state, 0);
  app::AdvanceJob(state, 0);
  EXPECT_EQ(app::JobProgressLine(state).rfind("Texture stack: Texture derivative stack  ", 0), 0u)
      << app::JobProgressLine(state);
  EXPECT_EQ(state.extraction->derivativeMode, extraction::kDerivativeStack) << "the window keeps its stack meanwhile";
  EXPECT_TRUE(responses(*state.extraction) == shown);
  app::OnControl(state, ids::kAnalyse, platform::ControlEvent::kButtonClicked);
  app::OnFilesDropped(state, {dir.File("wide.png")});
  EXPECT_EQ(capture.Count("(INFO) : \"Analyse edges\" waits: \"Texture stack\" is running"), 1) << capture.Text();
  EXPECT_EQ(capture.Count("(INFO) : Opening a file waits: \"Texture stack\" is running"), 1) << capture.Text();
  app::FinishJob(state);
  EXPECT_EQ(state.extraction->derivativeMode, extraction::kTextureDerivativeStack);
  EXPECT_TRUE(state.pipelinePanel.isChecked(ids::kDerivativeMode));
  const std::optional<std::vector<extraction::StackLevel>> texture =
      state.extraction->BuildStack(extraction::kTextureDerivativeStack);
  ASSERT_TRUE(texture);
  std::vector<float> expected;
  for (const extraction::StackLevel& level : *texture) {
    expected.insert(expected.end(), level.responseLevel.begin(), level.responseLevel.end());
  }
  EXPECT_TRUE(responses(*state.extraction) == expected) << "the texture stack, built a level a step";
  EXPECT_EQ(state.history.undoSteps(), 0u) << "the curves are not touched";

  state.extraction->cannyHigh = 0.9f;
  state.extraction->viewScale = 1.5f;
  state.colorization->viewScale = 1.5f;
  state.colorization->diffusionSteps = 5;
  app::OnFilesDropped(state, {dir.File("wide.png")});
  app::AdvanceJob(state, 0);
  EXPECT_EQ(app::JobProgressLine(state).rfind("Open photograph: ", 0), 0u) << app::JobProgressLine(state);
  EXPECT_EQ(state.extraction->imageWidth, 600) << "the window keeps its photograph meanwhile";
  app::FinishJob(state);
  ASSERT_TRUE(state.extraction->ready() && state.colorization->ready()) << capture.Text();
  EXPECT_EQ(state.imagePath, dir.File("wide.png"));
  EXPECT_EQ(state.extraction->imageWidth, 90);
  EXPECT_EQ(state.colorization->imageWidth, 90.0f);
  EXPECT_EQ(state.extraction->derivativeMode, extraction::kTextureDerivativeStack);
  EXPECT_TRUE(state.pipelinePanel.isChecked(ids::kDerivativeMode));
  EXPECT_FLOAT_EQ(state.extraction->cannyHigh, 0.9f);
  EXPECT_EQ(state.colorization->diffusionSteps, 5);
  EXPECT_FLOAT_EQ(state.extraction->viewScale, 1.5f);
  EXPECT_FLOAT_EQ(state.colorization->viewScale, 1.5f);
  EXPECT_EQ(state.colorization->paneWidth, 815);
  EXPECT_EQ(state.colorization->curveSpaceWidth, 600.0f) << "the curves keep their space";
  EXPECT_EQ(state.colorization->CurveSetXMLText(state.curveSet), curves);
  EXPECT_EQ(capture.Count("(INFO) : Photograph \"" + dir.File("wide.png") + "\" opened (90 x 60)."), 1)
      << capture.Text();

  // A photograph whose stack does not fit the memory budget changes nothing.
  gfx::SavePng(dir.File("large.png"), 1500, 1500, 3, std::vector<uint8_t>(1500 * 1500 * 3, 90));
  const std::uint64_t budget = core::MemoryBudget();
  core::SetMemoryBudget(core::ResidentBytes() + (64u << 20));
  const extraction::Extraction* kept = state.extraction.get();
  app::OnFilesDropped(state, {dir.File("large.png")});
  app::FinishJob(state);
  core::SetMemoryBudget(budget);
  EXPECT_EQ(state.extraction.get(), kept);
  EXPECT_EQ(state.imagePath, dir.File("wide.png"));
  EXPECT_EQ(capture.Count("(ERROR) : Error: Cannot open the photograph: " + dir.File("large.png") +
                          ": the scale stack of 1500 x 1500 (10 levels) needs "),
            1)
      << capture.Text();
}
