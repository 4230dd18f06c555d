/*
 * Runs the inputs in forked workers and gathers what they say through one pipe each. A worker
 * sends its diagnostic lines as they come, then its result lines, then its exit code; the parent
 * polls the pipes in a single loop, splits the bytes into lines and turns them into progress,
 * errors and one row per input. The end of a pipe, not the exit line, tells the parent that a
 * worker is done. For a single input the same stage tracking hangs on the diagnostic sink of this
 * process instead.
 */
#include "app/batch.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <sstream>
#include <string>

#include "app/command_line.h"
#include "app/command_options.h"
#include "core/diag.h"

namespace app {
namespace {

// Lines of the pipeline's steps and where a run stands after each: the
// stage shown and its percent of the whole (a vectorize; a render passes
// through fewer).
struct StageMark {
  std::string_view text;
  std::string_view stage;
  int percent;
};
// NextStage takes the first entry whose text occurs anywhere in the line, so a more specific text
// must come before one it contains.
constexpr StageMark kStageMarks[] = {
    {"Computing derivative stack", "scale stack", 2},
    {"Computing texture derivative stack", "scale stack", 2},
    {"needed for the scale stack", "edges", 8},
    {"AnalyseEgdes() - 25%", "edges", 11},
    {"AnalyseEgdes() - 50%", "edges", 14},
    {"AnalyseEgdes() - 75%", "edges", 17},
    {"needed for the edge analysis", "tracing", 20},
    {"needed for tracing", "colour points", 22},
    {"needed for computing sparse color points", "colour fit", 30},
    {"needed for solving ATA*x=AT*b", "fit", 45},
    {"needed for noise color estimation", "noise colours", 50},
    {"needed for noise size and direction estimation", "noise shapes", 92},
    {"needed for the renderer", "writing", 96},
    {"DCI memory footprint", "writing", 98},
    {"curves found in file", "drawing", 40},
};
constexpr std::string_view kGaborLine = "gabor size/rotation: ";
constexpr int kGaborCandidates = 96;

using Clock = std::chrono::steady_clock;

// Steady time, so a change of the system clock does not disturb the elapsed seconds.
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string NameOf(const std::string& input) { return std::filesystem::path(input).filename().string(); }

std::string Trimmed(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return std::string(line);
}

bool IsInfo(std::string_view line) { return line.starts_with("(INFO) : "); }

std::string ProgressText(const std::string& name, const RunStage& stage, double seconds) {
  // A longer text is cut to 255 bytes by snprintf.
  char text[256];
  std::snprintf(text, sizeof text, "%s: %s %d%% %.1f s", name.c_str(), stage.name.c_str(), stage.percent, seconds);
  return text;
}

// One worker process and what it has said so far.
struct Worker {
  pid_t pid = -1;
  // Set to -1 once the pipe is closed, which marks the worker for removal from the running list.
  int fd = -1;
  // Position in the inputs, the outputs and the rows alike.
  size_t index = 0;
  std::string pending;  // bytes after the last line feed
  std::string out;      // the command's result lines
  std::string lastError;
  std::optional<int> exitCode;
  RunStage stage;
  Clock::time_point start;
};

// The lines a worker sends: the diagnostic lines as they are, then its
// result lines behind "@out " and its exit code behind "@exit ".
[[noreturn]] void RunWorker(int fd, const std::string& input, const std::string& output, int rendererThreads,
                            const RunOneInput& runOne) {
  // llvmpipe's threads share the cores with the other workers.
  setenv("LP_NUM_THREADS", std::to_string(rendererThreads).c_str(), 1);
  auto send = [fd](std::string_view text) {
    // A pipe may take fewer bytes than offered, so the rest is sent again until nothing is left.
    while (!text.empty()) {
      const ssize_t n = ::write(fd, text.data(), text.size());
      if (n <= 0) return;
      text.remove_prefix(static_cast<size_t>(n));
    }
  };
  // The sink refers to the local send, which is fine because this function never returns.
  core::SetDiagSink([&send](std::string_view line) { send(line); });
  std::ostringstream out;
  const int code = RunWithinMemory(NameOf(input), [&] { return runOne(input, output, out); });
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) send("@out " + line + "\n");
  // The exit code goes last, after the results. _exit then ends the child without flushing stdio
  // buffers or running exit handlers inherited from the parent.
  send("@exit " + std::to_string(code) + "\n");
  ::_exit(code);
}

// The progress block under the permanent lines on a terminal: one line per
// running input, redrawn in place.
class ProgressBlock {
 public:
  // When not live, Draw and Clear do nothing and Permanent writes plain lines without escape
  // codes.
  ProgressBlock(std::ostream& err, bool live) : err_(err), live_(live) {}

