// The diffusion renderer's effect: curve passes, diffusion, finishing and
// display. The noise estimation's measuring passes, which read the curve
// pass's targets, are in Effect_NoiseEstimation.fx.
//
// How the passes feed each other
// ------------------------------
// Curve geometry arrives as a line list of short pieces (two vertices each)
// carrying, per vertex, the left and right side values, the neighbour point
// and the noise colours and attributes of both sides. "Left" is the left hand
// of someone walking along the curve as it is shown (first control point to
// last), rows growing downwards on screen.
//
// The curve technique has two passes drawn into five targets:
//   pass Band:  every piece spreads a band of kBand pixels on both sides
//               (and round an open end of its curve), and the first piece
//               also lays one full-target quad behind them. The depth test
//               keeps, per pixel, the nearest piece, so target 1 becomes a
//               distance map: (0, distance px, 0, far), far = 1 where no
//               curve lies within kBand. Targets 0, 3 and 4 get the first
//               guess of the diffusion: the values of the band's side at the
//               nearest point of that piece; far pixels get the empty marker
//               -1 (and zero noise). So every render starts from the curves
//               alone, never from the last one (the pane as well as the
//               image set).
//   pass Lines: every piece draws kLineWidth pixels on each side. Lines take
//               the depths below 0.45 and bands those above 0.5, so a line
//               always covers any band and, among lines, the nearest curve
//               owns a pixel.
//               Target 0: the side's value (colour and blur; in identifier
//               mode packed entries). Target 1: (s, 0, 1, 0), the 1 marking a
//               constrained pixel; s is 0 in DrawCurves. In DrawCurvesSingle
//               s is half the reach of the side's colour points along the
//               curve, in arc-length units (normalised coordinates), so a
//               colour point named with weight w reaches 2 s w: the arc over
//               which the curve's direction turns by half a radian (half the
//               radius of curvature), at most 24 pixels. Sparse sampling
//               thins colour points by it. Target 2: the other side's
//               colour and the pixel's distance to the centre line (for
//               antialiasing).
//               Targets 3 and 4: the side's noise colour and attributes.
//
// Diffusion keeps constrained pixels and replaces every other pixel by the
// mean of eight taps on a circle as large as the distance to the nearest
// curve allows (less a pixel, and taps truncated towards the pixel, so that
// they stay on this side of it; beyond the band, the band's reach). A
// harmonic function equals its mean on any circle inside its domain, so the
// iteration settles on the smooth interpolation of the side values. Read
// backwards from a pixel, the steps are a walk on spheres, each jump as long
// as it may be, ending on the first guess, which is the value of the nearest
// curve: the walk comes close to a curve within a few jumps, where that
// guess is nearly right. The last steps use smaller circles (see
// StencilRadius) to even out what few large circles leave. Empty taps
// (colour a < -0.5) are left out of the mean; a pixel whose taps are all
// empty stays empty.
//
// Packed entries (identifier mode): a channel v >= 0 names colour point
// floor(v) with weight v - floor(v); a negative channel names nothing. A
// weight is stored as min(id + w, the float just below id + 1), so it stays
// below 1 and never turns into the next ID; at ID 65 536 the weight step is
// 1/128. The identifier diffusion takes the same taps as the colour one and
// adds up the weights of equal IDs, so a decoded pixel (sum of weight times
// value) follows the colour diffusion exactly while a pixel has at most four
// contributors. When more arrive, the four heaviest are kept and each dropped
// weight goes to the kept entry with the nearest colour ID (neighbouring
// colour points of one side carry similar values).

//! common
uniform sampler2D g_inTex[4];
uniform sampler2D g_diffTex;
uniform float g_diffX;
uniform float g_diffY;
uniform float g_scale;
uniform vec2 g_pan;
// A scale whose meaning is the pass's: in Diffuse and DiffuseSingle the
// step's share of the iterations still to go (1 - k / steps, see
// StencilRadius and Tap); in the blur passes the blur amount's factor (see
// Blur); in DisplayNoise the view zoom, with g_dPan its pan (pane to curve
// space).
uniform float g_dScale;
uniform vec2 g_dPan;
uniform vec2 g_imageScale;
// A number whose meaning is the pass's: in DisplayNoise the noise amplifier
// (0 draws no noise); in DisplayPalette which picker to show (0 to 3).
uniform float g_colorID;
uniform float g_gaborDensity;

// Reach of the distance band and width of each side's constraint line, in
// target pixels.
const float kBand = 48.0;
const float kLineWidth = 1.25;
const float kPi = 3.14159265;

vec2 TargetSize() { return vec2(g_diffX, g_diffY); }
vec2 ToPixels(vec2 ndc) { return (ndc * 0.5 + 0.5) * TargetSize(); }
vec2 ToClip(vec2 px) { return px / TargetSize() * 2.0 - 1.0; }

