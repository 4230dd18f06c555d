// Fuzz target: the effect-file parser of the device layer (its own directive
// syntax, not GLSL compilation). Every input either parses to a description
// whose techniques have passes with vertex and fragment stages, or is
// refused with a "FILE:LINE: " message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "gfx/effect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const core::Result<gfx::EffectDescription> effect = gfx::ParseEffect(text, "fuzz.fx");
  if (!effect.ok()) {
    fuzz_support::Require(effect.error().starts_with("fuzz.fx:"), "refusal without file and line: " + effect.error());
    return 0;
  }
  for (const gfx::TechniqueDescription& technique : effect->techniques) {
    for (const gfx::PassDescription& pass : technique.passes) {
      fuzz_support::Require(pass.stages[static_cast<int>(gfx::Stage::kVertex)].has_value() &&
                                pass.stages[static_cast<int>(gfx::Stage::kFragment)].has_value(),
                            "a pass without a vertex or fragment stage parsed");
      // Assembling the stages touches every block the parser produced.
      for (gfx::Stage stage : {gfx::Stage::kVertex, gfx::Stage::kFragment}) {
        fuzz_support::Require(!gfx::AssembleStage(effect.value(), pass, stage).empty(), "empty stage source");
      }
    }
  }
  return 0;
}
