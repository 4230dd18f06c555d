// Many inputs through one command (`tessaline vectorize *.jpg --out-dir D
// -j N`): each input runs in a worker process of its own with its own
// headless context, its output named after it in the output folder; a bad
// input is reported and the others go on. Also the progress people see on
// a terminal in place of the diagnostic lines, for one input or many.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace app {

struct BatchOptions {
  std::vector<std::string> inputs;
  std::string outDir;    // --out-dir
  int jobs = 0;          // -j; 0: DefaultJobs()
  bool json = false;     // --json: one JSON object per input on stdout, no table
  bool verbose = false;  // --verbose: every (INFO) line, also on a terminal
  // A batch: more than one input, or an output folder.
  bool isBatch() const { return inputs.size() > 1 || !outDir.empty(); }
};

// Workers when -j is not given: the cores divided by the threads of the
// software renderer (LP_NUM_THREADS, else one a core), at least 1.
int DefaultJobs();

// outDir/NAME.EXTENSION for input .../NAME.ANY.
std::string BatchOutputPath(const std::string& outDir, const std::string& input, std::string_view extension);

// Runs one input, writing `output`; the command's result lines go to `out`
// ("curves: N", "psnr_db: X"), its diagnostic lines to the channel. Returns
// the exit code.
using RunOneInput = std::function<int(const std::string& input, const std::string& output, std::ostream& out)>;

// What one input gave, for the summary and the JSON line.
struct BatchRow {
  std::string input, output;
  std::optional<int> curves;
  std::optional<long long> bytes;
  double seconds = 0.0;
  std::optional<double> psnr;
  std::string status;  // "ok", or the error
};

// The summary table's line of a row and the row as one JSON object.
std::string SummaryLine(const BatchRow& row);
std::string JsonLine(const BatchRow& row);

// Every input of `options` through `runOne` in up to `jobs` worker
// processes (outputs in outDir, which is made if missing), then the summary
// table on `out` (or one JSON line per input as each ends, with --json).
// Errors of an input go to `err` as they come, prefixed with its name; on a
// terminal each running input shows one progress line (stage, percent,
// elapsed) that updates in place. Returns 0 when every input succeeded,
// else 1.
int RunBatch(const BatchOptions& options, std::string_view extension, const RunOneInput& runOne, std::ostream& out,
             std::ostream& err);

// For one input run in this process: on a terminal without --verbose, the
// diagnostic lines become one progress line that updates in place (errors
// still print); elsewhere every line prints as before. The previous sink is
// back when the scope ends.
class ProgressScope {
 public:
  ProgressScope(std::string name, bool verbose);
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Runs one input in this process under a ProgressScope, with its result
// lines written to `out` once the progress line has gone.
int RunWithProgress(const std::string& name, bool verbose, std::ostream& out,
                    const std::function<int(std::ostream& result)>& run);

// The stage and percent of a run after diagnostic line `line`, from the
// stage and percent before it: the lines of the pipeline's steps move it on,
// others leave it.
struct RunStage {
  std::string name = "starting";
  int percent = 0;
  int gaborLines = 0;  // noise candidates seen
};
RunStage NextStage(const RunStage& current, std::string_view line);

}  // namespace app