  // A line that stays (an error, a finished input): above the block.
  void Permanent(const std::string& line) {
    Clear();
    err_ << line << "\n";
  }
  void Draw(const std::vector<std::string>& lines) {
    if (!live_) return;
    Clear();
    // The escape code erases what a longer earlier text left on the row.
    for (const std::string& l : lines) err_ << l << "\x1b[K\n";
    drawn_ = static_cast<int>(lines.size());
    err_.flush();
  }
  void Clear() {
    if (!live_ || drawn_ == 0) return;
    // Goes up over the drawn rows and erases to the end of the screen. The count then returns to
    // 0, or a second Clear would wipe permanent lines above.
    err_ << "\x1b[" << drawn_ << "A\x1b[J";
    drawn_ = 0;
  }

 private:
  std::ostream& err_;
  bool live_;
  int drawn_ = 0;
};

std::string JsonString(std::string_view text) {
  std::string s = "\"";
  for (const char ch : text) {
    // A plain char may be signed, and bytes from 0x80 up would then count as below 0x20. As
    // unsigned they pass through unchanged, which keeps UTF-8 names whole.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      s += '\\';
      s += ch;
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      s += escaped;
    } else {
      s += ch;
    }
  }
  return s + "\"";
}

// Control characters (an escape sequence in a file name or a message) are
// shown as '?' on the terminal.
std::string Printable(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return s;
}

// The row of a finished worker, from its result lines and its output file.
BatchRow RowOf(const Worker& w, const std::string& input, const std::string& output) {
  BatchRow row;
  row.input = input;
  row.output = output;
  row.seconds = SecondsSince(w.start);
  std::istringstream lines(w.out);
  for (std::string line; std::getline(lines, line);) {
    // The number starts after the 8 characters of the label. Without such a line the field stays
    // empty and prints as "-" or null.
    if (line.starts_with("curves: ")) row.curves = std::atoi(line.c_str() + 8);
    if (line.starts_with("psnr_db: ")) row.psnr = std::atof(line.c_str() + 9);
  }
  std::error_code error;
  // The error_code form does not throw, so a missing output just leaves the size empty.
  const auto size = std::filesystem::file_size(output, error);
  if (!error) row.bytes = static_cast<long long>(size);
  // A worker that was stopped by a signal has no exit code and so counts as failed, whatever it
  // sent before.
  if (w.exitCode && *w.exitCode == kExitOk) {
    row.status = "ok";
  } else {
    row.status = !w.lastError.empty() ? w.lastError : "failed";
  }
  return row;
}

}  // namespace

RunStage NextStage(const RunStage& current, std::string_view line) {
  RunStage next = current;
  if (line.find(kGaborLine) != std::string_view::npos) {
    ++next.gaborLines;
    next.name = "noise shapes";
    // Candidates fill the span from 50 to 92 percent: 48 of 96 give 71, and more than 96 stay at
    // 92, where the next mark for this stage stands.
    next.percent = std::max(current.percent, 50 + 42 * std::min(next.gaborLines, kGaborCandidates) / kGaborCandidates);
    return next;
  }
  for (const StageMark& mark : kStageMarks) {
    if (line.find(mark.text) != std::string_view::npos) {
      next.name = std::string(mark.stage);
      // The percent does not go back when a line of an earlier step turns up again, though the
      // stage name still changes.
      next.percent = std::max(current.percent, mark.percent);
      return next;
    }
  }
  return next;
}