bool IsEmpty(vec4 value) { return value.a < -0.5; }
// Noise attributes hold the orientation D (channel y) modulo pi. A sum of
// attributes takes each D at its turn nearest a reference (the first one
// summed), and the mean is wrapped back into [-pi/2, pi/2): two nearly equal
// orientations either side of the wrap (-1.5 and 1.5 rad) average to the
// wrap, not to the orientation across them.
vec4 AtNearestTurn(vec4 shape, float reference) {
  shape.y -= kPi * round((shape.y - reference) / kPi);
  return shape;
}
vec4 WrapOrientation(vec4 shape) {
  shape.y -= kPi * floor(shape.y / kPi + 0.5);
  return shape;
}
// Noise attributes a to b at t, the orientation the short way round.
vec4 MixShapes(vec4 a, vec4 b, float t) { return WrapOrientation(mix(a, AtNearestTurn(b, a.y), t)); }
bool IsEmptyEntries(vec4 v) { return v.x < 0.0 && v.y < 0.0 && v.z < 0.0 && v.w < 0.0; }

// Distance from p to the segment from s.xy to s.zw, in pixels; t is the
// place of the nearest point along it (0 at s.xy, 1 at s.zw).
float SegmentDistance(vec2 p, vec4 s, out float t) {
  vec2 ab = s.zw - s.xy;
  t = clamp(dot(p - s.xy, ab) / max(dot(ab, ab), 1e-12), 0.0, 1.0);
  return length(p - (s.xy + t * ab));
}

// Pixel p of a piece's band as both curve techniques draw it, but for its
// colour: its distance map entry (0, distance px, 0, far), the depth that
// keeps the nearest piece, and the noise colour and attributes of the
// piece's nearest point on the band's side, from those at its two ends
// (zero where far). Returns whether the pixel is far from the piece, as the
// backdrop is (bandFar) or as the corners of the band's quads and of the
// squares round open ends are, which reach past kBand. t as above.
bool BandPixel(vec2 p, vec4 segment, float bandFar, vec4 noiseColor[2], vec4 noiseAttribute[2], out float t,
               out float depth, out vec4 info, out vec4 pixelNoiseColor, out vec4 pixelNoiseAttribute) {
  float nearest = SegmentDistance(p, segment, t);
  bool far = bandFar > 0.5 || nearest > kBand;
  info = vec4(0.0, far ? kBand : nearest, 0.0, far ? 1.0 : 0.0);
  depth = far ? 0.99999 : 0.5 + 0.45 * info.y / kBand;
  // Every pixel of the band starts from the value of the nearest point of
  // the nearest curve on its side, which is much nearer the smooth solution
  // than nothing; the diffusion then only has to even it out.
  pixelNoiseColor = far ? vec4(0.0) : mix(noiseColor[0], noiseColor[1], t);
  pixelNoiseAttribute = far ? vec4(0.0) : MixShapes(noiseAttribute[0], noiseAttribute[1], t);
  return far;
}
// Depth of a constraint line's pixel `offset` pixels from the centre line:
// below every band's, nearest the curve in front.
float LineDepth(float offset) { return 0.45 * offset / kLineWidth; }

// Radius of the averaging circle: the distance to the nearest curve less a
// pixel, so that no tap crosses it (beyond the band, where the distance is
// only known to reach kBand, the band's reach less a pixel). The circle is
// as large as it may be, which carries values farthest: the iteration is a
// walk on spheres that starts from the band's first guess. Only the last
// quarter of the steps (g_dScale, falling from 1 to 1/steps, at or below
// 1/4) shrink it, to twice g_dScale, so that they even out the seams that
// the first guess and the few large circles leave.
float StencilRadius(vec4 info) {
  float distance = info.w > 0.5 ? kBand - 1.0 : info.y - 1.0;
  float scale = g_dScale > 0.2501 ? 1.0 : 2.0 * g_dScale;
  return max(1.0, scale * distance);
}
const int kStencilTaps = 8;
ivec2 Tap(ivec2 p, float radius, int i) {
  ivec2 offset;
  if (radius < 1.5) {
    // Next to a line: the four neighbours, each one pixel away (a pixel
    // that is not constrained lies over a line width from the curve).
    const ivec2 kNeighbours[4] = ivec2[](ivec2(1, 0), ivec2(0, 1), ivec2(-1, 0), ivec2(0, -1));
    offset = kNeighbours[i & 3];
  } else {
    // The circle turns from one iteration to the next so that the taps of
    // successive iterations do not line up; truncation keeps every tap
    // within the radius, so on this side of the curve.
    float angle = (float(i) + 0.37 * g_dScale * 8.0) * (2.0 * kPi / float(kStencilTaps));
    offset = ivec2(trunc(radius * vec2(cos(angle), sin(angle))));
  }
  return clamp(p + offset, ivec2(0), ivec2(TargetSize()) - 1);
}

