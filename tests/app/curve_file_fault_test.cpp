// The curve file under faults, through the command line as the program runs
// it: every way of failing to read or save gives one clear message naming the
// file and exit code 1, the process runs on, and a failed save leaves the
// previous file byte for byte with no temporary beside it.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "model/curve_set_xml.h"
#include "test_support.h"

namespace {

using testing_support::DiagCapture;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TestData;
using testing_support::WriteFile;

// The unprivileged account that permission checks run under when the tests
// run as root, for whom permissions do not stop reads or writes.
constexpr uid_t kNobody = 65534;

// Result of one command, whether run in this process or in a child. The code stays -1 when a child
// gave no complete report, so it cannot be mistaken for an exit code the command returned.
struct CliRun {
  int code = -1;
  std::string out, err, diag;
  bool alive = true;    // the command returned instead of killing its process
  std::string skipped;  // why the run could not happen, if it could not
};

// Runs the command inside the test process. The capture is created before the call so that it
// collects the diagnostics. Returning at all shows that the command did not end the process, so
// alive keeps its default.
CliRun RunHere(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  DiagCapture capture;
  CliRun run;
  run.code = app::RunCommandLine(args, out, err);
  run.out = out.str();
  run.err = err.str();
  run.diag = capture.Text();
  return run;
}

// Sends one record: the text's length as eight bytes in native order, then the text, so "skip"
// takes 12 bytes. The loop continues after a short write. On an error it gives up, and Take then
// rejects the incomplete record.
void Put(int fd, const std::string& text) {
  const uint64_t size = text.size();
  std::string bytes(reinterpret_cast<const char*>(&size), sizeof size);
  bytes += text;
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// Reads back one record written by Put and moves `at` past it. When the record is cut short it
// returns false and leaves the text as it was.
bool Take(const std::string& from, size_t& at, std::string& text) {
  uint64_t size = 0;
  if (from.size() < at + sizeof size) return false;
  std::memcpy(&size, from.data() + at, sizeof size);
  at += sizeof size;
  // The check above guarantees that `at` is within the data, so this subtraction cannot wrap.
  // Adding an arbitrary size to `at` could.
  if (from.size() - at < size) return false;
  text = from.substr(at, size);
  at += size;
  return true;
}

// Reads errno, so it must be called directly after the step that failed.
CliRun NotRun(const char* step) {
  CliRun run;
  run.skipped = std::string(step) + ": " + std::strerror(errno);
  return run;
}

// Runs the command in a child process that has given up root for the
// unprivileged account, and reports what it did through a pipe.
CliRun RunAsNobody(const std::vector<std::string>& args) {
  // The pipe is made before the fork so that both processes hold its ends.
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return NotRun("pipe");
  const pid_t child = ::fork();
  if (child < 0) return NotRun("fork");
  if (child == 0) {
    ::close(pipeEnds[0]);
    // The order matters: groups go first and the user ID last, since a process that has given up
    // root may no longer change its groups. Setting the real, effective and saved IDs together
    // leaves no way back to root.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      Put(pipeEnds[1], "skip");
      Put(pipeEnds[1], std::string("cannot drop to uid 65534: ") + std::strerror(errno));
      ::_exit(0);
    }
    const CliRun run = RunHere(args);
    // The tag tells the parent how to read the rest. The records after it, out, err, diag and
    // code, must keep the order of the Take calls below.
    Put(pipeEnds[1], "ran");
    for (const std::string* part : {&run.out, &run.err, &run.diag}) Put(pipeEnds[1], *part);
    Put(pipeEnds[1], std::to_string(run.code));
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::string received;
  char buffer[4096];
  // Reads to the end before waiting for the child. Waiting first could hang both processes once
  // the output fills the pipe. The end is seen only because the parent has closed its own write
  // end.
  for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, n);
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);

  CliRun run;
  // Both paths of the child end in _exit(0), so a signal or another status means that the command
  // itself brought the process down.
  run.alive = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  size_t at = 0;
  std::string tag, code;
  if (!Take(received, at, tag)) return run;
  if (tag == "skip") {
    Take(received, at, run.skipped);
    return run;
  }
  if (Take(received, at, run.out) && Take(received, at, run.err) && Take(received, at, run.diag) &&
      Take(received, at, code)) {
    // Reached only when every record arrived whole, so the text is the number the child wrote.
    run.code = std::stoi(code);
  }
  return run;
}

