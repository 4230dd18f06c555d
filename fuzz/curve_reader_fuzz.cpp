// Fuzz target: the CurveSetXML reader on arbitrary bytes. Every input either
// is rejected with a message or reads to a set that keeps the model's rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_support::SilenceDiagnostics();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const core::Result<model::CurveFile> file = model::ParseCurveSetXML(text, "fuzz.xml");
  if (file.ok()) {
    fuzz_support::CheckReadFile(file.value());
  } else {
    fuzz_support::Require(file.error().starts_with("Cannot read curves from \"fuzz.xml\": line "),
                          "rejection without file and line: " + file.error());
  }
  return 0;
}
