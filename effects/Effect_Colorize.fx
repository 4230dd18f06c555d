// The diffusion renderer's effect: curve passes, diffusion, finishing and
// display. The noise estimation's measuring passes, which read the curve
// pass's targets, are in Effect_NoiseEstimation.fx.
//
// How the passes feed each other
// ------------------------------
// Curve geometry arrives as short pieces (two vertices each) in a vertex
// texture (g_curveVertices, one per part of the mesh) carrying, per vertex,
// the left and right side values, the neighbour point and the noise colours
// and attributes of both sides. "Left" is the left hand
// of someone walking along the curve as it is shown (first control point to
// last), rows growing downwards on screen.
//
// Pass PieceEnds first puts the pieces' ends in pixels in a texture of their
// own. The curve technique then has two passes drawn into five targets, and
// between them the NearestCurve passes find every pixel's nearest line pixel:
//   pass Lines: every piece holds the pixels within kLineWidth of its
//               centre line, at depths below 0.45, nearest the curve in
//               front, so that among lines the nearest curve owns a pixel.
//               The SplatLines compute pass, a thread a piece, keeps in
//               g_lineKeys the key of the nearest piece that holds each pixel
//               (the one the depth test would keep of the pieces drawn in
//               order); Lines, one full-target quad, then draws what each
//               pixel shows of its piece. So no triangle is set up for a
//               piece (a rasteriser that sets up triangles on one thread
//               took three times as long with a quad for ten pieces).
//               Both are drawn once per part of the mesh; the depth test
//               keeps the nearest across parts.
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
//               Targets 3 and 4: the side's noise colour and attributes
//               (zero in DrawCurvesSingle: no step reads an identifier
//               render's noise).
//               Target 5 (an integer target): the piece's number, its part
//               of the mesh above kPartShift and its line within the part
//               below, with kEdgeSeed set on an edge seed's (see
//               NearestCurve); kNoPiece where no line lies.
//   NearestCurve: jump flooding from the seed pixels, on cells of 2 x 2
//               pixels: the line pixels, and where a piece lies beyond the
//               target's edge (within kBand of it) the edge pixels nearest
//               to it, which hold the piece in target 2 (edge seeds). Pass
//               FromLines gives every cell the line pixel among its own
//               pixels nearest to its centre, or else an edge seed, which is
//               measured from its piece's point nearest to it; each Step
//               pass looks at the cells g_jumpStep apart around a cell (16,
//               8, 4, 2 and 1 cells) and keeps the nearest of the seeds they
//               name.
//   pass Band:  one full-target quad behind the lines (depth 0.5: the depth
//               test leaves line pixels alone), drawn once per part of the
//               mesh with that part's vertices (g_curveVertices). A pixel
//               measures its distance to the pieces of the seeds that the
//               four cells nearest to it name, keeps the nearest and
//               follows the curve from there while the pieces along it come
//               nearer: target 1 becomes a distance map (0, distance px, 0,
//               far), far = 1 where no curve lies within kBand. Targets 0, 3
//               and 4 get the first guess of the diffusion: the values of
//               the piece's side facing the pixel at the piece's nearest
//               point; far pixels get the empty marker -1 (and zero noise).
//               So every render starts from the curves alone, never from the
//               last one (the pane as well as the image set). Target 2 is
//               left as the lines made it: it is read on line pixels only.
// Each of these passes reads a fixed number of pixels for each pixel, so
// the curve pass costs what its pixels cost, however many curves crowd
// round a pixel (the flooding a quarter as many); the nearest piece is that
// of the nearest curve but where two curves' distances differ by about a
// pixel.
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
// 1 in the pane's last diffusion step, which antialiases the constrained
// pixels as it keeps them (see AntiAliased); 0 elsewhere.
uniform float g_antiAlias;

// Reach of the distance band and width of each side's constraint line, in
// target pixels.
const float kBand = 48.0;
const float kLineWidth = 1.25;
const float kPi = 3.14159265;

vec2 TargetSize() { return vec2(g_diffX, g_diffY); }
vec2 ToPixels(vec2 ndc) { return (ndc * 0.5 + 0.5) * TargetSize(); }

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

// Depth of a constraint line's pixel `offset` pixels from the centre line:
// below the band's 0.5, nearest the curve in front.
float LineDepth(float offset) { return 0.45 * offset / kLineWidth; }
// Depth of an edge seed's pixel p for the piece `segment` (pixels) beyond
// the edge: behind every line and in front of nothing but the band, which
// replaces it (the nearer piece keeps a pixel). The pixel is not
// constrained, and the lines' target 2 holds the piece.
float EdgeSeedDepth(vec4 segment, vec2 p) {
  float t;
  return 0.501 + 0.45 * min(SegmentDistance(p, segment, t), kBand) / kBand;
}

// The piece numbers of the lines' target 5 and of the flooding's seeds;
// kNoPiece for none. Target 5 marks an edge seed's piece with kEdgeSeed.
const uint kNoPiece = 0xFFFFFFFFu;
const uint kEdgeSeed = 0x80000000u;
const uint kPartShift = 20u;
uniform float g_part;
uniform float g_jumpStep;
uniform usampler2D g_pieceTex;
uniform usampler2D g_nearestTex;
uniform samplerBuffer g_curveVertices;
// A seed pixel of the flooding is a line pixel or an edge seed: a pixel at
// the target's edge standing for a piece beyond it, which the lines' target
// 2 (g_inTex[1] in the flooding) holds there (see EdgeSeedAt). The flooding
// names a seed by two numbers: the piece the lines' target 5 holds at its
// pixel (x), and the point it is measured from (y, see PackPoint): the pixel
// itself for a line pixel, and for an edge seed the point of its piece
// nearest to it, in whole pixels, which may lie beyond the target. So each
// step measures plain distances between points, and the band the exact
// distance to the pieces.
const int kPointBias = 16384;
uint PackPoint(ivec2 q) {
  uvec2 u = uvec2(clamp(q + kPointBias, ivec2(0), ivec2(0xFFFF)));
  return u.x | (u.y << 16);
}
ivec2 UnpackPoint(uint v) { return ivec2(v & 0xFFFFu, v >> 16) - kPointBias; }

