// Every control of every panel, used as a person would (a click, or a slider
// moved to another position), must reach its action: a control whose ID no
// handler knows, or one that lands on another control's handler, shows here
// as a control that changes nothing or as a missing control.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "app/control_panel.h"
#include "app/pipeline_panel.h"
#include "app/shell.h"
#include "app/window_jobs.h"
#include "gfx/gpu_fixture.h"
#include "gfx/image_file.h"
#include "test_support.h"

namespace {

// A photo with flat regions and one soft diagonal step, so that edges are
// found and traced, and sparse colour points along them have colours a
// blend can partly stand for.
std::string WritePhoto(const testing_support::TempDir& dir) {
  constexpr int kWidth = 96, kHeight = 64;
  std::vector<std::uint8_t> rgba(4 * kWidth * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool inside = x + y / 2 > 48;
      std::uint8_t* p = rgba.data() + 4 * (y * kWidth + x);
      p[0] = inside ? 220 : 30;
      p[1] = static_cast<std::uint8_t>(inside ? 60 + y : 120);
      p[2] = inside ? 40 : 200;
      p[3] = 255;
    }
  }
  const std::string path = dir.File("photo.png");
  EXPECT_TRUE(gfx::SavePng(path, kWidth, kHeight, 4, rgba).ok());
  return path;
}

uint64_t Hash(std::span<const float> values) {
  uint64_t h = 1469598103934665603ull;
  for (float v : values) h = (h ^ std::bit_cast<uint32_t>(v)) * 1099511628211ull;
  return h;
}

// Everything a control may change, except the controls' own marks and
// positions (which change by the click itself): the settings of the shell
// and of both workers, the captions, the edge data, the curve set and the
// curve file.
std::string Fingerprint(app::ShellState& s) {
  std::ostringstream out;
  const extraction::Extraction& e = *s.extraction;
  const render::Colorization& c = *s.colorization;
  out << "shell " << s.mouse.editMode << s.showPoints << s.mouse.freehandMode << s.showHelp << "\n";
  out << "extraction " << e.threshold << " " << e.showEdges << " " << e.stackImage << " " << e.derivativeMode << " "
      << e.useStackResult << " " << e.cannyLow << " " << e.cannyHigh << " " << e.showMagnitude << " " << e.showGray
      << " " << e.magLife << " " << e.despeckle << " " << e.curveAccuracy << " " << Hash(e.workBuffer) << "\n";
  out << "colorization " << c.diffusionSteps << " " << c.showCurves << " " << c.noiseAmplifier << " "
      << c.splattingDensity << " " << c.fitRefinements << "\n";
  for (platform::Dialog* d : {&s.extractionPanel, &s.colorizationPanel, &s.pipelinePanel}) {
    for (const platform::Control& control : d->controls()) {
      if (control.kind == platform::ControlKind::kStatic) out << control.id << " " << control.caption << "\n";
    }
  }
  out << c.CurveSetXMLText(s.curveSet);
  out << testing_support::ReadFile(s.curveFilePath);
  return out.str();
}

// A radio button that is already checked cannot change anything: another
// one of its group is chosen first.
void Prepare(platform::Dialog& dialog, const platform::Control& control) {
  if (control.kind != platform::ControlKind::kRadioButton || !control.checked) return;
  for (const platform::Control& other : dialog.controls()) {
    if (other.kind == control.kind && other.group == control.group && other.id != control.id) {
      dialog.Click(other.id);
      dialog.DispatchEvents();
      return;
    }
  }
}

// What a person does to a control: a click, or a slider moved to the end of
// its range that it is not at.
void Use(platform::Dialog& dialog, const platform::Control& control) {
  if (control.kind == platform::ControlKind::kSlider) {
    dialog.Slide(control.id, control.value != control.min ? control.min : control.max);
  } else {
    dialog.Click(control.id);
  }
  dialog.DispatchEvents();
}

class PanelControlsTest : public gpu_test::GpuTest {
 protected:
  testing_support::TempDir dir;
  app::ShellState state;
};

TEST_F(PanelControlsTest, EveryControlOfEveryPanelReachesItsAction) {
  state.imagePath = WritePhoto(dir);
  state.curveFilePath = dir.File("curves.xml");  // none yet: the set starts empty
  app::BuildPanels(state);
  testing_support::DiagCapture quiet;
  ASSERT_TRUE(app::OnDeviceCreated(state, nullptr, device(), 1630, 768).ok()) << quiet.Text();
  ASSERT_TRUE(app::OnSwapChainResized(state, device(), 1630, 768).ok());
  ASSERT_TRUE(state.extraction->ready() && state.colorization->ready()) << quiet.Text();

  // The pipeline panel comes first, so that its analysis and tracing give
  // the colour commands curves to work on.
  const struct {
    const char* name;
    platform::Dialog* dialog;
    const std::vector<platform::Control>* controls;
  } panels[] = {{"pipeline", &state.pipelinePanel, &app::PipelinePanelControls()},
                {"extraction", &state.extractionPanel, &app::ExtractionPanelControls()},
                {"colorization", &state.colorizationPanel, &app::ColorizationPanelControls()}};

  std::set<int> ids;
  for (const auto& panel : panels) {
    ASSERT_EQ(panel.dialog->controls().size(), panel.controls->size())
        << panel.name << ": a control could not be added (an ID used twice?)";
    for (const platform::Control& c : *panel.controls) {
      EXPECT_TRUE(ids.insert(c.id).second) << panel.name << ": ID " << c.id << " is used by another control";
    }
  }

  int used = 0;
  for (const auto& panel : panels) {
    for (const platform::Control& spec : *panel.controls) {
      if (spec.kind == platform::ControlKind::kStatic) continue;
      const platform::Control* control = panel.dialog->Find(spec.id);
      ASSERT_NE(control, nullptr) << panel.name << ": " << spec.id;
      // The command buttons run in "Edit colors": its fit is the quick one
      // and writes no response file.
      if (control->kind == platform::ControlKind::kButton) state.mouse.editMode = app::kEditColors;
      Prepare(*panel.dialog, *control);
      const std::string before = Fingerprint(state);
      Use(*panel.dialog, *control);
      app::FinishJob(state);  // the long commands run as jobs
      EXPECT_NE(Fingerprint(state), before)
          << panel.name << " panel: control " << spec.id << " (\"" << spec.caption << "\") changed nothing";
      ++used;
    }
  }
  EXPECT_EQ(used, 32);
}

}  // namespace
