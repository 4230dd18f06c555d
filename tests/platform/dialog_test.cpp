// Dialog logic without a window: IDs, hotkeys, radio groups, the event queue
// and the hit test that decides which clicks a dialog consumes.
#include "platform/dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using platform::ControlEvent;
using platform::Dialog;
using platform::Key;

// Filled by the handler that MakePanel installs, which holds a reference to it. Declare it before
// the dialog in a test, so that it outlives each DispatchEvents call.
struct Recorded {
  std::vector<std::pair<int, ControlEvent>> events;
};

// A small panel in the shape the shell builds: a static caption, a slider,
// a radio group with hotkeys, a check box and a button.
Dialog MakePanel(Recorded& rec) {
  Dialog d;
  d.SetLocation(100, 200);
  d.SetSize(300, 400);
  // EXPECT_TRUE is needed in this helper because the ASSERT macros return without a value, which a
  // function returning a Dialog cannot do. A failed step therefore marks the test as failed but
  // carries on building the panel.
  EXPECT_TRUE(d.AddStatic(24, "Accuracy: 1.60", {35, 24, 125, 22}));
  EXPECT_TRUE(d.AddSlider(23, {50, 48, 100, 22}, 0, 2000, 200));
  // Both radio buttons name group 1, so checking one unchecks the other. Their negative y places
  // them above the dialog's corner: -60 from 200 is window row 140.
  EXPECT_TRUE(d.AddRadioButton(30, 1, "First (1)", {35, -60, 125, 22}, true, Key::k1));
  EXPECT_TRUE(d.AddRadioButton(31, 1, "Second (2)", {35, -30, 125, 22}, false, Key::k2));
  EXPECT_TRUE(d.AddCheckBox(44, "Show (Z)", {35, 80, 125, 22}, false, Key::kZ));
  EXPECT_TRUE(d.AddButton(56, "Save", {35, 120, 125, 22}));
  // The lambda captures the record but not the local dialog, so it stays valid after the dialog is
  // returned.
  d.SetHandler([&rec](int id, ControlEvent e) { rec.events.emplace_back(id, e); });
  return d;
}

