// The renderer's two effect files as text: they parse, and the law from noise
// size to wavelength, which each needs for itself, is the same in both (the
// noise estimation measures sizes by it, DisplayNoise draws them by it).
#include <gtest/gtest.h>

#include <string>

#include "gfx/effect.h"
#include "render/colorization.h"
#include "test_support.h"

namespace {

// The line of `text` that defines `function`, or "" if there is none.
std::string DefinitionLine(const std::string& text, const std::string& function) {
  const std::size_t at = text.find("float " + function + "(");
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at);
}

TEST(EffectFiles, BothParseAndShareTheNoiseWavelength) {
  const std::string colorize = testing_support::ReadFile(render::kColorizeEffectPath);
  const std::string noise = testing_support::ReadFile(render::kNoiseEstimationEffectPath);
  ASSERT_FALSE(colorize.empty());
  ASSERT_FALSE(noise.empty());
  for (const auto& [name, text] : {std::pair{"colorize", &colorize}, std::pair{"noise", &noise}}) {
    const auto parsed = gfx::ParseEffect(*text, name);
    EXPECT_TRUE(parsed.ok()) << name << ": " << parsed.error();
  }
  const std::string law = DefinitionLine(noise, "NoiseWavelength");
  EXPECT_NE(law, "");
  EXPECT_EQ(DefinitionLine(colorize, "NoiseWavelength"), law);
}

}  // namespace
