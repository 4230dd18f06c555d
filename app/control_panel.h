// The two control panels as data (every control with its ID, kind, caption,
// place, range, initial value and hotkey) and the handler's decisions, which
// are independent of the window: the setting a control changes, the caption
// it rewrites and the command it starts.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "attributes/attribute_kind.h"

namespace app {

enum class ControlKind { kStatic, kSlider, kRadio, kCheckBox, kButton };

struct ControlSpec {
  int id = 0;
  ControlKind kind = ControlKind::kStatic;
  std::string caption;
  int x = 0, y = 0, width = 0, height = 0;  // relative to the panel's corner
  int minimum = 0, maximum = 0, initial = 0;  // sliders; radio/check: 1 = checked
  char hotkey = 0;  // '1'..'5', 'Z', 'X' or 0
  int group = 0;    // radio group
};

// Control IDs the handler knows.
namespace control {
inline constexpr int kCurveAccuracyText = 24, kCurveAccuracy = 23;
inline constexpr int kEditCurves = 30, kEditColors = 31, kEditBlur = 32, kColorNoise = 33, kEditNoise = 34;
inline constexpr int kDiffusionStepsText = 37, kDiffusionSteps = 36;
inline constexpr int kShowCurves = 44, kShowPoints = 59;
inline constexpr int kNoiseAmplifierText = 58, kNoiseAmplifier = 57;
inline constexpr int kSplattingDensityText = 61, kSplattingDensity = 60;
inline constexpr int kSparseAttributes = 49, kFitAttributes = 54, kSimplify = 53, kSaveDCI = 56;
inline constexpr int kFreehandSwitch = 25;
}  // namespace control

// In creation order. The extraction panel sits at (windowWidth / 2 - 170,
// windowHeight / 2), the colorization panel at (windowWidth - 170,
// windowHeight / 2), both 300 x windowHeight.
const std::vector<ControlSpec>& ExtractionPanelControls();
const std::vector<ControlSpec>& ColorizationPanelControls();

// A caption: printf-style with one value, cut to 99 characters as the
// panels' captions always are.
template <typename T>
std::string FormatCaption(const char* format, T value) {
  char text[100];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Caption texts (at most 99 characters).
std::string CurveAccuracyCaption(float curveAccuracy);
std::string DiffusionStepsCaption(int diffusionSteps);
std::string NoiseAmplifierCaption(float noiseAmplifier);
std::string SplattingDensityCaption(float splattingDensity);

// The settings the panels change, wherever the shell keeps them.
struct PanelSettings {
  float* curveAccuracy = nullptr;
  int* editMode = nullptr;
  int* diffusionSteps = nullptr;
  bool* showCurves = nullptr;
  bool* showPoints = nullptr;
  float* noiseAmplifier = nullptr;
  float* splattingDensity = nullptr;
  bool* freehandMode = nullptr;
};

enum class PanelCommand { kNone, kSparseAttributes, kFitAttributes, kSimplify, kSaveDCI, kExtraction };

// What a control event asks of the shell: a caption to rewrite and a command
// to run (kExtraction: the extraction action of that control ID).
struct PanelAction {
  std::optional<int> captionID;
  std::string caption;
  PanelCommand command = PanelCommand::kNone;
};

// Applies a control event (the slider's position for sliders, ignored
// otherwise) to the settings; decides by the ID alone. Settings whose
// pointer is null are skipped.
PanelAction HandleControl(int id, int value, PanelSettings& settings);

// The attribute kinds "Fit attr. from image" fits in an edit mode, in order:
// kEditCurves fits kColor, kNoiseColor and kNoiseAttribute, an attribute mode
// its own kind, kEditBlur nothing.
std::vector<attributes::AttributeKind> FitKindsForEditMode(int editMode);

}  // namespace app
