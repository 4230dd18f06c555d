#include "app/edit_history.h"

#include <utility>

namespace app {

std::size_t EditHistory::SizeOf(const model::CurveSet& set) {
  std::size_t bytes = sizeof(model::CurveSet) + set.curves.capacity() * sizeof(model::Curve);
  for (const model::Curve& c : set.curves) {
    bytes += c.control_points.capacity() * sizeof(model::ControlPoint) +
             (c.left_colors.capacity() + c.right_colors.capacity()) * sizeof(model::ColorPoint);
  }
  return bytes;
}

void EditHistory::Push(std::deque<model::CurveSet>& steps, model::CurveSet set) {
  bytes_ += SizeOf(set);
  steps.push_back(std::move(set));
}

void EditHistory::DropOldest() {
  while (bytes_ > budgetBytes_ && undo_.size() + redo_.size() > 1) {
    // Redo steps are the newest of all only right after an Undo; the
    // oldest undo step goes first.
    std::deque<model::CurveSet>& from = !undo_.empty() ? undo_ : redo_;
    bytes_ -= SizeOf(from.front());
    from.pop_front();
  }
}

void EditHistory::Record(const model::CurveSet& before) {
  for (const model::CurveSet& s : redo_) bytes_ -= SizeOf(s);
  redo_.clear();
  Push(undo_, before);
  DropOldest();
}

bool EditHistory::Undo(model::CurveSet& current) {
  if (undo_.empty()) return false;
  model::CurveSet previous = std::move(undo_.back());
  bytes_ -= SizeOf(previous);
  undo_.pop_back();
  Push(redo_, std::move(current));
  current = std::move(previous);
  DropOldest();
  return true;
}

bool EditHistory::Redo(model::CurveSet& current) {
  if (redo_.empty()) return false;
  model::CurveSet next = std::move(redo_.back());
  bytes_ -= SizeOf(next);
  redo_.pop_back();
  Push(undo_, std::move(current));
  current = std::move(next);
  DropOldest();
  return true;
}

}  // namespace app