// One direction of the blur of all three pairs (g_inTex[0..2]) at pixel p:
// a Gaussian whose sigma is the pixel's blur (colour a) times g_dScale times
// kBlurPixels curve-space pixels, scaled to target pixels by the zoom and
// `targetPerCurve`. The blur amount itself is kept, not blurred.
const float kBlurPixels = 8.0;
void Blur(ivec2 p, ivec2 axis, float targetPerCurve, out vec4 color, out vec4 noiseColor,
          out vec4 noiseAttribute) {
  color = texelFetch(g_inTex[0], p, 0);
  noiseColor = texelFetch(g_inTex[1], p, 0);
  noiseAttribute = texelFetch(g_inTex[2], p, 0);
  if (IsEmpty(color)) return;
  float sigma = color.a * g_dScale * kBlurPixels * g_scale * targetPerCurve;
  if (sigma < 0.3) return;
  // At most 12 taps a side; wider kernels take every n-th pixel.
  float stride = max(1.0, ceil(3.0 * sigma / 12.0));
  vec4 sum = vec4(0.0), sumNoiseColor = vec4(0.0), sumNoiseAttribute = vec4(0.0);
  float total = 0.0;
  for (int i = -12; i <= 12; ++i) {
    float x = float(i) * stride;
    if (abs(x) > 3.0 * sigma) continue;
    ivec2 q = clamp(p + axis * int(x), ivec2(0), ivec2(TargetSize()) - 1);
    vec4 c = texelFetch(g_inTex[0], q, 0);
    if (IsEmpty(c)) continue;
    float w = exp(-0.5 * x * x / (sigma * sigma));
    sum += w * c;
    sumNoiseColor += w * texelFetch(g_inTex[1], q, 0);
    sumNoiseAttribute += w * AtNearestTurn(texelFetch(g_inTex[2], q, 0), noiseAttribute.y);
    total += w;
  }
  color = vec4(sum.rgb / total, color.a);
  noiseColor = sumNoiseColor / total;
  noiseAttribute = WrapOrientation(sumNoiseAttribute / total);
}

// An entry naming `id` with weight w, kept below id + 1.
float PackEntry(float id, float w) {
  float below = uintBitsToFloat(floatBitsToUint(id + 1.0) - 1u);
  return min(id + clamp(w, 0.0, 1.0), below);
}
// A side's packed entries from its bracket of two colour points (IDs and
// weights): one entry when both name the same point.
vec4 PackSide(vec2 ids, vec2 weights) {
  return ids.x == ids.y ? vec4(PackEntry(ids.x, weights.x + weights.y), -1.0, -1.0, -1.0)
                        : vec4(PackEntry(ids.x, weights.x), PackEntry(ids.y, weights.y), -1.0, -1.0);
}

