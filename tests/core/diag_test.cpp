/*
 * Checks the text that core::Diag emits and that the millisecond tick advances. A DiagCapture
 * created before the calls collects the lines, one per call, so tests can compare them whole, line
 * feed included.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/diag.h"
#include "core/tick.h"
#include "test_support.h"

namespace {

using testing_support::DiagCapture;

TEST(Diag, FormatsOneLinePerCall) {
  DiagCapture capture;
  core::Diag("(INFO) : %d miliseconds needed for color simplification.\n", 42);
  core::Diag("(ERROR) : %s\n", "oops");
  ASSERT_EQ(capture.lines().size(), 2u);
  EXPECT_EQ(capture.lines()[0], "(INFO) : 42 miliseconds needed for color simplification.\n");
  EXPECT_EQ(capture.lines()[1], "(ERROR) : oops\n");
}

TEST(Diag, CutsLongLinesAndKeepsTheLineFeed) {
  DiagCapture capture;
  const std::string longText(2000, 'x');
  core::Diag("(INFO) : %s\n", longText.c_str());
  ASSERT_EQ(capture.lines().size(), 1u);
  const std::string& line = capture.lines()[0];
  // The text is longer than the capacity, so the cut must still leave room to end with the line
  // feed; the longest line is one character short of kDiagLineCapacity.
  EXPECT_EQ(line.size(), static_cast<size_t>(core::kDiagLineCapacity - 1));
  EXPECT_TRUE(line.starts_with("(INFO) : xxx"));
  EXPECT_EQ(line.back(), '\n');
}

TEST(Diag, QuotedControlCharactersStayInert) {
  DiagCapture capture;
  // A PNG chunk named ESC [ 2 J (clear the screen) in a decoder's message.
  core::Diag("(ERROR) : %s: %s\n", "a\rb.png", "\x1b[2J PNG chunk not known\x7f");
  core::Diag("\t(INFO) : tab kept\n");
  ASSERT_EQ(capture.lines().size(), 2u);
  // Each control character becomes four visible ones, such as \x0D for a carriage return, while
  // tab and the final line feed pass through.
  EXPECT_EQ(capture.lines()[0], "(ERROR) : a\\x0Db.png: \\x1B[2J PNG chunk not known\\x7F\n");
  EXPECT_EQ(capture.lines()[1], "\t(INFO) : tab kept\n");
}

TEST(Tick, CountsMillisecondsForward) {
  const int64_t start = core::TickMs();
  int64_t now = start;
  while (now - start < 5) now = core::TickMs();
  // The loop ends on the first reading at least 5 ahead, so the upper bound limits the jump
  // between the last two readings.
  EXPECT_GE(now - start, 5);
  EXPECT_LT(now - start, 1000);
}

}  // namespace
