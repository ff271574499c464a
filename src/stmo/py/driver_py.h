#pragma once
// Python classes AxisMotionConstraint, JointMovementLimit, JointMovementLimits and
// StreamMotionDriver.
#include "bind/class.h"
#include "stmo/driver/driver.h"
#include "stmo/types/limits.h"

namespace kestrow::bind {

template <>
struct ClassOf<stmo::types::AxisMotionConstraint> {
  static const ClassSpec& spec();
};
template <>
struct ClassOf<stmo::types::JointMovementLimit> {
  static const ClassSpec& spec();
};
template <>
struct ClassOf<stmo::types::JointMovementLimits> {
  static const ClassSpec& spec();
};
template <>
struct ClassOf<stmo::driver::StreamMotionDriver> {
  static const ClassSpec& spec();
};

}  // namespace kestrow::bind
