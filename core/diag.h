// The diagnostic channel: progress, timing and error lines, one call per line.
#pragma once

#include <functional>
#include <string_view>

namespace core {

// Longest line the channel carries, terminator included; longer text is cut.
inline constexpr int kDiagLineCapacity = 512;

// Formats one diagnostic line printf-style and sends it to the current sink
// (stderr unless a test installed another). Lines begin "(INFO) : " or
// "(ERROR) : " and end with '\n'. Text that does not fit in
// kDiagLineCapacity - 1 characters is cut, and a cut line still ends with '\n'.
// Control characters other than tabs and line feeds are sent as \xHH.
void Diag(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Receives every line exactly as formatted, line feed included.
using DiagSink = std::function<void(std::string_view line)>;

// Replaces the sink; an empty sink restores stderr. Returns the previous one.
DiagSink SetDiagSink(DiagSink sink);

}  // namespace core
