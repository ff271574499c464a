#include "joints/py/joints_py.h"
#include "rmi/py/packet_py.h"

namespace kestrow::records::py {
namespace {

using rmi::proto::commands::FrcReadJointAnglesResponse;

PyObject* joints_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"format", "template"};
  bind::Args<2> a;
  if (!a.parse_fast("FrcReadJointAnglesResponse.joints", kNames, 2, args, nargs, kwnames)) return nullptr;
  joints::JointFormat format{};
  joints::JointTemplate tmpl;
  if (!a.get(0, format) || !a.get(1, tmpl)) return nullptr;
  // The controller reports FANUC degrees.
  std::array<float, 9> values = bind::value_of<FrcReadJointAnglesResponse>(self).joint_angles.as_array();
  joints::convert_from(format, joints::JointFormat::FanucDeg, tmpl, values);
  return bind::wrap(rmi::proto::member_structs::JointAngles::from_array(values));
}

const bind::MethodSpec kJointsMethods[] = {
    bind::method<joints_of>("joints", "joints($self, format, template)\n--\n\n"),
};

}  // namespace

std::span<const bind::MethodSpec> PyExtras<FrcReadJointAnglesResponse>::methods() { return kJointsMethods; }

}  // namespace kestrow::records::py