// Permission cases need an unprivileged process; as root that is a child.
CliRun RunCommand(const std::vector<std::string>& args, bool unprivileged) {
  return unprivileged && ::geteuid() == 0 ? RunAsNobody(args) : RunHere(args);
}

// Names directly inside the folder, used to compare it before and after a run. A folder that
// cannot be opened gives an empty set, which is how the "folder missing" case compares equal.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& e : std::filesystem::directory_iterator(folder, ignored)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// Bytes that begin like a JPEG file and go on with binary data, line feeds
// and NULs among them.
std::string JpegLikeBytes() {
  // The length is given because the literal contains NULs. Without it the string would end after
  // four bytes.
  std::string bytes("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 20);
  // 7919 is odd, so any 256 consecutive steps produce each byte value once, line feed and NUL
  // included.
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>((i * 7919 + 13) % 256);
  return bytes + "\xFF\xD9";
}

// A curve file of `count` one-segment curves, as the writer writes it.
void WriteCurves(const std::string& path, int count) {
  model::CurveSet set;
  for (int i = 0; i < count; ++i) {
    model::Curve c;
    // Four control points make one segment, and the last colour point on each side sits at
    // globalID 10, the end of that segment.
    c.control_points = {{-0.5f, -0.5f}, {0.0f, -0.25f}, {0.25f, 0.0f}, {0.5f, 0.5f}};
    c.left_colors.resize(2);
    c.right_colors.resize(2);
    c.left_colors[1].globalID = c.right_colors[1].globalID = 10;
    set.curves.push_back(c);
  }
  DiagCapture quiet;
  ASSERT_TRUE(model::WriteCurveSetXML(path, set, 640, 480, count));
}

// Lets the unprivileged account enter the folder. Otherwise "Permission denied" could come from
// the folder instead of the file or subfolder under test.
void MakeTraversable(const std::string& folder) { std::filesystem::permissions(folder, std::filesystem::perms(0755)); }

TEST(CurveFileFaults, ReadingFailsWithAMessageAndChangesNothing) {
  TempDir dir;
  MakeTraversable(dir.path());
  const std::string good = ReadFile(TestData("two_curves.xml"));
  ASSERT_FALSE(good.empty());

  struct Case {
    std::string name, input, reason;
    bool unprivileged;
  } cases[] = {
      {"missing", dir.File("missing.xml"), "No such file or directory", false},
      {"empty", dir.File("empty.xml"), "line 1: no line starts with \"<!DOCTYPE CurveSetXML\"", false},
      {"truncated", dir.File("truncated.xml"), "the file ends before right noise colour of curve 1", false},
      {"a JPEG", dir.File("photo.jpg"), "no line starts with \"<!DOCTYPE CurveSetXML\"", false},
      {"a folder", dir.File("folder.xml"), "not a regular file", false},
      {"unreadable", dir.File("locked.xml"), "Permission denied", true},
  };
  WriteFile(dir.File("empty.xml"), "");
  // Cut after the left noise colours of the first curve.
  size_t cut = 0;
  for (int line = 0; line < 24; ++line) cut = good.find('\n', cut) + 1;
  WriteFile(dir.File("truncated.xml"), good.substr(0, cut));
  WriteFile(dir.File("photo.jpg"), JpegLikeBytes());
  std::filesystem::create_directory(dir.File("folder.xml"));
  WriteFile(dir.File("locked.xml"), good);
  std::filesystem::permissions(dir.File("locked.xml"), std::filesystem::perms::none);
  const std::string keep = dir.File("keep.xml");
  const std::string previous = "<!DOCTYPE CurveSetXML>\nthe previous save\n";
  WriteFile(keep, previous);

  std::string skipped;
  for (const Case& c : cases) {
    // Both commands must fail while reading. Refit also names an existing output, which shows that
    // a failed read never reaches the save.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", c.input}, {"refit", c.input, "-o", keep}}) {
      const std::string what = c.name + " (" + args[0] + ")";
      const std::set<std::string> before = Entries(dir.path());
      const CliRun run = RunCommand(args, c.unprivileged);
      // Only notes the reason and goes on, so the remaining cases are still checked. GTEST_SKIP
      // returns from the test and therefore waits until the end.
      if (!run.skipped.empty()) {
        skipped = run.skipped;
        continue;
      }
      EXPECT_TRUE(run.alive) << what;
      EXPECT_EQ(run.code, app::kExitFailed) << what;
      EXPECT_TRUE(run.out.empty()) << what;
      const std::string message = "(ERROR) : Cannot read curves from \"" + c.input + "\": ";
      EXPECT_NE(run.diag.find(message), std::string::npos) << what << "\n" << run.diag;
      EXPECT_NE(run.diag.find(c.reason), std::string::npos) << what << "\n" << run.diag;
      EXPECT_EQ(ReadFile(keep), previous) << what;
      EXPECT_EQ(Entries(dir.path()), before) << what;
    }
  }
  if (!skipped.empty()) GTEST_SKIP() << "permission case not run: " << skipped;
}

