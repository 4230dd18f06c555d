// The attribute kinds of a colour point that brush selection, the attribute
// drag and the least-squares fit work on, one at a time.
#pragma once

#include <array>

namespace attributes {

// The numbers are those of the attribute edit modes ("Edit colors" 1 to
// "Edit noise" 4), and they are what logs and test names print.
enum class AttributeKind {
  kColor = 1,           // color (R, G, B)
  kBlur = 2,            // blur
  kNoiseColor = 3,      // noiseColor (r, g, b, a)
  kNoiseAttribute = 4,  // noiseAttribute, the noise shape (S, D, V, A)
};

inline constexpr std::array<AttributeKind, 4> kAttributeKinds = {
    AttributeKind::kColor, AttributeKind::kBlur, AttributeKind::kNoiseColor, AttributeKind::kNoiseAttribute};

}  // namespace attributes