//! technique DrawCurves
//! pass Band
//! vertex
// The curve vertex of every pass of both curve techniques: the point in clip
// space under the view transform, and the piece end's values for the
// geometry stage.
layout(location = 0) in vec2 inPosition;
layout(location = 1) in vec4 inLeft;
layout(location = 2) in vec4 inRight;
layout(location = 3) in vec2 inNeighbour;
layout(location = 4) in vec4 inLeftNoiseColor;
layout(location = 5) in vec4 inRightNoiseColor;
layout(location = 6) in vec4 inLeftNoiseAttribute;
layout(location = 7) in vec4 inRightNoiseAttribute;
out PieceEnd {
  vec4 left, right, leftNoiseColor, rightNoiseColor, leftNoiseAttribute, rightNoiseAttribute;
  // The next point along the curve: xy in clip space, z = 1 when there is
  // one; (0, 0, 0) at an open end of the curve.
  vec3 neighbour;
} piece;
void main() {
  gl_Position = vec4(inPosition * g_scale + g_pan, 0.5, 1.0);
  piece.neighbour = inNeighbour.x > 9999.0 ? vec3(0.0) : vec3(inNeighbour * g_scale + g_pan, 1.0);
  piece.left = inLeft;
  piece.right = inRight;
  piece.leftNoiseColor = inLeftNoiseColor;
  piece.rightNoiseColor = inRightNoiseColor;
  piece.leftNoiseAttribute = inLeftNoiseAttribute;
  piece.rightNoiseAttribute = inRightNoiseAttribute;
}
//! geometry
layout(lines) in;
layout(triangle_strip, max_vertices = 20) out;
in PieceEnd {
  vec4 left, right, leftNoiseColor, rightNoiseColor, leftNoiseAttribute, rightNoiseAttribute;
  vec3 neighbour;
} piece[];
// The piece (pixels) and the values of the covered side at its two ends.
flat out vec4 bandSegment;
flat out float bandFar;
flat out vec4 bandValue[2];
flat out vec4 bandNoiseColor[2];
flat out vec4 bandNoiseAttribute[2];
vec4 segment;
bool leftSide;
void Emit(vec2 px) {
  gl_Position = vec4(ToClip(px), 0.5, 1.0);
  bandSegment = segment;
  bandFar = 0.0;
  for (int e = 0; e < 2; ++e) {
    bandValue[e] = leftSide ? piece[e].left : piece[e].right;
    bandNoiseColor[e] = leftSide ? piece[e].leftNoiseColor : piece[e].rightNoiseColor;
    bandNoiseAttribute[e] = leftSide ? piece[e].leftNoiseAttribute : piece[e].rightNoiseAttribute;
  }
  EmitVertex();
}
void main() {
  if (gl_PrimitiveIDIn == 0) {
    // The backdrop: every pixel that no band reaches is "far".
    for (int i = 0; i < 4; ++i) {
      gl_Position = vec4(float(i & 1) * 2.0 - 1.0, float(i >> 1) * 2.0 - 1.0, 0.5, 1.0);
      bandSegment = vec4(0.0);
      bandFar = 1.0;
      for (int e = 0; e < 2; ++e) {
        bandValue[e] = vec4(-1.0);
        bandNoiseColor[e] = vec4(0.0);
        bandNoiseAttribute[e] = vec4(0.0);
      }
      EmitVertex();
    }
    EndPrimitive();
  }
  vec2 a = ToPixels(gl_in[0].gl_Position.xy);
  vec2 b = ToPixels(gl_in[1].gl_Position.xy);
  float len = length(b - a);
  if (len < 1e-6) return;
  vec2 d = (b - a) / len;
  vec2 n = vec2(-d.y, d.x);
  // Overlap along the piece, growing outwards, closes the wedges that open
  // between neighbouring pieces on the outside of a bend (up to about 20
  // degrees at the band's edge). Each fragment measures its distance to the
  // piece itself, so the overlap never understates how far the curve is.
  segment = vec4(a, b);
  vec2 spread = (0.5 + 0.2 * kBand) * d;
  vec2 a0 = a - 0.5 * d, b0 = b + 0.5 * d;
  for (int side = 0; side < 2; ++side) {
    leftSide = side == 0;
    vec2 outward = (leftSide ? kBand : -kBand) * n;
    Emit(a0); Emit(b0); Emit(a0 - spread + outward); Emit(b0 + spread + outward);
    EndPrimitive();
    // At an open end the band goes on round it: a square ahead of the end
    // on each side of the curve's straight continuation, so pixels just
    // past the end know how near the curve is.
    if (piece[0].neighbour.z < 0.5) {
      Emit(a0); Emit(a0 + outward); Emit(a0 - kBand * d); Emit(a0 - kBand * d + outward);
      EndPrimitive();
    }
    if (piece[1].neighbour.z < 0.5) {
      Emit(b0); Emit(b0 + outward); Emit(b0 + kBand * d); Emit(b0 + kBand * d + outward);
      EndPrimitive();
    }
  }
}
//! fragment
flat in vec4 bandSegment;
flat in float bandFar;
flat in vec4 bandValue[2];
flat in vec4 bandNoiseColor[2];
flat in vec4 bandNoiseAttribute[2];
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outInfo;
layout(location = 2) out vec4 outEdge;
layout(location = 3) out vec4 outNoiseColor;
layout(location = 4) out vec4 outNoiseAttribute;
void main() {
  float t = 0.0, depth = 0.0;
  bool far = BandPixel(gl_FragCoord.xy, bandSegment, bandFar, bandNoiseColor, bandNoiseAttribute, t, depth, outInfo,
                       outNoiseColor, outNoiseAttribute);
  gl_FragDepth = depth;
  outEdge = vec4(0.0);
  outColor = far ? vec4(-1.0) : mix(bandValue[0], bandValue[1], t);
}
//! pass Lines
//! vertex from DrawCurves.Band
//! geometry
// The constraint lines of both curve techniques: a strip kLineWidth pixels
// wide on each side of the piece, carrying that side's value and noise, the
// other side's value and the half reach of the side's colour points.
layout(lines) in;
layout(triangle_strip, max_vertices = 8) out;
in PieceEnd {
  vec4 left, right, leftNoiseColor, rightNoiseColor, leftNoiseAttribute, rightNoiseAttribute;
  vec3 neighbour;
} piece[];
out vec4 sideValue;
out vec4 otherValue;
out vec4 sideNoiseColor;
out vec4 sideNoiseAttribute;
out float lineOffset;
// In identifier mode the IDs of a piece's bracket (sideValue.xz) are the
// same at both ends: flat, so that interpolation cannot move them off the
// integer.
flat out vec2 sideIDs;
flat out float sideReach;
float reach;
void Emit(vec2 px, int end, float offset, bool left) {
  gl_Position = vec4(ToClip(px), 0.5, 1.0);
  sideReach = reach;
  sideValue = left ? piece[end].left : piece[end].right;
  otherValue = left ? piece[end].right : piece[end].left;
  sideIDs = sideValue.xz;
  sideNoiseColor = left ? piece[end].leftNoiseColor : piece[end].rightNoiseColor;
  sideNoiseAttribute = left ? piece[end].leftNoiseAttribute : piece[end].rightNoiseAttribute;
  lineOffset = offset;
  EmitVertex();
}
// Half the reach of the piece's colour points along the curve, in the
// curve's arc-length units (normalised coordinates): the arc over which the
// curve's direction turns by kReachTurn radians, that is kReachTurn times the
// radius of curvature measured from the turn into the next piece, and at most
// kMaxReach pixels (a straight or open end reaches that far).
const float kReachTurn = 0.5;
const float kMaxReach = 24.0;
float ReachAlongCurve(vec2 b, vec3 neighbour, vec2 d, float len) {
  float reachPx = kMaxReach;
  if (neighbour.z > 0.5) {
    vec2 next = ToPixels(neighbour.xy) - b;
    float nextLen = length(next);
    if (nextLen > 1e-6) {
      float turn = acos(clamp(dot(d, next / nextLen), -1.0, 1.0));
      float curvature = turn / (0.5 * (len + nextLen));
      if (curvature > 0.0) reachPx = min(kMaxReach, kReachTurn / curvature);
    }
  }
  // Pixels to normalised units along the piece (the set may be wider than
  // high), undoing the view zoom.
  float pixelToArc = length(2.0 * d / TargetSize()) / g_scale;
  return 0.5 * reachPx * pixelToArc;
}
void main() {
  vec2 a = ToPixels(gl_in[0].gl_Position.xy);
  vec2 b = ToPixels(gl_in[1].gl_Position.xy);
  float len = length(b - a);
  if (len < 1e-6) return;
  vec2 d = (b - a) / len;
  vec2 n = vec2(-d.y, d.x);
  reach = ReachAlongCurve(b, piece[1].neighbour, d, len);
  a -= 0.5 * d;
  b += 0.5 * d;
  Emit(a, 0, 0.0, true); Emit(b, 1, 0.0, true);
  Emit(a + kLineWidth * n, 0, kLineWidth, true); Emit(b + kLineWidth * n, 1, kLineWidth, true);
  EndPrimitive();
  Emit(a, 0, 0.0, false); Emit(b, 1, 0.0, false);
  Emit(a - kLineWidth * n, 0, kLineWidth, false); Emit(b - kLineWidth * n, 1, kLineWidth, false);
  EndPrimitive();
}
//! fragment
in vec4 sideValue;
in vec4 otherValue;
in vec4 sideNoiseColor;
in vec4 sideNoiseAttribute;
in float lineOffset;
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outInfo;
layout(location = 2) out vec4 outEdge;
layout(location = 3) out vec4 outNoiseColor;
layout(location = 4) out vec4 outNoiseAttribute;
void main() {
  gl_FragDepth = LineDepth(lineOffset);
  outColor = sideValue;
  outInfo = vec4(0.0, 0.0, 1.0, 0.0);
  outEdge = vec4(otherValue.rgb, lineOffset);
  outNoiseColor = sideNoiseColor;
  outNoiseAttribute = sideNoiseAttribute;
}

