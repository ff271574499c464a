#include "stmo/py/packets_py.h"

#include <string>
#include <vector>

#include "base/float_text.h"
#include "base/log.h"
#include "bind/args.h"
#include "joints/py/joints_py.h"
#include "stmo/py/errors_py.h"

namespace kestrow::stmo::py {
namespace {

using bind::Args;
using bind::PyRef;
using bind::value_of;
using joints::JointFormat;
using joints::JointTemplate;
using proto::CommandPositionResponsePacket;
using proto::IoType;
using proto::MotionCommandPacket;
using proto::PoseData;
using proto::RobotStatusPacket;
using proto::StatusBitfield;

constexpr float kPiF = 3.1415927f;
constexpr const char* kPoseNames[] = {"x", "y", "z", "w", "p", "r", "e1", "e2", "e3"};

PyObject* text(const std::string& s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

template <class Array>
PyObject* float_list(const Array& values) {
  PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < values.size(); ++i) {
    PyObject* item = PyFloat_FromDouble(static_cast<double>(values[i]));
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

const char* io_name(IoType t) { return bind::EnumType<IoType>::name_of(t); }

// ---- joint read-out ---------------------------------------------------------------------------

/// The stored joints (FANUC format, degrees) in `format` for `tmpl`, in single precision. The
/// J2/J3 coupling applies whatever the template; only the rotary joints it covers change unit.
std::array<float, 9> read_out(std::array<float, 9> v, JointFormat format, const JointTemplate& tmpl) {
  if (format == JointFormat::FanucDeg) return v;
  if (format == JointFormat::AbsDeg || format == JointFormat::AbsRad) v[2] = v[2] + v[1];
  if (format == JointFormat::AbsRad || format == JointFormat::FanucRad) {
    const size_t n = std::min<size_t>(tmpl.axis.size(), 9);
    for (size_t i = 0; i < n; ++i) {
      if (tmpl.axis[i] == joints::JointType::Rotary) v[i] = v[i] / 180.0f * kPiF;
    }
  }
  return v;
}

/// joints($self, format, template) of a packet holding FANUC-degree joints at `Joints`.
template <class P, std::array<float, 9> P::*Joints>
PyObject* joints_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"format", "template"};
  Args<2> a;
  if (!a.parse_fast("joints", kNames, 2, args, nargs, kwnames)) return nullptr;
  JointFormat format{};
  JointTemplate tmpl;
  if (!a.get(0, format) || !a.get(1, tmpl)) return nullptr;
  return float_list(read_out(value_of<P>(self).*Joints, format, tmpl));
}

// ---- PoseData -----------------------------------------------------------------------------------

std::string pose_text(const PoseData& pose) {
  std::string out = "PoseData { ";
  for (size_t i = 0; i < 9; ++i) {
    if (i > 0) out += ", ";
    out += kPoseNames[i];
    out += ": ";
    base::append_plain(out, pose.values[i]);
  }
  return out + " }";
}

PyObject* pose_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  Args<9> a;
  if (!a.parse_tuple("PoseData", kPoseNames, 6, args, kwargs)) return nullptr;
  PoseData pose;
  for (size_t i = 0; i < 9; ++i) {
    if (!a.get(i, pose.values[i])) return nullptr;
  }
  return bind::wrap_as<PoseData>(tp, pose);
}

template <size_t I>
PyObject* pose_get(PyObject* self) {
  return PyFloat_FromDouble(value_of<PoseData>(self).values[I]);
}
template <size_t I>
int pose_set(PyObject* self, PyObject* value) {
  return bind::extract(value, kPoseNames[I], value_of<PoseData>(self).values[I]) ? 0 : -1;
}

PyObject* pose_to_array(PyObject* self) { return float_list(value_of<PoseData>(self).values); }
PyObject* pose_str(PyObject* self) { return text(pose_text(value_of<PoseData>(self))); }

template <size_t... I>
constexpr std::array<bind::PropertySpec, 9> pose_properties(std::index_sequence<I...>) {
  return {bind::property<pose_get<I>, pose_set<I>>(kPoseNames[I])...};
}
const auto kPoseProperties = pose_properties(std::make_index_sequence<9>{});
const bind::MethodSpec kPoseMethods[] = {bind::method_noargs<pose_to_array>("to_array", "to_array($self)\n--\n\n")};
const PyType_Slot kPoseSlots[] = {bind::slot(Py_tp_str, &bind::unary<pose_str>)};

const bind::ClassSpec kPoseSpec = bind::with_layout<PoseData>({
    .name = "PoseData",
    .doc = "PoseData(x, y, z, w, p, r, e1=0.0, e2=0.0, e3=0.0)\n--\n\n",
    .tp_new = &bind::new_<pose_new>,
    .methods = kPoseMethods,
    .properties = kPoseProperties,
    .slots = kPoseSlots,
});

// ---- MotionCommandPacket ----------------------------------------------------------------------

/// The joint values given: a list, a tuple or any collections.abc.Sequence, each element turned
/// into a float by the interpreter (whose error passes unchanged).
bool joint_values(PyObject* obj, std::vector<double>& out) {
  if (!PyList_Check(obj) && !PyTuple_Check(obj)) {
    PyRef abc = PyRef::steal(PyImport_ImportModule("collections.abc"));
    if (!abc) return false;
    PyRef sequence = PyRef::steal(PyObject_GetAttrString(abc.get(), "Sequence"));
    if (!sequence) return false;
    const int is = PyObject_IsInstance(obj, sequence.get());
    if (is < 0) return false;
    if (is == 0) {
      bind::fail_not_instance(obj, "Sequence");
      bind::wrap_argument_error("joints");
      return false;
    }
  }
  PyRef iter = PyRef::steal(PyObject_GetIter(obj));
  if (!iter) return false;
  while (PyObject* item = PyIter_Next(iter.get())) {
    PyRef ref = PyRef::steal(item);
    const double v = PyFloat_AsDouble(item);
    if (v == -1.0 && PyErr_Occurred()) return false;
    out.push_back(v);
  }
  return !PyErr_Occurred();
}

PyObject* command_try_from_joints(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"format", "template", "joints"};
  Args<3> a;
  if (!a.parse_fast("try_from_joints", kNames, 3, args, nargs, kwnames)) return nullptr;
  JointFormat format{};
  JointTemplate tmpl;
  std::vector<double> values;
  if (!a.get(0, format) || !a.get(1, tmpl) || !joint_values(a[2], values)) return nullptr;
  joints::convert_from(JointFormat::FanucDeg, format, tmpl, values);
  const size_t count = tmpl.axis.size();
  if (count < 4 || count > 9) {
    return raise_stmo_error(StreamMotionError::invalid_joint_count(static_cast<uint8_t>(count)));
  }
  if (values.size() < count) return raise_stmo_error(StreamMotionError::joint_data_too_small(values.size()));
  MotionCommandPacket packet;
  for (size_t i = 0; i < count; ++i) packet.joints[i] = values[i];
  return bind::wrap(packet);
}

