#include "core/diag.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

namespace core {
namespace {

DiagSink& CurrentSink() {
  static DiagSink sink;
  return sink;
}

}  // namespace

void Diag(const char* format, ...) {
  char line[kDiagLineCapacity];
  va_list args;
  va_start(args, format);
  const int wanted = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (wanted < 0) return;

  int length = wanted;
  if (length >= kDiagLineCapacity) {
    // A cut line keeps its line feed so the next line starts on its own.
    length = kDiagLineCapacity - 1;
    line[length - 1] = '\n';
  }
  // Lines quote paths and file content: control characters (an escape
  // sequence in a file name or in a PNG chunk name) are shown as \xHH so
  // that no terminal acts on them. Tabs and line feeds stay.
  std::string inert;
  inert.reserve(static_cast<size_t>(length));
  for (int i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      inert += escaped;
    } else {
      inert += static_cast<char>(c);
    }
  }
  const std::string_view text(inert);
  if (const DiagSink& sink = CurrentSink()) {
    sink(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

DiagSink SetDiagSink(DiagSink sink) { return std::exchange(CurrentSink(), std::move(sink)); }

}  // namespace core
