/*
 * Keeps the state of a form made of controls and turns user input into queued events. Controls are
 * built by small factory functions, enter through Add, which validates them, and are then
 * addressed by ID through Find. Clicks, slider moves and hotkeys change the state at once and
 * append to pending_, whereas the Set functions change it without an event. DispatchEvents later
 * passes the queue to handler_. Typed text goes to the text field whose ID is held in focused_,
 * which Click and Focus set.
 */
#include "platform/dialog.h"

#include <algorithm>

namespace platform {

namespace {

Control Make(ControlKind kind, int id, std::string caption, ControlRect rect, Key hotkey) {
  Control c;
  c.kind = kind;
  c.id = id;
  c.caption = std::move(caption);
  c.rect = rect;
  c.hotkey = hotkey;
  return c;
}

}  // namespace

Control StaticText(int id, std::string caption, ControlRect rect) {
  return Make(ControlKind::kStatic, id, std::move(caption), rect, kNoHotkey);
}

// Takes the range and value as given; Add rejects an empty range and clamps the value.
Control Slider(int id, ControlRect rect, int min, int max, int value) {
  Control c = Make(ControlKind::kSlider, id, {}, rect, kNoHotkey);
  c.min = min;
  c.max = max;
  c.value = value;
  return c;
}

Control RadioButton(int id, int group, std::string caption, ControlRect rect, bool checked, Key hotkey) {
  Control c = Make(ControlKind::kRadioButton, id, std::move(caption), rect, hotkey);
  c.group = group;
  c.checked = checked;
  return c;
}

Control CheckBox(int id, std::string caption, ControlRect rect, bool checked, Key hotkey) {
  Control c = Make(ControlKind::kCheckBox, id, std::move(caption), rect, hotkey);
  c.checked = checked;
  return c;
}

Control Button(int id, std::string caption, ControlRect rect, Key hotkey) {
  return Make(ControlKind::kButton, id, std::move(caption), rect, hotkey);
}

// The editable text lives in the caption, so caption() reads what the user typed and SetCaption
// replaces it.
Control TextField(int id, ControlRect rect, std::string text) {
  return Make(ControlKind::kTextField, id, std::move(text), rect, kNoHotkey);
}

void Dialog::SetLocation(int x, int y) {
  x_ = x;
  y_ = y;
}

void Dialog::SetSize(int width, int height) {
  width_ = width;
  height_ = height;
}

// The checks come before the insertion, so a rejected control leaves the dialog unchanged.
core::Status Dialog::Add(Control control) {
  const std::string name = "dialog control " + std::to_string(control.id);
  if (Find(control.id) != nullptr) return core::Error{name + ": ID already used"};
  if (control.rect.width <= 0 || control.rect.height <= 0) {
    return core::Error{name + ": size " + std::to_string(control.rect.width) + " x " +
                       std::to_string(control.rect.height) + ", expected positive"};
  }
  if (control.kind == ControlKind::kSlider) {
    // This must precede the clamp, since std::clamp requires min not to exceed max. A range of 0
    // to 0 is refused too; with 0 to 100 a value of 150 becomes 100.
    if (control.max <= control.min) {
      return core::Error{"dialog slider " + std::to_string(control.id) + ": range " + std::to_string(control.min) +
                         " to " + std::to_string(control.max) + " is empty"};
    }
    control.value = std::clamp(control.value, control.min, control.max);
  }
  // A checked radio button is inserted unchecked and then checked through SetChecked, which clears
  // the rest of its group. If two checked buttons of one group are added, the later one stays
  // checked.
  const bool checkRadio = control.kind == ControlKind::kRadioButton && control.checked;
  control.checked = control.checked && control.kind != ControlKind::kRadioButton;
  const int id = control.id;
  controls_.push_back(std::move(control));
  if (checkRadio) SetChecked(id, true);
  return core::Done{};
}

core::Status Dialog::AddStatic(int id, std::string_view caption, ControlRect rect) {
  return Add(StaticText(id, std::string(caption), rect));
}

core::Status Dialog::AddSlider(int id, ControlRect rect, int min, int max, int value) {
  return Add(Slider(id, rect, min, max, value));
}

core::Status Dialog::AddRadioButton(int id, int group, std::string_view caption, ControlRect rect, bool checked,
                                    Key hotkey) {
  return Add(RadioButton(id, group, std::string(caption), rect, checked, hotkey));
}

core::Status Dialog::AddCheckBox(int id, std::string_view caption, ControlRect rect, bool checked, Key hotkey) {
  return Add(CheckBox(id, std::string(caption), rect, checked, hotkey));
}

core::Status Dialog::AddButton(int id, std::string_view caption, ControlRect rect, Key hotkey) {
  return Add(Button(id, std::string(caption), rect, hotkey));
}

// The pointer refers into controls_, so a later Add may invalidate it. Keep the ID rather than the
// pointer.
Control* Dialog::Find(int id) {
  auto it = std::find_if(controls_.begin(), controls_.end(), [id](const Control& c) { return c.id == id; });
  return it == controls_.end() ? nullptr : &*it;
}

const Control* Dialog::Find(int id) const { return const_cast<Dialog*>(this)->Find(id); }

bool Dialog::SetCaption(int id, std::string_view caption) {
  Control* c = Find(id);
  if (c == nullptr) return false;
  c->caption = caption;
  return true;
}

bool Dialog::SetValue(int id, int value) {
  Control* c = Find(id);
  if (c == nullptr || c->kind != ControlKind::kSlider) return false;
  c->value = std::clamp(value, c->min, c->max);
  return true;
}

// Checking a radio button first clears its whole group, itself included, and then sets it.
// Unchecking touches just that button, so a group can end up with none checked.
bool Dialog::SetChecked(int id, bool checked) {
  Control* c = Find(id);
  if (c == nullptr) return false;
  if (c->kind == ControlKind::kCheckBox) {
    c->checked = checked;
    return true;
  }
  if (c->kind != ControlKind::kRadioButton) return false;
  if (checked) {
    for (Control& other : controls_) {
      if (other.kind == ControlKind::kRadioButton && other.group == c->group) other.checked = false;
    }
  }
  c->checked = checked;
  return true;
}

// An unknown ID also gives 0, which cannot be told from a slider standing at 0.
int Dialog::value(int id) const {
  const Control* c = Find(id);
  return c != nullptr ? c->value : 0;
}

bool Dialog::isChecked(int id) const {
  const Control* c = Find(id);
  return c != nullptr && c->checked;
}

std::string Dialog::caption(int id) const {
  const Control* c = Find(id);
  return c != nullptr ? c->caption : std::string();
}

int Dialog::ControlAt(double px, double py) const {
  if (!enabled_) return -1;
  // Searches backwards so that, where controls overlap, the one added last wins. Static text is
  // skipped and lets the point through to what lies beneath.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    if (it->kind == ControlKind::kStatic) continue;
    const double left = x_ + it->rect.x;
    const double top = y_ + it->rect.y;
    // Left and top edges are inside, right and bottom are outside. With 10-wide controls at x 0
    // and x 10, a point at 10 hits just the second.
    if (px >= left && py >= top && px < left + it->rect.width && py < top + it->rect.height) {
      return it->id;
    }
  }
  return -1;
}