PyObject* command_from_pose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"pose"};
  Args<1> a;
  if (!a.parse_fast("from_pose", kNames, 1, args, nargs, kwnames)) return nullptr;
  PoseData pose;
  if (!a.get(0, pose)) return nullptr;
  return bind::wrap(MotionCommandPacket::from_pose(pose));
}

PyObject* command_set_read_io(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"io_type", "index", "mask"};
  Args<3> a;
  if (!a.parse_fast("set_read_io", kNames, 3, args, nargs, kwnames)) return nullptr;
  IoType type{};
  uint16_t index = 0, mask = 0;
  if (!a.get(0, type) || !a.get(1, index) || !a.get(2, mask)) return nullptr;
  MotionCommandPacket& p = value_of<MotionCommandPacket>(self);
  p.read_io_type = type, p.read_io_index = index, p.read_io_mask = mask;
  Py_RETURN_NONE;
}

PyObject* command_set_write_io(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"io_type", "index", "mask", "value"};
  Args<4> a;
  if (!a.parse_fast("set_write_io", kNames, 4, args, nargs, kwnames)) return nullptr;
  IoType type{};
  uint16_t index = 0, mask = 0, value = 0;
  if (!a.get(0, type) || !a.get(1, index) || !a.get(2, mask) || !a.get(3, value)) return nullptr;
  MotionCommandPacket& p = value_of<MotionCommandPacket>(self);
  p.write_io_type = type, p.write_io_index = index, p.write_io_mask = mask, p.write_io_value = value;
  Py_RETURN_NONE;
}

