#include "core/diag.h"

#include <cstdarg>
#include <cstdio>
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
  const std::string_view text(line, static_cast<size_t>(length));
  if (const DiagSink& sink = CurrentSink()) {
    sink(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

DiagSink SetDiagSink(DiagSink sink) { return std::exchange(CurrentSink(), std::move(sink)); }

}  // namespace core
