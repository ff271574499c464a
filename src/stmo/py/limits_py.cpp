#include <string>
#include <vector>

#include "bind/args.h"
#include "stmo/py/driver_py.h"

namespace kestrow::stmo::py {
namespace {

using bind::Args;
using bind::PyRef;
using bind::value_of;
using types::AxisMotionConstraint;
using types::JointMovementLimit;
using types::JointMovementLimits;

PyObject* text(const std::string& s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

template <class T>
PyObject* str_of(PyObject* self) {
  return text(value_of<T>(self).display());
}

/// calculate($self, tcp_speed, payload, vmax, max_payload) on either record.
template <class T>
PyObject* calculate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"tcp_speed", "payload", "vmax", "max_payload"};
  Args<4> a;
  if (!a.parse_fast("calculate", kNames, 4, args, nargs, kwnames)) return nullptr;
  double v[4] = {};
  for (size_t i = 0; i < 4; ++i) {
    if (!a.get(i, v[i])) return nullptr;
  }
  const auto result = value_of<T>(self).calculate(v[0], v[1], v[2], v[3]);
  if constexpr (std::is_same_v<T, AxisMotionConstraint>) {
    return PyFloat_FromDouble(result);
  } else {
    return Py_BuildValue("(ddd)", result[0], result[1], result[2]);
  }
}

template <class T>
bind::MethodSpec calculate_method() {
  return bind::method<calculate<T>>("calculate", "calculate($self, tcp_speed, payload, vmax, max_payload)\n--\n\n");
}

template <class T>
const PyType_Slot kStrSlots[] = {bind::slot(Py_tp_str, &bind::unary<str_of<T>>)};

/// A read-only attribute holding a copy of the member.
template <class T, auto Member>
PyObject* member_get(PyObject* self) {
  return bind::to_py(value_of<T>(self).*Member);
}

// ---- AxisMotionConstraint -----------------------------------------------------------------------

PyObject* constraint_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"no_payload", "max_payload"};
  Args<2> a;
  if (!a.parse_tuple("AxisMotionConstraint", kNames, 2, args, kwargs)) return nullptr;
  std::vector<float> no_payload, max_payload;
  if (!a.get(0, no_payload) || !a.get(1, max_payload)) return nullptr;
  if (no_payload.size() != types::kTableSize) {
    return bind::raise(PyExc_ValueError, "no_payload must have exactly 20 elements");
  }
  if (max_payload.size() != types::kTableSize) {
    return bind::raise(PyExc_ValueError, "max_payload must have exactly 20 elements");
  }
  AxisMotionConstraint c;
  std::copy(no_payload.begin(), no_payload.end(), c.no_payload.begin());
  std::copy(max_payload.begin(), max_payload.end(), c.max_payload.begin());
  return bind::wrap_as<AxisMotionConstraint>(tp, c);
}

template <types::LimitTable AxisMotionConstraint::*Table>
PyObject* table_get(PyObject* self) {
  const auto& t = value_of<AxisMotionConstraint>(self).*Table;
  return bind::to_py(std::vector<float>(t.begin(), t.end()));
}

const bind::PropertySpec kConstraintProperties[] = {
    bind::property<table_get<&AxisMotionConstraint::no_payload>>("no_payload"),
    bind::property<table_get<&AxisMotionConstraint::max_payload>>("max_payload"),
};
const bind::MethodSpec kConstraintMethods[] = {calculate_method<AxisMotionConstraint>()};

const bind::ClassSpec kConstraintSpec = bind::with_layout<AxisMotionConstraint>({
    .name = "AxisMotionConstraint",
    .doc = "AxisMotionConstraint(no_payload, max_payload)\n--\n\n"
           "\n * Motion constraints for a derivative (velocity, acceleration, jerk) on a single axes.\n"
           " * The 20 entries correspond to a lookup table based on the TCP speed in 20ths of vmax.\n"
           " * Index 0 is 5% of vmax, index 19 is 100% of vmax.\n"
           " * You can interpolate between entries for intermediate speeds and interpolate between\n"
           " * no_payload and max_payload for intermediate payloads.\n"
           " * All units are in degrees per second (velocity), degrees per second^2 (acceleration),\n"
           " * or degrees per second^3 (jerk).\n ",
    .tp_new = &bind::new_<constraint_new>,
    .methods = kConstraintMethods,
    .properties = kConstraintProperties,
    .slots = kStrSlots<AxisMotionConstraint>,
});

// ---- JointMovementLimit -------------------------------------------------------------------------

