// The commands of the command-line tool, one a file (info_command.cpp, ...),
// each taking its own arguments (without the command name) and printing its
// own help. Exit codes as in command_line.h.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace app {

int RunInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunRefit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunRender(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunVectorize(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace app
