/*
 * Checks an undo history that keeps whole curve sets within a byte budget. The caller owns the
 * current set: it hands it to Record before replacing it, and Undo or Redo then swaps a stored set
 * into that same variable. Each test set carries a number in its first control point, so one float
 * shows which step came back.
 */
#include "app/edit_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// A set of `curves` curves of one segment, the first control point's x
// telling the sets apart.
model::CurveSet SetOf(int curves, float tag) {
  model::CurveSet set;
  for (int i = 0; i < curves; ++i) {
    model::Curve c;
    c.control_points.assign(4, model::ControlPoint{tag, 0.0f});
    c.left_colors.resize(2);
    c.right_colors.resize(2);
    set.curves.push_back(c);
  }
  // Growing by push_back can leave more room than the elements use, which would blur the byte
  // counts the budget test relies on.
  const model::CurveSet exact = set;  // no spare capacity, like every kept step
  return exact;
}

// The tests use tags from 0 up, so -1 can only mean an empty set.
float Tag(const model::CurveSet& set) { return set.curves.empty() ? -1.0f : set.curves[0].control_points[0].x; }

TEST(EditHistory, UndoAndRedoWalkTheStepsAndANewChangeForgetsTheRedo) {
  app::EditHistory history;
  model::CurveSet current = SetOf(1, 0.0f);
  EXPECT_FALSE(history.Undo(current)) << "nothing to undo";
  EXPECT_FALSE(history.Redo(current)) << "nothing to redo";
  // Leaves 0, 1 and 2 recorded and 3 current, so the first undo gives 2.
  for (float tag : {1.0f, 2.0f, 3.0f}) {
    history.Record(current);
    current = SetOf(1, tag);
  }
  ASSERT_TRUE(history.Undo(current));
  EXPECT_EQ(Tag(current), 2.0f);
  ASSERT_TRUE(history.Undo(current));
  EXPECT_EQ(Tag(current), 1.0f);
  ASSERT_TRUE(history.Redo(current));
  EXPECT_EQ(Tag(current), 2.0f);
  EXPECT_EQ(history.undoSteps(), 2u);
  EXPECT_EQ(history.redoSteps(), 1u);

  history.Record(current);  // a new change after an undo
  current = SetOf(1, 9.0f);
  EXPECT_EQ(history.redoSteps(), 0u);
  EXPECT_FALSE(history.Redo(current));
  EXPECT_EQ(Tag(current), 9.0f);
  ASSERT_TRUE(history.Undo(current));
  EXPECT_EQ(Tag(current), 2.0f);
}

TEST(EditHistory, TheBudgetDropsTheOldestStepsFirst) {
  // One measurement serves for all steps, since the sets differ only in tag.
  const size_t step = app::EditHistory::SizeOf(SetOf(10, 0.0f));
  struct Case {
    const char* name;
    size_t budget;
    int changes;
    size_t kept;
  } cases[] = {
      {"within the budget", 200 * step, 150, 150},
      {"past the budget", 100 * step, 150, 100},
      {"a step larger than the budget stays", step / 2, 5, 1},
  };
  for (const Case& c : cases) {
    app::EditHistory history(c.budget);
    model::CurveSet current = SetOf(10, 0.0f);
    for (int i = 1; i <= c.changes; ++i) {
      history.Record(current);
      current = SetOf(10, static_cast<float>(i));
      // The newest step stays even when it alone exceeds the budget, hence the larger of the two
      // limits.
      EXPECT_LE(history.bytes(), std::max(c.budget, step)) << c.name << " after change " << i;
    }
    EXPECT_EQ(history.undoSteps(), c.kept) << c.name;
    // Undoing everything ends at the oldest step kept.
    while (history.Undo(current)) {}
    // With 150 changes and 100 kept, the recorded tags 0 to 49 are gone and undo ends at 50.
    EXPECT_EQ(Tag(current), static_cast<float>(c.changes - c.kept)) << c.name;
  }
}

}  // namespace
