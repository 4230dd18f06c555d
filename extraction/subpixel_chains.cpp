#include "extraction/subpixel_chains.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "extraction/bezier_fit.h"

namespace extraction {
namespace {

using core::PointD;

PointD operator+(PointD a, PointD b) { return {a.x + b.x, a.y + b.y}; }
PointD operator-(PointD a, PointD b) { return {a.x - b.x, a.y - b.y}; }
PointD operator*(PointD a, double s) { return {a.x * s, a.y * s}; }
double Dot(PointD a, PointD b) { return a.x * b.x + a.y * b.y; }
double Length(PointD v) { return std::hypot(v.x, v.y); }

PointD Normalised(PointD v) {
  const double length = Length(v);
  return length == 0.0 ? v : v * (1.0 / length);
}

// How many points away a chain's direction is read: far enough to see past
// the staircase, near enough to follow a bend.
constexpr int kDirectionReach = 5;
// Distance, pixels, over which the end tangents of a refined chain are read.
constexpr double kTangentReach = 8.0;

// One end of a pixel chain: the chain, where the end is and the unit
// direction in which the chain leaves it (outwards).
struct ChainEnd {
  int chain = 0;
  PointD at;
  PointD outwards;
};

ChainEnd EndOf(const core::PointList& chain, int index, bool back) {
  const int n = static_cast<int>(chain.size());
  const int reach = std::min(kDirectionReach, n - 1);
  const PointD end = back ? chain[static_cast<size_t>(n - 1)] : chain[0];
  const PointD inner = back ? chain[static_cast<size_t>(n - 1 - reach)] : chain[static_cast<size_t>(reach)];
  return {index, end, Normalised(end - inner)};
}

// Whether end b continues end a: b lies ahead of a and the chain of b leaves
// in the opposite direction of a's, each within the angle.
bool Continues(const ChainEnd& a, const ChainEnd& b, double cosAngle) {
  if (Dot(a.outwards, b.outwards) > -cosAngle) return false;
  const PointD gap = b.at - a.at;
  const double length = Length(gap);
  if (length <= 1.5) return true;  // neighbouring pixels: no gap to judge
  return Dot(gap * (1.0 / length), a.outwards) >= cosAngle && Dot(gap * (-1.0 / length), b.outwards) >= cosAngle;
}

// Owner of every chain pixel: chain index and position in the chain.
class PixelOwners {
 public:
  explicit PixelOwners(const std::vector<core::PointList>& chains) {
    for (size_t c = 0; c < chains.size(); ++c) {
      for (size_t i = 0; i < chains[c].size(); ++i) {
        owners_[Key(chains[c][i])] = {static_cast<int>(c), static_cast<int>(i)};
      }
    }
  }
  struct Owner {
    int chain = -1;
    int index = -1;
  };
  Owner At(PointD p) const {
    const auto found = owners_.find(Key(p));
    return found == owners_.end() ? Owner{} : found->second;
  }

 private:
  static uint64_t Key(PointD p) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(std::lround(p.x))) << 32) |
           static_cast<uint32_t>(std::lround(p.y));
  }
  std::unordered_map<uint64_t, Owner> owners_;
};

// Whether an end touches the inside of a chain (another one, or its own
// away from both ends): the end is at a junction, where joining could run
// into the wrong branch.
bool TouchesAChainInside(const ChainEnd& end, const std::vector<core::PointList>& chains, const PixelOwners& owners,
                         int reach) {
  const int x0 = static_cast<int>(std::lround(end.at.x));
  const int y0 = static_cast<int>(std::lround(end.at.y));
  for (int dy = -reach; dy <= reach; ++dy) {
    for (int dx = -reach; dx <= reach; ++dx) {
      if (dx * dx + dy * dy > reach * reach) continue;
      const PixelOwners::Owner owner = owners.At({static_cast<double>(x0 + dx), static_cast<double>(y0 + dy)});
      if (owner.chain < 0) continue;
      const int n = static_cast<int>(chains[static_cast<size_t>(owner.chain)].size());
      const bool nearAnEnd = owner.index <= kDirectionReach || owner.index >= n - 1 - kDirectionReach;
      if (!nearAnEnd) return true;
    }
  }
  return false;
}

double StrengthAt(const SubpixelSettings& s, PointD p) {
  // p is in the continuous plane: pixel centres at +0.5.
  const double x = std::clamp(p.x - 0.5, 0.0, static_cast<double>(s.width - 1));
  const double y = std::clamp(p.y - 0.5, 0.0, static_cast<double>(s.height - 1));
  const int x0 = std::min(static_cast<int>(x), s.width - 1);
  const int y0 = std::min(static_cast<int>(y), s.height - 1);
  const int x1 = std::min(x0 + 1, s.width - 1);
  const int y1 = std::min(y0 + 1, s.height - 1);
  const double fx = x - x0;
  const double fy = y - y0;
  const auto at = [&](int xi, int yi) {
    return static_cast<double>(s.strength[static_cast<size_t>(yi) * s.width + xi]);
  };
  return (at(x0, y0) * (1 - fx) + at(x1, y0) * fx) * (1 - fy) + (at(x0, y1) * (1 - fx) + at(x1, y1) * fx) * fy;
}

