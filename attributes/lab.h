// CIE 1976 L*a*b* conversions of sRGB colours (D65 white), for comparing
// colours the way the eye does. Pure functions, single precision.
#pragma once

#include <array>

namespace attributes {

// sRGB (0..1 per channel, companded) to L* (0..100), a*, b*. The companding
// and the matrices are the sRGB standard's, with four decimals; the white is
// X 95.047, Y 100, Z 108.883. Arithmetic in float32 with powers taken in
// float64 and rounded back.
std::array<float, 3> SrgbToLab(float r, float g, float b);

// The inverse, with the standard's inverse matrix. Results are not clamped
// and may lie slightly outside 0..1.
std::array<float, 3> LabToSrgb(float L, float a, float b);

}  // namespace attributes
