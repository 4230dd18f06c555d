#include "app/control_panel.h"

#include <cstdio>

namespace app {
namespace {

bool IsExtractionID(int id) {
  switch (id) {
    case 4: case 6: case 7: case 9: case 10: case 11: case 12: case 13: case 15:
    case 18: case 19: case 20: case 21:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string CurveAccuracyCaption(float curveAccuracy) {
  return FormatCaption("Curve accuracy: %0.2f", static_cast<double>(curveAccuracy));
}
std::string DiffusionStepsCaption(int diffusionSteps) { return FormatCaption("Diffusion steps: %d", diffusionSteps); }
std::string NoiseAmplifierCaption(float noiseAmplifier) {
  return FormatCaption("Noise amplifier: %0.1f", static_cast<double>(noiseAmplifier));
}
std::string SplattingDensityCaption(float splattingDensity) {
  return FormatCaption("Splatting density: %i", static_cast<int>(splattingDensity));
}

const std::vector<ControlSpec>& ExtractionPanelControls() {
  using K = ControlKind;
  static const std::vector<ControlSpec> controls = {
      {control::kCurveAccuracyText, K::kStatic, CurveAccuracyCaption(1.6f), 35, 24, 125, 22},
      // The slider starts at 200 while the setting and caption start at 1.6.
      {control::kCurveAccuracy, K::kSlider, "", 50, 48, 100, 22, 0, 2000, 200},
  };
  return controls;
}

const std::vector<ControlSpec>& ColorizationPanelControls() {
  using K = ControlKind;
  static const std::vector<ControlSpec> controls = {
      {control::kEditCurves, K::kRadio, "Edit curves (1)", 35, -265, 125, 22, 0, 0, 1, '1', 1},
      {control::kEditColors, K::kRadio, "Edit colors (2)", 35, -235, 125, 22, 0, 0, 0, '2', 1},
      {control::kEditBlur, K::kRadio, "Edit blur (3)", 35, -205, 125, 22, 0, 0, 0, '3', 1},
      {control::kColorNoise, K::kRadio, "Color noise (4)", 35, -175, 125, 22, 0, 0, 0, '4', 1},
      {control::kEditNoise, K::kRadio, "Edit noise (5)", 35, -145, 125, 22, 0, 0, 0, '5', 1},
      {control::kDiffusionStepsText, K::kStatic, DiffusionStepsCaption(8), 35, -97, 125, 22},
      // The slider starts at 4 while the renderer and the caption start at 8.
      {control::kDiffusionSteps, K::kSlider, "", 50, -73, 100, 22, 0, 100, 4},
      {control::kShowCurves, K::kCheckBox, "Show curves (Z)", 35, -29, 125, 22, 0, 0, 0, 'Z'},
      {control::kShowPoints, K::kCheckBox, "Show points (X)", 35, 15, 125, 22, 0, 0, 0, 'X'},
      {control::kNoiseAmplifierText, K::kStatic, NoiseAmplifierCaption(1.0f), 35, 39, 125, 22},
      {control::kNoiseAmplifier, K::kSlider, "", 50, 63, 100, 22, 0, 30, 10},
      {control::kSplattingDensityText, K::kStatic, SplattingDensityCaption(46.0f), 35, 87, 125, 22},
      {control::kSplattingDensity, K::kSlider, "", 50, 111, 100, 22, 1, 256, 46},
      {control::kSparseAttributes, K::kButton, "Sparse attributes", 35, 171, 125, 22},
      {control::kFitAttributes, K::kButton, "Fit attr. from image", 35, 207, 125, 22},
      {control::kSimplify, K::kButton, "Simplify", 35, 243, 125, 22},
      {control::kSaveDCI, K::kButton, "Save DCI", 35, 279, 125, 22},
  };
  return controls;
}

PanelAction HandleControl(int id, int value, PanelSettings& s) {
  PanelAction action;
  auto set = [](auto* field, auto v) {
    if (field) *field = v;
  };
  switch (id) {
    case control::kCurveAccuracy: {
      const float accuracy = static_cast<float>(value) / 100.0f;
      set(s.curveAccuracy, accuracy);
      action.captionID = control::kCurveAccuracyText;
      action.caption = CurveAccuracyCaption(accuracy);
      break;
    }
    case control::kEditCurves: case control::kEditColors: case control::kEditBlur:
    case control::kColorNoise: case control::kEditNoise:
      set(s.editMode, id - control::kEditCurves);
      break;
    case control::kDiffusionSteps:
      set(s.diffusionSteps, value);
      action.captionID = control::kDiffusionStepsText;
      action.caption = DiffusionStepsCaption(value);
      break;
    case control::kShowCurves:
      if (s.showCurves) *s.showCurves = !*s.showCurves;
      break;
    case control::kShowPoints:
      if (s.showPoints) *s.showPoints = !*s.showPoints;
      break;
    case control::kNoiseAmplifier: {
      const float amplifier = static_cast<float>(value) / 10.0f;
      set(s.noiseAmplifier, amplifier);
      action.captionID = control::kNoiseAmplifierText;
      action.caption = NoiseAmplifierCaption(amplifier);
      break;
    }
    case control::kSplattingDensity: {
      const float density = static_cast<float>(value);
      set(s.splattingDensity, density);
      action.captionID = control::kSplattingDensityText;
      action.caption = SplattingDensityCaption(density);
      break;
    }
    case control::kSparseAttributes: action.command = PanelCommand::kSparseAttributes; break;
    case control::kFitAttributes: action.command = PanelCommand::kFitAttributes; break;
    case control::kSimplify: action.command = PanelCommand::kSimplify; break;
    case control::kSaveDCI: action.command = PanelCommand::kSaveDCI; break;
    case control::kFreehandSwitch:
      if (s.freehandMode) *s.freehandMode = !*s.freehandMode;
      break;
    default:
      if (IsExtractionID(id)) action.command = PanelCommand::kExtraction;
      break;
  }
  return action;
}

std::vector<attributes::AttributeKind> FitKindsForEditMode(int editMode) {
  using attributes::AttributeKind;
  switch (editMode) {
    case 0: return {AttributeKind::kColor, AttributeKind::kNoiseColor, AttributeKind::kNoiseAttribute};
    case 1: return {AttributeKind::kColor};
    case 3: return {AttributeKind::kNoiseColor};
    case 4: return {AttributeKind::kNoiseAttribute};
    default: return {};
  }
}

}  // namespace app
