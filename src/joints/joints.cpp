/*
 * Converts joint value lists between absolute and FANUC joint formats and between radians and
 * degrees, for double vectors and for the nine-float RMI record. Both public convert_from
 * overloads feed the templated convert. That function first applies the J2/J3 coupling when one
 * side is FANUC and the other is not, then rescales through on_rotary only the joints the template
 * marks Rotary. Templates come from rotary(), which gives n Rotary joints and, if asked, a
 * trailing Linear track.
 */
#include "joints/joints.h"

#include <algorithm>

namespace kestrow::joints {
namespace {

constexpr double kPi = 3.141592653589793;
// The single-precision factors nearest pi/180 and 180/pi; the RMI record keeps its own rounding.
constexpr float kDegToRadF = 0.017453292f;
constexpr float kRadToDegF = 57.29578f;

bool is_fanuc(JointFormat f) { return f == JointFormat::FanucRad || f == JointFormat::FanucDeg; }
bool is_deg(JointFormat f) { return f == JointFormat::AbsDeg || f == JointFormat::FanucDeg; }

template <class Values, class Apply>
void on_rotary(const JointTemplate& tmpl, Values& values, Apply apply) {
  // Joints past the shorter of list and template are left alone: a six-joint template on the
  // nine-float record converts only the first six.
  const size_t n = std::min(values.size(), tmpl.axis.size());
  for (size_t i = 0; i < n; ++i) {
    if (tmpl.axis[i] == JointType::Rotary) values[i] = apply(values[i]);
  }
}

// Coupling first, in the source's units, then the unit change: with J2 or J3 marked Linear the
// raw values are still added or subtracted before only the rotary one is converted.
template <class Values>
void convert(JointFormat target, JointFormat source, const JointTemplate& tmpl, Values& values, bool can_couple) {
  if (target == source) return;
  // FANUC keeps J3 relative to J2. From FANUC, absolute J3 = J2 + J3, so 30 and -10 give 20;
  // toward FANUC, J3 - J2 reverses it. Nothing is coupled when both sides are FANUC or both are
  // absolute.
  if (can_couple && is_fanuc(source) != is_fanuc(target)) {
    if (is_fanuc(source)) {
      values[2] = values[1] + values[2];
    } else {
      values[2] = values[2] - values[1];
    }
  }
  // Only the degree/radian flag decides the rescale, so FanucDeg to AbsDeg couples J3 but rescales
  // nothing.
  if (is_deg(source) && !is_deg(target)) to_rad(tmpl, values);
  if (!is_deg(source) && is_deg(target)) to_deg(tmpl, values);
}

// The track goes last, so J1..Jn keep their indices and the coupling at indices 1 and 2 still
// lands on rotary joints.
JointTemplate rotary(size_t n, bool track) {
  JointTemplate t;
  t.axis.assign(n, JointType::Rotary);
  if (track) t.axis.push_back(JointType::Linear);
  return t;
}

}  // namespace

void to_deg(const JointTemplate& tmpl, std::vector<double>& values) {
  on_rotary(tmpl, values, [](double x) { return (x * 180.0) / kPi; });
}
void to_rad(const JointTemplate& tmpl, std::vector<double>& values) {
  on_rotary(tmpl, values, [](double x) { return (x / 180.0) * kPi; });
}
void to_deg(const JointTemplate& tmpl, std::array<float, 9>& values) {
  on_rotary(tmpl, values, [](float x) { return x * kRadToDegF; });
}
void to_rad(const JointTemplate& tmpl, std::array<float, 9>& values) {
  on_rotary(tmpl, values, [](float x) { return x * kDegToRadF; });
}

void convert_from(JointFormat target, JointFormat source, const JointTemplate& tmpl, std::vector<double>& values) {
  // Index 2 must exist before J3 can be coupled, so vectors of two or fewer values only get the
  // unit change.
  convert(target, source, tmpl, values, values.size() > 2);
}
void convert_from(JointFormat target, JointFormat source, const JointTemplate& tmpl, std::array<float, 9>& values) {
  convert(target, source, tmpl, values, true);
}

JointTemplate premade_six() { return rotary(6, false); }
JointTemplate premade_six_linear_track() { return rotary(6, true); }
JointTemplate premade_four() { return rotary(4, false); }
JointTemplate premade_four_linear_track() { return rotary(4, true); }
JointTemplate premade_five() { return rotary(5, false); }
JointTemplate premade_five_linear_track() { return rotary(5, true); }

}  // namespace kestrow::joints
