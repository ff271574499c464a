#pragma once
// Narrowing a double to single precision. Python floats and JSON numbers arrive as doubles and
// many fields are singles; every such narrowing goes through here, so a number stores the same
// single whichever way it came in.
#include <cmath>
#include <limits>

namespace kestrow::base {

/// The single nearest to `d` (ties to even), as IEEE 754 narrows: ±inf only from FLT_MAX plus
/// half its last step on. NaN and the infinities pass through.
inline float narrow_to_f32(double d) {
  constexpr float kMax = std::numeric_limits<float>::max();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // FLT_MAX + 2^103 lies halfway to the next step, 2^128, which wins the tie as the even one.
  constexpr double kOverflow = 0x1.ffffffp127;
  const double magnitude = std::fabs(d);
  // Converting a value outside the single range is undefined in C++, so those are spelled out;
  // the ones that round down to FLT_MAX must not become infinities.
  if (magnitude > static_cast<double>(kMax)) {
    if (magnitude >= kOverflow) return d < 0 ? -kInf : kInf;
    return d < 0 ? -kMax : kMax;
  }
  return static_cast<float>(d);
}

}  // namespace kestrow::base