// Offset along the normal, in [-1, 1] before clamping, of the peak of the
// Gaussian through the strengths at -1, 0 and +1; 0 when they show no peak.
double PeakOffset(double minus, double centre, double plus) {
  constexpr double kFloor = 1e-9;
  if (minus <= kFloor || centre <= kFloor || plus <= kFloor) return 0.0;
  const double lm = std::log(minus), lc = std::log(centre), lp = std::log(plus);
  const double curvature = lm - 2.0 * lc + lp;
  if (curvature >= 0.0) {
    // No maximum between the samples: lean towards the stronger side.
    return minus > plus ? -1.0 : (plus > minus ? 1.0 : 0.0);
  }
  return 0.5 * (lm - lp) / curvature;
}

void TaubinStep(core::PointList& p, bool closed, double factor, core::PointList& scratch) {
  const size_t n = p.size();
  scratch = p;
  for (size_t i = 0; i < n; ++i) {
    if (!closed && (i == 0 || i + 1 == n)) continue;
    const PointD prev = scratch[(i + n - 1) % n];
    const PointD next = scratch[(i + 1) % n];
    p[i] = scratch[i] + ((prev + next) * 0.5 - scratch[i]) * factor;
  }
}

}  // namespace

std::vector<RefinedChain> JoinPixelChains(const std::vector<core::PointList>& chains,
                                          const SubpixelSettings& settings) {
  const int count = static_cast<int>(chains.size());
  std::vector<ChainEnd> ends;
  ends.reserve(2 * static_cast<size_t>(count));
  for (int c = 0; c < count; ++c) {
    ends.push_back(EndOf(chains[static_cast<size_t>(c)], c, false));
    ends.push_back(EndOf(chains[static_cast<size_t>(c)], c, true));
  }

  // Ends by grid cell, so that each end meets only its neighbours.
  const double cell = std::max(settings.joinDistance, 1.0);
  const auto cellOf = [&](double v) { return static_cast<int>(std::floor(v / cell)); };
  const auto cellKey = [](int gx, int gy) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(gx)) << 32) | static_cast<uint32_t>(gy);
  };
  std::unordered_multimap<uint64_t, int> grid;
  for (int e = 0; e < static_cast<int>(ends.size()); ++e) {
    const PointD at = ends[static_cast<size_t>(e)].at;
    grid.emplace(cellKey(cellOf(at.x), cellOf(at.y)), e);
  }

  const PixelOwners owners(chains);
  const int reach = static_cast<int>(std::ceil(settings.joinDistance));
  const double cosAngle = std::cos(settings.joinAngle);
  // The one end near each end, or -1 when none or several are near.
  std::vector<int> partner(ends.size(), -1);
  for (int e = 0; e < static_cast<int>(ends.size()); ++e) {
    const ChainEnd& end = ends[static_cast<size_t>(e)];
    const size_t n = chains[static_cast<size_t>(end.chain)].size();
    int near = -1, nearCount = 0;
    const int cx = cellOf(end.at.x);
    const int cy = cellOf(end.at.y);
    for (int gy = cy - 1; gy <= cy + 1; ++gy) {
      for (int gx = cx - 1; gx <= cx + 1; ++gx) {
        const auto [first, last] = grid.equal_range(cellKey(gx, gy));
        for (auto it = first; it != last; ++it) {
          const int other = it->second;
          if (other == e) continue;
          const ChainEnd& o = ends[static_cast<size_t>(other)];
          // A chain's own other end counts only when it is long enough to
          // close into a loop.
          if (o.chain == end.chain && static_cast<int>(n) < settings.minLoopPixels) continue;
          if (Length(o.at - end.at) > settings.joinDistance) continue;
          near = other;
          ++nearCount;
        }
      }
    }
    if (nearCount != 1) continue;
    if (!Continues(end, ends[static_cast<size_t>(near)], cosAngle)) continue;
    if (TouchesAChainInside(end, chains, owners, reach)) continue;
    partner[static_cast<size_t>(e)] = near;
  }
  // Only mutual partners join.
  for (size_t e = 0; e < partner.size(); ++e) {
    const int p = partner[e];
    if (p >= 0 && partner[static_cast<size_t>(p)] != static_cast<int>(e)) partner[e] = -1;
  }

  // Walks the joined pieces: end 2c is chain c's front, 2c + 1 its back.
  std::vector<RefinedChain> joined;
  std::vector<bool> used(static_cast<size_t>(count), false);
  for (int c = 0; c < count; ++c) {
    if (used[static_cast<size_t>(c)]) continue;
    // Go back from c's front to the first piece of its run, or round a loop.
    int startChain = c;
    bool startReversed = false;  // whether the run enters startChain at its back
    bool loop = false;
    {
      int entry = 2 * c;  // the end through which the run enters the current piece
      for (int steps = 0; steps <= count; ++steps) {
        const int p = partner[static_cast<size_t>(entry)];
        if (p < 0) break;
        const int previous = p / 2;
        if (previous == c) {
          loop = true;
          break;
        }
        // The run leaves `previous` through p, so it enters it at the other end.
        startChain = previous;
        startReversed = (p % 2 == 0);
        entry = p ^ 1;
      }
    }
    if (loop) {
      startChain = c;
      startReversed = false;
    }
    RefinedChain run;
    int piece = startChain;
    bool reversed = startReversed;
    for (int steps = 0; steps < count; ++steps) {
      used[static_cast<size_t>(piece)] = true;
      const core::PointList& points = chains[static_cast<size_t>(piece)];
      if (reversed) {
        run.points.insert(run.points.end(), points.rbegin(), points.rend());
      } else {
        run.points.insert(run.points.end(), points.begin(), points.end());
      }
      const int exit = 2 * piece + (reversed ? 0 : 1);
      const int p = partner[static_cast<size_t>(exit)];
      if (p < 0) break;
      const int next = p / 2;
      if (next == startChain && (p % 2 == 1) == startReversed) {
        run.closed = true;
        break;
      }
      if (used[static_cast<size_t>(next)]) break;
      piece = next;
      reversed = (p % 2 == 1);
    }
    if (run.closed && static_cast<int>(run.points.size()) < settings.minLoopPixels) run.closed = false;
    joined.push_back(std::move(run));
  }
  return joined;
}

