#include "platform/dialog.h"

#include <algorithm>

namespace platform {

void Dialog::SetLocation(int x, int y) {
  x_ = x;
  y_ = y;
}

void Dialog::SetSize(int width, int height) {
  width_ = width;
  height_ = height;
}

core::Status Dialog::Add(Control control) {
  if (Find(control.id) != nullptr) {
    return core::Error{"dialog control " + std::to_string(control.id) + ": ID already used"};
  }
  if (control.rect.width <= 0 || control.rect.height <= 0) {
    return core::Error{"dialog control " + std::to_string(control.id) + ": size " +
                       std::to_string(control.rect.width) + " x " +
                       std::to_string(control.rect.height) + ", expected positive"};
  }
  controls_.push_back(std::move(control));
  return core::Done{};
}

core::Status Dialog::AddStatic(int id, std::string_view caption, ControlRect rect) {
  Control c;
  c.kind = ControlKind::kStatic;
  c.id = id;
  c.caption = caption;
  c.rect = rect;
  return Add(std::move(c));
}

core::Status Dialog::AddSlider(int id, ControlRect rect, int min, int max, int value) {
  if (max <= min) {
    return core::Error{"dialog slider " + std::to_string(id) + ": range " + std::to_string(min) +
                       " to " + std::to_string(max) + " is empty"};
  }
  Control c;
  c.kind = ControlKind::kSlider;
  c.id = id;
  c.rect = rect;
  c.min = min;
  c.max = max;
  c.value = std::clamp(value, min, max);
  return Add(std::move(c));
}

core::Status Dialog::AddRadioButton(int id, int group, std::string_view caption, ControlRect rect,
                                    bool checked, Key hotkey) {
  Control c;
  c.kind = ControlKind::kRadioButton;
  c.id = id;
  c.group = group;
  c.caption = caption;
  c.rect = rect;
  c.hotkey = hotkey;
  core::Status added = Add(std::move(c));
  if (added && checked) SetChecked(id, true);
  return added;
}

core::Status Dialog::AddCheckBox(int id, std::string_view caption, ControlRect rect, bool checked,
                                 Key hotkey) {
  Control c;
  c.kind = ControlKind::kCheckBox;
  c.id = id;
  c.caption = caption;
  c.rect = rect;
  c.checked = checked;
  c.hotkey = hotkey;
  return Add(std::move(c));
}

core::Status Dialog::AddButton(int id, std::string_view caption, ControlRect rect, Key hotkey) {
  Control c;
  c.kind = ControlKind::kButton;
  c.id = id;
  c.caption = caption;
  c.rect = rect;
  c.hotkey = hotkey;
  return Add(std::move(c));
}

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
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    if (it->kind == ControlKind::kStatic) continue;
    const double left = x_ + it->rect.x;
    const double top = y_ + it->rect.y;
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
    case ControlKind::kSlider:
      return false;
    case ControlKind::kRadioButton:
      SetChecked(id, true);
      pending_.push_back({id, ControlEvent::kRadioButtonChanged});
      return true;
    case ControlKind::kCheckBox:
      c->checked = !c->checked;
      pending_.push_back({id, ControlEvent::kCheckBoxChanged});
      return true;
    case ControlKind::kButton:
      pending_.push_back({id, ControlEvent::kButtonClicked});
      return true;
  }
  return false;
}

bool Dialog::Slide(int id, int value) {
  Control* c = Find(id);
  if (c == nullptr || c->kind != ControlKind::kSlider) return false;
  c->value = std::clamp(value, c->min, c->max);
  pending_.push_back({id, ControlEvent::kSliderValueChanged});
  return true;
}

bool Dialog::PressHotkey(Key key) {
  if (key == kNoHotkey) return false;
  for (const Control& c : controls_) {
    if (c.hotkey == key && c.kind != ControlKind::kStatic) return Click(c.id);
  }
  return false;
}

void Dialog::DispatchEvents() {
  // Swap first: a handler may click or slide again (a hotkey from within a
  // command), which queues for the next round instead of growing this one.
  std::vector<Pending> events;
  events.swap(pending_);
  if (!handler_) return;
  for (const Pending& e : events) handler_(e.id, e.event);
}

}  // namespace platform