// The flooding works on cells of 2 x 2 pixels, a quarter of the pixels:
// cell c holds pixels 2 c to 2 c + 1 (those inside the target), and the
// seed it names is the one nearest to its centre that the flooding found.
// The band pass measures each pixel against the pieces of the seeds that
// the cells round it name.
ivec2 FloodCells() { return (ivec2(TargetSize()) + 1) / 2; }
// The squared distance from the centre of cell c to the seed `named`, in
// half pixels, or the largest int for none (x = kNoPiece).
int CellSeedSquared(ivec2 c, uvec2 named) {
  ivec2 d = 2 * UnpackPoint(named.y) - (4 * c + 1);
  return named.x == kNoPiece ? 0x7FFFFFFF : d.x * d.x + d.y * d.y;
}
// The seed of the lines' pixel q (whose piece is `named`, kEdgeSeed set for
// an edge seed), or none: a line pixel is measured from itself, an edge seed
// from its piece's point nearest to it.
uvec2 LineSeed(ivec2 q, uint named) {
  if (named == kNoPiece) return uvec2(kNoPiece);
  float t;
  vec4 ends = texelFetch(g_inTex[1], q, 0);
  SegmentDistance(vec2(q) + 0.5, ends, t);
  ivec2 point = (named & kEdgeSeed) == 0u ? q : ivec2(floor(mix(ends.xy, ends.zw, t)));
  return uvec2(named & ~kEdgeSeed, PackPoint(point));
}
// Of the seeds named by cell c and its eight neighbours `step` cells away
// (inside the target), the one nearest to c's centre, or none (the first of
// equals). From the lines (fromLines) the candidates are instead the seeds
// of c's own pixels; otherwise g_nearestTex holds the names of the last
// step.
uvec2 NearestCellSeed(ivec2 c, int step, bool fromLines) {
  uvec2 best = uvec2(kNoPiece);
  int bestSquared = 0x7FFFFFFF;
  if (fromLines) {
    // The line pixel nearest to the centre, the first of equals; only where
    // the cell holds none, its first edge seed.
    ivec2 last = ivec2(TargetSize()) - 1;
    ivec2 seedPixel = ivec2(0);
    uint seedPiece = kNoPiece;
    for (int j = 0; j <= 1; ++j) {
      for (int i = 0; i <= 1; ++i) {
        ivec2 q = min(2 * c + ivec2(i, j), last);
        uint named = texelFetch(g_pieceTex, q, 0).x;
        ivec2 d = 2 * q - (4 * c + 1);
        int squared = named == kNoPiece ? 0x7FFFFFFF : d.x * d.x + d.y * d.y + ((named & kEdgeSeed) != 0u ? 1 << 20 : 0);
        if (squared < bestSquared) {
          bestSquared = squared;
          seedPixel = q;
          seedPiece = named;
        }
      }
    }
    return LineSeed(seedPixel, seedPiece);
  }
  // Taps past the edge read the edge cell instead: one more look at a
  // candidate changes nothing.
  ivec2 last = FloodCells() - 1;
  for (int j = -1; j <= 1; ++j) {
    for (int i = -1; i <= 1; ++i) {
      uvec2 named = texelFetch(g_nearestTex, clamp(c + step * ivec2(i, j), ivec2(0), last), 0).xy;
      int squared = CellSeedSquared(c, named);
      if (squared < bestSquared) {
        bestSquared = squared;
        best = named;
      }
    }
  }
  return best;
}

// The texels a row of the pieces' ends are 1 << kRowShift (the renderer's
// kPieceRowTexels). NOTE: a power of two, because the rasteriser divides
// whole numbers by a variable one lane at a time.
const int kRowShift = 12;
// The ends of the part's pieces in pixels, a texel a piece from texel
// g_pieceBase on: what the lines and the band measure, worked out once a
// render by the PieceEnds pass. Piece k of the part runs from xy to zw (VertexPixels of
// its two vertices).
uniform sampler2D g_pieceEndsTex;
uniform float g_pieceBase;
vec4 PieceEnds(int k) {
  int texel = int(g_pieceBase) + k;
  return texelFetch(g_pieceEndsTex, ivec2(texel & ((1 << kRowShift) - 1), texel >> kRowShift), 0);
}

// A vertex of the curve mesh read from g_curveVertices: seven texels of
// (position xy, left rg), (left ba, right rg), (right ba, neighbour),
// left and right noise colour, left and right noise attributes.
const int kVertexTexels = 7;
vec2 VertexPixels(int v) {
  vec2 clip = texelFetch(g_curveVertices, kVertexTexels * v).xy * g_scale + g_pan;
  return ToPixels(clip);
}
vec4 VertexSide(int v, bool left) {
  vec4 t0 = texelFetch(g_curveVertices, kVertexTexels * v);
  vec4 t1 = texelFetch(g_curveVertices, kVertexTexels * v + 1);
  vec4 t2 = texelFetch(g_curveVertices, kVertexTexels * v + 2);
  return left ? vec4(t0.zw, t1.xy) : vec4(t1.zw, t2.xy);
}
vec4 VertexNoiseColor(int v, bool left) { return texelFetch(g_curveVertices, kVertexTexels * v + (left ? 3 : 4)); }
vec4 VertexNoiseAttribute(int v, bool left) {
  return texelFetch(g_curveVertices, kVertexTexels * v + (left ? 5 : 6));
}