PyObject* command_set_last_command(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  static constexpr const char* kNames[] = {"last"};
  Args<1> a;
  if (!a.parse_fast("set_last_command", kNames, 1, args, nargs, kwnames)) return nullptr;
  bool last = false;
  if (!a.get(0, last)) return nullptr;
  value_of<MotionCommandPacket>(self).last_command = last;
  Py_RETURN_NONE;
}

PyObject* command_str(PyObject* self) {
  const MotionCommandPacket& p = value_of<MotionCommandPacket>(self);
  std::string out = base::log::cat(
      "MotionCommandPacketDouble { seq: ", p.seq, ", last_command: ", p.last_command,
      ", read_io_type: ", io_name(p.read_io_type), ", read_io_index: ", p.read_io_index,
      ", read_io_mask: ", p.read_io_mask, ", joint_format: ", p.joint_format, ", write_io_type: ",
      io_name(p.write_io_type), ", write_io_index: ", p.write_io_index, ", write_io_mask: ", p.write_io_mask,
      ", write_io_value: ", p.write_io_value, ", joints: ");
  base::append_float_list(out, p.joints);
  return text(out + " }");
}

const bind::MethodSpec kCommandMethods[] = {
    bind::method<command_try_from_joints>("try_from_joints", "try_from_joints(format, template, joints)\n--\n\n",
                                          METH_STATIC),
    bind::method<command_from_pose>("from_pose", "from_pose(pose)\n--\n\n", METH_STATIC),
    bind::method<command_set_read_io>("set_read_io", "set_read_io($self, io_type, index, mask)\n--\n\n"),
    bind::method<command_set_write_io>("set_write_io", "set_write_io($self, io_type, index, mask, value)\n--\n\n"),
    bind::method<command_set_last_command>("set_last_command", "set_last_command($self, last)\n--\n\n"),
};
const PyType_Slot kCommandSlots[] = {bind::slot(Py_tp_str, &bind::unary<command_str>)};

const bind::ClassSpec kCommandSpec = bind::with_layout<MotionCommandPacket>({
    .name = "MotionCommandPacket",
    .methods = kCommandMethods,
    .slots = kCommandSlots,
});

// ---- StatusBitfield -----------------------------------------------------------------------------

template <auto Bit>
PyObject* bit(PyObject* self) {
  return bind::to_py((value_of<StatusBitfield>(self).*Bit)());
}
PyObject* bitfield_str(PyObject* self) { return text(value_of<StatusBitfield>(self).display()); }

const bind::MethodSpec kBitfieldMethods[] = {
    bind::method_noargs<bit<&StatusBitfield::in_motion>>("in_motion", "in_motion($self)\n--\n\n"),
    bind::method_noargs<bit<&StatusBitfield::ready_for_commands>>("ready_for_commands",
                                                                  "ready_for_commands($self)\n--\n\n"),
    bind::method_noargs<bit<&StatusBitfield::command_received>>("command_received", "command_received($self)\n--\n\n"),
    bind::method_noargs<bit<&StatusBitfield::sysrdy>>("sysrdy", "sysrdy($self)\n--\n\n"),
    bind::method_noargs<bit<&StatusBitfield::packet_rate>>("packet_rate", "packet_rate($self)\n--\n\n"),
};
const PyType_Slot kBitfieldSlots[] = {bind::slot(Py_tp_str, &bind::unary<bitfield_str>)};

const bind::ClassSpec kBitfieldSpec = bind::with_layout<StatusBitfield>({
    .name = "StatusBitfield",
    .methods = kBitfieldMethods,
    .slots = kBitfieldSlots,
});

// ---- RobotStatusPacket and CommandPositionResponsePacket --------------------------------------

