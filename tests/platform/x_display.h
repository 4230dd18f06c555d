// Gives GUI tests an X display: the one in DISPLAY, or a private Xvfb
// started for this test process (CI runs without a display), plus xdotool
// for real pointer and keyboard input.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace x_display {

// Runs a program found on PATH with the given arguments and waits for it;
// returns its exit status, or -1 when it could not be started.
inline int RunTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Owns the Xvfb it started (if any) and stops it, by its process ID, at the
// end of the test process.
class Display {
 public:
  static Display& Get() {
    static Display display;
    return display;
  }
  // Empty when a display is available, else the reason.
  const std::string& error() const { return error_; }

  ~Display() {
    if (server_ > 0) {
      kill(server_, SIGTERM);
      waitpid(server_, nullptr, 0);
    }
  }

 private:
  Display() {
    const char* existing = std::getenv("DISPLAY");
    if (existing != nullptr && *existing != '\0') return;
    // -noreset keeps the server up between the windows of successive tests.
    // -displayfd makes Xvfb pick a free display number and write it to the
    // pipe once it accepts connections, so no guessing and no waiting loop.
    int fds[2];
    if (pipe(fds) != 0) {
      error_ = "cannot make a pipe for Xvfb";
      return;
    }
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args = {"Xvfb",        "-displayfd", fd,    "-screen", "0",
                                     "1700x900x24", "-nolisten",  "tcp", "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // fork + exec rather than posix_spawn, to ask for SIGTERM when this
    // process dies: a crashed test must not leave its server running.
    server_ = fork();
    if (server_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int devNull = open("/dev/null", O_WRONLY);
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
      execvp("Xvfb", argv.data());
      _exit(127);
    }
    const int spawned = server_ > 0 ? 0 : -1;
    close(fds[1]);
    if (spawned != 0) {
      server_ = 0;
      close(fds[0]);
      error_ = "DISPLAY is not set and Xvfb could not be started (package xvfb)";
      return;
    }
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) {
      error_ = "DISPLAY is not set and Xvfb (package xvfb) did not start or reported no display number";
      return;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
  }

  pid_t server_ = 0;
  std::string error_;
};

}  // namespace x_display
