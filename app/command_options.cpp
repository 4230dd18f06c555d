/*
 * Turns a command's arguments into settings through a table of options whose callbacks hold
 * references to the caller's variables. ParseFileCommand answers a help request first, builds the
 * table, then walks the arguments once; a matched option writes its target, and other words become
 * inputs. The number builders put ParseNumber's check inside the value callback, so a refused
 * number comes back as false and turns into that option's usage error. The first error ends the
 * pass, and targets written before it keep their new values.
 */
#include "app/command_options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "app/command_line.h"
#include "core/diag.h"
#include "core/memory_budget.h"

#include <new>
#include <stdexcept>

namespace app {

bool WantsHelp(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") return true;
  }
  return false;
}

int UsageError(std::ostream& err, const std::string& message, std::string_view command) {
  err << "tessaline: " << message << "; try 'tessaline " << command << (command.empty() ? "" : " ") << "--help'\n";
  return kExitUsage;
}

int RunWithinMemory(std::string_view command, const std::function<int()>& run) {
  try {
    return run();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {}
  // Both handlers are empty, so control arrives here after the stack has unwound; what `run` held
  // in local objects is freed before this string is allocated.
  const std::string message = core::OutOfMemoryMessage("running " + std::string(command));
  core::Diag("(ERROR) : %s\n", message.c_str());
  return kExitFailed;
}

// The end pointer tells a full match from a partial one: "12x" stops at the x and "" does not move
// at all, so both give nothing. "1e3" counts as whole, since the fraction test looks at the value
// 1000 and not at the spelling.
std::optional<double> ParseNumber(const std::string& text, double low, double high, bool whole) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // The negated test also refuses NaN.
  if (end == text.c_str() || *end != '\0' || !(value >= low && value <= high)) return std::nullopt;
  if (whole && value != std::floor(value)) return std::nullopt;
  return value;
}

// The callback keeps a reference, so `target` must outlive the option and its copies.
CommandOption FlagOption(std::string_view name, bool& target, bool setTo) {
  return {name, [&target, setTo] { target = setTo; }, {}, {}, {}};
}

CommandOption TextOption(std::string_view name, std::string& target, std::string missingValue) {
  return {name,
          {},
          [&target](const std::string& v) {
            target = v;
            return true;
          },
          {},
          std::move(missingValue)};
}

CommandOption WholeOption(std::string_view name, int low, int high, int& target, std::string badValue,
                          std::string missingValue) {
  // `target` changes only once the number has passed, so a refused value leaves the earlier one.
  // The int bounds also keep the cast below in range.
  auto set = [&target, low, high](const std::string& v) {
    const std::optional<double> number = ParseNumber(v, low, high, true);
    if (number) target = static_cast<int>(*number);
    return number.has_value();
  };
  return {name, {}, std::move(set), std::move(badValue), std::move(missingValue)};
}

CommandOption RealOption(std::string_view name, double low, double high, float& target, std::string badValue) {
  auto set = [&target, low, high](const std::string& v) {
    const std::optional<double> number = ParseNumber(v, low, high, false);
    if (number) target = static_cast<float>(*number);
    return number.has_value();
  };
  return {name, {}, std::move(set), std::move(badValue), {}};
}

std::optional<int> ParseFileCommand(const std::vector<std::string>& args, const FileCommand& command,
                                    std::span<const CommandOption> options, std::string& input, std::string& output,
                                    std::ostream& out, std::ostream& err, BatchOptions* batch) {
  if (WantsHelp(args)) {
    out << command.help;
    return kExitOk;
  }
  std::vector<CommandOption> all = {TextOption("-o", output, command.outputNeedsValue),
                                    TextOption("--output", output, command.outputNeedsValue)};
  if (batch) {
    all.push_back(TextOption("--out-dir", batch->outDir));
    all.push_back(WholeOption("-j", 1, 1024, batch->jobs, "-j takes a whole number from 1 to 1024"));
    all.push_back(WholeOption("--jobs", 1, 1024, batch->jobs, "--jobs takes a whole number from 1 to 1024"));
    all.push_back(FlagOption("--json", batch->json));
    all.push_back(FlagOption("--verbose", batch->verbose));
  }
  // The command's own options come last and the search takes the first match, so one that reused a
  // shared name such as -o would not be reached.
  all.insert(all.end(), options.begin(), options.end());
  // An option with a value consumes the next argument through ++i, whatever it looks like: in `-o
  // -x` the output is "-x", not an unknown option.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto option = std::find_if(all.begin(), all.end(), [&a](const CommandOption& o) { return o.name == a; });
    if (option == all.end()) {
      if (a.starts_with("-")) return UsageError(err, "unknown option '" + a + "'", command.name);
      if (batch) {
        batch->inputs.push_back(a);
        if (input.empty()) input = a;
        continue;
      }
      if (!input.empty()) return UsageError(err, command.secondInput, command.name);
      input = a;
    } else if (option->flag) {
      option->flag();
    } else if (i + 1 >= args.size()) {
      return UsageError(err, option->missingValue.empty() ? a + " needs a value" : option->missingValue, command.name);
    } else if (!option->value(args[++i])) {
      return UsageError(err, option->badValue, command.name);
    }
  }
  // A batch returns before the check below that demands an output. Without inputs it falls through
  // to that check.
  if (batch && batch->isBatch() && !batch->inputs.empty()) {
    if (!output.empty())
      return UsageError(err, "-o names one file; with --out-dir the outputs are named after the inputs", command.name);
    if (batch->outDir.empty()) return UsageError(err, "several inputs need --out-dir DIR", command.name);
    return std::nullopt;
  }
  if (input.empty() || output.empty()) return UsageError(err, command.missingFiles, command.name);
  return std::nullopt;
}

}  // namespace app
