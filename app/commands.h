// The commands of the command-line tool, each taking its own arguments
// (without the command name). Exit codes as in command_line.h.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace app {

int RunInfo(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunRefit(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunRender(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int RunVectorize(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// True when --help or -h is among the arguments.
bool WantsHelp(const std::vector<std::string>& args);
// Writes "tessaline: MESSAGE; try 'tessaline COMMAND --help'" and returns the
// usage exit code.
int UsageError(std::ostream& err, const std::string& message, std::string_view command);

}  // namespace app