int DefaultJobs() {
  // sysconf gives -1 on failure, which counts as one core.
  const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  long threads = cores;
  // Text that is not a number reads as 0 and is raised to 1.
  if (const char* set = std::getenv("LP_NUM_THREADS")) threads = std::max(1L, std::atol(set));
  // 16 cores with 4 threads each give 4 workers; with the variable unset the threads equal the
  // cores and one worker runs.
  return static_cast<int>(std::max(1L, cores / std::min(threads, cores)));
}

std::string BatchOutputPath(const std::string& outDir, const std::string& input, std::string_view extension) {
  // stem() drops the folder and the last extension alone: a/b.tar.gz becomes b.tar.
  const std::filesystem::path stem = std::filesystem::path(input).stem();
  return (std::filesystem::path(outDir) / stem).string() + std::string(extension);
}

std::string SummaryLine(const BatchRow& row) {
  char psnr[32] = "-";
  if (row.psnr) std::snprintf(psnr, sizeof psnr, "%.2f", *row.psnr);
  char line[1024];
  std::snprintf(line, sizeof line, "%-28s %7s %10s %8.1f %8s  %s", Printable(NameOf(row.input)).c_str(),
                row.curves ? std::to_string(*row.curves).c_str() : "-",
                row.bytes ? std::to_string(*row.bytes).c_str() : "-", row.seconds, psnr, Printable(row.status).c_str());
  return line;
}

// Values that are not known are written as null, so each object has the same keys.
std::string JsonLine(const BatchRow& row) {
  std::string s = "{\"file\": " + JsonString(row.input) + ", \"output\": " + JsonString(row.output);
  s += ", \"curves\": " + (row.curves ? std::to_string(*row.curves) : std::string("null"));
  s += ", \"bytes\": " + (row.bytes ? std::to_string(*row.bytes) : std::string("null"));
  char number[64];
  std::snprintf(number, sizeof number, "%.3f", row.seconds);
  s += ", \"seconds\": " + std::string(number);
  if (row.psnr) {
    std::snprintf(number, sizeof number, "%.4f", *row.psnr);
    s += ", \"psnr_db\": " + std::string(number);
  } else {
    s += ", \"psnr_db\": null";
  }
  return s + ", \"status\": " + JsonString(row.status) + "}";
}