PyObject* joint_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"velocity", "acceleration", "jerk"};
  Args<3> a;
  if (!a.parse_tuple("JointMovementLimit", kNames, 3, args, kwargs)) return nullptr;
  JointMovementLimit j;
  if (!a.get(0, j.velocity) || !a.get(1, j.acceleration) || !a.get(2, j.jerk)) return nullptr;
  return bind::wrap_as<JointMovementLimit>(tp, j);
}

const bind::PropertySpec kJointProperties[] = {
    bind::property<member_get<JointMovementLimit, &JointMovementLimit::velocity>>("velocity"),
    bind::property<member_get<JointMovementLimit, &JointMovementLimit::acceleration>>("acceleration"),
    bind::property<member_get<JointMovementLimit, &JointMovementLimit::jerk>>("jerk"),
};
const bind::MethodSpec kJointMethods[] = {calculate_method<JointMovementLimit>()};

const bind::ClassSpec kJointSpec = bind::with_layout<JointMovementLimit>({
    .name = "JointMovementLimit",
    .doc = "JointMovementLimit(velocity, acceleration, jerk)\n--\n\n"
           "\n * Movement limits for a single joint axis.\n * Includes velocity, acceleration, and jerk constraints.\n ",
    .tp_new = &bind::new_<joint_new>,
    .methods = kJointMethods,
    .properties = kJointProperties,
    .slots = kStrSlots<JointMovementLimit>,
});

// ---- JointMovementLimits ------------------------------------------------------------------------

PyObject* limits_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"vmax", "joints"};
  Args<2> a;
  if (!a.parse_tuple("JointMovementLimits", kNames, 2, args, kwargs)) return nullptr;
  JointMovementLimits limits;
  std::vector<JointMovementLimit> joints;
  if (!a.get(0, limits.vmax) || !a.get(1, joints)) return nullptr;
  if (joints.size() > types::kMaxJoints) return bind::raise(PyExc_ValueError, "joints must have at most 9 elements");
  if (joints.size() < 6) return bind::raise(PyExc_ValueError, "joints must have at least 6 elements");
  for (size_t i = 0; i < joints.size(); ++i) limits.joints[i] = joints[i];
  return bind::wrap_as<JointMovementLimits>(tp, limits);
}

PyObject* limits_joints(PyObject* self) {
  std::vector<JointMovementLimit> filled;
  for (const auto& slot : value_of<JointMovementLimits>(self).joints) {
    if (slot) filled.push_back(*slot);
  }
  return bind::to_py(filled);
}

PyObject* limits_as_json(PyObject* self) { return text(value_of<JointMovementLimits>(self).as_json()); }

PyObject* limits_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"json_str"};
  Args<1> a;
  if (!a.parse_fast("from_json", kNames, 1, args, nargs, kwnames)) return nullptr;
  std::string json;
  if (!a.get(0, json)) return nullptr;
  auto limits = JointMovementLimits::from_json(json);
  if (!limits) return bind::raise(PyExc_ValueError, "Deserialization error: " + limits.error().to_string());
  return bind::wrap(limits.value());
}

const bind::PropertySpec kLimitsProperties[] = {
    bind::property<member_get<JointMovementLimits, &JointMovementLimits::vmax>>("vmax"),
    bind::property<limits_joints>("joints"),
};
const bind::MethodSpec kLimitsMethods[] = {
    bind::method_noargs<limits_as_json>("as_json", "as_json($self)\n--\n\n"),
    bind::method<limits_from_json>("from_json", "from_json(json_str)\n--\n\n", METH_STATIC),
};

const bind::ClassSpec kLimitsSpec = bind::with_layout<JointMovementLimits>({
    .name = "JointMovementLimits",
    .doc = "JointMovementLimits(vmax, joints)\n--\n\n"
           "\n * Movement limits for all 6 joint axes.\n * vmax is the maximum TCP speed in mm/s that these limits "
           "apply to.\n ",
    .tp_new = &bind::new_<limits_new>,
    .methods = kLimitsMethods,
    .properties = kLimitsProperties,
    .slots = kStrSlots<JointMovementLimits>,
});

}  // namespace
}  // namespace kestrow::stmo::py

namespace kestrow::bind {

const ClassSpec& ClassOf<stmo::types::AxisMotionConstraint>::spec() { return stmo::py::kConstraintSpec; }
const ClassSpec& ClassOf<stmo::types::JointMovementLimit>::spec() { return stmo::py::kJointSpec; }
const ClassSpec& ClassOf<stmo::types::JointMovementLimits>::spec() { return stmo::py::kLimitsSpec; }

}  // namespace kestrow::bind
