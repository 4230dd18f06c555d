#include "extraction/bezier_fit.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace extraction {
namespace {

using core::PointD;

PointD operator+(PointD a, PointD b) { return {a.x + b.x, a.y + b.y}; }
PointD operator-(PointD a, PointD b) { return {a.x - b.x, a.y - b.y}; }
PointD operator-(PointD a) { return {-a.x, -a.y}; }
PointD operator*(PointD a, double s) { return {a.x * s, a.y * s}; }
double Dot(PointD a, PointD b) { return a.x * b.x + a.y * b.y; }
double Length(PointD v) { return std::sqrt(v.x * v.x + v.y * v.y); }

PointD Normalised(PointD v) {
  const double length = Length(v);
  return length == 0.0 ? v : v * (1.0 / length);
}

PointD ScaledTo(PointD v, double length) {
  const double current = Length(v);
  return current == 0.0 ? v : v * (length / current);
}

double B0(double t) { return (1.0 - t) * (1.0 - t) * (1.0 - t); }
double B1(double t) { return 3.0 * t * (1.0 - t) * (1.0 - t); }
double B2(double t) { return 3.0 * t * t * (1.0 - t); }
double B3(double t) { return t * t * t; }

// de Casteljau evaluation of a Bezier of the given degree (at most 3).
PointD Evaluate(const PointD* control, int degree, double t) {
  PointD v[4];
  for (int i = 0; i <= degree; ++i) v[i] = control[i];
  for (int i = 1; i <= degree; ++i) {
    for (int j = 0; j <= degree - i; ++j) v[j] = v[j] * (1.0 - t) + v[j + 1] * t;
  }
  return v[0];
}

struct Segment {
  PointD p[4];
};

// A range of the input still to be fitted, with its end tangents.
struct Range {
  int first;
  int last;
  PointD tangentLeft;
  PointD tangentRight;
};

// With given tangents, reparameterisation is tried while a segment's error
// is below this many times the bound.
constexpr double kIterationShare = 16.0;

// With given tangents the points are taken to be smooth, and the tangent at
// a split is LocalTangent over this arc length (pixels) on either side.
constexpr double kSplitTangentReach = 8.0;

class Fitter {
 public:
  Fitter(const PointD* d, int n, double errorBound, double iterationBound, bool smoothTangents, core::PointList& out)
      : d_(d),
        n_(n),
        smoothTangents_(smoothTangents),
        e_(errorBound),
        iterationBound_(iterationBound),
        out_(out),
        u_(static_cast<size_t>(n)),
        uPrime_(static_cast<size_t>(n)) {}

  void Run(Range whole) {
    // Depth first, left half before right, as the recursive formulation
    // emits segments; the right half waits on the stack.
    std::vector<Range> pending{whole};
    while (!pending.empty()) {
      const Range range = pending.back();
      pending.pop_back();
      int split = 0;
      if (FitOrSplit(range, split)) continue;
      const PointD centre = smoothTangents_
                                ? -LocalTangent(d_, n_, split, kSplitTangentReach)
                                : Normalised(((d_[split - 1] - d_[split]) + (d_[split] - d_[split + 1])) * 0.5);
      pending.push_back({split, range.last, -centre, range.tangentRight});
      pending.push_back({range.first, split, range.tangentLeft, centre});
    }
  }

 private:
  void Append(const Segment& s) {
    out_.push_back(s.p[0]);
    out_.push_back(s.p[1]);
    out_.push_back(s.p[2]);
  }

  // Appends a segment for the range and returns true, or returns false with
  // the index at which the range must be split.
  bool FitOrSplit(const Range& r, int& split) {
    const int m = r.last - r.first + 1;
    const PointD first = d_[r.first];
    const PointD last = d_[r.last];
    if (m == 2) {
      const double dist = Length(last - first) / 3.0;
      Append({{first, first + ScaledTo(r.tangentLeft, dist), last + ScaledTo(r.tangentRight, dist), last}});
      return true;
    }

    // Chord-length parameters.
    u_[0] = 0.0;
    for (int i = 1; i < m; ++i) u_[i] = u_[i - 1] + Length(d_[r.first + i] - d_[r.first + i - 1]);
    if (u_[m - 1] == 0.0) {
      // Every point of the range coincides: the parameters are undefined, and
      // the one segment that fits them is that point.
      Append({{first, first, first, first}});
      return true;
    }
    arcLength_ = u_[m - 1];
    for (int i = 1; i < m; ++i) u_[i] /= u_[m - 1];

    Segment segment = LeastSquares(r, u_.data());
    double maxError = LargestError(r, segment, u_.data(), split);
    if (maxError < e_) {
      Append(segment);
      return true;
    }
    if (maxError < iterationBound_) {
      double* u = u_.data();
      double* uNew = uPrime_.data();
      for (int attempt = 0; attempt < 4; ++attempt) {
        for (int i = 0; i < m; ++i) uNew[i] = NewtonRaphson(segment, d_[r.first + i], u[i]);
        segment = LeastSquares(r, uNew);
        maxError = LargestError(r, segment, uNew, split);
        if (maxError < e_) {
          Append(segment);
          return true;
        }
        std::swap(u, uNew);
      }
    }
    return false;
  }

