// The pipeline panel as data: the extraction commands and settings (edge
// analysis, tracing, the stack and Canny settings, the display switches)
// the switch for tracing under the pointer, the help and the "Vectorize"
// button, which the two panels of the design have no controls for. It sits
// at the top left of the window.
#pragma once

#include <vector>

#include "platform/dialog.h"

namespace app {

// Where the pipeline panel is placed, whatever the window's size.
inline constexpr platform::ControlRect kPipelinePanelPlace{12, 24, 150, 560};

// In creation order, top to bottom in one column of 150 pixels.
const std::vector<platform::Control>& PipelinePanelControls();

}  // namespace app
