// Runs the command-line tool in the test process and keeps what it said.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "test_support.h"

namespace testing_support {

struct CliRun {
  int code;
  std::string out, err, diag;  // stdout, stderr and the diagnostic lines
};

inline CliRun Cli(std::vector<std::string> args) {
  std::ostringstream out, err;
  DiagCapture capture;
  const int code = app::RunCommandLine(args, out, err);
  return {code, out.str(), err.str(), capture.Text()};
}

}  // namespace testing_support
