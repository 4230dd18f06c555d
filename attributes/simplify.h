// Colour simplification: drops the colour points that a linear blend in CIE
// L*a*b* along the curve does not need.
#pragma once

#include <cstdint>
#include <vector>

#include "model/curve_set.h"
#include "render/colorization.h"

namespace attributes {

// Largest L*a*b* distance from the blend of its neighbours' colours at which
// a colour point may go, unless a caller gives its own tolerance.
inline constexpr float kSimplifyTolerance = 25.0f;

// Recomputes the arcLength of every colour point of curves 0..curveCount-1:
// the chord length of the first globalID steps of its curve, in normalised
// units; the last point of a side gets the whole length.
void UpdateArcLengths(model::CurveSet& set, int32_t curveCount);

// Ramer-Douglas-Peucker over points[start..end], whose colours hold L*a*b*:
// appends to kept, in order, the points of [start, end) that the tolerance
// needs (points[start] always, points[end] never). Points are interpolated
// by arcLength; a range of zero length measures deviations from its start.
void SimplifyColorRange(const std::vector<model::ColorPoint>& points, std::vector<model::ColorPoint>& kept, int start,
                        int end, float tolerance = kSimplifyTolerance);

// Simplifies both sides of curves 0..curveCount-1 and renumbers colour IDs
// curve by curve, left then right; returns the new colour count. A side
// whose ends have the same arc length keeps only its two ends. Needs no GPU.
int32_t SimplifySides(model::CurveSet& set, int32_t curveCount, float tolerance = kSimplifyTolerance);

// The "Simplify" operation: arc lengths, SimplifySides, the two log lines,
// then geometryDirty and one image render (left out without `finalRender`,
// for a caller that fits the colours of the points kept next).
void SimplifyColors(render::Colorization& c, model::CurveSet& set, float tolerance = kSimplifyTolerance,
                    bool finalRender = true);

}  // namespace attributes
