// The noise estimation's effect: the measuring passes of the noise colour
// fit and of the Gabor search for the noise shapes. The renderer loads it
// beside Effect_Colorize.fx and runs it on the image set of its targets.
//
// Four measuring passes run on the image set against the source image
// (g_inTex[0]) and the identifier image of the last identifier render
// (g_inTex[1]). A pixel's neighbourhood counts only the pixels on the same
// side of the same curve: those whose packed entries share a colour point
// with the centre's (or which are empty like it), so an edge between two
// sides never reads as texture.
//
// Sizes. A noise size s (S of the noise attributes, and the candidate size
// of the Gabor search, 0.091 to 1) stands for a texture wavelength of
// 2 + 14 s pixels (NoiseWavelength); DisplayNoise in Effect_Colorize.fx
// draws its stripes with the same law, so the size the search finds is the
// size that is shown.
//
// Orientations. An orientation angle (D, the candidate rotation) is the
// direction ACROSS the stripes, the direction of the wave vector, measured
// in image pixels from the column axis (x to the right) towards the row
// axis (y downwards): D = 0 is vertical stripes, D = pi/2 horizontal ones,
// and the stripes run along D + pi/2. Angles are orientations, modulo pi.

//! common
uniform sampler2D g_inTex[4];
// Size of the image set, in pixels.
uniform float g_diffX;
uniform float g_diffY;
// In GetGaborFit, the candidates' size (0.091 to 1; see Sizes); no other
// pass reads it.
uniform float g_dScale;
// In GetGaborFit, the candidates' orientations in radians (see
// Orientations), four to an element, and how many of them are used.
uniform vec4 g_gaborAngles[3];
uniform float g_gaborCount;

const float kPi = 3.14159265;

vec2 TargetSize() { return vec2(g_diffX, g_diffY); }
// An identifier pixel naming no colour point (see Effect_Colorize.fx on
// packed entries).
bool IsEmptyEntries(vec4 v) { return v.x < 0.0 && v.y < 0.0 && v.z < 0.0 && v.w < 0.0; }

// The colour point MarkLineTaps names on the lines' pixels: above every
// colour ID, so it shares none with a centre pixel's entries.
const float kLineTap = 3.0e38;
// True when identifier pixels a and b share a colour point, or are both
// empty.
bool SameSide(vec4 a, vec4 b) {
  bool emptyA = IsEmptyEntries(a), emptyB = IsEmptyEntries(b);
  if (emptyA || emptyB) return emptyA && emptyB;
  // Entry by entry of a against all of b at once: no branches, which a
  // software rasteriser runs on every pixel of a block whichever way each
  // pixel goes.
  bvec4 usedB = greaterThanEqual(b, vec4(0.0));
  vec4 idsB = floor(b);
  bool anyShared = false;
  for (int i = 0; i < 4; ++i) {
    bvec4 same = equal(idsB, vec4(floor(a[i])));
    bvec4 match = bvec4(same.x && usedB.x, same.y && usedB.y, same.z && usedB.z, same.w && usedB.w);
    anyShared = anyShared || (a[i] >= 0.0 && any(match));
  }
  return anyShared;
}

// The texture wavelength of noise size `size`, in pixels: the law
// DisplayNoise of Effect_Colorize.fx draws by.
float NoiseWavelength(float size) { return 2.0 + 14.0 * size; }

// True when no curve passes within `reach` pixels of pixel p, by the curve
// pass's distance map (g_inTex[2] in GetGaborFit, which reads curveTarget1):
// then a window of that reach lies on one side of one curve and needs no
// per-tap side test, which is most of the cost of the filters.
bool ClearOfCurves(vec4 info, float reach) { return info.w > 0.5 || info.y > reach + 2.0; }

