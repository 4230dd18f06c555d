/*
 * Runs a desktop chooser as a child process and collects the path it prints on standard output. A
 * search of the path list picks the program, its file name decides the argument style, and Start
 * spawns it with a pipe whose read end the object keeps. Poll, called repeatedly, drains that pipe
 * and reaps the child without blocking; once the child is gone, Finish turns its exit status and
 * the collected text into the final state.
 */
#include "platform/file_chooser.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace platform {
namespace {

// A path is at most a few thousand bytes; anything longer is not one.
constexpr std::size_t kOutputLimit = 64 * 1024;

// stat follows symbolic links, so a link to a program counts. The regular-file test is needed
// because access also grants X_OK on folders that can be searched.
bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The first match from the left wins. In "/usr/bin:/bin" the entries start at 0 and 9; start then
// becomes 14, past the size of 13, and the loop ends.
std::string FindOnPath(std::string_view searchPath, std::string_view name) {
  size_t start = 0;
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(':', start);
    if (end == std::string_view::npos) end = searchPath.size();
    // An empty entry means the working folder, which is never searched
    // here: a chooser is not to be picked up from wherever the program runs.
    const std::string_view folder = searchPath.substr(start, end - start);
    if (!folder.empty() && folder.front() == '/') {
      const std::string candidate = std::string(folder) + "/" + std::string(name);
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

std::string Joined(const std::vector<std::string>& patterns) {
  std::string text;
  for (const std::string& p : patterns) text += (text.empty() ? "" : " ") + p;
  return text;
}

}  // namespace

std::string FindFileChooser(std::string_view searchPath, std::string_view desktop) {
  const std::string zenity = FindOnPath(searchPath, "zenity");
  const std::string kdialog = FindOnPath(searchPath, "kdialog");
  const bool kde = desktop.find("KDE") != std::string_view::npos;
  if (!kdialog.empty() && (kde || zenity.empty())) return kdialog;
  return zenity;
}

std::vector<std::string> FileChooserArguments(const std::string& program, const FileChooserRequest& r) {
  const std::string name = std::filesystem::path(program).filename().string();
  const bool save = r.kind == FileChooserKind::kSave;
  std::vector<std::string> args{program};
  if (name == "kdialog") {
    args.insert(args.end(), {"--title", r.title, save ? "--getsavefilename" : "--getopenfilename", r.startPath});
    // For *.xml and *.png named Images this gives "*.xml *.png|Images", a newline, then "*|All
    // files". kdialog wants the patterns before the name, zenity below the name first.
    if (!r.patterns.empty()) args.push_back(Joined(r.patterns) + "|" + r.filterName + "\n*|All files");
    return args;
  }
  args.insert(args.end(), {"--file-selection", "--title=" + r.title, "--filename=" + r.startPath});
  if (save) args.insert(args.end(), {"--save", "--confirm-overwrite"});
  if (!r.patterns.empty()) {
    args.push_back("--file-filter=" + r.filterName + " | " + Joined(r.patterns));
    args.push_back("--file-filter=All files | *");
  }
  return args;
}

FileChooser::~FileChooser() {
  if (fd_ >= 0) close(fd_);
  // pid_ is positive only while a child is unreaped, so a finished chooser is not signalled again.
  // The wait keeps a zombie from staying behind.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

core::Status FileChooser::Start(const std::string& program, const FileChooserRequest& request) {
  if (state_ == State::kRunning) return core::Error{"a file chooser is already open"};
  path_.clear();
  error_.clear();
  output_.clear();
  outputClosed_ = false;
  program_ = program;
  int fds[2];
  // Close-on-exec keeps both original pipe ends out of the chooser; the dup2 copy on its standard
  // output does not carry the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return core::Error{std::string("cannot make a pipe: ") + std::strerror(errno)};
  const std::vector<std::string> args = FileChooserArguments(program, request);
  std::vector<char*> argv;
  // These pointers borrow from args, which must stay alive and unchanged until posix_spawn
  // returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end open, read could not report end of file.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return core::Error{"cannot start \"" + program + "\": " + std::strerror(spawned)};
  }
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  fd_ = fds[0];
  pid_ = pid;
  state_ = State::kRunning;
  return core::Done{};
}

FileChooser::State FileChooser::Poll() {
  if (state_ != State::kRunning) return state_;
  while (!outputClosed_) {
    char buffer[4096];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got > 0) {
      // A chunk that would pass the limit is dropped but still read, so the chooser does not block
      // on a full pipe.
      if (output_.size() + static_cast<size_t>(got) <= kOutputLimit) output_.append(buffer, static_cast<size_t>(got));
      continue;
    }
    if (got == 0) {
      outputClosed_ = true;
    } else if (errno != EINTR) {
      break;  // EAGAIN: nothing more for now
    }
  }
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) Finish(status);
  return state_;
}

void FileChooser::Finish(int status) {
  // The child is already reaped and its number may be reused; forgetting it keeps the destructor
  // from signalling another process.
  pid_ = -1;
  // What it wrote after its last read is still in the pipe.
  for (;;) {
    char buffer[4096];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got <= 0) break;
    if (output_.size() + static_cast<size_t>(got) <= kOutputLimit) output_.append(buffer, static_cast<size_t>(got));
  }
  close(fd_);
  fd_ = -1;
  const std::string name = std::filesystem::path(program_).filename().string();
  if (!WIFEXITED(status)) {
    state_ = State::kFailed;
    error_ = "\"" + name + "\" ended on signal " + std::to_string(WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    return;
  }
  const int code = WEXITSTATUS(status);
  if (code == 1) {
    state_ = State::kCancelled;  // both choosers: closed or cancelled by the user
    return;
  }
  if (code != 0) {
    state_ = State::kFailed;
    error_ = "\"" + name + "\" failed with exit code " + std::to_string(code);
    return;
  }
  // One path, ended by one newline.
  std::string path = output_;
  // Just one newline is removed: "/tmp/a" plus a newline becomes "/tmp/a", while a second newline
  // stays and fails the test below. Exit code 0 with nothing printed counts as cancelled.
  if (!path.empty() && path.back() == '\n') path.pop_back();
  if (path.empty() || path.find('\n') != std::string::npos || path.find('\0') != std::string::npos ||
      output_.size() >= kOutputLimit) {
    state_ = path.empty() ? State::kCancelled : State::kFailed;
    if (state_ == State::kFailed) error_ = "\"" + name + "\" answered with something that is not one path";
    return;
  }
  path_ = std::move(path);
  state_ = State::kChosen;
}

}  // namespace platform
