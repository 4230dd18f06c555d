// Jobs between frames: a job gives the thread back at its reports, its
// stages name the bar's text and place its fraction, a cancelled job's
// result is never taken in, and RunAside steps run on another thread
// while the frames go on.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/job_runner.h"
#include "core/progress.h"

namespace {

// Advances until the job has ended; the number of slices it took.
int RunToEnd(app::JobRunner& runner, int sliceMs) {
  int slices = 0;
  while (runner.busy()) {
    if (runner.waitingAside()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    runner.Advance(sliceMs);
    ++slices;
  }
  return slices;
}

TEST(JobRunner, SlicesEndAtReportsAndStagesPlaceTheFraction) {
  app::JobRunner runner;
  std::vector<app::JobStatus> seen;
  bool finished = false;
  ASSERT_TRUE(runner.Start(
      "Fit",
      [] {
        const core::ProgressStage first("Colour fit", 0.0, 0.5);
        core::ReportProgress(0.5);  // a quarter of the whole
        {
          const core::ProgressStage inner("", 0.5, 1.0);  // named as the stage around it
          core::ReportProgress(0.5);                      // 0.375
          core::ReportStillWorking();                     // a slice may end here, at 0.375 still
        }
        return true;
      },
      [&] { finished = true; }));
  EXPECT_FALSE(runner.Start("Other", [] { return true; }, {})) << "one job at a time";
  // A slice of 0 ms ends at every report.
  while (runner.busy()) {
    runner.Advance(0);
    if (runner.busy()) seen.push_back(runner.status());
  }
  EXPECT_TRUE(finished);
  const struct {
    std::string stage;
    double fraction;
  } expected[] = {{"Colour fit", 0.0},   {"Colour fit", 0.25}, {"Colour fit", 0.25}, {"Colour fit", 0.375},
                  {"Colour fit", 0.375}, {"Colour fit", 0.5},  {"Colour fit", 0.5}};
  ASSERT_EQ(seen.size(), std::size(expected));
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].name, "Fit") << "report " << i;
    EXPECT_EQ(seen[i].stage, expected[i].stage) << "report " << i;
    EXPECT_DOUBLE_EQ(seen[i].fraction, expected[i].fraction) << "report " << i;
  }
}

TEST(JobRunner, ACancelledJobWindsDownAndIsNotTakenIn) {
  app::JobRunner runner;
  int reports = 0, answeredStop = 0;
  bool finished = false;
  runner.Start(
      "Search",
      [&] {
        for (int i = 0; i < 100; ++i) {
          ++reports;
          if (!core::ReportProgress(i / 100.0)) ++answeredStop;
          if (core::ProgressStopped()) break;
        }
        return true;
      },
      [&] { finished = true; });
  runner.Advance(0);
  runner.Advance(0);
  runner.Cancel();
  EXPECT_TRUE(runner.status().cancelling);
  RunToEnd(runner, 0);
  EXPECT_FALSE(finished) << "a cancelled job's result is dropped, even when its work says it finished";
  EXPECT_FALSE(runner.lastKept());
  EXPECT_EQ(reports, 2) << "the report under way when the cancel came answers stop";
  EXPECT_EQ(answeredStop, 1);
  // The runner takes the next job.
  EXPECT_TRUE(runner.Start(
      "Next", [] { return core::ReportProgress(1.0); }, [&] { finished = true; }));
  RunToEnd(runner, 1000);
  EXPECT_TRUE(finished);
  EXPECT_TRUE(runner.lastKept());
  // A job whose work fails is not taken in either, and says so.
  finished = false;
  runner.Start(
      "Failing", [] { return false; }, [&] { finished = true; });
  RunToEnd(runner, 1000);
  EXPECT_FALSE(finished);
  EXPECT_FALSE(runner.lastKept());
}

TEST(JobRunner, AsideStepsRunOnAnotherThreadAndReportsElsewhereCostNothing) {
  // Without hooks: reports say go on, steps run in place.
  EXPECT_TRUE(core::ReportProgress(0.5));
  std::thread::id inPlace;
  core::RunAside([&] { inPlace = std::this_thread::get_id(); });
  EXPECT_EQ(inPlace, std::this_thread::get_id());

  app::JobRunner runner;
  std::thread::id aside, job;
  runner.Start("Trace",
               [&] {
                 job = std::this_thread::get_id();
                 core::RunAside([&] { aside = std::this_thread::get_id(); });
                 return true;
               },
               {});
  EXPECT_GE(RunToEnd(runner, 1000), 1);
  EXPECT_EQ(job, std::this_thread::get_id()) << "the job itself stays on the thread of the context";
  EXPECT_NE(aside, std::this_thread::get_id());
  EXPECT_NE(aside, std::thread::id{});
}

}  // namespace
