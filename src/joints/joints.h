#pragma once
// Joint kinds, robot joint templates and conversion between the four joint formats.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrow::joints {

/// The kind of one joint: a distance (track axis) or an angle.
enum class JointType : uint8_t { Linear = 0, Rotary = 1 };

/// Absolute angles or FANUC's format (J3 relative to J2), each in radians or degrees.
enum class JointFormat : uint8_t { AbsRad = 0, FanucRad = 1, AbsDeg = 2, FanucDeg = 3 };

/// The ordered joint kinds of one robot, J1 first.
struct JointTemplate {
  std::vector<JointType> axis;
};

/// Converts `values`, given in `source`, into `target` in place. Never fails; positions beyond
/// the list are never touched and the coupling needs more than two values.
void convert_from(JointFormat target, JointFormat source, const JointTemplate& tmpl, std::vector<double>& values);
/// The same for the nine single-precision joints of an RMI joint record (coupling always applies).
void convert_from(JointFormat target, JointFormat source, const JointTemplate& tmpl, std::array<float, 9>& values);

/// Radians → degrees / degrees → radians on the Rotary joints the template covers.
void to_deg(const JointTemplate& tmpl, std::vector<double>& values);
void to_rad(const JointTemplate& tmpl, std::vector<double>& values);
void to_deg(const JointTemplate& tmpl, std::array<float, 9>& values);
void to_rad(const JointTemplate& tmpl, std::array<float, 9>& values);

/// The six premade templates, in the order the class exposes them.
JointTemplate premade_six();
JointTemplate premade_six_linear_track();
JointTemplate premade_four();
JointTemplate premade_four_linear_track();
JointTemplate premade_five();
JointTemplate premade_five_linear_track();

}  // namespace kestrow::joints