//! technique DrawCurvesSingle
//! pass Band
//! vertex from DrawCurves.Band
//! geometry from DrawCurves.Band
//! fragment
flat in vec4 bandSegment;
flat in float bandFar;
flat in vec4 bandValue[2];
flat in vec4 bandNoiseColor[2];
flat in vec4 bandNoiseAttribute[2];
layout(location = 0) out vec4 outEntries;
layout(location = 1) out vec4 outInfo;
layout(location = 2) out vec4 outEdge;
layout(location = 3) out vec4 outNoiseColor;
layout(location = 4) out vec4 outNoiseAttribute;
void main() {
  float t = 0.0, depth = 0.0;
  bool far = BandPixel(gl_FragCoord.xy, bandSegment, bandFar, bandNoiseColor, bandNoiseAttribute, t, depth, outInfo,
                       outNoiseColor, outNoiseAttribute);
  gl_FragDepth = depth;
  outEdge = vec4(0.0);
  // The IDs are the same at both ends (see the Lines pass).
  outEntries = far ? vec4(-1.0) : PackSide(bandValue[0].xz, mix(bandValue[0].yw, bandValue[1].yw, t));
}
//! pass Lines
//! vertex from DrawCurves.Band
//! geometry from DrawCurves.Lines
//! fragment
flat in vec2 sideIDs;
flat in float sideReach;
in vec4 sideValue;
in vec4 sideNoiseColor;
in vec4 sideNoiseAttribute;
in float lineOffset;
layout(location = 0) out vec4 outEntries;
layout(location = 1) out vec4 outInfo;
layout(location = 2) out vec4 outEdge;
layout(location = 3) out vec4 outNoiseColor;
layout(location = 4) out vec4 outNoiseAttribute;
void main() {
  gl_FragDepth = LineDepth(lineOffset);
  outEntries = PackSide(sideIDs, sideValue.yw);
  outInfo = vec4(sideReach, 0.0, 1.0, 0.0);
  outEdge = vec4(0.0, 0.0, 0.0, lineOffset);
  outNoiseColor = sideNoiseColor;
  outNoiseAttribute = sideNoiseAttribute;
}

//! technique Diffuse
//! pass P0
//! depth off
//! vertex
// The full-screen quad, shared by every pass that draws it without texture
// coordinates.
layout(location = 0) in vec3 inPosition;
void main() { gl_Position = vec4(inPosition, 1.0); }
//! fragment
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outNoiseColor;
layout(location = 2) out vec4 outNoiseAttribute;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 color = texelFetch(g_inTex[0], p, 0);
  vec4 info = texelFetch(g_inTex[1], p, 0);
  outColor = color;
  outNoiseColor = texelFetch(g_inTex[2], p, 0);
  outNoiseAttribute = texelFetch(g_inTex[3], p, 0);
  if (info.z > 0.5) return;
  float radius = StencilRadius(info);
  vec4 sum = vec4(0.0), noiseColor = vec4(0.0), noiseAttribute = vec4(0.0);
  float taps = 0.0, reference = 0.0;
  for (int i = 0; i < kStencilTaps; ++i) {
    ivec2 q = Tap(p, radius, i);
    vec4 c = texelFetch(g_inTex[0], q, 0);
    if (IsEmpty(c)) continue;
    sum += c;
    noiseColor += texelFetch(g_inTex[2], q, 0);
    vec4 shape = texelFetch(g_inTex[3], q, 0);
    if (taps == 0.0) reference = shape.y;
    noiseAttribute += AtNearestTurn(shape, reference);
    taps += 1.0;
  }
  if (taps == 0.0) return;
  outColor = sum / taps;
  outNoiseColor = noiseColor / taps;
  outNoiseAttribute = WrapOrientation(noiseAttribute / taps);
}

