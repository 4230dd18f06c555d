// Undo and redo of the curve set: the set as it was before each change,
// kept whole, within a memory budget.
#pragma once

#include <cstddef>
#include <deque>

#include "model/curve_set.h"

namespace app {

// The memory the window's history may hold: with the bundled set (about
// 0.2 MB a step) that is over a thousand steps; with a set of 100 000
// colour points about forty.
inline constexpr std::size_t kHistoryBudgetBytes = 256u << 20;

class EditHistory {
 public:
  explicit EditHistory(std::size_t budgetBytes = kHistoryBudgetBytes) : budgetBytes_(budgetBytes) {}

  // Keeps `before`, the set as it is just before a change, as the step to
  // undo, and forgets everything that could be redone. The oldest steps go
  // first when the budget is passed; the newest step stays even when it
  // alone is larger.
  void Record(const model::CurveSet& before);

  // Replaces `current` with the set before the last change (keeping
  // `current` for Redo); false, changing nothing, when there is none.
  bool Undo(model::CurveSet& current);
  // Replaces `current` with the set the last Undo left (keeping `current`
  // for Undo); false, changing nothing, when there is none.
  bool Redo(model::CurveSet& current);

  std::size_t undoSteps() const { return undo_.size(); }
  std::size_t redoSteps() const { return redo_.size(); }
  // What the kept sets take, by their element counts.
  std::size_t bytes() const { return bytes_; }

  // The memory a kept copy of `set` takes.
  static std::size_t SizeOf(const model::CurveSet& set);

 private:
  void Push(std::deque<model::CurveSet>& steps, model::CurveSet set);
  // Moves `current` onto `to` and the newest set of `from` into `current`.
  bool Step(std::deque<model::CurveSet>& from, std::deque<model::CurveSet>& to, model::CurveSet& current);
  void DropOldest();

  std::size_t budgetBytes_;
  std::size_t bytes_ = 0;
  std::deque<model::CurveSet> undo_;
  std::deque<model::CurveSet> redo_;
};

}  // namespace app
