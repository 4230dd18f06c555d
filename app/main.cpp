// Process entry: parses the arguments and runs the window or a command.
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/shell.h"

namespace {

constexpr const char* kWindowUsage =
    "Usage: tessaline [PHOTO] [--image PATH] [--curves PATH] [--screenshot PNG]\n"
    "       tessaline COMMAND [ARGS]   (see 'tessaline --help')\n"
    "\n"
    "Without a command, opens the window on the photograph (PHOTO, default\n"
    "Media/myImage.jpg) and its curve file (default Media/myCurves.xml),\n"
    "which \"Save DCI\" writes. --screenshot saves the window after its\n"
    "first frames and closes it.\n";

// True when the arguments ask for the window: none, its options, or first
// an existing file that is no command (a photo given by a file manager).
bool WantsWindow(const std::vector<std::string>& args) {
  if (args.empty() || args[0] == "--image" || args[0] == "--curves" || args[0] == "--screenshot") return true;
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
    if (i + 1 >= args.size() || (option != "--image" && option != "--curves" && option != "--screenshot")) {
      std::cerr << kWindowUsage;
      return app::kExitUsage;
    }
    std::string& field = option == "--image"    ? state.imagePath
                         : option == "--curves" ? state.curveFilePath
                                                : state.screenshotPath;
    field = args[i + 1];
  }
  return app::RunWindow(state);
}
