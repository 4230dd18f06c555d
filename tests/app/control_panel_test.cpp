/*
 * Feeds control IDs and values straight to the panel's handler and checks both of its results: the
 * settings it changes through pointers and the action it returns. Each test keeps the settings in
 * a local struct, hands the handler a bundle of pointers to it, then reads the struct back. The
 * last test calls no handler and checks the control lists for clashing IDs and starting captions.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/control_panel.h"
#include "app/pipeline_panel.h"

namespace {

using app::PanelCommand;

// Storage behind the pointers the handler writes through. The defaults for steps, amplifier and
// density agree with the captions checked in the last test: 8, 1.0 and 46.
struct Settings {
  int editMode = 0;
  int diffusionSteps = 8;
  bool showCurves = false;
  bool showPoints = false;
  float noiseAmplifier = 1.0f;
  float splattingDensity = 46.0f;
  int fitRefinements = 0;
  bool freehandMode = true;
  // The initialiser is positional, so its order must follow the members of PanelSettings. The
  // pointers are good only while this object lives.
  app::PanelSettings Pointers() {
    return {&editMode,       &diffusionSteps,   &showCurves,     &showPoints,
            &noiseAmplifier, &splattingDensity, &fitRefinements, &freehandMode};
  }
};

TEST(ControlPanel, SlidersMapToSettingsAndCaptions) {
  struct Case {
    const char* name;
    int id, value, captionID;
    const char* caption;
  } cases[] = {
      {"refinements 7", 63, 7, 62, "Fit refinements: 7"}, {"amplifier 25", 57, 25, 58, "Noise amplifier: 2.5"},
      {"amplifier 0", 57, 0, 58, "Noise amplifier: 0.0"}, {"density 1", 60, 1, 61, "Splatting density: 1"},
      {"steps 0", 36, 0, 37, "Diffusion steps: 0"},
  };
  for (const Case& c : cases) {
    Settings s;
    app::PanelSettings p = s.Pointers();
    const app::PanelAction action = app::HandleControl(c.id, c.value, p);
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(action.captionID.has_value()) << c.name;
    EXPECT_EQ(*action.captionID, c.captionID) << c.name;
    EXPECT_EQ(action.caption, c.caption) << c.name;
  }
  // Captions alone do not show what was stored. The amplifier slider counts tenths, so position 25
  // must be stored as 2.5.
  Settings s;
  app::PanelSettings p = s.Pointers();
  app::HandleControl(63, 7, p);
  EXPECT_EQ(s.fitRefinements, 7);
  app::HandleControl(57, 25, p);
  EXPECT_FLOAT_EQ(s.noiseAmplifier, 2.5f);
  app::HandleControl(60, 1, p);
  EXPECT_EQ(s.splattingDensity, 1.0f);
  app::HandleControl(36, 0, p);
  EXPECT_EQ(s.diffusionSteps, 0);
}

TEST(ControlPanel, ButtonsModesAndToggles) {
  Settings s;
  app::PanelSettings p = s.Pointers();
  app::HandleControl(32, 0, p);
  EXPECT_EQ(s.editMode, 2);
  using attributes::AttributeKind;
  EXPECT_EQ(app::FitKindsForEditMode(s.editMode), (std::vector<AttributeKind>{AttributeKind::kBlur}))
      << "blur mode fits the blur";
  EXPECT_EQ(app::FitKindsForEditMode(0),
            (std::vector<AttributeKind>{AttributeKind::kColor, AttributeKind::kBlur, AttributeKind::kNoiseColor,
                                        AttributeKind::kNoiseAttribute}));
  EXPECT_EQ(app::FitKindsForEditMode(4), (std::vector<AttributeKind>{AttributeKind::kNoiseAttribute}));
  app::HandleControl(44, 0, p);
  app::HandleControl(44, 0, p);
  EXPECT_FALSE(s.showCurves) << "pressing Z twice returns to false";
  // The flag starts true, so reading false shows that the control wrote it.
  app::HandleControl(25, 0, p);
  EXPECT_FALSE(s.freehandMode);
  struct Case {
    int id;
    PanelCommand command;
  } commands[] = {{49, PanelCommand::kSparseAttributes},
                  {54, PanelCommand::kFitAttributes},
                  {53, PanelCommand::kSimplify},
                  {56, PanelCommand::kSaveDCI},
                  {99, PanelCommand::kNone}};
  for (const Case& c : commands) EXPECT_EQ(app::HandleControl(c.id, 0, p).command, c.command) << c.id;
  for (int extractionID : {4, 9, 23}) {
    EXPECT_FALSE(app::HandleControl(extractionID, 0, p).handled) << "the extraction handles " << extractionID;
  }
}

TEST(ControlPanel, ControlsHaveUniqueIDsAndTheInitialCaptions) {
  std::set<int> ids;
  for (const auto* panel :
       {&app::ExtractionPanelControls(), &app::ColorizationPanelControls(), &app::PipelinePanelControls()}) {
    // One set serves all three panels, so an ID shared between two panels fails as well as one
    // repeated within a panel.
    for (const platform::Control& c : *panel) EXPECT_TRUE(ids.insert(c.id).second) << c.id;
  }
  EXPECT_EQ(ids.size(), 42u);  // with "Help (F1)" and "Vectorize"
  // The captions are found by position, so adding or moving a control ahead of one of them means
  // changing these indices.
  EXPECT_EQ(app::ExtractionPanelControls()[0].caption, "Curve accuracy: 1.60");
  EXPECT_EQ(app::ColorizationPanelControls()[5].caption, "Diffusion steps: 8");
  EXPECT_EQ(app::ColorizationPanelControls()[9].caption, "Noise amplifier: 1.0");
  EXPECT_EQ(app::ColorizationPanelControls()[11].caption, "Splatting density: 46");
}

}  // namespace