// Weighted least-squares plane through colours c at offsets (x, y): the
// sums of the normal equations, shared by the measuring passes that must
// not take shading for texture.
struct PlaneFit {
  float w, x, y, xx, xy, yy;
  vec3 c, xc, yc;
};
PlaneFit NewPlaneFit() { return PlaneFit(0.0, 0.0, 0.0, 0.0, 0.0, 0.0, vec3(0.0), vec3(0.0), vec3(0.0)); }
void AddToPlaneFit(inout PlaneFit f, vec2 d, float w, vec3 c) {
  f.w += w;
  f.x += w * d.x;
  f.y += w * d.y;
  f.xx += w * d.x * d.x;
  f.xy += w * d.x * d.y;
  f.yy += w * d.y * d.y;
  f.c += w * c;
  f.xc += w * d.x * c;
  f.yc += w * d.y * c;
}
// Column k: (value at the origin, x slope, y slope) of channel k's plane.
// Where the points do not span a plane (a row or a column of them, or too
// few), the plane is flat at the weighted mean.
mat3 SolvePlaneFit(PlaneFit f) {
  mat3 planes = mat3(0.0);
  if (f.w <= 0.0) return planes;
  mat3 normal = mat3(f.w, f.x, f.y, f.x, f.xx, f.xy, f.y, f.xy, f.yy);
  float det = determinant(normal);
  if (det > 1e-3 * f.w * f.xx * f.yy && f.xx > 0.0 && f.yy > 0.0) {
    mat3 solve = inverse(normal);
    for (int k = 0; k < 3; ++k) planes[k] = solve * vec3(f.c[k], f.xc[k], f.yc[k]);
  } else {
    for (int k = 0; k < 3; ++k) planes[k] = vec3(f.c[k] / f.w, 0.0, 0.0);
  }
  return planes;
}

//! technique GetNoiseColorFit
//! pass P0
//! depth off
//! vertex
// The full-screen quad, shared by every pass.
layout(location = 0) in vec3 inPosition;
void main() { gl_Position = vec4(inPosition, 1.0); }
//! fragment
// The smooth picture at a pixel is the plane that fits the photo best (least
// squares, per channel) over its same-side neighbours within kColorRadius
// pixels, so that shading, which the diffusion reproduces, does not count as
// texture; the residual is the photo minus that plane (minus the mean where
// the neighbours do not span a plane), and its second moments over the same
// neighbours give:
//   target 0 (rgb): the noise magnitude of R, G, B, the residual's standard
//                   deviation per channel (a unit-scale noise times it
//                   reproduces the texture's contrast);
//   target 1 (rgb): k10, k20, k01;
//   target 2 (rgb): k21, k02, k12,
// where k_ab = cov(a, b) / var(b) is the regression factor of channel a's
// residual on channel b's (0 where channel b does not vary): where b
// dominates, a's noise is k_ab times b's, with its sign (negative for
// channels that move against each other). Alpha channels are 0.
layout(location = 0) out vec4 outMagnitude;
layout(location = 1) out vec4 outFactors0;
layout(location = 2) out vec4 outFactors1;
const int kColorRadius = 4;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 last = ivec2(TargetSize()) - 1;
  vec4 centre = texelFetch(g_inTex[1], p, 0);
  PlaneFit fit = NewPlaneFit();
  vec3 squares = vec3(0.0), crosses = vec3(0.0);  // crosses: (01, 02, 12)
  for (int j = -kColorRadius; j <= kColorRadius; ++j) {
    for (int i = -kColorRadius; i <= kColorRadius; ++i) {
      ivec2 q = p + ivec2(i, j);
      if (any(lessThan(q, ivec2(0))) || any(greaterThan(q, last))) continue;
      if (!SameSide(centre, texelFetch(g_inTex[1], q, 0))) continue;
      vec3 c = texelFetch(g_inTex[0], q, 0).rgb;
      AddToPlaneFit(fit, vec2(i, j), 1.0, c);
      squares += c * c;
      crosses += vec3(c.r * c.g, c.r * c.b, c.g * c.b);
    }
  }
  mat3 planes = SolvePlaneFit(fit);  // column k: channel k's plane
  // Residual sums of squares and cross products: sum c_a c_b minus the
  // plane of a against the sums that define b's plane.
  mat3 moments = transpose(mat3(fit.c, fit.xc, fit.yc));  // row k: channel k's sums
  vec3 rss = vec3(squares.r - dot(planes[0], moments[0]), squares.g - dot(planes[1], moments[1]),
                  squares.b - dot(planes[2], moments[2]));
  vec3 rcp = vec3(crosses.x - dot(planes[0], moments[1]), crosses.y - dot(planes[0], moments[2]),
                  crosses.z - dot(planes[1], moments[2]));
  vec3 variance = max(rss / fit.w, vec3(0.0));
  vec3 covariance = rcp / fit.w;
  // Below this variance a channel is taken as flat (8-bit quantisation
  // alone gives about 1e-6).
  const float kFlat = 1e-6;
  vec3 inverse = vec3(variance.r > kFlat ? 1.0 / variance.r : 0.0, variance.g > kFlat ? 1.0 / variance.g : 0.0,
                      variance.b > kFlat ? 1.0 / variance.b : 0.0);
  outMagnitude = vec4(sqrt(variance), 0.0);
  outFactors0 = vec4(covariance.x * inverse.r, covariance.y * inverse.r, covariance.x * inverse.g, 0.0);
  outFactors1 = vec4(covariance.z * inverse.g, covariance.y * inverse.b, covariance.z * inverse.b, 0.0);
}