//! technique DiffuseSingle
//! pass P0
//! depth off
//! vertex from Diffuse.P0
//! fragment
layout(location = 0) out vec4 outEntries;
layout(location = 1) out vec4 outNoiseColor;
layout(location = 2) out vec4 outNoiseAttribute;
const int kCandidates = 16;
float ids[kCandidates];
float weights[kCandidates];
int used = 0;
// Index of the candidate whose ID is nearest to id (among the first `count`).
int Nearest(float id, int count) {
  int best = 0;
  for (int k = 1; k < count; ++k) {
    if (abs(ids[k] - id) < abs(ids[best] - id)) best = k;
  }
  return best;
}
void Add(float id, float w) {
  for (int k = 0; k < used; ++k) {
    if (ids[k] == id) { weights[k] += w; return; }
  }
  if (used < kCandidates) {
    ids[used] = id;
    weights[used] = w;
    ++used;
    return;
  }
  weights[Nearest(id, used)] += w;
}
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 entries = texelFetch(g_inTex[0], p, 0);
  vec4 info = texelFetch(g_inTex[1], p, 0);
  outEntries = entries;
  outNoiseColor = texelFetch(g_inTex[2], p, 0);
  outNoiseAttribute = texelFetch(g_inTex[3], p, 0);
  if (info.z > 0.5) return;
  float radius = StencilRadius(info);
  vec4 noiseColor = vec4(0.0), noiseAttribute = vec4(0.0);
  float taps = 0.0;
  for (int i = 0; i < kStencilTaps; ++i) {
    ivec2 q = Tap(p, radius, i);
    vec4 e = texelFetch(g_inTex[0], q, 0);
    if (IsEmptyEntries(e)) continue;
    for (int c = 0; c < 4; ++c) {
      if (e[c] >= 0.0) Add(floor(e[c]), e[c] - floor(e[c]));
    }
    noiseColor += texelFetch(g_inTex[2], q, 0);
    noiseAttribute += texelFetch(g_inTex[3], q, 0);
    taps += 1.0;
  }
  if (taps == 0.0) return;
  // The four heaviest candidates, in order of weight.
  int kept = min(used, 4);
  for (int k = 0; k < kept; ++k) {
    int heaviest = k;
    for (int m = k + 1; m < used; ++m) {
      if (weights[m] > weights[heaviest]) heaviest = m;
    }
    float id = ids[k], w = weights[k];
    ids[k] = ids[heaviest]; weights[k] = weights[heaviest];
    ids[heaviest] = id; weights[heaviest] = w;
  }
  // Dropped weight joins the kept entry of the nearest ID.
  for (int m = kept; m < used; ++m) weights[Nearest(ids[m], kept)] += weights[m];
  outEntries = vec4(-1.0);
  for (int k = 0; k < kept; ++k) outEntries[k] = PackEntry(ids[k], weights[k] / taps);
  outNoiseColor = noiseColor / taps;
  outNoiseAttribute = noiseAttribute / taps;
}

//! technique LineAntiAlias
//! pass P0
//! depth off
//! vertex from Diffuse.P0
//! fragment
layout(location = 0) out vec4 outColor;
// g_inTex[0] the diffused colour, g_inTex[1] the edge data of the curve pass
// (other side's colour, distance to the centre line), g_diffTex the curve
// pass's pixel info (constrained flag in z).
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 color = texelFetch(g_inTex[0], p, 0);
  vec4 info = texelFetch(g_diffTex, p, 0);
  vec4 edge = texelFetch(g_inTex[1], p, 0);
  if (info.z > 0.5 && !IsEmpty(color)) {
    // The share of the pixel that lies across the centre line.
    float across = clamp(0.5 - edge.a, 0.0, 0.5);
    color.rgb = mix(color.rgb, edge.rgb, across);
  }
  outColor = color;
}

//! technique BlurrResultHorizontal
//! pass P0
//! depth off
//! vertex from Diffuse.P0
//! fragment
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outNoiseColor;
layout(location = 2) out vec4 outNoiseAttribute;
void main() {
  Blur(ivec2(gl_FragCoord.xy), ivec2(1, 0), g_imageScale.x, outColor, outNoiseColor, outNoiseAttribute);
}

//! technique BlurrResultVertical
//! pass P0
//! depth off
//! vertex from Diffuse.P0
//! fragment
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outNoiseColor;
layout(location = 2) out vec4 outNoiseAttribute;
void main() {
  Blur(ivec2(gl_FragCoord.xy), ivec2(0, 1), g_imageScale.y, outColor, outNoiseColor, outNoiseAttribute);
}