bool Dialog::Click(int id) {
  Control* c = Find(id);
  if (c == nullptr) return false;
  switch (c->kind) {
    case ControlKind::kStatic:
    case ControlKind::kSlider: return false;
    case ControlKind::kRadioButton:
      // Clicking a radio button that is already checked still queues an event.
      SetChecked(id, true);
      pending_.push_back({id, ControlEvent::kRadioButtonChanged});
      return true;
    case ControlKind::kCheckBox:
      c->checked = !c->checked;
      pending_.push_back({id, ControlEvent::kCheckBoxChanged});
      return true;
    case ControlKind::kButton: pending_.push_back({id, ControlEvent::kButtonClicked}); return true;
    // Focusing a text field counts as handled but queues nothing.
    case ControlKind::kTextField: focused_ = id; return true;
  }
  return false;
}

// Queues an event even if clamping leaves the value as it was; SetValue is the silent counterpart.
bool Dialog::Slide(int id, int value) {
  Control* c = Find(id);
  if (c == nullptr || c->kind != ControlKind::kSlider) return false;
  c->value = std::clamp(value, c->min, c->max);
  pending_.push_back({id, ControlEvent::kSliderValueChanged});
  return true;
}

bool Dialog::PressHotkey(Key key) {
  // Controls without a hotkey store kNoHotkey, so without this test that key would match the first
  // of them.
  if (key == kNoHotkey || !enabled_) return false;
  for (const Control& c : controls_) {
    if (c.hotkey == key && c.kind != ControlKind::kStatic) return Click(c.id);
  }
  return false;
}