/// A read-only attribute: the member converted to its Python value (a record part as a copy).
template <class P, auto Member>
PyObject* member_get(PyObject* self) {
  const auto& v = value_of<P>(self).*Member;
  using V = std::decay_t<decltype(v)>;
  if constexpr (std::is_same_v<V, std::array<float, 9>>) {
    return float_list(v);
  } else {
    return bind::to_py(v);
  }
}

PyObject* status_bits(PyObject* self) { return bind::wrap(StatusBitfield{value_of<RobotStatusPacket>(self).status}); }

PyObject* status_str(PyObject* self) {
  const RobotStatusPacket& p = value_of<RobotStatusPacket>(self);
  std::string out = base::log::cat(
      "RobotStatePacket ( seq: ", p.seq, ", status: ", StatusBitfield{p.status}.display(),
      ", read_io_type: ", p.read_io_type, ", read_io_index: ", p.read_io_index, ", read_io_mask: ", p.read_io_mask,
      ", read_io_value: ", p.read_io_value, ", time_stamp: ", p.time_stamp, ", pose: ", pose_text(p.pose),
      ", joints: ");
  base::append_float_list(out, p.joints);
  out += ", motor_current: ";
  base::append_float_list(out, p.motor_current);
  return text(out + " )");
}

using R = RobotStatusPacket;
const bind::PropertySpec kStatusProperties[] = {
    bind::property<member_get<R, &R::seq>>("seq"),
    bind::property<member_get<R, &R::status>>("status"),
    bind::property<member_get<R, &R::read_io_type>>("read_io_type"),
    bind::property<member_get<R, &R::read_io_index>>("read_io_index"),
    bind::property<member_get<R, &R::read_io_mask>>("read_io_mask"),
    bind::property<member_get<R, &R::read_io_value>>("read_io_value"),
    bind::property<member_get<R, &R::time_stamp>>("time_stamp"),
    bind::property<member_get<R, &R::pose>>("pose"),
    bind::property<member_get<R, &R::motor_current>>("motor_current"),
};
const bind::MethodSpec kStatusMethods[] = {
    bind::method<joints_method<R, &R::joints>>("joints", "joints($self, format, template)\n--\n\n"),
    bind::method_noargs<status_bits>("status_bits", "status_bits($self)\n--\n\n"),
};
const PyType_Slot kStatusSlots[] = {bind::slot(Py_tp_str, &bind::unary<status_str>)};

const bind::ClassSpec kStatusSpec = bind::with_layout<RobotStatusPacket>({
    .name = "RobotStatusPacket",
    .methods = kStatusMethods,
    .properties = kStatusProperties,
    .slots = kStatusSlots,
});

using C = CommandPositionResponsePacket;
const bind::PropertySpec kPositionProperties[] = {
    bind::property<member_get<C, &C::timestamp>>("timestamp"),
    bind::property<member_get<C, &C::position>>("position"),
};
const bind::MethodSpec kPositionMethods[] = {
    bind::method<joints_method<C, &C::joints>>("joints", "joints($self, format, template)\n--\n\n"),
};

const bind::ClassSpec kPositionSpec = bind::with_layout<CommandPositionResponsePacket>({
    .name = "CommandPositionResponsePacket",
    .methods = kPositionMethods,
    .properties = kPositionProperties,
});

}  // namespace
}  // namespace kestrow::stmo::py

namespace kestrow::bind {

const ClassSpec& ClassOf<stmo::proto::PoseData>::spec() { return stmo::py::kPoseSpec; }
const ClassSpec& ClassOf<stmo::proto::MotionCommandPacket>::spec() { return stmo::py::kCommandSpec; }
const ClassSpec& ClassOf<stmo::proto::StatusBitfield>::spec() { return stmo::py::kBitfieldSpec; }
const ClassSpec& ClassOf<stmo::proto::RobotStatusPacket>::spec() { return stmo::py::kStatusSpec; }
const ClassSpec& ClassOf<stmo::proto::CommandPositionResponsePacket>::spec() { return stmo::py::kPositionSpec; }

}  // namespace kestrow::bind