RefinedChain RefineChain(const RefinedChain& pixels, const SubpixelSettings& settings) {
  RefinedChain refined{pixels.points, pixels.closed};
  const int n = static_cast<int>(refined.points.size());
  for (PointD& p : refined.points) p = p + PointD{0.5, 0.5};
  if (n < 2) return refined;
  if (refined.closed && n < 3) refined.closed = false;
  const bool closed = refined.closed;

  const bool hasStrength = settings.width > 0 && settings.height > 0 &&
                           settings.strength.size() == static_cast<size_t>(settings.width) * settings.height;
  if (hasStrength) {
    const core::PointList centres = refined.points;
    const int reach = std::min(2, n - 1);
    for (int i = 0; i < n; ++i) {
      int before = i - reach, after = i + reach;
      if (closed) {
        before = (before + n) % n;
        after = after % n;
      } else {
        before = std::max(before, 0);
        after = std::min(after, n - 1);
      }
      const PointD tangent = Normalised(centres[static_cast<size_t>(after)] - centres[static_cast<size_t>(before)]);
      if (tangent.x == 0.0 && tangent.y == 0.0) continue;
      const PointD normal{-tangent.y, tangent.x};
      const PointD c = centres[static_cast<size_t>(i)];
      const double peak =
          PeakOffset(StrengthAt(settings, c - normal), StrengthAt(settings, c), StrengthAt(settings, c + normal));
      const double lean = settings.lean * (normal.x * normal.x * normal.x + normal.y * normal.y * normal.y);
      const double offset = std::clamp(peak + lean, -settings.maxShift, settings.maxShift);
      refined.points[static_cast<size_t>(i)] = c + normal * offset;
    }
  }

  core::PointList scratch;
  for (int pass = 0; pass < settings.smoothingPasses; ++pass) {
    TaubinStep(refined.points, closed, 0.5, scratch);
    TaubinStep(refined.points, closed, -0.53, scratch);
  }
  return refined;
}

core::PointList FitRefinedChain(const RefinedChain& chain, double errorBound) {
  core::PointList out;
  const core::PointList& p = chain.points;
  const int n = static_cast<int>(p.size());
  if (n == 0) return out;
  if (n == 1) {
    FitBezierChain(p.data(), 1, errorBound, out);
    out.push_back(p[0]);
    return out;
  }
  if (chain.closed && n >= 3) {
    // The loop starts and ends at its first point, with one tangent there.
    core::PointList loop = p;
    loop.push_back(p[0]);
    // The tangent at the seam, read on the loop laid out around it.
    core::PointList around(p.end() - n / 2, p.end());
    around.insert(around.end(), p.begin(), p.begin() + (n - n / 2));
    const PointD tangent = LocalTangent(around.data(), n, n / 2, kTangentReach);
    FitBezierChain(loop.data(), n + 1, errorBound, tangent, tangent * -1.0, out);
    out.push_back(p[0]);
    return out;
  }
  FitBezierChain(p.data(), n, errorBound, LocalTangent(p.data(), n, 0, kTangentReach),
                 LocalTangent(p.data(), n, n - 1, kTangentReach) * -1.0, out);
  out.push_back(p[static_cast<size_t>(n - 1)]);
  return out;
}

}  // namespace extraction