//! technique DisplayNoise
//! pass P0
//! depth off
//! vertex from Diffuse.P0
//! fragment
layout(location = 0) out vec4 outColor;
// Sparse Gabor noise evaluated in curve-space pixels, so it sticks to the
// picture under zoom and pan. Per grid cell a few random impulses, each a
// Gaussian-windowed cosine: its size from S (kernel radius 2 + 14 S curve
// pixels, the wavelength the noise estimation measures sizes by), its
// orientation D (radians, modulo pi, the direction across the stripes in
// curve-space pixels with rows downwards, read at the impulse's centre)
// jittered per impulse by V,
// and A mixing from a pure stripe (0) towards an isotropic blob (1). The noise
// is zero-mean, scaled per channel by the noise colour and by the amplifier
// (g_colorID); g_gaborDensity sets the impulses per cell.
uint Hash(uint x) {
  x ^= x >> 16; x *= 0x7feb352du; x ^= x >> 15; x *= 0x846ca68bu; x ^= x >> 16;
  return x;
}
float Random(inout uint state) {
  state = Hash(state);
  return float(state) / 4294967296.0;
}
// The noise attributes where curve-space point x is shown (clamped to the
// pane): an impulse takes its orientation from its own centre, so each
// kernel is one straight Gabor wavelet even where D turns across it.
const float kStripeSpan = 2.0;  // stripe kernel radius in wavelengths
vec2 gCurveSpace;
vec4 ShapeAt(vec2 x) {
  vec2 q = vec2(2.0 * x.x / gCurveSpace.x - 1.0, 1.0 - 2.0 * x.y / gCurveSpace.y);
  vec2 frag = ((q * g_dScale + g_dPan) * 0.5 + 0.5) * TargetSize();
  return texelFetch(g_inTex[2], clamp(ivec2(floor(frag)), ivec2(0), ivec2(TargetSize()) - 1), 0);
}
// One level of the noise: impulses on a grid of cells two wavelengths wide,
// every kernel of the level with the same wavelength, so that its stripes
// stay straight however the size varies across the picture. `level` also
// seeds the impulses, so that levels are independent.
float GaborNoiseLevel(vec2 x, float wavelength, float a, int impulses, uint level) {
  float frequency = 1.0 / wavelength;
  float radius = wavelength * mix(kStripeSpan, 1.0, a);
  float cell = wavelength * kStripeSpan;
  vec2 c = floor(x / cell);
  float sum = 0.0;
  for (int j = -1; j <= 1; ++j) {
    for (int i = -1; i <= 1; ++i) {
      vec2 k = c + vec2(i, j);
      uint state = Hash(uint(int(k.x) * 73856093) ^ uint(int(k.y) * 19349663) ^ (level * 83492791u));
      for (int m = 0; m < impulses; ++m) {
        vec2 centre = (k + vec2(Random(state), Random(state))) * cell;
        float weight = Random(state) < 0.5 ? -1.0 : 1.0;
        vec4 own = ShapeAt(centre);
        float angle = own.y + own.z * kPi * (Random(state) - 0.5);
        vec2 d = x - centre;
        float window = exp(-kPi * dot(d, d) / (radius * radius));
        float stripe = cos(2.0 * kPi * frequency * dot(d, vec2(cos(angle), sin(angle))));
        sum += weight * window * mix(stripe, 1.0, a);
      }
    }
  }
  // Unit standard deviation whatever the number of impulses, the kernel
  // radius and A: impulses fall at `impulses` per cell of cell^2, each window
  // squared integrates to radius^2 / 2, and the profile mix(stripe, 1, A)
  // has mean square (1 - A)^2 / 2 + A^2.
  float meanSquare = 0.5 * (1.0 - a) * (1.0 - a) + a * a;
  return sum / sqrt(0.5 * float(impulses) * meanSquare * (radius * radius) / (cell * cell));
}
// The texture wavelength of noise size `size`, in pixels: the law the noise
// estimation (Effect_NoiseEstimation.fx) measures sizes by, so that the
// size it finds is the size shown.
float NoiseWavelength(float size) { return 2.0 + 14.0 * size; }
// The noise at curve-space point x: wavelengths come in half-octave levels,
// and a size between two levels blends the two (kept at unit standard
// deviation), so the shown size follows S without bending the stripes,
// which one grid whose wavelength changes from pixel to pixel would do.
// The estimation's noise colour is the texture's standard deviation, so the
// shown contrast matches the photo's.
float GaborNoise(vec2 x, vec4 shape) {
  float wavelength = NoiseWavelength(clamp(shape.x, 0.0, 2.0));
  float a = clamp(shape.w, 0.0, 1.0);
  int impulses = clamp(int(g_gaborDensity / 16.0), 1, 8);
  float level = 2.0 * log2(wavelength);
  float lower = floor(level);
  float t = level - lower;
  float n = 0.0;
  if (t < 0.999) n += (1.0 - t) * GaborNoiseLevel(x, exp2(0.5 * lower), a, impulses, uint(lower));
  if (t > 0.001) n += t * GaborNoiseLevel(x, exp2(0.5 * (lower + 1.0)), a, impulses, uint(lower + 1.0));
  return n / sqrt((1.0 - t) * (1.0 - t) + t * t);
}
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 color = texelFetch(g_inTex[0], p, 0);
  outColor = color;
  if (IsEmpty(color) || g_colorID == 0.0) return;
  vec4 noiseColor = texelFetch(g_inTex[1], p, 0);
  vec4 shape = texelFetch(g_inTex[2], p, 0);
  if (dot(abs(noiseColor.rgb), vec3(1.0)) == 0.0) return;
  // Pane pixel -> view -> curve-space pixels (rows downwards).
  vec2 ndc = (gl_FragCoord.xy / TargetSize()) * 2.0 - 1.0;
  vec2 q = (ndc - g_dPan) / g_dScale;
  gCurveSpace = TargetSize() / g_imageScale;
  vec2 x = vec2(q.x + 1.0, 1.0 - q.y) * 0.5 * gCurveSpace;
  outColor.rgb = color.rgb + g_colorID * noiseColor.rgb * GaborNoise(x, shape);
}

