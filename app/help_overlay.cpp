#include "app/help_overlay.h"

namespace app {

std::span<const HelpEntry> HelpEntries() {
  // NOTE: the README's key list has these rows word for word (a test reads
  // it); no "|" in either column, which would split the README's table.
  static constexpr HelpEntry kEntries[] = {
      {"Left button, left pane", "Draw a curve; with \"Trace under pointer\", trace the edge under the pointer"},
      {"Left button, right pane", "Edit curves (1): erase the curves passed over; 2, 4, 5: drag a new value"},
      {"Right button, right pane", "Modes 2 to 5: drag the lightness, blur, noise strength or noise shape"},
      {"Middle button drag", "Pan both panes"},
      {"Wheel, W, S", "Zoom both panes in and out"},
      {"1, 2, 3, 4, 5", "Edit curves, colors, blur, color noise, noise"},
      {"Z, X", "Show curves, show points"},
      {"M", "Hide or show the panels"},
      {"F1", "Show or hide this help"},
      {"Esc", "Cancel the long command under way (its progress bar is under the right pane)"},
      {"Ctrl+Z", "Undo the last change of the curves"},
      {"Ctrl+Y, Ctrl+Shift+Z", "Redo"},
      {"Ctrl+S", "Save DCI: write the curves to the curve file"},
      {"Ctrl+Shift+S", "Save the curves as another file, which becomes the curve file"},
      {"Ctrl+O", "Open a curve file (.xml) or a photograph"},
      {"Ctrl+E", "Export the right pane's picture as NAME.png beside NAME.xml"},
      {"Drop a file", "Open a curve file (.xml) or a photograph"},
  };
  return kEntries;
}

}  // namespace app
