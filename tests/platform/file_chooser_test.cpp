// The desktop file chooser run as a program of its own: which one is found,
// its exact arguments (a path is never read by a shell), an answer read
// without waiting for it, and a cancel, a failure and an early close.
#include "platform/file_chooser.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using platform::FileChooser;
using testing_support::TempDir;

// Writes an executable shell script.
void WriteProgram(const std::string& path, const std::string& body) {
  testing_support::WriteFile(path, "#!/bin/sh\n" + body);
  // The execute permission matters to both users of this helper: the search skips a file without
  // it, and the chooser has to run the script directly.
  chmod(path.c_str(), 0755);
}

// Polls up to ten seconds for the chooser to leave kRunning.
FileChooser::State WaitForAnswer(FileChooser& chooser) {
  // Poll is what moves the state on, so the loop must call it rather than read state(). After 1000
  // rounds of 10 ms it gives up and returns kRunning, which fails the caller's comparison instead
  // of hanging the test.
  for (int i = 0; i < 1000 && chooser.Poll() == FileChooser::State::kRunning; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return chooser.state();
}

TEST(FileChooser, FindsZenityOrKdialogOnTheSearchPath) {
  TempDir dir;
  for (const char* folder : {"z", "k", "zk", "none", "plain"}) std::filesystem::create_directory(dir.File(folder));
  WriteProgram(dir.File("z/zenity"), "");
  WriteProgram(dir.File("k/kdialog"), "");
  WriteProgram(dir.File("zk/zenity"), "");
  WriteProgram(dir.File("zk/kdialog"), "");
  // Has the right name but no execute permission, so the search must treat the folder as if it
  // held no chooser.
  testing_support::WriteFile(dir.File("plain/zenity"), "not executable");
  struct Case {
    const char* name;
    std::string searchPath, desktop, found;
  };
  // When one folder holds both programs the desktop decides: "zk" gives kdialog on KDE and zenity
  // on XFCE. The preference is not a filter, since kdialog is still found on GNOME when it is the
  // only one there.
  const Case cases[] = {
      {"zenity", dir.File("none") + ":" + dir.File("z"), "GNOME", dir.File("z/zenity")},
      {"kdialog when there is no zenity", dir.File("k"), "GNOME", dir.File("k/kdialog")},
      {"zenity before kdialog", dir.File("zk"), "XFCE", dir.File("zk/zenity")},
      {"kdialog on KDE", dir.File("zk"), "KDE", dir.File("zk/kdialog")},
      {"neither", dir.File("none"), "", ""},
      {"a file that cannot run", dir.File("plain"), "", ""},
      {"no relative folders", "z:k", "", ""},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::FindFileChooser(c.searchPath, c.desktop), c.found) << c.name;
  }
}

TEST(FileChooser, ArgumentsForEachProgramAndKind) {
  platform::FileChooserRequest open;
  open.title = "Open";
  open.startPath = "/home/a b/";
  open.patterns = {"*.xml", "*.png"};
  open.filterName = "Curves";
  // This request sets no patterns, so neither program's expected arguments contain a filter.
  platform::FileChooserRequest save;
  save.kind = platform::FileChooserKind::kSave;
  save.title = "Save";
  save.startPath = "/home/c.xml";
  struct Case {
    const char* name;
    std::string program;
    const platform::FileChooserRequest* request;
    std::vector<std::string> args;
  };
  // Each vector element reaches the program as one argument, so the space in "/home/a b/" needs no
  // quoting. Zenity takes a value joined to its option by "=", while kdialog takes title and path
  // as separate elements and packs its filters into one string with a line break between them.
  const Case cases[] = {
      {"zenity open",
       "/usr/bin/zenity",
       &open,
       {"/usr/bin/zenity", "--file-selection", "--title=Open", "--filename=/home/a b/",
        "--file-filter=Curves | *.xml *.png", "--file-filter=All files | *"}},
      {"zenity save",
       "/usr/bin/zenity",
       &save,
       {"/usr/bin/zenity", "--file-selection", "--title=Save", "--filename=/home/c.xml", "--save",
        "--confirm-overwrite"}},
      {"kdialog open",
       "/usr/bin/kdialog",
       &open,
       {"/usr/bin/kdialog", "--title", "Open", "--getopenfilename", "/home/a b/", "*.xml *.png|Curves\n*|All files"}},
      {"kdialog save",
       "/usr/bin/kdialog",
       &save,
       {"/usr/bin/kdialog", "--title", "Save", "--getsavefilename", "/home/c.xml"}},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::FileChooserArguments(c.program, *c.request), c.args) << c.name;
}

