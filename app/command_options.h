// The argument plumbing the commands of the command-line tool share: help
// requests, usage errors, numbers with a range, and a table of options read
// in one pass beside one positional argument.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app {

// True when --help or -h is among the arguments.
bool WantsHelp(const std::vector<std::string>& args);
// Writes "tessaline: MESSAGE; try 'tessaline COMMAND --help'" and returns the
// usage exit code.
int UsageError(std::ostream& err, const std::string& message, std::string_view command);

// The number `text` spells (as strtod reads it, with nothing after it) when
// it lies in low..high and, with `whole`, has no fraction; nothing otherwise.
std::optional<double> ParseNumber(const std::string& text, double low, double high, bool whole);

// One option of a command: a flag, or a name followed by a value.
struct CommandOption {
  std::string_view name;
  std::function<void()> flag;                      // set for a flag
  std::function<bool(const std::string&)> value;   // set for a value; false refuses it
  std::string badValue;                            // usage error of a refused value
  std::string missingValue;                        // usage error when nothing follows the name
};

// Builders of the usual options. A value option without a `missingValue`
// says "NAME needs a value" when it ends the arguments.
CommandOption FlagOption(std::string_view name, bool& target, bool setTo = true);
CommandOption TextOption(std::string_view name, std::string& target, std::string missingValue = {});
CommandOption WholeOption(std::string_view name, int low, int high, int& target, std::string badValue,
                          std::string missingValue = {});
CommandOption RealOption(std::string_view name, double low, double high, float& target, std::string badValue);

// Reads `args` against `options`. An argument that is not an option's name is
// the positional one; a second one is the usage error `secondPositional`, one
// starting with '-' an unknown option. Returns kExitOk, or kExitUsage after
// writing the first usage error (hinting at `command --help`) to `err`.
int ParseCommandOptions(const std::vector<std::string>& args, std::span<const CommandOption> options,
                        std::string& positional, const std::string& secondPositional, std::string_view command,
                        std::ostream& err);

}  // namespace app
