// The two control panels of the design as data (every control with its ID,
// kind, caption, place, range, initial value and hotkey) and the handler's
// decisions, which are independent of the window: the setting a control
// changes, the caption it rewrites and the command it starts. The extraction
// controls (the curve-accuracy slider among them) are handled by
// extraction::Extraction::HandleControl, under the IDs it names.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "attributes/attribute_kind.h"
#include "platform/dialog.h"

namespace app {

// The IDs of the controls this handler acts on, each beside what it does.
namespace control {
inline constexpr int kEditCurvesButton = 30;                              // editMode = EditCurves
inline constexpr int kEditColorsButton = 31;                              // editMode = EditColors
inline constexpr int kEditBlurButton = 32;                                // editMode = EditBlur
inline constexpr int kColorNoiseButton = 33;                              // editMode = ColorNoise
inline constexpr int kEditNoiseButton = 34;                               // editMode = EditNoise
inline constexpr int kDiffusionSteps = 36, kDiffusionStepsText = 37;      // diffusionSteps = value
inline constexpr int kShowCurves = 44;                                    // showCurves toggled
inline constexpr int kShowPoints = 59;                                    // showPoints toggled
inline constexpr int kNoiseAmplifier = 57, kNoiseAmplifierText = 58;      // noiseAmplifier = value / 10
inline constexpr int kSplattingDensity = 60, kSplattingDensityText = 61;  // splattingDensity = value
inline constexpr int kFitRefinements = 63, kFitRefinementsText = 62;      // fitRefinements = value
inline constexpr int kSparseAttributes = 49;                              // the "Sparse attributes" command
inline constexpr int kFitAttributes = 54;                                 // the "Fit attr. from image" command
inline constexpr int kSimplify = 53;                                      // the "Simplify" command
inline constexpr int kSaveDCI = 56;                                       // the "Save DCI" command
inline constexpr int kFreehandSwitch = 25;  // freehandMode toggled (tracing under the pointer)
}  // namespace control

// In creation order. The extraction panel sits at (windowWidth / 2 - 170,
// windowHeight / 2), the colorization panel at (windowWidth - 170,
// windowHeight / 2), both 300 x windowHeight. The colorization panel ends
// with the fit-refinements slider, left of the design's column so that none
// of its controls moves.
const std::vector<platform::Control>& ExtractionPanelControls();
const std::vector<platform::Control>& ColorizationPanelControls();

// A caption: printf-style with one value, cut to 99 characters as the
// panels' captions always are.
template <typename T>
std::string FormatCaption(const char* format, T value) {
  char text[100];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Caption texts (at most 99 characters).
std::string DiffusionStepsCaption(int diffusionSteps);
std::string NoiseAmplifierCaption(float noiseAmplifier);
std::string SplattingDensityCaption(float splattingDensity);
std::string FitRefinementsCaption(int fitRefinements);

// The settings the panels change, wherever the shell keeps them.
struct PanelSettings {
  int* editMode = nullptr;
  int* diffusionSteps = nullptr;
  bool* showCurves = nullptr;
  bool* showPoints = nullptr;
  float* noiseAmplifier = nullptr;
  float* splattingDensity = nullptr;
  int* fitRefinements = nullptr;
  bool* freehandMode = nullptr;
};

enum class PanelCommand { kNone, kSparseAttributes, kFitAttributes, kSimplify, kSaveDCI };

// What a control event asks of the shell: a caption to rewrite and a command
// to run.
struct PanelAction {
  bool handled = false;  // the ID is one of the controls above
  std::optional<int> captionID;
  std::string caption;
  PanelCommand command = PanelCommand::kNone;
};

// Applies a control event (the slider's position for sliders, ignored
// otherwise) to the settings; decides by the ID alone. Settings whose
// pointer is null are skipped.
PanelAction HandleControl(int id, int value, PanelSettings& settings);

// The attribute kinds "Fit attr. from image" fits in an edit mode, in order:
// kEditCurves fits kColor, kBlur, kNoiseColor and kNoiseAttribute, an
// attribute mode its own kind.
std::vector<attributes::AttributeKind> FitKindsForEditMode(int editMode);

}  // namespace app
