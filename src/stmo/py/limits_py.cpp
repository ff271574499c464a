/*
 * Supplies the hand-written Python parts of the three movement-limit records: length-checked
 * constructors, calculate on AxisMotionConstraint and JointMovementLimit, str() via each record's
 * display(), and JSON conversion for JointMovementLimits. The functions live in an anonymous
 * namespace and are published only through the PyExtras accessors near the end, which return
 * static tables. A final Convert specialisation turns an array of optional joint limits into a
 * Python list of the filled entries.
 */
#include <string>
#include <vector>

#include "bind/args.h"
#include "stmo/py/driver_py.h"

namespace kestrow::stmo::py {
namespace {

using bind::Args;
using bind::PyRef;
using bind::value_of;
using proto::AxisMotionConstraint;
using proto::JointMovementLimit;
using proto::JointMovementLimits;

// Builds a str from the bytes with an explicit length, so the text need not be NUL-terminated.
PyObject* text(const std::string& s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

template <class T>
PyObject* str_of(PyObject* self) {
  return text(value_of<T>(self).display());
}

constexpr bind::Signature<4> kCalculate{"calculate", {{{"tcp_speed"}, {"payload"}, {"vmax"}, {"max_payload"}}}};
constexpr bind::Signature<1> kFromJson{"from_json", {{{"json_str"}}}, bind::Receiver::None};

/// calculate($self, tcp_speed, payload, vmax, max_payload) on either record.
template <class T>
PyObject* calculate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<4> a;
  if (!a.parse_fast(kCalculate, args, nargs, kwnames)) return nullptr;
  // The four values are read in signature order. The first that fails to convert returns null with
  // the exception set.
  double v[4] = {};
  for (size_t i = 0; i < 4; ++i) {
    if (!a.get(i, v[i])) return nullptr;
  }
  const auto result = value_of<T>(self).calculate(v[0], v[1], v[2], v[3]);
  // AxisMotionConstraint::calculate gives one number, returned as a float. JointMovementLimit's
  // result is indexed three times and returned as a 3-tuple of floats.
  if constexpr (std::is_same_v<T, AxisMotionConstraint>) {
    return PyFloat_FromDouble(result);
  } else {
    return Py_BuildValue("(ddd)", result[0], result[1], result[2]);
  }
}

template <class T>
bind::MethodSpec calculate_method() {
  return bind::method<calculate<T>, kCalculate>();
}

// One slot table per record type, instantiated by the slots() accessors below.
template <class T>
const PyType_Slot kStrSlots[] = {bind::slot(Py_tp_str, &bind::unary<str_of<T>>)};

// ---- AxisMotionConstraint -----------------------------------------------------------------------

PyObject* constraint_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  Args<2> a;
  // Arguments follow the record's constructor signature: no_payload first, max_payload second.
  if (!a.parse_tuple(records::py::kConstructor<AxisMotionConstraint>, args, kwargs)) return nullptr;
  std::vector<float> no_payload, max_payload;
  if (!a.get(0, no_payload) || !a.get(1, max_payload)) return nullptr;
  // Each length must equal proto::kTableSize exactly. no_payload is checked first, so when both
  // are wrong only its error is raised.
  if (no_payload.size() != proto::kTableSize) {
    return bind::raise(PyExc_ValueError, "no_payload must have exactly 20 elements");
  }
  if (max_payload.size() != proto::kTableSize) {
    return bind::raise(PyExc_ValueError, "max_payload must have exactly 20 elements");
  }
  AxisMotionConstraint c;
  std::copy(no_payload.begin(), no_payload.end(), c.no_payload.begin());
  std::copy(max_payload.begin(), max_payload.end(), c.max_payload.begin());
  return bind::wrap_as<AxisMotionConstraint>(tp, c);
}

const bind::MethodSpec kConstraintMethods[] = {calculate_method<AxisMotionConstraint>()};

// ---- JointMovementLimit -------------------------------------------------------------------------

const bind::MethodSpec kJointMethods[] = {calculate_method<JointMovementLimit>()};

// ---- JointMovementLimits ------------------------------------------------------------------------

PyObject* limits_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  Args<2> a;
  if (!a.parse_tuple(records::py::kConstructor<JointMovementLimits>, args, kwargs)) return nullptr;
  JointMovementLimits limits;
  std::vector<JointMovementLimit> joints;
  // vmax is read straight into the record, and joints arrive as a list of JointMovementLimit.
  if (!a.get(0, limits.vmax) || !a.get(1, joints)) return nullptr;
  // The upper bound is checked first; counts from 6 up to kMaxJoints pass.
  if (joints.size() > proto::kMaxJoints) return bind::raise(PyExc_ValueError, "joints must have at most 9 elements");
  if (joints.size() < 6) return bind::raise(PyExc_ValueError, "joints must have at least 6 elements");
  // Joints fill the slots from 0: with 7 given, slots 0 to 6 are set and the rest keep their
  // defaults.
  for (size_t i = 0; i < joints.size(); ++i) limits.joints[i] = joints[i];
  return bind::wrap_as<JointMovementLimits>(tp, limits);
}

