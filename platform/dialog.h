// On-screen dialogs: panels of static texts, sliders, radio buttons, check
// boxes, buttons and one-line text fields at fixed pixel positions, each control known by an ID,
// with one handler per dialog called with (control ID, event). A Dialog is a
// plain object owned by the shell and independent of any window or device;
// a Window draws the dialogs registered with it and feeds them input.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/keys.h"

namespace platform {

enum class ControlKind { kStatic, kSlider, kRadioButton, kCheckBox, kButton, kTextField };

enum class ControlEvent {
  kButtonClicked,
  kRadioButtonChanged,  // the button that became checked reports, once per click
  kCheckBoxChanged,     // each toggle
  kSliderValueChanged,  // every change while dragged, and once more on release
  kTextEntered,         // Enter in a text field
};

using ControlHandler = std::function<void(int controlId, ControlEvent event)>;

// A control's rectangle in pixels relative to the dialog's top-left corner;
// x and y may be negative (above or left of the corner).
struct ControlRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct Control {
  ControlKind kind = ControlKind::kStatic;
  int id = 0;
  std::string caption;  // text fields: the text
  ControlRect rect;
  Key hotkey = kNoHotkey;
  int group = 0;         // radio buttons: the group
  bool checked = false;  // radio buttons and check boxes
  int value = 0;         // sliders: the current position, min..max
  int min = 0;
  int max = 0;
};

// Controls filled in for Dialog::Add, one function a kind.
Control StaticText(int id, std::string caption, ControlRect rect);
Control Slider(int id, ControlRect rect, int min, int max, int value);
Control RadioButton(int id, int group, std::string caption, ControlRect rect, bool checked, Key hotkey = kNoHotkey);
Control CheckBox(int id, std::string caption, ControlRect rect, bool checked, Key hotkey = kNoHotkey);
Control Button(int id, std::string caption, ControlRect rect, Key hotkey = kNoHotkey);
Control TextField(int id, ControlRect rect, std::string text = {});

// The longest text a text field holds, in bytes.
inline constexpr std::size_t kTextFieldCapacity = 4096;

class Dialog {
 public:
  // The dialog's top-left corner in client pixels of the window, and its size
  // (the rectangle itself consumes no input; only its controls do).
  void SetLocation(int x, int y);
  void SetSize(int width, int height);
  int x() const { return x_; }
  int y() const { return y_; }
  int width() const { return width_; }
  int height() const { return height_; }

  // Called for every event the user causes on a control of this dialog
  // (click, drag, hotkey), between frames; never for changes made through
  // the setters below.
  void SetHandler(ControlHandler handler) { handler_ = std::move(handler); }

  // A hidden dialog is not drawn, but its controls still take clicks at
  // their places and their hotkeys still act. Dialogs start visible.
  void SetVisible(bool visible) { visible_ = visible; }
  bool isVisible() const { return visible_; }
  // A disabled dialog is neither drawn nor offered any input: its controls
  // take no clicks, hotkeys or typing. Dialogs start enabled.
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool isEnabled() const { return enabled_; }
  // A dialog with a backdrop is drawn over a filled box that holds its
  // rectangle and its controls, for a dialog shown over the picture.
  void SetBackdrop(bool backdrop) { backdrop_ = backdrop; }
  bool hasBackdrop() const { return backdrop_; }

  // Adding fails, changing nothing, when the ID is already used in this
  // dialog, a size is not positive or a slider's range is empty. Hotkeys
  // act as a click on the control when the key is pressed anywhere in the
  // window; kNoHotkey for none.
  core::Status AddStatic(int id, std::string_view caption, ControlRect rect);
  core::Status AddSlider(int id, ControlRect rect, int min, int max, int value);
  core::Status AddRadioButton(int id, int group, std::string_view caption, ControlRect rect, bool checked,
                              Key hotkey = kNoHotkey);
  core::Status AddCheckBox(int id, std::string_view caption, ControlRect rect, bool checked, Key hotkey = kNoHotkey);
  core::Status AddButton(int id, std::string_view caption, ControlRect rect, Key hotkey = kNoHotkey);
  // Any of the above from a filled-in control (the panels kept as data): the
  // same checks, a slider's value clamped to its range, and a checked radio
  // button unchecking the rest of its group.
  core::Status Add(Control control);

  // Lookups by ID; nullptr when the dialog has no such control.
  Control* Find(int id);
  const Control* Find(int id) const;
  const std::vector<Control>& controls() const { return controls_; }

  // Setters by ID; false when no control has the ID (or the kind does not
  // fit). They never call the handler. SetValue clamps to the range;
  // SetChecked(true) on a radio button unchecks the rest of its group.
  bool SetCaption(int id, std::string_view caption);
  bool SetValue(int id, int value);
  bool SetChecked(int id, bool checked);
  // Current values; 0 / false / empty for an unknown ID.
  int value(int id) const;
  bool isChecked(int id) const;
  std::string caption(int id) const;

  // The ID of the interactive control (not a static text) whose rectangle
  // holds the window pixel (px, py), or -1. Controls added later win where
  // rectangles overlap.
  int ControlAt(double px, double py) const;

  // --- Used by the window, and by tests that drive a dialog directly.

  // What a click on a control does: a radio button becomes checked, a check
  // box toggles; the event is queued. Returns false for an unknown or
  // static control.
  bool Click(int id);
  // A slider moved by the user to `value` (clamped); queues an event.
  bool Slide(int id, int value);
  // A key press: clicks the first control with this hotkey. True if one did.
  bool PressHotkey(Key key);
  // The text field that takes typing, if any: a click on a text field or
  // Focus() gives it the focus, Focus(-1) takes it away. Focus() fails for
  // an ID that is not a text field.
  bool Focus(int id);
  int focusedField() const { return enabled_ ? focused_ : -1; }
  // Typed text (UTF-8) added at the end of the focused field; control
  // characters are dropped and the text stops at kTextFieldCapacity bytes.
  // False when no field has the focus.
  bool TypeText(std::string_view text);
  // An editing key for the focused field: Backspace removes the last
  // character, Enter queues kTextEntered. False when no field has the focus.
  bool PressEditKey(Key key);
  // Calls the handler for every queued event, in order, and empties the
  // queue. A handler may change this dialog's captions and values.
  void DispatchEvents();
  bool hasPendingEvents() const { return !pending_.empty(); }

 private:
  struct Pending {
    int id;
    ControlEvent event;
  };

  int x_ = 0;
  int y_ = 0;
  int width_ = 0;
  int height_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  bool backdrop_ = false;
  int focused_ = -1;
  ControlHandler handler_;
  std::vector<Control> controls_;
  std::vector<Pending> pending_;
};

}  // namespace platform