  Segment LeastSquares(const Range& r, const double* u) {
    const int m = r.last - r.first + 1;
    const PointD first = d_[r.first];
    const PointD last = d_[r.last];
    double c00 = 0.0, c01 = 0.0, c11 = 0.0, x0 = 0.0, x1 = 0.0;
    for (int i = 0; i < m; ++i) {
      const PointD a0 = ScaledTo(r.tangentLeft, B1(u[i]));
      const PointD a1 = ScaledTo(r.tangentRight, B2(u[i]));
      c00 += Dot(a0, a0);
      c01 += Dot(a0, a1);
      c11 += Dot(a1, a1);
      const PointD residual = d_[r.first + i] - (first * (B0(u[i]) + B1(u[i])) + last * (B2(u[i]) + B3(u[i])));
      x0 += Dot(a0, residual);
      x1 += Dot(a1, residual);
    }
    const double det = c00 * c11 - c01 * c01;
    double alphaLeft = 0.0, alphaRight = 0.0;
    if (det != 0.0) {
      alphaLeft = (x0 * c11 - x1 * c01) / det;
      alphaRight = (c00 * x1 - c01 * x0) / det;
    }
    const double length = Length(last - first);
    const double epsilon = 1e-6 * length;
    // A nearly singular system (parameters bunched at one end after
    // reparameterisation) can ask for handles longer than the points' whole
    // arc: the segment would loop far away from them while passing near each
    // at its own parameter. Such handles, like vanishing ones, give way to
    // the thirds of the chord, and the error check decides.
    if (alphaLeft < epsilon || alphaRight < epsilon || alphaLeft > arcLength_ || alphaRight > arcLength_) {
      alphaLeft = alphaRight = length / 3.0;
    }
    return {{first, first + ScaledTo(r.tangentLeft, alphaLeft), last + ScaledTo(r.tangentRight, alphaRight), last}};
  }

  // Largest squared distance of an inner point from the segment at its
  // parameter; ties go to the later point, which becomes the split index.
  double LargestError(const Range& r, const Segment& s, const double* u, int& split) const {
    split = (r.last - r.first + 1) / 2;
    double maxError = 0.0;
    for (int i = r.first + 1; i < r.last; ++i) {
      const PointD v = Evaluate(s.p, 3, u[i - r.first]) - d_[i];
      const double dist = Dot(v, v);
      if (dist >= maxError) {
        maxError = dist;
        split = i;
      }
    }
    return maxError;
  }

  // One Newton-Raphson step from t towards the parameter of the segment's
  // point nearest p, kept within the segment.
  static double NewtonRaphson(const Segment& q, PointD p, double t) {
    PointD q1[3], q2[2];
    for (int i = 0; i < 3; ++i) q1[i] = (q.p[i + 1] - q.p[i]) * 3.0;
    for (int i = 0; i < 2; ++i) q2[i] = (q1[i + 1] - q1[i]) * 2.0;
    const PointD at = Evaluate(q.p, 3, t);
    const PointD d1 = Evaluate(q1, 2, t);
    const PointD d2 = Evaluate(q2, 1, t);
    const double numerator = Dot(at - p, d1);
    const double denominator = Dot(d1, d1) + Dot(at - p, d2);
    // The segment is the curve for parameters 0 to 1 only: an error measured
    // at a parameter past its ends is the distance to the cubic's
    // continuation and may understate the distance to the segment.
    return denominator == 0.0 ? t : std::clamp(t - numerator / denominator, 0.0, 1.0);
  }

  const PointD* d_;
  int n_;
  bool smoothTangents_;  // the tangent at a split is LocalTangent's
  double e_;
  double iterationBound_;

  core::PointList& out_;
  std::vector<double> u_;
  std::vector<double> uPrime_;
  double arcLength_ = 0.0;  // of the range being fitted, along its points
};

}  // namespace

PointD LocalTangent(const PointD* d, int n, int i, double reach) {
  const PointD origin = d[i];
  // Sums of the fit of d(s) - origin = a s + b s^2, s the signed arc length.
  double s2 = 0, s3 = 0, s4 = 0;
  PointD ps{0, 0}, ps2{0, 0};
  for (const int direction : {1, -1}) {
    double arc = 0.0;
    PointD previous = origin;
    for (int k = 1;; ++k) {
      const int j = i + direction * k;
      if (j < 0 || j >= n) break;
      arc += Length(d[j] - previous);
      previous = d[j];
      if (arc > reach && k > 2) break;
      const double s = direction * arc;
      const PointD v = d[j] - origin;
      s2 += s * s;
      s3 += s * s * s;
      s4 += s * s * s * s;
      ps = ps + v * s;
      ps2 = ps2 + v * (s * s);
    }
  }
  const double det = s2 * s4 - s3 * s3;
  if (det > 1e-9 * s2 * s4) return Normalised((ps * s4 - ps2 * s3) * (1.0 / det));
  return Normalised(ps);
}

void FitBezierChain(const PointD* d, int n, double errorBound, core::PointList& out) {
  if (n <= 0) return;
  if (n == 1) {
    // No neighbours, so no tangents: one segment collapsed onto the point.
    out.insert(out.end(), 3, d[0]);
    return;
  }
  // Reparameterisation is tried while the error is below the square of the
  // bound, which for bounds below one square pixel means never.
  Fitter fitter(d, n, errorBound, errorBound * errorBound, false, out);
  fitter.Run({0, n - 1, Normalised(d[1] - d[0]), Normalised(d[n - 2] - d[n - 1])});
}

void FitBezierChain(const PointD* d, int n, double errorBound, PointD tangentLeft, PointD tangentRight,
                    core::PointList& out) {
  if (n < 2) {
    FitBezierChain(d, n, errorBound, out);
    return;
  }
  // Reparameterisation is tried up to a few times the bound: with small
  // bounds on smooth points most of a segment's error is the parameters'.
  Fitter fitter(d, n, errorBound, std::max(errorBound * errorBound, kIterationShare * errorBound), true, out);
  fitter.Run({0, n - 1, tangentLeft, tangentRight});
}

}  // namespace extraction
