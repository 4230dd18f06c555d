/*
 * Converts one colour between sRGB and L*a*b* by way of linear RGB and XYZ. Each direction is a
 * chain of curve, matrix and curve, with the helpers supplying the curves, and no state is kept
 * between calls.
 */
#include "attributes/lab.h"

#include <cmath>

namespace attributes {
namespace {

float Power(float base, double exponent) { return static_cast<float>(std::pow(static_cast<double>(base), exponent)); }

float Linearise(float c) { return (c > 0.04045f ? Power((c + 0.055f) / 1.055f, 2.4) : c / 12.92f) * 100.0f; }

float LabF(float t) { return t > 0.008856f ? Power(t, 1.0 / 3.0) : 7.787f * t + 0.13793103f; }

// Tests the cube rather than f, so the switch falls at the same 0.008856 that LabF applies to t.
float LabFInverse(float f) {
  const float cube = f * f * f;
  return cube > 0.008856f ? cube : (f - 0.13793103f) / 7.787f;
}

// Negative input takes the linear branch, so the power never gets a negative base.
float Compand(float v) { return v > 0.0031308f ? 1.055f * Power(v, 1.0 / 2.4) - 0.055f : 12.92f * v; }

}  // namespace

std::array<float, 3> SrgbToLab(float r, float g, float b) {
  const float R = Linearise(r), G = Linearise(g), B = Linearise(b);
  const float X = (0.4124f * R + 0.3576f * G + 0.1805f * B) / 95.047f;
  const float Y = (0.2126f * R + 0.7152f * G + 0.0722f * B) / 100.0f;
  const float Z = (0.0193f * R + 0.1192f * G + 0.9505f * B) / 108.883f;
  const float fx = LabF(X), fy = LabF(Y), fz = LabF(Z);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

std::array<float, 3> LabToSrgb(float L, float a, float b) {
  const float fy = (L + 16.0f) / 116.0f;
  const float fx = a / 500.0f + fy;
  const float fz = fy - b / 200.0f;
  // XYZ runs from 0 to about 1 here, not to 100 as in SrgbToLab, so the whites are divided by 100.
  const float X = LabFInverse(fx) * (95.047f / 100.0f);
  const float Y = LabFInverse(fy) * (100.0f / 100.0f);
  const float Z = LabFInverse(fz) * (108.883f / 100.0f);
  const float R = 3.2406f * X - 1.5372f * Y - 0.4986f * Z;
  const float G = -0.9689f * X + 1.8758f * Y + 0.0415f * Z;
  const float B = 0.0557f * X - 0.2040f * Y + 1.0570f * Z;
  return {Compand(R), Compand(G), Compand(B)};
}

}  // namespace attributes
