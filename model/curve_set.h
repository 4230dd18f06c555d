// The curve set: chains of cubic Bezier segments with colour points on both
// sides, shared by every subsystem. Points are stored in normalised
// coordinates of a W x H curve space: x = 2 * column / W - 1,
// y = 2 * row / H - 1, rows growing downwards.
#pragma once

#include <cstdint>
#include <vector>

namespace model {

struct ControlPoint {
  float x = 0.0f;
  float y = 0.0f;
};

struct NoiseColor {
  float r = 0.0f;
  float g = 0.0f;
  float b = 0.0f;
  float a = 0.0f;
};

struct NoiseAttribute {
  float S = 0.0f;
  float D = 0.0f;  // orientation in radians, meaningful modulo pi
  float V = 0.0f;
  float A = 0.0f;
};

// One colour sample on one side of a curve. The field order is part of the
// interface: sides are uploaded and walked as contiguous arrays of these.
struct ColorPoint {
  float color[3] = {0.0f, 0.0f, 0.0f};  // red, green, blue
  int32_t globalID = 0;                 // place along the curve in segment steps (10 a segment)
  int32_t colorID = 0;                  // serial number, unique in the set
  float position[2] = {0.0f, 0.0f};     // normalised curve point at globalID
  float radius = 0.0f;                  // influence length along the curve, arcLength units
  float arcLength = 0.0f;               // chord length from the curve start, normalised units
  NoiseColor noiseColor;
  NoiseAttribute noiseAttribute;
  float blur = 0.0f;  // 0 is sharp
};

// Exists only while a curve is written or read: the blur of both sides merged
// into one list per curve.
struct BlurPoint {
  float value = 0.0f;
  int32_t globalID = 0;
};

// A chain of k cubic segments: control points 3s..3s+3 form segment s, so a
// well-formed curve has 3k + 1 control points and at least two colour points
// a side, the first at globalID 0 and the last at 10k. The counts of the
// record are the sizes of its arrays.
struct Curve {
  std::vector<ControlPoint> control_points;
  std::vector<ColorPoint> left_colors;
  std::vector<ColorPoint> right_colors;

  int32_t nb_control_points() const { return static_cast<int32_t>(control_points.size()); }
  int32_t nb_left_colors() const { return static_cast<int32_t>(left_colors.size()); }
  int32_t nb_right_colors() const { return static_cast<int32_t>(right_colors.size()); }
};

// The order of the array is the order of the file and of drawing.
struct CurveSet {
  std::vector<Curve> curves;
};

// The numbers the renderer keeps beside the set.
struct CurveCounters {
  int32_t curveCount = 0;
  int32_t segmentCount = 0;
  int32_t colorCount = 0;  // the next free colorID
};

// Steps in one segment, and the parameter of one step.
inline constexpr int kStepsPerSegment = 10;
inline constexpr float kStepParameter = 0.1f;

// (nb_control_points - 1) / 3 in integer division; 0 for a curve with no points.
int32_t SegmentCount(const Curve& curve);

// Counters after a structural change: the number of curves, their segments,
// and 1 + the larger colorID of the last left and last right colour point of
// the last curve (all 0 for an empty set; a side with no points counts as -1).
CurveCounters CountCurves(const CurveSet& set);

// The cubic Bezier of segment `segment` at parameter t, in single precision;
// exactly the control point for a segment whose four points coincide.
// The segment must exist: 0 <= segment < SegmentCount(curve).
ControlPoint CurvePoint(const Curve& curve, int32_t segment, float t);

// The place a globalID stands for on a curve of at least one segment:
// segment globalID / 10 at t = (globalID mod 10) / 10, or, at and past the
// curve's end, the last segment at t = 1.
struct CurvePlace {
  int32_t segment = 0;
  float t = 0.0f;
};
CurvePlace GlobalIDPlace(const Curve& curve, int32_t globalID);

// The globalID of a point at segment s and parameter t accumulated in steps
// of 0.1: 10 s + floor(10 t + 0.2), the 0.2 absorbing the accumulation error.
int32_t StepGlobalID(int32_t segment, float t);

// Calls visit(segment, t) for the ten steps of every segment in order, with t
// accumulated in float32 from 0 by adding 0.1 while it stays below 1, which
// is what makes positions and arc lengths agree between all producers.
template <typename Visit>
void ForEachCurveStep(const Curve& curve, Visit&& visit) {
  const int32_t segments = SegmentCount(curve);
  for (int32_t s = 0; s < segments; ++s) {
    for (float t = 0.0f; t < 1.0f; t += kStepParameter) visit(s, t);
  }
}

// The first colour point, left side before right, curve by curve up to
// curveCount, whose colorID is id; nullptr when there is none.
ColorPoint* FindColorPoint(CurveSet& set, int32_t curveCount, int32_t id);
const ColorPoint* FindColorPoint(const CurveSet& set, int32_t curveCount, int32_t id);

// Normalised <-> pixel conversion for a W x H curve space, in single precision.
inline float NormalisedToColumn(float x, float width) { return (x + 1.0f) * 0.5f * width; }
inline float NormalisedToRow(float y, float height) { return (y + 1.0f) * 0.5f * height; }
inline float ColumnToNormalised(float column, float width) { return 2.0f * column / width - 1.0f; }
inline float RowToNormalised(float row, float height) { return 2.0f * row / height - 1.0f; }

}  // namespace model
