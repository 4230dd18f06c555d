// The help overlay's table: every hotkey of the panels is in it, and the
// README's key list repeats it row for row.
#include "app/help_overlay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/control_panel.h"
#include "app/pipeline_panel.h"
#include "test_support.h"

namespace {

// A hotkey as the table writes it: "1", "Z", "F1".
std::string Label(platform::Key key) {
  // Both ranges rely on the digit keys and the letter keys having consecutive values, so the
  // offset from k0 or kA is also the offset from '0' or 'A'. Any other key but F1 becomes "?", so
  // a panel that takes a new kind of hotkey needs a case here.
  const int k = static_cast<int>(key);
  if (k >= static_cast<int>(platform::Key::k0) && k <= static_cast<int>(platform::Key::k9)) {
    return std::string(1, static_cast<char>('0' + k - static_cast<int>(platform::Key::k0)));
  }
  if (k >= static_cast<int>(platform::Key::kA) && k <= static_cast<int>(platform::Key::kZ)) {
    return std::string(1, static_cast<char>('A' + k - static_cast<int>(platform::Key::kA)));
  }
  if (key == platform::Key::kF1) return "F1";
  return "?";
}

// The inputs an entry names: its column split at ", ".
std::vector<std::string> Inputs(std::string_view column) {
  std::vector<std::string> names;
  size_t start = 0;
  // For "Z, F1" the loop adds "Z" and moves start to 3, past the comma and the space; the search
  // then finds no more, and the line after the loop adds "F1". A column without a separator comes
  // back whole.
  for (size_t at = column.find(", "); at != std::string_view::npos; at = column.find(", ", start)) {
    names.emplace_back(column.substr(start, at - start));
    start = at + 2;
  }
  names.emplace_back(column.substr(start));
  return names;
}

TEST(HelpOverlay, ListsEveryHotkeyOfThePanels) {
  for (const auto* panel :
       {&app::ExtractionPanelControls(), &app::ColorizationPanelControls(), &app::PipelinePanelControls()}) {
    for (const platform::Control& c : *panel) {
      // Controls without a hotkey have nothing to look up in the help.
      if (c.hotkey == platform::kNoHotkey) continue;
      bool listed = false;
      for (const app::HelpEntry& e : app::HelpEntries()) {
        // Whole names are compared, so an entry for "F1" does not count as listing the key "1".
        for (const std::string& name : Inputs(e.input)) listed = listed || name == Label(c.hotkey);
      }
      EXPECT_TRUE(listed) << "\"" << c.caption << "\": its key " << Label(c.hotkey) << " is not in the help";
    }
  }
}

TEST(HelpOverlay, TheReadmeListsTheSameRows) {
  const std::string readme = testing_support::ReadFile("README.md");
  // Stops here if no text was read, instead of reporting every row as lacking.
  ASSERT_FALSE(readme.empty());
  for (const app::HelpEntry& e : app::HelpEntries()) {
    // A '|' inside either text would end its table cell early and break the row in the README.
    EXPECT_EQ(e.input.find('|'), std::string_view::npos) << e.input;
    EXPECT_EQ(e.action.find('|'), std::string_view::npos) << e.action;
    // The match is exact, spaces included, so rewording an entry means changing the README row
    // with it.
    const std::string row = "| " + std::string(e.input) + " | " + std::string(e.action) + " |";
    EXPECT_NE(readme.find(row), std::string::npos) << "README.md lacks the row\n" << row;
  }
}

}  // namespace