//! common
// The Gabor bank at one pixel: kernels of one size (wavelength 2 + 14 size
// pixels) and of up to kGaborBankMax orientations (radians, the wave
// direction, see above), evaluated together because they share their taps.
// The filter is a complex Gabor kernel, Gaussian window of standard
// deviation half a wavelength (about 15 degrees of orientation and a third
// of an octave of frequency resolution), sampled on a 9 x 9 grid a quarter
// wavelength apart with bilinear taps of the photo, over same-side pixels
// only. The window's weighted best plane is removed first, so flat colour
// and smooth shading (a ramp, which the odd part of the kernel would take
// for a stripe across it, more so the larger the window) give nothing.
// Output:
//   (size, cos 2 theta, sin 2 theta, response)
// where the response is the local amplitude of the matching sinusoid, the
// modulus of the complex response summed over R, G, B in quadrature,
// normalised by the window's weight: a sinusoid of amplitude a at the
// candidate's wavelength and orientation gives a / 2 at every size, so
// responses of all candidates compare directly (larger is better).
// curveTarget1 (g_inTex[2]) marks the constraint lines (z = 1); the lines'
// own pixels are left out of the window too, as they sit on the edge: the
// taps read both tests from g_inTex[3], the identifier image as
// MarkLineTaps marks it.
const int kGaborTaps = 4;
// Taps a quarter wavelength apart under a window of half a wavelength:
// the window is exp(-i^2 / 8) at tap i of an axis, whatever the size, and
// the phase advances by pi / 2 times the direction's component per tap, so
// the kernel is built by rotating phasors instead of per-tap exp/cos/sin.
// NOTE: the taps are point samples (bilinear), so texture finer than twice
// the tap spacing aliases; at a quarter wavelength the first alias that
// lands on a candidate comes from a third of its wavelength, far down the
// spectrum of real textures. A third-wavelength grid (7 x 7, a quarter
// faster) maps stripes onto the candidate twice as coarse: wrong sizes.
const float kGaborWindow[5] = float[](1.0000000, 0.8824969, 0.6065307, 0.3246525, 0.1353353);
// The weight of the whole 9 x 9 window: (1 + 2 * (sum of the others))^2.
const float kGaborWindowWeight = 23.9907057;
vec2 ComplexMul(vec2 a, vec2 b) { return vec2(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x); }
vec2 Phasor(float phase) { return vec2(cos(phase), sin(phase)); }
// Most orientations one pass evaluates: the search's twelve.
const int kGaborBankMax = 12;
// The best of `count` candidates of size `size` at orientations angles[0..]
// at the pixel whose centre is `fragCoord` (the fragment stage's
// gl_FragCoord): (size, cos 2 theta, sin 2 theta, response) of the first
// whose response is the largest. Each candidate's response is computed as
// it would be alone; only the taps, their side tests and the plane fit are
// shared.
vec4 BestGaborCandidate(vec2 fragCoord, float size, float angles[kGaborBankMax], int count) {
  ivec2 p = ivec2(fragCoord);
  ivec2 last = ivec2(TargetSize()) - 1;
  vec4 centre = texelFetch(g_inTex[1], p, 0);
  float spacing = 0.25 * NoiseWavelength(size);
  bool checkSides = !ClearOfCurves(texelFetch(g_inTex[2], p, 0), 1.415 * float(kGaborTaps) * spacing);
  const float kStep = 0.5 * kPi;
  vec2 stepX[kGaborBankMax], stepY[kGaborBankMax], rowPhasor[kGaborBankMax], phasor[kGaborBankMax];
  vec3 sumRe[kGaborBankMax], sumIm[kGaborBankMax];
  vec3 kernel[kGaborBankMax], kernelSin[kGaborBankMax];  // the window's (1, x, y) against cos and sin
  for (int k = 0; k < count; ++k) {
    vec2 across = vec2(cos(angles[k]), sin(angles[k]));
    stepX[k] = Phasor(kStep * across.x);
    stepY[k] = Phasor(kStep * across.y);
    rowPhasor[k] = Phasor(-kStep * float(kGaborTaps) * across.x);
    sumRe[k] = vec3(0.0);
    sumIm[k] = vec3(0.0);
    kernel[k] = vec3(0.0);
    kernelSin[k] = vec3(0.0);
  }
  PlaneFit fit = NewPlaneFit();
  // Taps d and -d have conjugate phasors: each pair is taken at once, from
  // the taps of rows 0 up (and of row 0 the centre and those right of it),
  // which halves every candidate's work. A tap not used weighs 0.
  for (int j = 0; j <= kGaborTaps; ++j) {
    for (int k = 0; k < count; ++k) phasor[k] = rowPhasor[k];
    float wy = kGaborWindow[j];
    for (int i = -kGaborTaps; i <= kGaborTaps; ++i) {
      if (j > 0 || i >= 0) {
        float w = wy * kGaborWindow[abs(i)];
        vec2 d = vec2(i, j) * spacing;  // image pixels, rows downwards
        vec2 atP = fragCoord + vec2(d.x, -d.y), atQ = fragCoord - vec2(d.x, -d.y);
        bool useP = true, useQ = j > 0 || i > 0;
        if (checkSides) {
          useP = SameSide(centre, texelFetch(g_inTex[3], clamp(ivec2(floor(atP)), ivec2(0), last), 0));
          useQ = useQ && SameSide(centre, texelFetch(g_inTex[3], clamp(ivec2(floor(atQ)), ivec2(0), last), 0));
        }
        float uP = useP ? w : 0.0, uQ = useQ ? w : 0.0;
        vec3 cP = texture(g_inTex[0], atP / TargetSize()).rgb;
        vec3 cQ = texture(g_inTex[0], atQ / TargetSize()).rgb;
        vec3 sumC = uP * cP + uQ * cQ, differenceC = uP * cP - uQ * cQ;
        float sum = uP + uQ, difference = uP - uQ;
        // The plane fit's sums of both taps (at (i, j) and (-i, -j)).
        fit.w += sum;
        fit.x += difference * float(i);
        fit.y += difference * float(j);
        fit.xx += sum * float(i * i);
        fit.xy += sum * float(i * j);
        fit.yy += sum * float(j * j);
        fit.c += sumC;
        fit.xc += float(i) * differenceC;
        fit.yc += float(j) * differenceC;
        vec3 even = vec3(sum, difference * float(i), difference * float(j));
        vec3 odd = vec3(difference, sum * float(i), sum * float(j));
        for (int k = 0; k < count; ++k) {
          kernel[k] += phasor[k].x * even;
          kernelSin[k] += phasor[k].y * odd;
          sumRe[k] += phasor[k].x * sumC;
          sumIm[k] += phasor[k].y * differenceC;
        }
      }
      for (int k = 0; k < count; ++k) phasor[k] = ComplexMul(phasor[k], stepX[k]);
    }
    for (int k = 0; k < count; ++k) rowPhasor[k] = ComplexMul(rowPhasor[k], stepY[k]);
  }
  // The response of the photo minus its best plane over the window: the
  // kernel's response to each channel's plane is taken away. A window cut
  // short by a curve keeps its taps on one side, where a plane fitted to
  // them would take stripes for a slope: there only the mean is taken away.
  mat3 planes = mat3(0.0);
  if (fit.w > 0.0) {
    planes = SolvePlaneFit(fit);
    if (fit.w < 0.9 * kGaborWindowWeight) {
      for (int ch = 0; ch < 3; ++ch) planes[ch] = vec3(fit.c[ch] / fit.w, 0.0, 0.0);
    }
  }
  int best = 0;
  float bestResponse = -1.0;
  for (int k = 0; k < count; ++k) {
    float response = 0.0;
    if (fit.w > 0.0) {
      vec3 re = (sumRe[k] - vec3(dot(planes[0], kernel[k]), dot(planes[1], kernel[k]), dot(planes[2], kernel[k]))) /
                fit.w;
      vec3 im = (sumIm[k] -
                 vec3(dot(planes[0], kernelSin[k]), dot(planes[1], kernelSin[k]), dot(planes[2], kernelSin[k]))) /
                fit.w;
      response = sqrt(dot(re, re) + dot(im, im));
    }
    if (response > bestResponse) {
      best = k;
      bestResponse = response;
    }
  }
  return vec4(size, cos(2.0 * angles[best]), sin(2.0 * angles[best]), bestResponse);
}

