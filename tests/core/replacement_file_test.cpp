// Saves through the replace-whole-file writer onto what a target can be: a
// file, a link, a FIFO, a device; and saves killed midway.
#include "core/replacement_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Lists the names in a folder, dot files included, so a leftover temporary shows up when the set
// is compared.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

TEST(ReplacementFile, ALinkIsFollowedAndKept) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string link, target;
    bool targetExists;
  } cases[] = {
      {"a link to a file", "link.xml", "file.xml", true},
      {"a link to nothing yet", "dangling.xml", "new.xml", false},
      {"a link to a link", "outer.xml", "inner.xml", true},
  };
  fs::create_directory(dir.File("sub"));
  for (const Case& c : cases) {
    const std::string target = dir.File("sub/" + c.target);
    if (c.targetExists) WriteFile(target, "old");
    if (std::string(c.name) == "a link to a link") {
      // A relative link target is resolved from the folder of the link, so "sub/" works from the
      // top folder. The chain is outer.xml to middle.xml to sub/inner.xml, and the save has to
      // reach its end.
      fs::create_symlink("sub/" + c.target, dir.File("middle.xml"));
      fs::create_symlink("middle.xml", dir.File(c.link));
    } else {
      fs::create_symlink("sub/" + c.target, dir.File(c.link));
    }
    ASSERT_TRUE(core::ReplaceFileContents(dir.File(c.link), "new").ok()) << c.name;
    EXPECT_TRUE(fs::is_symlink(dir.File(c.link))) << c.name << ": the link stays a link";
    EXPECT_EQ(ReadFile(target), "new") << c.name;
    EXPECT_EQ(Entries(dir.File("sub")).count(c.target), 1u) << c.name;
  }
}

TEST(ReplacementFile, DevicesAndFifosAreWrittenInPlace) {
  TempDir dir;
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  // Opening a FIFO for reading blocks until a writer opens it, and the other way round, so the
  // reader needs its own thread, started before the save.
  std::thread reader([&] { received = ReadFile(fifo); });
  const core::Status written = core::ReplaceFileContents(fifo, "through the pipe");
  // Joined before the assertion: a failed ASSERT returns from the test, and destroying a thread
  // that is still joinable ends the program. The join also makes received ready to read.
  reader.join();
  ASSERT_TRUE(written.ok()) << written.error();
  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fifo)) << "the FIFO stays";
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"pipe"});

  ASSERT_TRUE(core::ReplaceFileContents("/dev/null", "gone").ok());
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  fs::create_directory(dir.File("folder"));
  const core::Status folder = core::ReplaceFileContents(dir.File("folder"), "x");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error(), "cannot replace the file: Is a directory");
}

// A save killed before it completes leaves the old file and nothing else;
// a temporary that a killed save left under its name goes with the next
// save, one whose save still runs (it holds its lock) stays.
TEST(ReplacementFile, KilledSavesLeaveNothingBehind) {
  TempDir dir;
  const std::string target = dir.File("out.xml");
  WriteFile(target, "old");
  for (int round = 0; round < 20; ++round) {
    const pid_t child = ::fork();
    if (child == 0) {
      core::Result<core::ReplacementFile> file = core::ReplacementFile::Create(target);
      // Writes 64 KiB but never completes the save. SIGKILL then stops the child without running a
      // destructor, so no cleanup code can hide a leftover.
      if (file) file->Write(std::string(1 << 16, 'n'));
      ::raise(SIGKILL);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Confirms that the child died by the signal and did not reach _exit.
    ASSERT_TRUE(WIFSIGNALED(status));
  }
  // After 20 killed saves the folder lists only the target, so an unfinished save must not leave a
  // name behind.
  EXPECT_EQ(Entries(dir.path()), std::set<std::string>{"out.xml"});
  EXPECT_EQ(ReadFile(target), "old");

  const std::string abandoned = dir.File(".out.xml.tessaline-AbC123");
  const std::string running = dir.File(".out.xml.tessaline-XyZ789");
  WriteFile(abandoned, "half");
  WriteFile(running, "half");
  // A flock lock belongs to the open file, not to the process, so this descriptor can stand for
  // another running save even though the save below happens in the same process. It has to stay
  // open until that save is done, since closing it releases the lock.
  const int held = ::open(running.c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  ASSERT_TRUE(core::ReplaceFileContents(target, "new").ok());
  EXPECT_FALSE(fs::exists(abandoned));
  EXPECT_TRUE(fs::exists(running));
  ::close(held);
  EXPECT_EQ(ReadFile(target), "new");
}

}  // namespace
