// Process entry: parses the arguments and runs the window or a command.
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/shell.h"
#include "core/memory_budget.h"

namespace {

constexpr const char* kWindowUsage =
    "Usage: tessaline [PHOTO] [--image PATH] [--curves PATH] [--screenshot PNG]\n"
    "                 [--max-memory SIZE]\n"
    "       tessaline COMMAND [ARGS]   (see 'tessaline --help')\n"
    "\n"
    "Without a command, opens the window on the photograph (PHOTO, default\n"
    "Media/myImage.jpg) and its curve file (default Media/myCurves.xml),\n"
    "which \"Save DCI\" writes. --screenshot saves the window after its\n"
    "first frames and closes it. --max-memory sets the memory budget (as\n"
    "for the commands; see 'tessaline --help').\n";

bool IsWindowOption(const std::string& a) {
  return a == "--image" || a == "--curves" || a == "--screenshot" || a == "--max-memory";
}

// True when the arguments ask for the window: none, its options, or first
// an existing file that is no command (a photo given by a file manager).
bool WantsWindow(const std::vector<std::string>& args) {
  if (args.empty() || IsWindowOption(args[0])) return true;
  std::error_code error;
  return !app::IsCommand(args[0]) && std::filesystem::is_regular_file(args[0], error);
}

}  // namespace

int main(int argc, char** argv) {
  // A write past the file-size limit must fail like a full disk, with an
  // error the writer reports, instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (!WantsWindow(args)) return app::RunCommandLine(args, std::cout, std::cerr);

  app::ShellState state;
  size_t first = 0;
  if (!args.empty() && !args[0].starts_with("--")) state.imagePath = args[first++];
  for (size_t i = first; i < args.size(); i += 2) {
    const std::string& option = args[i];
    if (i + 1 >= args.size() || !IsWindowOption(option)) {
      std::cerr << kWindowUsage;
      return app::kExitUsage;
    }
    if (option == "--max-memory") {
      const std::optional<std::uint64_t> bytes = core::ParseByteSize(args[i + 1]);
      if (!bytes) {
        std::cerr << "tessaline: --max-memory takes a size of at least 1M: bytes, K, M, G or T, or a share like 50%\n";
        return app::kExitUsage;
      }
      core::SetMemoryBudget(*bytes);
      continue;
    }
    std::string& field = option == "--image"    ? state.imagePath
                         : option == "--curves" ? state.curveFilePath
                                                : state.screenshotPath;
    field = args[i + 1];
  }
  return app::RunWindow(state);
}