//! technique MarkLineTaps
//! pass P0
//! depth off
//! vertex from GetNoiseColorFit.P0
//! fragment
// The identifier image (g_inTex[1]) with the constraint lines' pixels
// (curveTarget1, g_inTex[2], z = 1) naming kLineTap, a colour point no
// pixel names: GetGaborFit's taps read one texel for both of their tests.
layout(location = 0) out vec4 outEntries;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  outEntries = texelFetch(g_inTex[2], p, 0).z > 0.5 ? vec4(kLineTap, -1.0, -1.0, -1.0) : texelFetch(g_inTex[1], p, 0);
}

//! technique GetGaborFit
//! pass P0
//! depth off
//! vertex from GetNoiseColorFit.P0
//! fragment
// The candidates of one size at every orientation asked for, in one pass
// (see BestGaborCandidate): size g_dScale, the g_gaborCount orientations
// g_gaborAngles. Output: the best of them,
//   (size, cos 2 theta, sin 2 theta, response).
layout(location = 0) out vec4 outResponse;
void main() {
  float angles[kGaborBankMax];
  for (int k = 0; k < kGaborBankMax; ++k) angles[k] = g_gaborAngles[k / 4][k % 4];
  int count = clamp(int(g_gaborCount), 1, kGaborBankMax);
  outResponse = BestGaborCandidate(gl_FragCoord.xy, g_dScale, angles, count);
}

