/*
 * Keeps whole copies of the curve set on an undo and a redo stack, with the next step to take at
 * the back of each. Undo and Redo are one Step in opposite directions, trading the current set for
 * that one. Sizes enter `bytes_` in Push and leave it when a set is removed, and DropOldest then
 * trims to the budget.
 */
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

bool EditHistory::Step(std::deque<model::CurveSet>& from, std::deque<model::CurveSet>& to, model::CurveSet& current) {
  if (from.empty()) return false;
  model::CurveSet other = std::move(from.back());
  // Measured on `other`, since the set still in the deque has been moved from and no longer holds
  // the vectors counted in Push.
  bytes_ -= SizeOf(other);
  from.pop_back();
  Push(to, std::move(current));
  current = std::move(other);
  DropOldest();
  return true;
}

bool EditHistory::Undo(model::CurveSet& current) { return Step(undo_, redo_, current); }

bool EditHistory::Redo(model::CurveSet& current) { return Step(redo_, undo_, current); }

}  // namespace app