TEST(Dialog, RejectsBadControlsAndKeepsTheOldOnes) {
  Recorded rec;
  Dialog d = MakePanel(rec);
  struct Case {
    const char* name;
    core::Status status;
    const char* messagePart;
  };
  // The three calls run while this array is initialised, so the dialog has already refused all of
  // them when the loop reads their statuses. The slider case has minimum and maximum both 5, which
  // counts as an empty range.
  Case cases[] = {
      {"duplicate ID", d.AddButton(56, "Again", {0, 0, 10, 10}), "ID already used"},
      {"zero width", d.AddButton(70, "Thin", {0, 0, 0, 10}), "expected positive"},
      {"empty range", d.AddSlider(71, {0, 0, 10, 10}, 5, 5, 5), "is empty"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(c.status) << c.name;
    EXPECT_NE(c.status.error().find(c.messagePart), std::string::npos) << c.name << ": " << c.status.error();
  }
  // Six is what MakePanel added, so no rejected control was left behind. The caption check then
  // shows that the second 56 did not overwrite the first.
  EXPECT_EQ(d.controls().size(), 6u);
  EXPECT_EQ(d.caption(56), "Save");
}

TEST(Dialog, ClickAndHotkeyReportTheirControlAndChangeState) {
  Recorded rec;
  Dialog d = MakePanel(rec);
  EXPECT_TRUE(d.PressHotkey(Key::k2));
  EXPECT_TRUE(d.PressHotkey(Key::kZ));
  // The second press of the same key toggles the check box back. Each toggle still queues its own
  // event, so 44 appears twice in the expected list although its final state equals its first.
  EXPECT_TRUE(d.PressHotkey(Key::kZ));
  EXPECT_FALSE(d.PressHotkey(Key::k5)) << "no control has this hotkey";
  EXPECT_TRUE(d.Click(56));
  EXPECT_FALSE(d.Click(24)) << "a static text takes no click";
  EXPECT_TRUE(rec.events.empty()) << "events wait for DispatchEvents";
  d.DispatchEvents();
  const std::vector<std::pair<int, ControlEvent>> expected = {
      {31, ControlEvent::kRadioButtonChanged},
      {44, ControlEvent::kCheckBoxChanged},
      {44, ControlEvent::kCheckBoxChanged},
      {56, ControlEvent::kButtonClicked},
  };
  EXPECT_EQ(rec.events, expected);
  EXPECT_TRUE(d.isChecked(31));
  EXPECT_FALSE(d.isChecked(30)) << "the group keeps exactly one button checked";
  EXPECT_FALSE(d.isChecked(44)) << "two toggles return the check box to unchecked";
}

TEST(Dialog, SettersClampAndNeverCallTheHandler) {
  Recorded rec;
  Dialog d = MakePanel(rec);
  struct Case {
    const char* name;
    int set;
    int expected;
  };
  const Case cases[] = {{"inside", 155, 155}, {"below", -3, 0}, {"above", 2500, 2000}};
  // An out-of-range value is not an error: SetValue returns true and stores the nearest limit of
  // the slider's 0 to 2000, so 2500 becomes 2000 and -3 becomes 0.
  for (const Case& c : cases) {
    EXPECT_TRUE(d.SetValue(23, c.set)) << c.name;
    EXPECT_EQ(d.value(23), c.expected) << c.name;
  }
  EXPECT_TRUE(d.SetCaption(24, "Accuracy: 1.55"));
  EXPECT_EQ(d.caption(24), "Accuracy: 1.55");
  EXPECT_TRUE(d.SetChecked(30, true));
  EXPECT_FALSE(d.SetValue(56, 3)) << "a button has no value";
  EXPECT_FALSE(d.SetCaption(99, "x")) << "unknown ID";
  // Dispatching is what makes the check meaningful. Without it the record would be empty even if a
  // setter had queued an event.
  d.DispatchEvents();
  EXPECT_TRUE(rec.events.empty());
  // Slide stands for the user's movement and does queue an event. The last table case left the
  // value at 2000 and 2001 clamps to 2000, so the event comes even though the stored value stays
  // the same.
  ASSERT_TRUE(d.Slide(23, 2001));
  d.DispatchEvents();
  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.events[0], std::make_pair(23, ControlEvent::kSliderValueChanged));
  EXPECT_EQ(d.value(23), 2000);
}