// The value -1 stands for no focus and is accepted without a lookup.
bool Dialog::Focus(int id) {
  if (id == -1) {
    focused_ = -1;
    return true;
  }
  const Control* c = Find(id);
  if (c == nullptr || c->kind != ControlKind::kTextField) return false;
  focused_ = id;
  return true;
}

bool Dialog::TypeText(std::string_view text) {
  Control* field = enabled_ && focused_ >= 0 ? Find(focused_) : nullptr;
  if (field == nullptr) return false;
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    // Drops ASCII control characters. The unsigned cast matters where char is signed: UTF-8 bytes
    // from 0x80 up would otherwise be negative and be dropped as well.
    if (byte < 0x20 || byte == 0x7f) continue;
    if (field->caption.size() >= kTextFieldCapacity) break;
    field->caption.push_back(ch);
  }
  // A character cut at the capacity leaves no half of itself behind.
  if (field->caption.size() >= kTextFieldCapacity) {
    size_t end = field->caption.size();
    size_t start = end;
    while (start > 0 && (static_cast<unsigned char>(field->caption[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0) {
      const auto lead = static_cast<unsigned char>(field->caption[start - 1]);
      // The lead byte tells how long the last character should be. If a three-byte character has
      // just two bytes before the capacity, 2 is less than 3 and both are removed.
      const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (end - (start - 1) < length) field->caption.resize(start - 1);
    }
  }
  return true;
}

// Returns true for any key while a text field has the focus, even one that changes nothing, such
// as Backspace in an empty field.
bool Dialog::PressEditKey(Key key) {
  Control* field = enabled_ && focused_ >= 0 ? Find(focused_) : nullptr;
  if (field == nullptr) return false;
  if (key == Key::kBackspace && !field->caption.empty()) {
    // The whole last UTF-8 character: its continuation bytes and its lead.
    size_t end = field->caption.size() - 1;
    while (end > 0 && (static_cast<unsigned char>(field->caption[end]) & 0xC0) == 0x80) --end;
    // For the bytes 61 C3 A9, end moves from 2 back to 1, where the lead byte C3 stands, and the
    // text keeps just 61.
    field->caption.resize(end);
  }
  if (key == Key::kEnter) pending_.push_back({field->id, ControlEvent::kTextEntered});
  return true;
}

void Dialog::DispatchEvents() {
  // Swap first: a handler may click or slide again (a hotkey from within a
  // command), which queues for the next round instead of growing this one.
  std::vector<Pending> events;
  events.swap(pending_);
  // The queue has already been emptied, so events that arrive while no handler is set are
  // discarded, not saved for a later one.
  if (!handler_) return;
  for (const Pending& e : events) handler_(e.id, e.event);
}

}  // namespace platform
