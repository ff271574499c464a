#pragma once
// Python classes StreamMotionDriver and the hand-made parts of the movement-limit classes
// (AxisMotionConstraint, JointMovementLimit, JointMovementLimits), whose attributes come from
// their descriptions in stmo/proto/limits.h.
#include <span>

#include "bind/class.h"
#include "records/py/record_py.h"
#include "stmo/driver/driver.h"
#include "stmo/proto/limits.h"

namespace kestrow::records::py {

template <>
struct PyExtras<stmo::proto::AxisMotionConstraint> {
  static PyObject* create(PyTypeObject* tp, PyObject* args, PyObject* kwargs);
  static std::span<const bind::MethodSpec> methods();
  static std::span<const PyType_Slot> slots();
};
template <>
struct PyExtras<stmo::proto::JointMovementLimit> {
  static std::span<const bind::MethodSpec> methods();
  static std::span<const PyType_Slot> slots();
};
template <>
struct PyExtras<stmo::proto::JointMovementLimits> {
  static PyObject* create(PyTypeObject* tp, PyObject* args, PyObject* kwargs);
  static std::span<const bind::MethodSpec> methods();
  static std::span<const PyType_Slot> slots();
};

}  // namespace kestrow::records::py

namespace kestrow::bind {

/// The joint slots of a limit set go to Python as the list of the filled ones, in slot order.
template <>
struct Convert<std::array<std::optional<stmo::proto::JointMovementLimit>, stmo::proto::kMaxJoints>> {
  static PyObject* to(const std::array<std::optional<stmo::proto::JointMovementLimit>, stmo::proto::kMaxJoints>& slots);
};

template <>
struct ClassOf<stmo::driver::StreamMotionDriver> {
  static const ClassSpec& spec();
};

}  // namespace kestrow::bind
