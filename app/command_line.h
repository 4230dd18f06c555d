// The command-line tool: `tessaline COMMAND ...` runs one command headless.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace app {

// Exit codes of the tool.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // a file could not be read or written
inline constexpr int kExitUsage = 2;   // the arguments were wrong

// The program's version, from the build.
inline constexpr const char* kVersion = TESSALINE_VERSION;

// True when args[0] names a command (or the tool's --help and --version).
bool IsCommand(const std::string& name);

// Runs the command named by args[0] with the rest as its arguments (args
// excludes the program name). Results go to `out`; usage errors and hints to
// `err`; diagnostic lines to the diagnostic channel.
int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace app
