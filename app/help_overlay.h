// The window's keys and mouse actions as one table: the "Help (F1)" overlay
// lists it, the README's key list repeats it row for row, and the panels'
// hotkeys are checked against it.
#pragma once

#include <span>
#include <string_view>

namespace app {

// The "Help (F1)" button of the pipeline panel; F1 is its hotkey.
inline constexpr int kHelpButton = 70;

struct HelpEntry {
  std::string_view input;   // the keys or the mouse action, e.g. "Ctrl+Shift+S"
  std::string_view action;  // what it does, one line
};

// Every key and mouse action of the window, in the order the overlay shows
// them.
std::span<const HelpEntry> HelpEntries();

}  // namespace app
