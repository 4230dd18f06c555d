// Fuzz target: the effect-file parser of the device layer (its own directive
// syntax, not GLSL compilation). Every input either parses to a description
// whose techniques have passes with vertex and fragment stages or a compute
// stage alone, or is refused with a "FILE:LINE: " message.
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
      const auto has = [&pass](gfx::Stage stage) { return pass.stages[static_cast<int>(stage)].has_value(); };
      const bool compute = has(gfx::Stage::kCompute);
      fuzz_support::Require(
          compute ? !has(gfx::Stage::kVertex) && !has(gfx::Stage::kGeometry) && !has(gfx::Stage::kFragment)
                  : has(gfx::Stage::kVertex) && has(gfx::Stage::kFragment),
          "a pass with neither vertex and fragment stages nor a compute stage alone parsed");
      // Assembling the stages touches every block the parser produced.
      for (gfx::Stage stage : {gfx::Stage::kVertex, gfx::Stage::kFragment, gfx::Stage::kCompute}) {
        if (has(stage)) {
          fuzz_support::Require(!gfx::AssembleStage(effect.value(), pass, stage).empty(), "empty stage source");
        }
      }
    }
  }
  return 0;
}
