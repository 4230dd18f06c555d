#include "app/command_line.h"

#include <string_view>

#include "app/command_options.h"
#include "app/commands.h"

namespace app {
namespace {

constexpr std::string_view kToolHelp =
    "Usage: tessaline [PHOTO] [--image PHOTO] [--curves CURVES.xml] [--screenshot PNG]\n"
    "  or:  tessaline COMMAND [ARGS]\n"
    "\n"
    "Tessaline turns a photograph into a diffusion-curve image. Without a\n"
    "command it opens the window on the photograph (default Media/myImage.jpg)\n"
    "and its curve file (default Media/myCurves.xml), which \"Save DCI\"\n"
    "writes; --screenshot saves the window after its first frames and closes\n"
    "it. The commands work on CurveSetXML files without opening a window.\n"
    "\n"
    "Commands:\n"
    "  info CURVES.xml              print the size and counts of a curve file\n"
    "  refit CURVES.xml -o OUT.xml  read a curve file and write it back\n"
    "  render CURVES.xml -o OUT.png draw the diffusion-curve picture of a file\n"
    "  vectorize IMAGE -o OUT.xml   trace the edges of a photograph into curves\n"
    "\n"
    "Run 'tessaline COMMAND --help' for the options of one command;\n"
    "'tessaline --version' prints the version.\n";

}  // namespace

bool IsCommand(const std::string& name) {
  for (const char* command : {"info", "refit", "render", "vectorize", "help", "--help", "-h", "--version"}) {
    if (name == command) return true;
  }
  return false;
}

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return UsageError(err, "no command given", "");
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h" || command == "help") {
    out << kToolHelp;
    return kExitOk;
  }
  if (command == "--version") {
    out << "tessaline " << kVersion << "\n";
    return kExitOk;
  }
  if (command == "info") return RunInfo(rest, out, err);
  if (command == "refit") return RunRefit(rest, out, err);
  if (command == "render") return RunRender(rest, out, err);
  if (command == "vectorize") return RunVectorize(rest, out, err);
  return UsageError(err, "unknown command '" + command + "'", "");
}

}  // namespace app