TEST(CurveFileFaults, FailedSaveKeepsThePreviousFileAndLeavesNoTemporary) {
  TempDir dir;
  MakeTraversable(dir.path());
  // Larger than the file-size limit below once written.
  const std::string input = dir.File("in.xml");
  WriteCurves(input, 200);
  const std::string inputText = ReadFile(input);
  const std::string previous = "<!DOCTYPE CurveSetXML>\nthe previous save\n";

  const std::string locked = dir.File("locked");
  const std::string open = dir.File("open");
  for (const std::string& folder : {locked, open}) {
    std::filesystem::create_directory(folder);
    MakeTraversable(folder);
  }
  // A folder under the output's own name lets the temporary file be created and makes only the
  // final replacement fail.
  std::filesystem::create_directory(open + "/out_folder.xml");

  struct Case {
    std::string name, output, reason;
    rlim_t fileSizeLimit;  // RLIM_INFINITY for none
    bool unprivileged;
  } cases[] = {
      {"read-only folder", locked + "/out.xml", "cannot create a temporary file beside it: Permission denied",
       RLIM_INFINITY, true},
      {"disk full (file size limit)", open + "/out.xml", "writing failed: File too large", 4096, false},
      {"output is a folder", open + "/out_folder.xml", "cannot replace the file: Is a directory", RLIM_INFINITY, false},
      {"folder missing", open + "/none/out.xml", "cannot create a temporary file beside it: No such file or directory",
       RLIM_INFINITY, false},
  };

  std::string skipped;
  for (const Case& c : cases) {
    // The previous pass left the folder read-only. It is opened to put the old file back, then
    // closed again so that an unprivileged process cannot add a name to it.
    std::filesystem::permissions(locked, std::filesystem::perms(0755));
    WriteFile(locked + "/out.xml", previous);
    WriteFile(open + "/out.xml", previous);
    std::filesystem::permissions(locked, std::filesystem::perms(0555));
    const std::string folder = std::filesystem::path(c.output).parent_path().string();
    const std::set<std::string> before = Entries(folder);

    // By default SIGXFSZ kills a process that writes past its limit. Ignored, the write fails with
    // "File too large" instead, which stands in for a full disk.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    // Only the soft limit changes, so it can be raised again without privileges. It covers the
    // whole process and is restored straight after the run, before anything else is written.
    limited.rlim_cur = c.fileSizeLimit;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    const CliRun run = RunCommand({"refit", input, "-o", c.output}, c.unprivileged);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    if (!run.skipped.empty()) {
      skipped = run.skipped;
      continue;
    }
    EXPECT_TRUE(run.alive) << c.name;
    EXPECT_EQ(run.code, app::kExitFailed) << c.name;
    const std::string message = "(ERROR) : Cannot save curves to \"" + c.output + "\": " + c.reason;
    EXPECT_NE(run.diag.find(message), std::string::npos) << c.name << "\n" << run.diag;
    EXPECT_EQ(ReadFile(locked + "/out.xml"), previous) << c.name;
    // Both old files are checked in every case, whichever of them the command was aimed at.
    EXPECT_EQ(ReadFile(open + "/out.xml"), previous) << c.name;
    EXPECT_TRUE(std::filesystem::is_directory(open + "/out_folder.xml")) << c.name;
    EXPECT_EQ(Entries(folder), before) << c.name << ": a temporary was left behind";
    EXPECT_EQ(ReadFile(input), inputText) << c.name;
  }
  // An ordinary user cannot delete entries from a read-only folder, so it is made writable again
  // for the clean-up.
  std::filesystem::permissions(locked, std::filesystem::perms(0755));
  if (!skipped.empty()) GTEST_SKIP() << "permission case not run: " << skipped;
}

}  // namespace