int RunBatch(const BatchOptions& options, std::string_view extension, const RunOneInput& runOne, std::ostream& out,
             std::ostream& err) {
  std::error_code error;
  std::filesystem::create_directories(options.outDir, error);
  if (error) {
    err << "tessaline: cannot make the output folder \"" << Printable(options.outDir) << "\": " << error.message()
        << "\n";
    return kExitFailed;
  }
  const int jobs = std::max(1, options.jobs > 0 ? options.jobs : DefaultJobs());
  const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  // Shares the cores among the workers, rounding down: 8 cores and 3 jobs give 2 threads each.
  const int rendererThreads = static_cast<int>(std::max(1L, cores / jobs));
  ProgressBlock progress(err, isatty(STDERR_FILENO) && !options.verbose);
  // The exact opposite of the live condition above: an (INFO) line is either printed or only moves
  // the progress block.
  const bool printInfo = options.verbose || !isatty(STDERR_FILENO);

  // Sized up front and filled by index, so the table keeps the order of the inputs though workers
  // end in any order.
  std::vector<BatchRow> rows(options.inputs.size());
  std::vector<std::string> outputs;
  for (const std::string& input : options.inputs) outputs.push_back(BatchOutputPath(options.outDir, input, extension));
  std::deque<size_t> waiting;
  for (size_t i = 0; i < options.inputs.size(); ++i) waiting.push_back(i);
  std::vector<Worker> running;
  bool failed = false;
  Clock::time_point lastDraw = Clock::now();

  auto cannotStart = [&](size_t index) {
    rows[index] = {options.inputs[index], outputs[index], {}, {}, 0.0, {}, "cannot start a worker"};
    failed = true;
  };
  auto start = [&](size_t index) {
    int fds[2];
    if (::pipe(fds) != 0) {
      cannotStart(index);
      return;
    }
    // Text still buffered at the fork would be copied into the child and could be written twice,
    // so stdio and both streams are flushed first.
    std::fflush(nullptr);
    out.flush();
    err.flush();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      RunWorker(fds[1], options.inputs[index], outputs[index], rendererThreads, runOne);
    }
    ::close(fds[1]);
    // The parent must not keep the write end open, or read would not report the end of the pipe
    // after the worker exits.
    if (pid < 0) {
      ::close(fds[0]);
      cannotStart(index);
      return;
    }
    Worker w;
    w.pid = pid;
    w.fd = fds[0];
    w.index = index;
    w.start = Clock::now();
    running.push_back(std::move(w));
  };

  auto handleLine = [&](Worker& w, const std::string& line) {
    const std::string name = Printable(NameOf(options.inputs[w.index]));
    if (line.starts_with("@out ")) {
      // The label is cut off and the line feed put back, so that RowOf can split the text into
      // lines again.
      w.out += line.substr(5) + "\n";
    } else if (line.starts_with("@exit ")) {
      w.exitCode = std::atoi(line.c_str() + 6);
    } else if (IsInfo(line)) {
      w.stage = NextStage(w.stage, line);
      if (printInfo) progress.Permanent(name + ": " + Printable(line));
    } else {
      // Errors and warnings always show.
      if (line.starts_with("(ERROR) : ")) w.lastError = line.substr(10);
      progress.Permanent(name + ": " + Printable(line));
    }
  };

  while (!waiting.empty() || !running.empty()) {
    while (!waiting.empty() && static_cast<int>(running.size()) < jobs) {
      start(waiting.front());
      waiting.pop_front();
    }
    std::vector<pollfd> fds;
    // fds[k] belongs to running[k], so the list may not change until the loop over both has ended;
    // finished workers are erased after it.
    for (const Worker& w : running) fds.push_back({w.fd, POLLIN, 0});
    // Reached when no start succeeded; the outer loop goes on with the inputs still waiting.
    if (fds.empty()) continue;
    ::poll(fds.data(), fds.size(), 250);
    // The poll gives up after 250 ms, so elapsed times keep moving while the workers are silent.
    for (size_t k = 0; k < running.size(); ++k) {
      Worker& w = running[k];
      // A hang-up counts too, since the end of the pipe has to be read to finish the worker.
      if ((fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char buffer[4096];
      // One read per worker and round, so a talkative one does not hold up the others.
      const ssize_t n = ::read(w.fd, buffer, sizeof buffer);
      if (n > 0) {
        w.pending.append(buffer, static_cast<size_t>(n));
        // An incomplete line stays for the next read: "ab\ncd" handles "ab" and keeps "cd".
        for (size_t at; (at = w.pending.find('\n')) != std::string::npos;) {
          handleLine(w, Trimmed(std::string_view(w.pending).substr(0, at)));
          w.pending.erase(0, at + 1);
        }
        continue;
      }
      // The worker is done: its pipe closed.
      ::close(w.fd);
      w.fd = -1;
      int status = 0;
      ::waitpid(w.pid, &status, 0);
      // Used when the process ended without sending its exit line.
      if (!w.exitCode && WIFEXITED(status)) w.exitCode = WEXITSTATUS(status);
      // A signal overrides an exit line already received, and its text replaces the last error as
      // the status.
      if (WIFSIGNALED(status)) {
        w.exitCode.reset();
        w.lastError = "stopped by signal " + std::to_string(WTERMSIG(status));
      }
      BatchRow& row = rows[w.index];
      row = RowOf(w, options.inputs[w.index], outputs[w.index]);
      if (row.status != "ok") failed = true;
      if (options.json) {
        // Results and progress may share one terminal, so the block is removed before the JSON
        // line is written.
        progress.Clear();
        out << JsonLine(row) << "\n";
        out.flush();
      } else {
        progress.Permanent(Printable(NameOf(row.input)) + ": " + (row.status == "ok" ? "done" : "failed") + " in " +
                           std::to_string(static_cast<int>(row.seconds + 0.5)) + " s");
      }
    }
    // Compared after the removal, so a finished worker leaves the block at once instead of waiting
    // for the 0.2 s limit.
    const size_t before = running.size();
    std::erase_if(running, [](const Worker& w) { return w.fd < 0; });
    // A few redraws a second are enough for people.
    if (running.size() == before && SecondsSince(lastDraw) < 0.2) continue;
    lastDraw = Clock::now();
    std::vector<std::string> lines;
    for (const Worker& w : running) {
      lines.push_back(ProgressText(Printable(NameOf(options.inputs[w.index])), w.stage, SecondsSince(w.start)));
    }
    progress.Draw(lines);
  }
  progress.Clear();
  if (!options.json) {
    char header[256];
    std::snprintf(header, sizeof header, "%-28s %7s %10s %8s %8s  %s", "file", "curves", "bytes", "seconds", "psnr_db",
                  "status");
    out << header << "\n";
    for (const BatchRow& row : rows) out << SummaryLine(row) << "\n";
  }
  return failed ? kExitFailed : kExitOk;
}

// Lives on the heap because the sink keeps a plain pointer to it, which must stay valid until the
// previous sink is back.
struct ProgressScope::State {
  std::string name;
  core::DiagSink previous;
  RunStage stage;
  Clock::time_point start = Clock::now();
  bool drawn = false;
};

ProgressScope::ProgressScope(std::string name, bool verbose) {
  // Without a state the sink is left as it was and the destructor has nothing to undo.
  if (verbose || !isatty(STDERR_FILENO)) return;
  state_ = std::make_unique<State>();
  state_->name = Printable(NameOf(name));
  State* s = state_.get();
  state_->previous = core::SetDiagSink([s](std::string_view line) {
    if (IsInfo(line)) {
      s->stage = NextStage(s->stage, line);
      const std::string text = ProgressText(s->name, s->stage, SecondsSince(s->start));
      // Returns to the start of the row, writes over it and erases the rest; no line feed, so the
      // next update lands on the same row.
      std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
      s->drawn = true;
    } else {
      // Removes the progress text first, then ends the message with a line feed so that it stays
      // and progress goes on below.
      std::fprintf(stderr, "%s%s", s->drawn ? "\r\x1b[K" : "", Printable(Trimmed(line)).c_str());
      std::fputc('\n', stderr);
      s->drawn = false;
    }
    std::fflush(stderr);
  });
}

int RunWithProgress(const std::string& name, bool verbose, std::ostream& out,
                    const std::function<int(std::ostream& result)>& run) {
  // Results are held back until the inner scope has ended and its destructor has erased the
  // progress row; written directly, they would mix with it.
  std::ostringstream result;
  int code = kExitOk;
  {
    const ProgressScope progress(name, verbose);
    code = run(result);
  }
  out << result.str();
  return code;
}

ProgressScope::~ProgressScope() {
  if (!state_) return;
  if (state_->drawn) std::fprintf(stderr, "\r\x1b[K");
  // Replaces the sink before state_ is freed, since members are destroyed after this body.
  core::SetDiagSink(std::move(state_->previous));
}

}  // namespace app
