/*
 * Picks the command from the first argument and runs it with the rest, after taking out the memory
 * option that all commands share. The budget is therefore set before a command starts, and the
 * commands do not see the option. Help, version and unknown names are settled first; what remains
 * runs inside RunWithinMemory, and its result is the exit code.
 */
#include "app/command_line.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/command_options.h"
#include "app/commands.h"
#include "core/memory_budget.h"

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
    "'tessaline --version' prints the version.\n"
    "\n"
    "Every command, and the window, also takes:\n"
    "  --max-memory SIZE  the memory budget: bytes, or with a unit K, M, G, T\n"
    "                 (e.g. 6G), or a share of physical memory (e.g. 50%);\n"
    "                 default 75% of physical memory. Render targets, curve\n"
    "                 meshes, fit systems, the scale stack, decoded images and\n"
    "                 read-backs are checked against it before they are made;\n"
    "                 a job past it ends with exit 1, naming the size and the\n"
    "                 limit, and writes nothing.\n";

// Takes "--max-memory SIZE" out of `args` and sets the budget; a usage
// error's exit code when the value is missing or wrong.
std::optional<int> TakeMemoryBudget(std::vector<std::string>& args, std::string_view command, std::ostream& err) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--max-memory") continue;
    // The option as the last argument has no value to read, so this test must come before args[i +
    // 1] is used.
    if (i + 1 >= args.size()) return UsageError(err, "--max-memory needs a size, e.g. 6G", command);
    const std::optional<std::uint64_t> bytes = core::ParseByteSize(args[i + 1]);
    if (!bytes) {
      return UsageError(err, "--max-memory takes a size of at least 1M: bytes, K, M, G or T, or a share like 50%",
                        command);
    }
    core::SetMemoryBudget(*bytes);
    // Removes the option and its value together. Given twice, the later size wins.
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
    // The next argument has moved into slot i, so it must be looked at again. At i = 0 the
    // unsigned index wraps and the loop's increment brings it back to 0.
    --i;
  }
  return std::nullopt;
}

}  // namespace

bool IsCommand(const std::string& name) {
  // A new command needs its name here, in the help text and in the dispatch of RunCommandLine.
  for (const char* command : {"info", "refit", "render", "vectorize", "help", "--help", "-h", "--version"}) {
    if (name == command) return true;
  }
  return false;
}

int RunCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return UsageError(err, "no command given", "");
  const std::string& command = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // With help asked for, the option stays unread, so a wrong size does not hide the help.
  if (!WantsHelp(rest)) {
    // An unknown name is not passed on as the command of the usage error.
    if (const std::optional<int> bad = TakeMemoryBudget(rest, IsCommand(command) ? command : "", err)) return *bad;
  }
  if (command == "--help" || command == "-h" || command == "help") {
    out << kToolHelp;
    return kExitOk;
  }
  if (command == "--version") {
    out << "tessaline " << kVersion << "\n";
    return kExitOk;
  }
  if (!IsCommand(command)) return UsageError(err, "unknown command '" + command + "'", "");
  // The lambda captures by reference, so rest and the streams must outlive the call, which they do
  // here.
  return RunWithinMemory(command, [&] {
    if (command == "info") return RunInfo(rest, out, err);
    if (command == "refit") return RunRefit(rest, out, err);
    if (command == "render") return RunRender(rest, out, err);
    // Only vectorize is left at this point: the help and version names returned earlier and
    // unknown names were refused. A name added to IsCommand alone would end up here.
    return RunVectorize(rest, out, err);
  });
}

}  // namespace app