//! technique DisplayDiffusionImage
//! pass P0
//! depth off
//! vertex
// The full-screen quad with its texture coordinates (v = 1 at the top),
// shared by the passes that show a texture.
layout(location = 0) in vec3 inPosition;
layout(location = 1) in vec2 inTexture;
out vec2 uv;
void main() { uv = inTexture; gl_Position = vec4(inPosition, 1.0); }
//! fragment
in vec2 uv;
layout(location = 0) out vec4 outColor;
void main() {
  vec4 color = texture(g_diffTex, uv);
  // Pixels no colour reached show as black.
  outColor = IsEmpty(color) ? vec4(0.0, 0.0, 0.0, 1.0) : vec4(clamp(color.rgb, 0.0, 1.0), 1.0);
}

//! technique ShowCurves
//! pass P0
//! depth off
//! vertex
layout(location = 0) in vec2 inPosition;
layout(location = 1) in vec4 inLeft;
layout(location = 2) in vec4 inRight;
out vec3 lineColor;
void main() {
  gl_Position = vec4(inPosition * g_scale + g_pan, 0.5, 1.0);
  // Brighter of the two sides, inverted, so the line stands out on both.
  vec3 mean = 0.5 * (clamp(inLeft.rgb, 0.0, 1.0) + clamp(inRight.rgb, 0.0, 1.0));
  lineColor = dot(mean, vec3(0.299, 0.587, 0.114)) > 0.5 ? vec3(0.1, 0.1, 0.6) : vec3(1.0, 0.9, 0.2);
}
//! fragment
in vec3 lineColor;
layout(location = 0) out vec4 outColor;
void main() { outColor = vec4(lineColor, 1.0); }

//! technique DisplayPalette
//! pass P0
//! depth off
//! vertex from DisplayDiffusionImage.P0
//! fragment
in vec2 uv;
layout(location = 0) out vec4 outColor;
// g_colorID picks the picker: 0 the colour field (g_inTex[0]) with a ring at
// the picked cell; 1 the level scale (g_inTex[2], dark at the bottom, bright
// at the top) with a bar at the level and a ring at (x, level); 2 the
// orientation dial (g_inTex[1]) with a needle from the centre along the drag
// direction; 3 a noise-shape field drawn here (the stripes coarsen upwards
// with S and waver to the right with V) with a ring at the shape. g_imageScale holds
// the marker in picker units, row 0 at the top (the dial: a direction with y
// down, at most 1 long); a marker beyond the picker draws nothing.
void main() {
  int kind = int(g_colorID + 0.5);
  vec2 marker = g_imageScale;
  vec2 at = vec2(marker.x, 1.0 - marker.y);
  vec3 color;
  bool mark = false;
  if (kind == 1) {
    color = texture(g_inTex[2], uv).rgb;
    mark = abs(uv.y - at.y) * 256.0 < 1.5 || abs(length((uv - at) * 256.0) - 5.0) < 1.2;
  } else if (kind == 2) {
    color = texture(g_inTex[1], uv).rgb;
    vec2 tip = vec2(0.5) + 0.5 * vec2(marker.x, -marker.y);
    vec2 along = tip - vec2(0.5);
    float t = clamp(dot(uv - 0.5, along) / max(dot(along, along), 1e-6), 0.0, 1.0);
    mark = length((uv - (vec2(0.5) + t * along)) * 256.0) < 1.5;
  } else if (kind == 3) {
    float frequency = mix(24.0, 4.0, uv.y);
    float waver = uv.x * 0.15 * sin(uv.y * 40.0 + uv.x * 30.0);
    color = vec3(0.5 + 0.4 * cos(2.0 * kPi * frequency * (uv.x + waver)));
    mark = abs(length((uv - at) * 256.0) - 5.0) < 1.2;
  } else {
    color = texture(g_inTex[0], uv).rgb;
    mark = abs(length((uv - at) * 256.0) - 5.0) < 1.2;
  }
  if (mark) color = vec3(1.0) - color;
  outColor = vec4(color, 1.0);
}