// The chooser waits for a go-ahead file before it answers: the poll before
// that returns at once with kRunning, the one after with the path, which
// reaches the program as one argument whatever it holds.
TEST(FileChooser, AnswersWithoutBlockingAndPassesThePathAsData) {
  TempDir dir;
  // The script must be called zenity, because the program's name selects which form of arguments
  // it is given.
  const std::string program = dir.File("zenity");
  // The script writes each argument on a line of its own to "args", waits until "go" exists, then
  // prints its answer. The single quotes around the answer keep the script's own shell from
  // running the touch inside it.
  WriteProgram(program, "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + dir.File("args") +
                            "'\n"
                            "while [ ! -e '" +
                            dir.File("go") +
                            "' ]; do sleep 0.01; done\n"
                            "printf '%s\\n' '/tmp/chosen; rm -rf x $(touch " +
                            dir.File("ran") + ") é.xml'\n");
  platform::FileChooserRequest request;
  request.kind = platform::FileChooserKind::kSave;
  request.title = "Save";
  // If a shell ever expanded this path, the touch would create the file "ran". The last check of
  // the test looks for that file, which covers the start path and the answer alike.
  request.startPath = "/tmp/$(touch " + dir.File("ran") + ") 'q'.xml";
  FileChooser chooser;
  ASSERT_TRUE(chooser.Start(program, request));
  // The refused second Start leaves the first program running, as the later answer shows.
  EXPECT_FALSE(chooser.Start(program, request)) << "one at a time";
  EXPECT_EQ(chooser.Poll(), FileChooser::State::kRunning);
  // Created only after the kRunning check, so that check does not depend on how fast the script
  // runs.
  testing_support::WriteFile(dir.File("go"), "");
  ASSERT_EQ(WaitForAnswer(chooser), FileChooser::State::kChosen) << chooser.error();
  EXPECT_EQ(chooser.path(), "/tmp/chosen; rm -rf x $(touch " + dir.File("ran") + ") é.xml");
  EXPECT_EQ(testing_support::ReadFile(dir.File("args")),
            "--file-selection\n--title=Save\n--filename=" + request.startPath + "\n--save\n--confirm-overwrite\n");
  EXPECT_FALSE(std::filesystem::exists(dir.File("ran"))) << "no shell read the path";
}

TEST(FileChooser, CancelFailureAndNonsenseAnswers) {
  struct Case {
    const char* name;
    std::string body;
    FileChooser::State state;
    std::string error;
  };
  // Exit code 1 and a success without output both count as a cancel with no error text. Another
  // exit code, a signal or more than one line is a failure, and its message names the program
  // without its folder.
  const Case cases[] = {
      {"cancelled", "exit 1\n", FileChooser::State::kCancelled, ""},
      {"closed with no answer", "exit 0\n", FileChooser::State::kCancelled, ""},
      {"failed", "exit 5\n", FileChooser::State::kFailed, "\"zenity\" failed with exit code 5"},
      {"two lines", "printf 'a\\nb\\n'\n", FileChooser::State::kFailed,
       "\"zenity\" answered with something that is not one path"},
      {"killed", "kill -9 $$\n", FileChooser::State::kFailed, "\"zenity\" ended on signal 9"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteProgram(dir.File("zenity"), c.body);
    FileChooser chooser;
    ASSERT_TRUE(chooser.Start(dir.File("zenity"), {})) << c.name;
    EXPECT_EQ(WaitForAnswer(chooser), c.state) << c.name;
    EXPECT_EQ(chooser.error(), c.error) << c.name;
    EXPECT_TRUE(chooser.path().empty()) << c.name;
  }
  FileChooser missing;
  EXPECT_FALSE(missing.Start("/nonexistent/zenity", {}));
  // A program that cannot be started makes Start return false and leaves the state at kIdle, not
  // kFailed, so a caller must check the result of Start itself.
  EXPECT_EQ(missing.state(), FileChooser::State::kIdle);
}

// A chooser still open when its owner goes (the window closes) is ended.
TEST(FileChooser, ClosingEndsAChooserStillOpen) {
  TempDir dir;
  // The exec replaces the shell without changing its process ID, so the number written to "pid"
  // belongs to the sleeping process that the chooser must end.
  WriteProgram(dir.File("zenity"), "echo $$ > '" + dir.File("pid") + "'\nexec sleep 60\n");
  pid_t pid = 0;
  {
    FileChooser chooser;
    ASSERT_TRUE(chooser.Start(dir.File("zenity"), {}));
    for (int i = 0; i < 1000 && testing_support::ReadFile(dir.File("pid")).empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid = std::stoi(testing_support::ReadFile(dir.File("pid")));
    // Signal 0 delivers nothing and only tests whether the process exists.
    EXPECT_EQ(kill(pid, 0), 0) << "running";
  }
  // A process that was killed but not waited for would still be found here. ESRCH therefore shows
  // that the chooser's destructor did both before it returned.
  EXPECT_EQ(kill(pid, 0), -1) << "ended and waited for";
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
