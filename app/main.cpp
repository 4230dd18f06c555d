// Process entry: parses the arguments and runs a command.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"

int main(int argc, char** argv) {
  // A write past the file-size limit must fail like a full disk, with an
  // error the writer reports, instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  return app::RunCommandLine(args, std::cout, std::cerr);
}
