// The argument plumbing the commands of the command-line tool share: help
// requests, usage errors, numbers with a range, and a table of options read
// in one pass beside the input and output files.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/batch.h"

namespace app {

// True when --help or -h is among the arguments.
bool WantsHelp(const std::vector<std::string>& args);
// Writes "tessaline: MESSAGE; try 'tessaline COMMAND --help'" and returns the
// usage exit code.
int UsageError(std::ostream& err, const std::string& message, std::string_view command);

// Runs `run` with std::bad_alloc (and a container's length_error) caught as
// the last line behind the memory checks: an "(ERROR) : out of memory while
// running COMMAND (memory budget ...)" line and kExitFailed.
int RunWithinMemory(std::string_view command, const std::function<int()>& run);

// The number `text` spells (as strtod reads it, with nothing after it) when
// it lies in low..high and, with `whole`, has no fraction; nothing otherwise.
std::optional<double> ParseNumber(const std::string& text, double low, double high, bool whole);

// One option of a command: a flag, or a name followed by a value.
struct CommandOption {
  std::string_view name;
  std::function<void()> flag;                     // set for a flag
  std::function<bool(const std::string&)> value;  // set for a value; false refuses it
  std::string badValue;                           // usage error of a refused value
  std::string missingValue;                       // usage error when nothing follows the name
};

// Builders of the usual options. A value option without a `missingValue`
// says "NAME needs a value" when it ends the arguments.
CommandOption FlagOption(std::string_view name, bool& target, bool setTo = true);
CommandOption TextOption(std::string_view name, std::string& target, std::string missingValue = {});
CommandOption WholeOption(std::string_view name, int low, int high, int& target, std::string badValue,
                          std::string missingValue = {});
CommandOption RealOption(std::string_view name, double low, double high, float& target, std::string badValue);

// What the refit, render and vectorize commands share: their help, one input
// named by the positional argument and an output named by -o or --output,
// both required.
struct FileCommand {
  std::string_view name;         // "render", for the hints of usage errors
  std::string_view help;         // printed for --help or -h anywhere in the arguments
  std::string secondInput;       // usage error of a second positional argument
  std::string missingFiles;      // usage error when the input or the output is missing
  std::string outputNeedsValue;  // usage error when -o ends the arguments; empty: "NAME needs a value"
};

// Reads `args`: the help when it is asked for, else the input, the output and
// `options`; an argument starting with '-' that no option names is unknown.
// Returns the exit code when the command ends here (kExitOk after the help,
// kExitUsage after writing the first usage error to `err`), nothing when the
// command goes on.
//
// With `batch`, the command takes several inputs (into batch->inputs, the
// first also into `input`) and the batch options --out-dir DIR, -j N (or
// --jobs N), --json and --verbose; several inputs need --out-dir and no -o.
std::optional<int> ParseFileCommand(const std::vector<std::string>& args, const FileCommand& command,
                                    std::span<const CommandOption> options, std::string& input, std::string& output,
                                    std::ostream& out, std::ostream& err, BatchOptions* batch = nullptr);

}  // namespace app
