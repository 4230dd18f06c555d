// The CurveSetXML format: line-oriented text that looks like XML but is not
// well-formed (the curve start tag closes before its last two attributes), so
// it is written line by line and read by prefix tests and attribute tokens,
// never through an XML parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/curve_set.h"

namespace model {

// What a curve file holds besides the curves: the curve-space size and the
// counters as the reader leaves them (colour IDs renumbered from 0 in reading
// order, so colorCount is the number of colour points).
struct CurveFile {
  CurveSet set;
  float curveSpaceWidth = 0.0f;
  float curveSpaceHeight = 0.0f;
  CurveCounters counters;
};

// Reads a CurveSetXML file. Sends the reader's three "(INFO)" lines to the
// diagnostic channel as it goes. On failure (file missing or unreadable, no
// doctype line, a file that ends early, a missing attribute, a negative,
// non-finite or implausibly large number, a curve that breaks the model's
// shape rules) sends one "(ERROR) : " line naming the file, the line number
// and the fault, and returns the same text; nothing is allocated beyond what
// the rest of the file could describe.
//
// Rejected besides, as nothing this system writes carries them and later
// stages could not use them: a curve space below 1 x 1 pixel when the file has
// curves, negative, or above 65536 a side; a control point more than 2^24
// pixels from the origin; an attribute value beyond the int32 range the writer
// stores; a side whose first colour point is not at globalID 0, whose last is
// not at 10 per segment, or whose globalIDs decrease. So every number of a set
// read is finite, and so is every normalised coordinate.
//
// Read, with one "(INFO) : In "F": line N: ..." note after the curves, as the
// format tolerates them: blur points that name no colour point (ignored), and
// noise counts that differ from the colour counts (one noise line is read per
// colour point).
core::Result<CurveFile> ReadCurveSetXML(const std::string& path);

// The same over text in memory; `name` stands for the file in messages.
core::Result<CurveFile> ParseCurveSetXML(std::string_view text, std::string_view name);

// The file text of curves 0 .. curveCount - 1 of the set with the
// curve-space size width x height, exactly as WriteCurveSetXML writes it.
std::string FormatCurveSetXML(const CurveSet& set, float width, float height, int32_t curveCount);

// Writes FormatCurveSetXML's text, then sends "(INFO) : DCI memory footprint:
// %d bytes.\n". The text goes to a temporary file beside `path`, which replaces `path` only
// once every byte is written and the file is closed; on any failure the old
// file is left as it was, the temporary is removed, an "(ERROR) : " line names
// the path and the reason, and the error is returned.
core::Status WriteCurveSetXML(const std::string& path, const CurveSet& set, float width, float height,
                              int32_t curveCount);

// The blur of both sides as one list: every left point in order, then each
// right point either raises the entries with its globalID or, when there are
// none, is appended.
std::vector<BlurPoint> MergeBlurPoints(const Curve& curve);

// The memory footprint reported on saving, in bytes, from fixed sizes per
// item: 8, plus per curve 32 + 8 per control point + 14 per colour point
// (colour, noise colour, noise attribute) + 2 per merged blur point.
int32_t CurveSetFootprint(const CurveSet& set, int32_t curveCount);

// Readers take a line in pieces of at most this many bytes; every line the
// writer writes fits one.
inline constexpr int kCurveSetXMLPieceBytes = 254;

// The line that opens a curve with these counts (its noise counts repeat
// the colour counts): the usual form, or, when that would pass
// kCurveSetXMLPieceBytes, the same attributes without the lifetime and the
// doubled spaces. Counts of many millions pass the piece even so; the
// writer refuses those.
std::string CurveTagLine(int32_t controlPoints, int32_t left, int32_t right, int32_t blurPoints);

// An attribute value as the file stores it: value * 256 truncated toward
// zero. Out-of-range products saturate and NaN gives 0.
int32_t ScaledValue(float value);

}  // namespace model
