/*
 * Builds the two panels' control lists and translates a control's event into a setting change, a
 * new caption or a command. HandleControl writes settings through the pointers it is given, but it
 * neither touches a window nor runs a command: both requests go back in the PanelAction for the
 * caller to carry out. The colorization caption functions serve the initial list and the handler
 * alike, so a label keeps its wording when its slider first moves.
 */
#include "app/control_panel.h"

#include "app/mouse_editor.h"
#include "extraction/extraction.h"

namespace app {
namespace {

using platform::Control;
using platform::Key;

// The mode buttons share a left edge and size and differ in `y`, which may be negative: the five
// rows run from -265 to -145 in steps of 30.
Control EditModeButton(int id, const char* caption, int y, bool checked, Key hotkey) {
  return platform::RadioButton(id, 1, caption, {35, y, 125, 22}, checked, hotkey);
}

Control CheckBox(int id, const char* caption, int y, Key hotkey) {
  return platform::CheckBox(id, caption, {35, y, 125, 22}, false, hotkey);
}

Control Button(int id, const char* caption, int y) { return platform::Button(id, caption, {35, y, 125, 22}); }

}  // namespace

std::string DiffusionStepsCaption(int diffusionSteps) { return FormatCaption("Diffusion steps: %d", diffusionSteps); }
std::string NoiseAmplifierCaption(float noiseAmplifier) {
  return FormatCaption("Noise amplifier: %0.1f", static_cast<double>(noiseAmplifier));
}
// The template hands its argument straight to snprintf, so the type must fit the format: %i needs
// the int made here, and 46.0f gives "Splatting density: 46".
std::string SplattingDensityCaption(float splattingDensity) {
  return FormatCaption("Splatting density: %i", static_cast<int>(splattingDensity));
}
std::string FitRefinementsCaption(int fitRefinements) { return FormatCaption("Fit refinements: %d", fitRefinements); }

const std::vector<Control>& ExtractionPanelControls() {
  namespace ids = extraction::control;
  // Built on the first call and shared by later ones; the list holds the starting state and does
  // not follow later changes.
  static const std::vector<Control> controls = {
      platform::StaticText(ids::kCurveAccuracyLabel, FormatCaption(ids::kCurveAccuracyFormat, 1.6), {35, 24, 125, 22}),
      // The slider starts at 200 while the setting and caption start at 1.6.
      platform::Slider(ids::kCurveAccuracy, {50, 48, 100, 22}, 0, 2000, 200),
  };
  return controls;
}

const std::vector<Control>& ColorizationPanelControls() {
  using namespace control;
  // The noise amplifier's slider counts tenths: position 10 of 0 to 30 is the 1.0 in its caption,
  // because HandleControl divides by ten. Changing the range here or the divisor there means
  // changing the other and the starting caption too.
  static const std::vector<Control> controls = {
      EditModeButton(kEditCurvesButton, "Edit curves (1)", -265, true, Key::k1),
      EditModeButton(kEditColorsButton, "Edit colors (2)", -235, false, Key::k2),
      EditModeButton(kEditBlurButton, "Edit blur (3)", -205, false, Key::k3),
      EditModeButton(kColorNoiseButton, "Color noise (4)", -175, false, Key::k4),
      EditModeButton(kEditNoiseButton, "Edit noise (5)", -145, false, Key::k5),
      platform::StaticText(kDiffusionStepsText, DiffusionStepsCaption(8), {35, -97, 125, 22}),
      // The slider starts at 4 while the renderer and the caption start at 8.
      platform::Slider(kDiffusionSteps, {50, -73, 100, 22}, 0, 100, 4),
      CheckBox(kShowCurves, "Show curves (Z)", -29, Key::kZ),
      CheckBox(kShowPoints, "Show points (X)", 15, Key::kX),
      platform::StaticText(kNoiseAmplifierText, NoiseAmplifierCaption(1.0f), {35, 39, 125, 22}),
      platform::Slider(kNoiseAmplifier, {50, 63, 100, 22}, 0, 30, 10),
      platform::StaticText(kSplattingDensityText, SplattingDensityCaption(46.0f), {35, 87, 125, 22}),
      platform::Slider(kSplattingDensity, {50, 111, 100, 22}, 1, 256, 46),
      Button(kSparseAttributes, "Sparse attributes", 171),
      Button(kFitAttributes, "Fit attr. from image", 207),
      Button(kSimplify, "Simplify", 243),
      Button(kSaveDCI, "Save DCI", 279),
      platform::StaticText(kFitRefinementsText, FitRefinementsCaption(0), {-120, 193, 150, 16}),
      platform::Slider(kFitRefinements, {-120, 211, 150, 18}, 0, 10, 0),
  };
  return controls;
}

PanelAction HandleControl(int id, int value, PanelSettings& s) {
  PanelAction action;
  action.handled = true;
  // A null pointer means the setting is skipped. The test sits in these helpers, so the cases
  // below can pass a field unchecked.
  auto set = [](auto* field, auto v) {
    if (field) *field = v;
  };
  auto toggle = [](bool* field) {
    if (field) *field = !*field;
  };
  // A slider's setting, and the caption beside it rewritten for it.
  auto slide = [&](auto* field, auto v, int captionID, std::string caption) {
    set(field, v);
    // Filled in even when the setting's pointer is null, so the caption still follows the slider.
    action.captionID = captionID;
    action.caption = std::move(caption);
  };
  switch (id) {
    case control::kEditCurvesButton:
    case control::kEditColorsButton:
    case control::kEditBlurButton:
    case control::kColorNoiseButton:
    // Subtracting the first ID turns 30 to 34 into modes 0 to 4, for example 33 - 30 = 3 for
    // colour noise. The five button IDs must stay consecutive and in the order of the mode
    // numbers.
    case control::kEditNoiseButton: set(s.editMode, id - control::kEditCurvesButton); break;
    case control::kDiffusionSteps:
      slide(s.diffusionSteps, value, control::kDiffusionStepsText, DiffusionStepsCaption(value));
      break;
    // Flips the stored setting and ignores `value`, so a second event for the same click would
    // undo the first.
    case control::kShowCurves: toggle(s.showCurves); break;
    case control::kShowPoints: toggle(s.showPoints); break;
    case control::kNoiseAmplifier: {
      const float amplifier = static_cast<float>(value) / 10.0f;
      slide(s.noiseAmplifier, amplifier, control::kNoiseAmplifierText, NoiseAmplifierCaption(amplifier));
      break;
    }
    case control::kSplattingDensity: {
      const float density = static_cast<float>(value);
      slide(s.splattingDensity, density, control::kSplattingDensityText, SplattingDensityCaption(density));
      break;
    }
    case control::kFitRefinements:
      slide(s.fitRefinements, value, control::kFitRefinementsText, FitRefinementsCaption(value));
      break;
    case control::kSparseAttributes: action.command = PanelCommand::kSparseAttributes; break;
    case control::kFitAttributes: action.command = PanelCommand::kFitAttributes; break;
    case control::kSimplify: action.command = PanelCommand::kSimplify; break;
    case control::kSaveDCI: action.command = PanelCommand::kSaveDCI; break;
    case control::kFreehandSwitch: toggle(s.freehandMode); break;
    default: action.handled = false; break;
  }
  return action;
}

std::vector<attributes::AttributeKind> FitKindsForEditMode(int editMode) {
  using attributes::AttributeKind;
  switch (editMode) {
    case kEditCurves:
      return {AttributeKind::kColor, AttributeKind::kBlur, AttributeKind::kNoiseColor, AttributeKind::kNoiseAttribute};
    case kEditColors: return {AttributeKind::kColor};
    case kEditBlur: return {AttributeKind::kBlur};
    case kColorNoise: return {AttributeKind::kNoiseColor};
    case kEditNoise: return {AttributeKind::kNoiseAttribute};
    // An unknown mode gives an empty list, so a loop over the result fits nothing.
    default: return {};
  }
}

}  // namespace app
