/*
 * Adds a joints method to the FrcReadJointAnglesResponse Python class. The method reads the
 * reply's nine joint angles as FANUC degrees, converts them with the format and template
 * arguments, and returns a new JointAngles object.
 */
#include "joints/py/joints_py.h"
#include "rmi/py/packet_py.h"

namespace kestrow::records::py {
namespace {

using rmi::proto::commands::FrcReadJointAnglesResponse;

constexpr bind::Signature<2> kJoints{
    "joints", {{{"format"}, {"template"}}}, bind::Receiver::Self, nullptr, "FrcReadJointAnglesResponse.joints"};

PyObject* joints_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  bind::Args<2> a;
  if (!a.parse_fast(kJoints, args, nargs, kwnames)) return nullptr;
  joints::JointFormat format{};
  joints::JointTemplate tmpl;
  // Each failed parse or get returns nullptr, with a Python exception already set by that step.
  if (!a.get(0, format) || !a.get(1, tmpl)) return nullptr;
  // The controller reports FANUC degrees.
  std::array<float, 9> values = bind::value_of<FrcReadJointAnglesResponse>(self).joint_angles.as_array();
  joints::convert_from(format, joints::JointFormat::FanucDeg, tmpl, values);
  return bind::wrap(rmi::proto::member_structs::JointAngles::from_array(values));
}

const bind::MethodSpec kJointsMethods[] = {
    bind::method<joints_of, kJoints>(),
};

}  // namespace

// These methods are what PyExtras supplies for the reply class.
std::span<const bind::MethodSpec> PyExtras<FrcReadJointAnglesResponse>::methods() { return kJointsMethods; }

}  // namespace kestrow::records::py