int PartPieces() { return textureSize(g_curveVertices) / (2 * kVertexTexels); }
// The line of piece k of the part (pixels): false for a piece of no
// length; else its centre line from ends.xy to ends.zw, lengthened by half
// a pixel at each end, and the offset to its sides. ends.zw, `raw`, holds
// the piece itself.
bool LineAt(int k, out vec4 ends, out vec4 raw, out vec2 across) {
  raw = PieceEnds(k);
  vec2 a = raw.xy, b = raw.zw;
  float len = length(b - a);
  ends = raw;
  across = vec2(0.0);
  if (len < 1e-6) return false;
  vec2 d = (b - a) / len;
  ends = vec4(a - 0.5 * d, b + 0.5 * d);
  across = kLineWidth * vec2(-d.y, d.x);
  return true;
}
// The edge seed of piece k of the part: false for a piece of no length or
// one that lies inside the target or beyond kBand of its edge; else the
// strip's centre line from ends.xy to ends.zw and the offset to its sides,
// with the piece itself in `raw`.
bool EdgeSeedAt(int k, out vec4 ends, out vec4 raw, out vec2 across) {
  vec4 line;
  if (!LineAt(k, line, raw, across)) return false;
  float len = distance(raw.xy, raw.zw);
  vec2 lo = vec2(0.5), hi = TargetSize() - 0.5;
  vec2 ea = clamp(line.xy, lo, hi), eb = clamp(line.zw, lo, hi);
  ends = vec4(ea, eb);
  if (ea == line.xy && eb == line.zw) return false;
  if (min(distance(line.xy, ea), distance(line.zw, eb)) > kBand + len) return false;
  vec2 along = eb - ea;
  vec2 e = length(along) > 1e-6 ? normalize(along) : vec2(1.0, 0.0);
  ends = vec4(ea - 0.5 * e, eb + 0.5 * e);
  across = 0.5 * vec2(-e.y, e.x);
  return true;
}
// What pixel p shows of piece k of the part, when its line (or, with
// `edge`, its edge seed) holds p.
struct LinePixel {
  uint piece;     // the piece's number, its part above kPartShift
  int first;      // its first vertex in the part
  vec4 ends;      // the piece (pixels)
  bool edge;      // an edge seed's pixel rather than a line's
  bool left;      // the side p lies on: the left of the piece's direction
  float offset;   // p's distance from the centre line (lines)
  float t;        // p's place along the line, 0 at its start, 1 at its end
  float depth;    // LineDepth, or EdgeSeedDepth
};
bool PiecePixel(int k, bool edge, vec2 p, out LinePixel line) {
  vec4 ends, raw;
  vec2 across;
  if (!(edge ? EdgeSeedAt(k, ends, raw, across) : LineAt(k, ends, raw, across))) return false;
  vec2 ab = ends.zw - ends.xy;
  float along = dot(p - ends.xy, ab) / dot(ab, ab);
  float side = dot(p - ends.xy, across) / dot(across, across);
  if (along < 0.0 || along > 1.0 || abs(side) > 1.0) return false;
  line.depth = edge ? EdgeSeedDepth(raw, p) : LineDepth(abs(side) * kLineWidth);
  line.piece = (uint(g_part) << kPartShift) | uint(k);
  line.first = 2 * k;
  line.ends = raw;
  line.edge = edge;
  // The side as a rasteriser would split the two sides' triangles: on the
  // line through the centre line's ends snapped to a 1/256-pixel grid,
  // exactly (whole multiples of the grid, small enough for floats).
  vec2 a = round(ends.xy * 256.0), b = round(ends.zw * 256.0), q = p * 256.0;
  line.left = (b.x - a.x) * (q.y - a.y) - (b.y - a.y) * (q.x - a.x) >= 0.0;
  line.offset = abs(side) * kLineWidth;
  line.t = along;
  return true;
}
// The key SplatLines keeps for a pixel that piece k of the part holds at
// `depth`: of all the pieces that hold a pixel the least key names the one
// a depth test would keep of them drawn in order, the nearest (by its
// depth's rank, 1/2048 of the depth range) and the first of equals; every
// line's key lies below every edge seed's. The part is not in the key: the
// parts are splatted one at a time.
const uint kRankShift = 20u;
uint LineKey(int k, bool edge, float depth) {
  float rank = edge ? (depth - 0.501) / 0.45 : depth / 0.45;
  return (edge ? kEdgeSeed : 0u) | (uint(clamp(rank, 0.0, 1.0) * 2047.0 + 0.5) << kRankShift) | uint(k);
}
// The pixel p of the piece that `key` names (kNoPiece: none); false when
// it names none or the piece does not hold p after all.
bool KeyedPixel(uint key, vec2 p, out LinePixel line) {
  if (key == kNoPiece) return false;
  return PiecePixel(int(key & ((1u << kRankShift) - 1u)), (key & kEdgeSeed) != 0u, p, line);
}
// Half the reach of the colour points along the curve at piece end `v`
// (the second vertex of the piece `piece`, pixels), in the curve's
// arc-length units (normalised coordinates): the arc over which the curve's
// direction turns by kReachTurn radians, that is kReachTurn times the radius
// of curvature measured from the turn into the next piece, and at most
// kMaxReach pixels (a straight or open end reaches that far).
const float kReachTurn = 0.5;
const float kMaxReach = 24.0;
float ReachAlongCurve(int v, vec4 piece) {
  vec2 b = piece.zw;
  float len = distance(piece.xy, b);
  vec2 d = (b - piece.xy) / len;
  vec2 neighbour = texelFetch(g_curveVertices, kVertexTexels * v + 2).zw;
  float reachPx = kMaxReach;
  if (neighbour.x <= 9999.0) {
    vec2 next = ToPixels(neighbour * g_scale + g_pan) - b;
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

// Pixel p of the band: the nearest of the pieces of the seed pixels that
// the four cells nearest to it name (`first`, the piece's first
// vertex in the part), the side of it that p lies on (left: the left of the
// piece's direction on screen), the place t of the piece's nearest point
// and p's distance map entry (0, distance px, 0, far). The part of the mesh
// that draws p is that of the seed pixel nearest to p, of the first of
// equals, and only that
// part's pieces are measured; returns false when it is another part than
// g_part. Far pixels without any line near belong to the first part.
const int kBandWalk = 4;
bool BandPixel(vec2 p, out bool far, out int first, out bool left, out float t, out vec4 info) {
  far = true;
  first = 0;
  left = true;
  t = 0.0;
  info = vec4(0.0, kBand, 0.0, 1.0);
  ivec2 cell = ivec2(p) / 2;
  ivec2 lastCell = FloodCells() - 1;
  uint owner = kNoPiece;
  int ownerSquared = 0x7FFFFFFF;
  float nearest = 3.0e38;
  vec2 a = vec2(0.0), b = vec2(0.0);
  // The pixel lies in one corner of its cell: its own cell and the three
  // beyond that corner are the four whose centres lie nearest to it.
  ivec2 toward = 2 * (ivec2(p) - 2 * cell) - 1;
  for (int j = 0; j <= 1; ++j) {
    for (int i = 0; i <= 1; ++i) {
      uvec2 seed = texelFetch(g_nearestTex, clamp(cell + toward * ivec2(i, j), ivec2(0), lastCell), 0).xy;
      if (seed.x == kNoPiece) continue;
      uint piece = seed.x;
      ivec2 d = UnpackPoint(seed.y) - ivec2(p);
      int squared = d.x * d.x + d.y * d.y;
      if (squared < ownerSquared) {
        ownerSquared = squared;
        owner = piece;
      }
      if ((piece >> kPartShift) != uint(g_part)) continue;
      int k = int(piece & ((1u << kPartShift) - 1u));
      vec4 ends = PieceEnds(k);
      float s;
      float distance = SegmentDistance(p, ends, s);
      if (distance < nearest) {
        nearest = distance;
        t = s;
        first = 2 * k;
        a = ends.xy;
        b = ends.zw;
      }
    }
  }
  if (owner == kNoPiece) return g_part < 0.5;
  if ((owner >> kPartShift) != uint(g_part)) return false;
  // The seeds name points near p rather than the nearest, and pieces are
  // short (a pixel or two): where the nearest point of the nearest piece is
  // one of its ends, the pieces that join it there along the curve (in the
  // same part) may come nearer still. They are followed, a piece at a time,
  // while they do.
  int pieces = PartPieces();
  int along = t <= 0.0 ? -1 : t >= 1.0 ? 1 : 0;
  for (int k = 0; k < kBandWalk && along != 0; ++k) {
    int other = first / 2 + along;
    if (other < 0 || other >= pieces) break;
    vec4 ends = PieceEnds(other);
    if (along < 0 ? ends.zw != a : ends.xy != b) break;
    float s;
    float distance = SegmentDistance(p, ends, s);
    if (!(distance < nearest)) break;
    nearest = distance;
    t = s;
    first = 2 * other;
    a = ends.xy;
    b = ends.zw;
    if (along < 0 ? s > 0.0 : s < 1.0) break;
  }
  vec2 ab = b - a;
  // The sign of p - a across the piece's normal (-ab.y, ab.x).
  left = ab.x * (p.y - a.y) - ab.y * (p.x - a.x) >= 0.0;
  far = nearest > kBand;
  info = vec4(0.0, far ? kBand : nearest, 0.0, far ? 1.0 : 0.0);
  return true;
}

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
// The direction of tap i of the step whose g_dScale is `scale`.
vec2 TapDirection(int i, float scale) {
  float angle = (float(i) + 0.37 * scale * 8.0) * (2.0 * kPi / float(kStencilTaps));
  return vec2(cos(angle), sin(angle));
}
// Tap i of pixel p, `direction` its TapDirection.
ivec2 Tap(ivec2 p, float radius, int i, vec2 direction) {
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
    offset = ivec2(trunc(radius * direction));
  }
  return clamp(p + offset, ivec2(0), ivec2(TargetSize()) - 1);
}

// A constrained pixel's colour antialiased across the curve's centre line:
// mixed towards the other side's colour by the share of the pixel that lies
// across it. `edge` is the lines' edge data at the pixel (other side's
// colour, distance to the centre line).
vec4 AntiAliased(vec4 color, vec4 edge) {
  if (IsEmpty(color)) return color;
  float across = clamp(0.5 - edge.a, 0.0, 0.5);
  return vec4(mix(color.rgb, edge.rgb, across), color.a);
}

// One direction of the blur of all three pairs (g_inTex[0..2]) at pixel p:
// a Gaussian whose sigma is the pixel's blur (colour a) times g_dScale times
// kBlurPixels curve-space pixels, scaled to target pixels by the zoom and
// `targetPerCurve`. The blur amount itself is kept, not blurred.
const float kBlurPixels = 8.0;
// Without `noise` (the pass that blurs the colour alone) the noise pairs
// are neither read nor written.
void Blur(ivec2 p, ivec2 axis, float targetPerCurve, bool noise, out vec4 color, out vec4 noiseColor,
          out vec4 noiseAttribute) {
  color = texelFetch(g_inTex[0], p, 0);
  noiseColor = noise ? texelFetch(g_inTex[1], p, 0) : vec4(0.0);
  noiseAttribute = noise ? texelFetch(g_inTex[2], p, 0) : vec4(0.0);
  if (IsEmpty(color)) return;
  float sigma = color.a * g_dScale * kBlurPixels * g_scale * targetPerCurve;
  if (sigma < 0.3) return;
  // At most 12 taps a side; wider kernels take every n-th pixel. The loop
  // stops one tap past 3 sigma, so that a narrow kernel costs only its taps.
  float stride = max(1.0, ceil(3.0 * sigma / 12.0));
  int reach = min(12, int(3.0 * sigma / stride) + 1);
  // The weights exp(-x^2 / (2 sigma^2)) at x = i stride are g^(i^2), g the
  // weight of the first tap: each tap's weight is the last one's times
  // g^(2 i - 1), one product instead of an exponential a tap. Taps i and -i
  // share it.
  float g = exp(-0.5 * stride * stride / (sigma * sigma));
  vec4 sum = color, sumNoiseColor = noiseColor;
  vec4 sumNoiseAttribute = noiseAttribute;
  float total = 1.0, w = 1.0, factor = g;
  for (int i = 1; i <= reach; ++i) {
    if (float(i) * stride > 3.0 * sigma) break;
    w *= factor;
    factor *= g * g;
    for (int s = -1; s <= 1; s += 2) {
      ivec2 q = clamp(p + axis * (s * i * int(stride)), ivec2(0), ivec2(TargetSize()) - 1);
      vec4 c = texelFetch(g_inTex[0], q, 0);
      if (IsEmpty(c)) continue;
      sum += w * c;
      total += w;
      if (!noise) continue;
      sumNoiseColor += w * texelFetch(g_inTex[1], q, 0);
      sumNoiseAttribute += w * AtNearestTurn(texelFetch(g_inTex[2], q, 0), noiseAttribute.y);
    }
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
//! pass Lines
//! vertex from Diffuse.P0
//! fragment
// The constraint lines of the part whose pieces SplatLines has just put in
// g_lineKeys: every pixel a piece holds gets that piece's values, every
// pixel an edge seed holds the seed (see EdgeSeedAt); the depth test keeps
// the nearest of the parts' lines.
uniform usampler2D g_lineKeys;
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outInfo;
layout(location = 2) out vec4 outEdge;
layout(location = 3) out vec4 outNoiseColor;
layout(location = 4) out vec4 outNoiseAttribute;
layout(location = 5) out uint outPiece;
void main() {
  LinePixel line;
  if (!KeyedPixel(texelFetch(g_lineKeys, ivec2(gl_FragCoord.xy), 0).x, gl_FragCoord.xy, line)) discard;
  gl_FragDepth = line.depth;
  if (line.edge) {
    // An edge seed: the piece, marked with kEdgeSeed, and the piece itself in
    // target 2; nothing constrained.
    outPiece = line.piece | kEdgeSeed;
    outColor = vec4(-1.0);
    outInfo = outNoiseColor = outNoiseAttribute = vec4(0.0);
    outEdge = line.ends;
    return;
  }
  outPiece = line.piece;
  outColor = mix(VertexSide(line.first, line.left), VertexSide(line.first + 1, line.left), line.t);
  outInfo = vec4(0.0, 0.0, 1.0, 0.0);
  vec4 other = mix(VertexSide(line.first, !line.left), VertexSide(line.first + 1, !line.left), line.t);
  outEdge = vec4(other.rgb, line.offset);
  outNoiseColor = mix(VertexNoiseColor(line.first, line.left), VertexNoiseColor(line.first + 1, line.left), line.t);
  outNoiseAttribute =
      mix(VertexNoiseAttribute(line.first, line.left), VertexNoiseAttribute(line.first + 1, line.left), line.t);
}

//! pass Band
//! vertex from Diffuse.P0
//! fragment
// Targets 0, 1, 3 and 4 of the lines; target 2 matters on line pixels only
// and holds the edge seeds' pieces, which the last flooding step reads.
layout(location = 0) out vec4 outColor;
layout(location = 1) out vec4 outInfo;
layout(location = 2) out vec4 outNoiseColor;
layout(location = 3) out vec4 outNoiseAttribute;
void main() {
  bool far, left;
  int first;
  float t;
  if (!BandPixel(gl_FragCoord.xy, far, first, left, t, outInfo)) discard;
  outColor = vec4(-1.0);
  outNoiseColor = vec4(0.0);
  outNoiseAttribute = vec4(0.0);
  if (far) return;
  // Every pixel of the band starts from the value of the nearest point of
  // the nearest curve on its side, which is much nearer the smooth solution
  // than nothing; the diffusion then only has to even it out.
  outColor = mix(VertexSide(first, left), VertexSide(first + 1, left), t);
  outNoiseColor = mix(VertexNoiseColor(first, left), VertexNoiseColor(first + 1, left), t);
  outNoiseAttribute = MixShapes(VertexNoiseAttribute(first, left), VertexNoiseAttribute(first + 1, left), t);
}

//! technique DrawCurvesSingle
//! pass Lines
//! vertex from Diffuse.P0
//! fragment
uniform usampler2D g_lineKeys;
layout(location = 0) out vec4 outEntries;
layout(location = 1) out vec4 outInfo;
layout(location = 2) out vec4 outEdge;
layout(location = 3) out vec4 outNoiseColor;
layout(location = 4) out vec4 outNoiseAttribute;
layout(location = 5) out uint outPiece;
void main() {
  LinePixel line;
  if (!KeyedPixel(texelFetch(g_lineKeys, ivec2(gl_FragCoord.xy), 0).x, gl_FragCoord.xy, line)) discard;
  gl_FragDepth = line.depth;
  // No step reads an identifier render's noise (see DiffuseSingle).
  outNoiseColor = outNoiseAttribute = vec4(0.0);
  if (line.edge) {
    outPiece = line.piece | kEdgeSeed;
    outEntries = vec4(-1.0);
    outInfo = vec4(0.0);
    outEdge = line.ends;
    return;
  }
  outPiece = line.piece;
  vec4 start = VertexSide(line.first, line.left);
  // The IDs are the same at both ends of a piece: a piece lies within one
  // step, whose colour points bracket it.
  outEntries = PackSide(start.xz, mix(start.yw, VertexSide(line.first + 1, line.left).yw, line.t));
  outInfo = vec4(ReachAlongCurve(line.first + 1, line.ends), 0.0, 1.0, 0.0);
  outEdge = vec4(0.0, 0.0, 0.0, line.offset);
}
//! pass Band
//! vertex from Diffuse.P0
//! fragment
// Targets 0, 1, 3 and 4 of the lines; target 2 matters on line pixels only
// and holds the edge seeds' pieces, which the last flooding step reads.
layout(location = 0) out vec4 outEntries;
layout(location = 1) out vec4 outInfo;
layout(location = 2) out vec4 outNoiseColor;
layout(location = 3) out vec4 outNoiseAttribute;
void main() {
  bool far, left;
  int first;
  float t;
  if (!BandPixel(gl_FragCoord.xy, far, first, left, t, outInfo)) discard;
  outEntries = vec4(-1.0);
  outNoiseColor = vec4(0.0);
  outNoiseAttribute = vec4(0.0);
  if (far) return;
  vec4 start = VertexSide(first, left);
  // The IDs are the same at both ends (see the Lines pass).
  outEntries = PackSide(start.xz, mix(start.yw, VertexSide(first + 1, left).yw, t));
}


//! technique NearestCurve
//! pass FromLines
//! depth off
//! vertex from Diffuse.P0
//! fragment
layout(location = 0) out uvec2 outNearest;
void main() { outNearest = NearestCellSeed(ivec2(gl_FragCoord.xy), 0, true); }
//! pass Step
//! depth off
//! vertex from Diffuse.P0
//! fragment
layout(location = 0) out uvec2 outNearest;
void main() { outNearest = NearestCellSeed(ivec2(gl_FragCoord.xy), int(g_jumpStep), false); }

//! technique PieceEnds
//! pass P0
//! depth off
//! vertex from Diffuse.P0
//! fragment
// The ends of the part's pieces (see PieceEnds), the texels of other parts'
// pieces left alone.
layout(location = 0) out vec4 outEnds;
void main() {
  ivec2 q = ivec2(gl_FragCoord.xy);
  int k = (q.y << kRowShift) + q.x - int(g_pieceBase);
  if (k < 0 || k >= PartPieces()) discard;
  outEnds = vec4(VertexPixels(2 * k), VertexPixels(2 * k + 1));
}

//! technique SplatLines
//! pass P0
//! compute
// Every piece of the part puts its key (LineKey) into each pixel its line
// holds, and with g_edgeSeeds set each pixel its edge seed holds, keeping
// the least: g_lineKeys, cleared to kNoPiece, then names the piece that
// DrawCurves.Lines draws at each pixel. A thread a piece, row by row over
// the rows its rectangle crosses, so the work follows the lines' pixels
// and no triangle is set up.
layout(local_size_x = 64) in;
layout(r32ui) uniform uimage2D g_lineKeys;
uniform float g_edgeSeeds;
void Splat(int k, bool edge) {
  vec4 ends, raw;
  vec2 across;
  if (!(edge ? EdgeSeedAt(k, ends, raw, across) : LineAt(k, ends, raw, across))) return;
  vec2 a = ends.xy, ab = ends.zw - ends.xy;
  vec2 lo = min(min(a + across, a - across), min(ends.zw + across, ends.zw - across));
  vec2 hi = max(max(a + across, a - across), max(ends.zw + across, ends.zw - across));
  ivec2 last = ivec2(TargetSize()) - 1;
  int y0 = max(int(ceil(lo.y - 0.5)), 0), y1 = min(int(floor(hi.y - 0.5)), last.y);
  // Along a row the rectangle's two conditions (0 <= along <= 1 and
  // |side| <= 1) are linear in x: each holds on an interval.
  vec2 alongRate = ab / dot(ab, ab), sideRate = across / dot(across, across);
  for (int y = y0; y <= y1; ++y) {
    float py = float(y) + 0.5;
    float x0 = lo.x, x1 = hi.x;
    // along(x) = alongRate.x * (x - a.x) + alongRate.y * (py - a.y), in [0, 1];
    // side(x) likewise, in [-1, 1].
    for (int c = 0; c < 2; ++c) {
      vec2 rate = c == 0 ? alongRate : sideRate;
      float from = c == 0 ? 0.0 : -1.0;
      float rest = rate.y * (py - a.y);
      if (abs(rate.x) > 1e-9) {
        float u = a.x + (from - rest) / rate.x, v = a.x + (1.0 - rest) / rate.x;
        x0 = max(x0, min(u, v));
        x1 = min(x1, max(u, v));
      }
    }
    // A pixel either side of the span for rounding; the test below is the
    // one the lines pass makes.
    int first = max(int(ceil(x0 - 0.5)) - 1, 0), stop = min(int(floor(x1 - 0.5)) + 1, last.x);
    for (int x = first; x <= stop; ++x) {
      LinePixel line;
      if (PiecePixel(k, edge, vec2(float(x), py) + vec2(0.5, 0.0), line)) {
        imageAtomicMin(g_lineKeys, ivec2(x, y), LineKey(k, edge, line.depth));
      }
    }
  }
}
void main() {
  int k = int(gl_GlobalInvocationID.x);
  if (k >= PartPieces()) return;
  Splat(k, false);
  if (g_edgeSeeds > 0.5) Splat(k, true);
}

//! technique Diffuse
//! pass P0
//! depth off
//! vertex
// The full-screen quad, shared by every pass that draws it without texture
// coordinates, with the directions of the diffusion's taps: the same for
// every pixel of a step, so worked out here rather than for each pixel (the
// passes that share the stage for other work leave them unread).
layout(location = 0) in vec3 inPosition;
flat out vec2 tapDirections[kStencilTaps];
void main() {
  gl_Position = vec4(inPosition, 1.0);
  for (int i = 0; i < kStencilTaps; ++i) tapDirections[i] = TapDirection(i, g_dScale);
}
//! fragment
flat in vec2 tapDirections[kStencilTaps];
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
  if (info.z > 0.5) {
    // The lines' pixels are kept as they are, so the antialiasing of the
    // pane's last step changes no tap of any other pixel.
    if (g_antiAlias > 0.5) outColor = AntiAliased(color, texelFetch(g_diffTex, p, 0));
    return;
  }
  float radius = StencilRadius(info);
  vec4 sum = vec4(0.0), noiseColor = vec4(0.0), noiseAttribute = vec4(0.0);
  float taps = 0.0, reference = 0.0;
  for (int i = 0; i < kStencilTaps; ++i) {
    ivec2 q = Tap(p, radius, i, tapDirections[i]);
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
//! pass Color
//! depth off
//! vertex from Diffuse.P0
//! fragment
flat in vec2 tapDirections[kStencilTaps];
// The colour alone, for renders whose noise pairs nobody reads: the same
// steps as P0 without the two noise targets.
layout(location = 0) out vec4 outColor;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 color = texelFetch(g_inTex[0], p, 0);
  vec4 info = texelFetch(g_inTex[1], p, 0);
  outColor = color;
  if (info.z > 0.5) {
    if (g_antiAlias > 0.5) outColor = AntiAliased(color, texelFetch(g_diffTex, p, 0));
    return;
  }
  float radius = StencilRadius(info);
  vec4 sum = vec4(0.0);
  float taps = 0.0;
  for (int i = 0; i < kStencilTaps; ++i) {
    vec4 c = texelFetch(g_inTex[0], Tap(p, radius, i, tapDirections[i]), 0);
    if (IsEmpty(c)) continue;
    sum += c;
    taps += 1.0;
  }
  if (taps == 0.0) return;
  outColor = sum / taps;
}

//! technique DiffuseSingle
//! pass P0
//! depth off
//! vertex from Diffuse.P0
//! fragment
flat in vec2 tapDirections[kStencilTaps];
// The entries alone: no step reads an identifier render's noise pairs, and
// its curve pass leaves them zero.
layout(location = 0) out vec4 outEntries;
// Up to 16 candidates in order of arrival, slot k in component k % 4 of
// vector k / 4, held in vectors rather than arrays: the shader never
// indexes by a per-pixel number, which the rasteriser would turn into
// memory traffic for every pixel. An empty slot holds ID -1 (IDs are never
// negative) and weight 0.
vec4 ids[4] = vec4[](vec4(-1.0), vec4(-1.0), vec4(-1.0), vec4(-1.0));
vec4 weights[4] = vec4[](vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0));
int used = 0;
// The first slot whose `value` equals m.
int FirstEqual(vec4 value[4], float m) {
  int first = 15;
  for (int v = 3; v >= 0; --v) {
    for (int c = 3; c >= 0; --c) first = value[v][c] == m ? 4 * v + c : first;
  }
  return first;
}
// The slot of the candidate whose ID is nearest to id, the first of equals.
int Nearest(float id) {
  vec4 distance[4];
  float m = 3.0e38;
  for (int v = 0; v < 4; ++v) {
    distance[v] = abs(ids[v] - id);
    m = min(m, min(min(distance[v].x, distance[v].y), min(distance[v].z, distance[v].w)));
  }
  return FirstEqual(distance, m);
}
// Adds the entries e of the tap'th tap (tap a constant once the taps are
// unrolled). A pixel's entries name distinct IDs, and every tap brings at
// most four, so only the candidates of earlier taps, in vectors below
// `tap`, can hold one of its IDs, and its new candidates take slots below
// 4 tap + 4: the rasteriser runs every instruction for every pixel of a
// block, so the slots that cannot be touched are left out at compile time.
// A new candidate takes the next free slot; with none free its weight goes
// to the candidate of the nearest ID.
void AddTap(int tap, vec4 e) {
  int known = min(tap, 4);
  int open = min(tap + 1, 4);
  for (int c = 0; c < 4; ++c) {
    bool valid = e[c] >= 0.0;
    float id = floor(e[c]);
    vec4 mask[4];
    bool found = false;
    for (int v = 0; v < 4; ++v) {
      bvec4 same = v < known ? equal(ids[v], vec4(id)) : bvec4(false);
      mask[v] = vec4(same);
      found = found || any(same);
    }
    bool fresh = valid && !found && used < 16;
    ivec4 freeSlot = ivec4(fresh ? used : -1);
    for (int v = 0; v < open; ++v) {
      bvec4 at = equal(ivec4(4 * v) + ivec4(0, 1, 2, 3), freeSlot);
      ids[v] = mix(ids[v], vec4(id), at);
      mask[v] += vec4(at);
    }
    if (tap >= 4) {
      ivec4 nearest = ivec4(valid && !found && used >= 16 ? Nearest(id) : -1);
      for (int v = 0; v < 4; ++v) mask[v] += vec4(equal(ivec4(4 * v) + ivec4(0, 1, 2, 3), nearest));
    }
    used += fresh ? 1 : 0;
    float w = valid ? e[c] - id : 0.0;
    for (int v = 0; v < 4; ++v) weights[v] += w * mask[v];
  }
}
void TakeTap(int tap, ivec2 p, float radius, inout float taps) {
  vec4 e = texelFetch(g_inTex[0], Tap(p, radius, tap, tapDirections[tap]), 0);
  // An empty tap names nothing.
  if (IsEmptyEntries(e)) return;
  AddTap(tap, e);
  taps += 1.0;
}
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 entries = texelFetch(g_inTex[0], p, 0);
  vec4 info = texelFetch(g_inTex[1], p, 0);
  outEntries = entries;
  if (info.z > 0.5) return;
  float radius = StencilRadius(info);
  float taps = 0.0;
  // The taps one by one, so that each call's tap number is a constant.
  TakeTap(0, p, radius, taps);
  TakeTap(1, p, radius, taps);
  TakeTap(2, p, radius, taps);
  TakeTap(3, p, radius, taps);
  TakeTap(4, p, radius, taps);
  TakeTap(5, p, radius, taps);
  TakeTap(6, p, radius, taps);
  TakeTap(7, p, radius, taps);
  if (taps == 0.0) return;
  // The four heaviest candidates, in order of weight (the earlier of equal
  // weights first); the others are dropped. `open` holds the weight of each
  // candidate not yet kept and -1 elsewhere (weights are never negative).
  vec4 open[4];
  for (int v = 0; v < 4; ++v) open[v] = mix(vec4(-1.0), weights[v], greaterThanEqual(ids[v], vec4(0.0)));
  vec4 keptIDs, keptWeights;
  for (int k = 0; k < 4; ++k) {
    float m = -1.0;
    for (int v = 0; v < 4; ++v) m = max(m, max(max(open[v].x, open[v].y), max(open[v].z, open[v].w)));
    float id = -1.0;
    for (int v = 3; v >= 0; --v) {
      for (int c = 3; c >= 0; --c) id = open[v][c] == m ? ids[v][c] : id;
    }
    // IDs are distinct: the kept candidate's slot is the one of its ID.
    for (int v = 0; v < 4; ++v) open[v] = mix(open[v], vec4(-1.0), equal(ids[v], vec4(id)));
    keptIDs[k] = id;
    keptWeights[k] = m;
  }
  int kept = min(used, 4);
  // Dropped weight joins the kept entry of the nearest ID (the first of
  // equally near ones), in slot order. There are dropped candidates only
  // when all four entries are kept.
  for (int v = 0; v < 4; ++v) {
    for (int c = 0; c < 4; ++c) {
      float w = max(open[v][c], 0.0);
      vec4 distance = abs(keptIDs - ids[v][c]);
      bvec4 nearest = equal(distance, vec4(min(min(distance.x, distance.y), min(distance.z, distance.w))));
      nearest.y = nearest.y && !nearest.x;
      nearest.z = nearest.z && !nearest.x && !nearest.y;
      nearest.w = !nearest.x && !nearest.y && !nearest.z;
      keptWeights += mix(vec4(0.0), vec4(w), nearest);
    }
  }
  outEntries = vec4(-1.0);
  for (int k = 0; k < 4; ++k) {
    if (k < kept) outEntries[k] = PackEntry(keptIDs[k], keptWeights[k] / taps);
  }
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
  outColor = info.z > 0.5 ? AntiAliased(color, edge) : color;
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
  Blur(ivec2(gl_FragCoord.xy), ivec2(1, 0), g_imageScale.x, true, outColor, outNoiseColor, outNoiseAttribute);
}
//! pass Color
//! depth off
//! vertex from Diffuse.P0
//! fragment
// The colour alone, for a pane that shows no noise: its noise pairs are
// not read.
layout(location = 0) out vec4 outColor;
void main() {
  vec4 noiseColor, noiseAttribute;
  Blur(ivec2(gl_FragCoord.xy), ivec2(1, 0), g_imageScale.x, false, outColor, noiseColor, noiseAttribute);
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
  Blur(ivec2(gl_FragCoord.xy), ivec2(0, 1), g_imageScale.y, true, outColor, outNoiseColor, outNoiseAttribute);
}
//! pass Color
//! depth off
//! vertex from Diffuse.P0
//! fragment
layout(location = 0) out vec4 outColor;
void main() {
  vec4 noiseColor, noiseAttribute;
  Blur(ivec2(gl_FragCoord.xy), ivec2(0, 1), g_imageScale.y, false, outColor, noiseColor, noiseAttribute);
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
  // The impulses of the 3 x 3 cells round x, row by row, in one loop: a
  // loop of a variable count inside the cells' loops cost the rasteriser a
  // third more than this one.
  uint state = 0u;
  vec2 k = c;
  vec2 next = vec2(-1.0);
  int m = impulses;
  for (int n = 0; n < 9 * impulses; ++n) {
    if (m == impulses) {
      // The next cell: its own random impulses.
      k = c + next;
      state = Hash(uint(int(k.x) * 73856093) ^ uint(int(k.y) * 19349663) ^ (level * 83492791u));
      next = next.x < 0.5 ? vec2(next.x + 1.0, next.y) : vec2(-1.0, next.y + 1.0);
      m = 0;
    }
    ++m;
    vec2 centre = (k + vec2(Random(state), Random(state))) * cell;
    float weight = Random(state) < 0.5 ? -1.0 : 1.0;
    vec4 own = ShapeAt(centre);
    float angle = own.y + own.z * kPi * (Random(state) - 0.5);
    vec2 d = x - centre;
    float window = exp(-kPi * dot(d, d) / (radius * radius));
    float stripe = cos(2.0 * kPi * frequency * dot(d, vec2(cos(angle), sin(angle))));
    sum += weight * window * mix(stripe, 1.0, a);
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