//! technique MergeGaborResult
//! pass P0
//! depth off
//! vertex from GetNoiseColorFit.P0
//! fragment
// The running best of the search: the fresh candidate (g_inTex[0]) where
// its response (a) is strictly larger than the best so far (g_inTex[1]),
// else the best so far, so ties keep the earlier candidate. Channels as
// GetGaborFit's: (size, cos 2 theta, sin 2 theta, response); the search
// starts from (0, 0, 0, -1).
layout(location = 0) out vec4 outBest;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 fresh = texelFetch(g_inTex[0], p, 0);
  vec4 best = texelFetch(g_inTex[1], p, 0);
  outBest = fresh.a > best.a ? fresh : best;
}

//! technique GetGaborVariance
//! pass P0
//! depth off
//! vertex from GetNoiseColorFit.P0
//! fragment
// How regular the texture is around a pixel, from the merged best
// candidates (g_inTex[0]: size, cos 2 theta, sin 2 theta, response) of its
// same-side neighbours on a 7 x 7 grid a third of the centre's wavelength
// apart, each weighted by a Gaussian of one wavelength and by its response:
//   r (-> V): the orientation spread, 1 - |mean of (cos 2 theta, sin 2 theta)|:
//             0 where every neighbour agrees on the orientation, towards 1
//             where orientations are spread evenly; DisplayNoise jitters
//             each impulse's orientation by V pi around D.
//   g (-> A): the irregularity of the amplitude, the coefficient of
//             variation of the response divided by that of random noise
//             (0.52, the Rayleigh law's), limited to 0..1: 0 for a regular
//             pattern of stripes, 1 for random noise; DisplayNoise mixes
//             from stripes (0) to blobs (1) by A.
// b and a are 0. A pixel without any response gives (0, 0).
layout(location = 0) out vec4 outVariance;
const int kVarianceTaps = 3;
void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  ivec2 last = ivec2(TargetSize()) - 1;
  vec4 centre = texelFetch(g_inTex[1], p, 0);
  vec4 own = texelFetch(g_inTex[0], p, 0);
  outVariance = vec4(0.0);
  if (own.a <= 0.0) return;
  float wavelength = NoiseWavelength(own.x);
  float spacing = wavelength / 3.0;
  vec2 orientation = vec2(0.0);
  float sumW = 0.0, sumR = 0.0, sumR2 = 0.0;
  for (int j = -kVarianceTaps; j <= kVarianceTaps; ++j) {
    for (int i = -kVarianceTaps; i <= kVarianceTaps; ++i) {
      vec2 d = vec2(i, j) * spacing;
      ivec2 q = clamp(ivec2(floor(gl_FragCoord.xy + vec2(d.x, -d.y))), ivec2(0), last);
      if (!SameSide(centre, texelFetch(g_inTex[1], q, 0))) continue;
      vec4 best = texelFetch(g_inTex[0], q, 0);
      float r = max(best.a, 0.0);
      float w = exp(-0.5 * dot(d, d) / (wavelength * wavelength));
      orientation += w * r * best.yz;
      sumW += w;
      sumR += w * r;
      sumR2 += w * r * r;
    }
  }
  if (sumR <= 0.0) return;
  float spread = clamp(1.0 - length(orientation) / sumR, 0.0, 1.0);
  float mean = sumR / sumW;
  float deviation = sqrt(max(sumR2 / sumW - mean * mean, 0.0));
  float irregularity = clamp(deviation / mean / 0.52, 0.0, 1.0);
  outVariance = vec4(spread, irregularity, 0.0, 0.0);
}