// Rectangles include their left and top edges and exclude the right and bottom ones. The button
// starts at 100 + 35 = 135 and is 125 wide, so 259 is its last column and 260 is outside; its rows
// run from 320 to 341.
TEST(Dialog, ConsumesOnlyPixelsOfItsInteractiveControls) {
  Recorded rec;
  Dialog d = MakePanel(rec);
  struct Case {
    const char* name;
    double x, y;
    int expected;
  };
  // The panel's corner is at (100, 200); controls may lie above it.
  const Case cases[] = {
      {"button top-left pixel", 135, 320, 56},
      {"button bottom-right pixel", 259, 341, 56},
      {"just right of the button", 260, 330, -1},
      {"just below the button", 200, 342, -1},
      {"slider", 160, 260, 23},
      {"radio above the corner", 140, 145, 30},
      {"static text", 140, 230, -1},
      {"empty part of the rectangle", 300, 500, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(d.ControlAt(c.x, c.y), c.expected) << c.name;
}

// Typing into a text field: at the end, control characters dropped, a
// Backspace takes a whole UTF-8 character, Enter reports the field.
TEST(Dialog, TextFieldTakesTypingOnlyWithTheFocus) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // text, or "<BS>" and "<ENTER>"
    std::string text;
    int entered;
  };
  // In the escape case only the byte 0x1b is dropped, and the printable "[2J" after it stays. In
  // the UTF-8 case the two characters after "a" take two and three bytes, so two Backspaces remove
  // five bytes.
  const Case cases[] = {
      {"typed at the end", {"/tmp/", "a b.xml"}, "/tmp/a b.xml", 0},
      {"control characters dropped", {"a\tb\nc\x1b[2J"}, "abc[2J", 0},
      {"backspace takes one character", {"abc", "<BS>"}, "ab", 0},
      {"backspace takes all of a UTF-8 character", {"a\xc3\xa9\xe2\x82\xac", "<BS>", "<BS>"}, "a", 0},
      {"backspace on nothing", {"<BS>"}, "", 0},
      {"enter reports the field", {"x", "<ENTER>"}, "x", 1},
  };
  for (const Case& c : cases) {
    Dialog d;
    ASSERT_TRUE(d.Add(platform::TextField(81, {0, 0, 200, 22})));
    ASSERT_TRUE(d.Add(platform::Button(82, "OK", {0, 30, 90, 22}, Key::kK)));
    int entered = 0;
    d.SetHandler([&entered](int id, ControlEvent e) { entered += id == 81 && e == ControlEvent::kTextEntered; });
    // Refused text is not kept for later: if it were, "lost" would stand at the front of every
    // caption compared below.
    EXPECT_FALSE(d.TypeText("lost")) << c.name << ": no focus yet";
    ASSERT_TRUE(d.Click(81)) << c.name;
    EXPECT_EQ(d.focusedField(), 81) << c.name;
    for (const std::string& step : c.steps) {
      if (step == "<BS>") {
        // A Backspace in an empty field still returns true. The result says that the field took
        // the key, not that the text changed.
        EXPECT_TRUE(d.PressEditKey(Key::kBackspace)) << c.name;
      } else if (step == "<ENTER>") {
        EXPECT_TRUE(d.PressEditKey(Key::kEnter)) << c.name;
      } else {
        EXPECT_TRUE(d.TypeText(step)) << c.name;
      }
    }
    // Enter only queues kTextEntered, so the counter stays at zero until this call.
    d.DispatchEvents();
    EXPECT_EQ(d.caption(81), c.text) << c.name;
    EXPECT_EQ(entered, c.entered) << c.name;
  }
}

TEST(Dialog, TextFieldStopsAtItsCapacityOnACharacterBoundary) {
  Dialog d;
  ASSERT_TRUE(d.Add(platform::TextField(81, {0, 0, 200, 22})));
  ASSERT_TRUE(d.Focus(81));
  // This leaves room for exactly one byte. The three-byte character that follows is dropped whole,
  // since storing its first byte would leave broken UTF-8 in the caption.
  d.TypeText(std::string(platform::kTextFieldCapacity - 1, 'a'));
  d.TypeText("\xe2\x82\xac");  // three bytes, one too many
  EXPECT_EQ(d.caption(81), std::string(platform::kTextFieldCapacity - 1, 'a'));
  EXPECT_FALSE(d.Focus(82)) << "no such field";
}

// A disabled dialog takes nothing: no clicks at its places, no hotkeys, no
// typing; enabled again, it does.
TEST(Dialog, DisabledTakesNoInput) {
  Dialog d;
  d.SetLocation(10, 10);
  ASSERT_TRUE(d.Add(platform::TextField(81, {0, 0, 200, 22})));
  ASSERT_TRUE(d.Add(platform::Button(82, "OK", {0, 30, 90, 22}, Key::kK)));
  // The focus is set before the dialog is disabled. While disabled, focusedField reports -1, yet
  // typing works after enabling without another Focus call, so the field's focus is remembered.
  ASSERT_TRUE(d.Focus(81));
  d.SetEnabled(false);
  // Window point (20, 20) is (10, 10) inside the dialog and so lies in the text field. The same
  // point returns 81 once the dialog is enabled.
  EXPECT_EQ(d.ControlAt(20, 20), -1);
  EXPECT_FALSE(d.PressHotkey(Key::kK));
  EXPECT_FALSE(d.TypeText("x"));
  EXPECT_EQ(d.focusedField(), -1);
  d.SetEnabled(true);
  EXPECT_EQ(d.ControlAt(20, 20), 81);
  EXPECT_TRUE(d.PressHotkey(Key::kK));
  EXPECT_TRUE(d.TypeText("x"));
}

}  // namespace