PyObject* limits_as_json(PyObject* self) { return text(value_of<JointMovementLimits>(self).as_json()); }

PyObject* limits_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<1> a;
  if (!a.parse_fast(kFromJson, args, nargs, kwnames)) return nullptr;
  std::string json;
  if (!a.get(0, json)) return nullptr;
  auto limits = JointMovementLimits::from_json(json);
  // A parse failure becomes ValueError carrying the parser's message after "Deserialization error:
  // ".
  if (!limits) return bind::raise(PyExc_ValueError, "Deserialization error: " + limits.error().to_string());
  // Wrapped through bind::wrap with no type argument, unlike limits_new, which wraps as the
  // calling type tp.
  return bind::wrap(limits.value());
}

const bind::MethodSpec kLimitsMethods[] = {
    bind::method_noargs<limits_as_json>("as_json"),
    bind::method<limits_from_json, kFromJson>(METH_STATIC),
};

}  // namespace
}  // namespace kestrow::stmo::py

namespace kestrow::records::py {

using namespace stmo::py;  // the tables above

// These accessors give the record machinery the constructors, the method tables and the slot
// tables defined above.
PyObject* PyExtras<AxisMotionConstraint>::create(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  return constraint_new(tp, args, kwargs);
}
std::span<const bind::MethodSpec> PyExtras<AxisMotionConstraint>::methods() { return kConstraintMethods; }
std::span<const PyType_Slot> PyExtras<AxisMotionConstraint>::slots() { return kStrSlots<AxisMotionConstraint>; }

std::span<const bind::MethodSpec> PyExtras<JointMovementLimit>::methods() { return kJointMethods; }
std::span<const PyType_Slot> PyExtras<JointMovementLimit>::slots() { return kStrSlots<JointMovementLimit>; }

PyObject* PyExtras<JointMovementLimits>::create(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  return limits_new(tp, args, kwargs);
}
std::span<const bind::MethodSpec> PyExtras<JointMovementLimits>::methods() { return kLimitsMethods; }
std::span<const PyType_Slot> PyExtras<JointMovementLimits>::slots() { return kStrSlots<JointMovementLimits>; }

}  // namespace kestrow::records::py

namespace kestrow::bind {

using stmo::proto::JointMovementLimit;

// Empty slots are skipped and order is kept, so list indices can differ from slot indices: with
// slots 0, 1 and 3 filled, the list has three entries and slot 3 sits at index 2.
PyObject* Convert<std::array<std::optional<JointMovementLimit>, stmo::proto::kMaxJoints>>::to(
    const std::array<std::optional<JointMovementLimit>, stmo::proto::kMaxJoints>& slots) {
  std::vector<JointMovementLimit> filled;
  for (const auto& slot : slots) {
    if (slot) filled.push_back(*slot);
  }
  return to_py(filled);
}

}  // namespace kestrow::bind
