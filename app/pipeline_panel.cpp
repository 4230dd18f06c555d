/*
 * Builds the panel's list of controls on the first call and returns a reference to that same list
 * afterwards. Small lambdas append one control each and take its place from a shared running y, so
 * the order of the calls sets both the creation order and the layout.
 */
#include "app/pipeline_panel.h"

#include "app/control_panel.h"
#include "app/help_overlay.h"
#include "app/window_jobs.h"
#include "extraction/extraction.h"

namespace app {

const std::vector<platform::Control>& PipelinePanelControls() {
  namespace ids = extraction::control;
  static const std::vector<platform::Control> controls = [] {
    std::vector<platform::Control> list;
    int y = 0;
    // One row a control: labels 18 pixels high, the rest 22, 4 apart.
    auto row = [&y](int height) {
      const platform::ControlRect rect{0, y, 150, height};
      // The first button sits at y 0, the second at 26, the first label at 52 and its slider at
      // 74.
      y += height + 4;
      return rect;
    };
    auto button = [&](int id, const char* caption) { list.push_back(platform::Button(id, caption, row(22))); };
    auto label = [&](int id, std::string caption) {
      list.push_back(platform::StaticText(id, std::move(caption), row(18)));
    };
    auto slider = [&](int id, int min, int max, int value) {
      list.push_back(platform::Slider(id, row(22), min, max, value));
    };
    auto checkBox = [&](int id, const char* caption, bool checked) {
      list.push_back(platform::CheckBox(id, caption, row(22), checked));
    };
    button(ids::kAnalyse, "Analyse edges");
    button(ids::kTrace, "Trace all edges");
    label(ids::kThresholdLabel, FormatCaption(ids::kThresholdFormat, 0.0));
    slider(ids::kThreshold, 0, 100, 0);
    label(ids::kStackImageLabel, FormatCaption(ids::kStackImageFormat, 0));
    slider(ids::kStackImage, 0, 12, 0);
    label(ids::kCannyLowLabel, FormatCaption(ids::kCannyLowFormat, 0.57));
    // Slider positions are whole numbers, here thousandths of the captioned value: 570 is 0.57.
    // Caption and position are given separately, so a new default has to change both.
    slider(ids::kCannyLow, 0, 1000, 570);
    label(ids::kCannyHighLabel, FormatCaption(ids::kCannyHighFormat, 0.99));
    slider(ids::kCannyHigh, 0, 1000, 990);
    label(ids::kDespeckleLabel, FormatCaption(ids::kDespeckleFormat, 15));
    slider(ids::kDespeckle, 0, 100, 15);
    checkBox(ids::kShowEdges, "Show edges", true);
    checkBox(ids::kShowMagnitude, "Show magnitude", false);
    checkBox(ids::kShowGray, "Show gray", false);
    checkBox(ids::kMagLife, "Mag life", true);
    checkBox(ids::kStackResult, "Track across levels", false);
    checkBox(ids::kDerivativeMode, "Texture stack", false);
    checkBox(control::kFreehandSwitch, "Trace under pointer", false);
    list.push_back(platform::Button(kHelpButton, "Help (F1)", row(22), platform::Key::kF1));
    // The whole pipeline of `tessaline vectorize` in one click.
    button(control::kVectorize, "Vectorize");
    return list;
  }();
  return controls;
}

}  // namespace app
