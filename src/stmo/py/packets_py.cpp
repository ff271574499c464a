/*
 * Adds the hand-written Python methods and str() text for the packet records PoseData,
 * MotionCommandPacket, StatusBitfield, RobotStatusPacket and CommandPositionResponsePacket.
 * Packets keep joints in FANUC-format degrees. joints() converts a copy into a caller-chosen
 * format through read_out, while try_from_joints builds a command packet from joints given in any
 * format. The IO and last-command setters change the wrapped packet in place. Every table built
 * here is published through the PyExtras accessors at the end.
 */
#include "stmo/py/packets_py.h"

#include <string>
#include <type_traits>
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

// Single-precision pi, so the degree-to-radian conversion stays in float arithmetic.
constexpr float kPiF = 3.1415927f;

PyObject* text(const std::string& s) { return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())); }

// Takes the name from the IoType enum's row for t, so str() shows IO types by name.
const char* io_name(IoType t) { return records::enum_row(t)->name; }

// ---- joint read-out ---------------------------------------------------------------------------

/// The stored joints (FANUC format, degrees) in `format` for `tmpl`, in single precision. The
/// J2/J3 coupling applies whatever the template; only the rotary joints it covers change unit.
std::array<float, 9> read_out(std::array<float, 9> v, JointFormat format, const JointTemplate& tmpl) {
  // FANUC degrees come back untouched.
  if (format == JointFormat::FanucDeg) return v;
  // Absolute formats add J2 into J3: J2 = 30 and J3 = 10 read out as J3 = 40.
  if (format == JointFormat::AbsDeg || format == JointFormat::AbsRad) v[2] = v[2] + v[1];
  if (format == JointFormat::AbsRad || format == JointFormat::FanucRad) {
    // Only the first min(template axis count, 9) joints are looked at; later and non-rotary joints
    // keep their values.
    const size_t n = std::min<size_t>(tmpl.axis.size(), 9);
    for (size_t i = 0; i < n; ++i) {
      // Example: 90 degrees becomes 90 / 180 * kPiF, about 1.5707964 rad.
      if (tmpl.axis[i] == joints::JointType::Rotary) v[i] = v[i] / 180.0f * kPiF;
    }
  }
  return v;
}

constexpr bind::Signature<2> kJoints{"joints", {{{"format"}, {"template"}}}};
// Receiver::None on the two constructors, since they are static methods with no instance.
constexpr bind::Signature<3> kTryFromJoints{"try_from_joints", {{{"format"}, {"template"}, {"joints"}}},
                                            bind::Receiver::None};
constexpr bind::Signature<1> kFromPose{"from_pose", {{{"pose"}}}, bind::Receiver::None};
constexpr bind::Signature<3> kSetReadIo{"set_read_io", {{{"io_type"}, {"index"}, {"mask"}}}};
constexpr bind::Signature<4> kSetWriteIo{"set_write_io", {{{"io_type"}, {"index"}, {"mask"}, {"value"}}}};
constexpr bind::Signature<1> kSetLastCommand{"set_last_command", {{{"last"}}}};

/// joints($self, format, template) of a packet holding FANUC-degree joints at `Joints`.
template <class P, std::array<float, 9> P::*Joints>
PyObject* joints_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<2> a;
  if (!a.parse_fast(kJoints, args, nargs, kwnames)) return nullptr;
  JointFormat format{};
  JointTemplate tmpl;
  if (!a.get(0, format) || !a.get(1, tmpl)) return nullptr;
  // The member pointer picks which array of P to read. read_out takes it by value, so the stored
  // joints are unchanged.
  return bind::to_py(read_out(value_of<P>(self).*Joints, format, tmpl));
}

// ---- PoseData -----------------------------------------------------------------------------------

std::string pose_text(const PoseData& pose) {
  std::string out = "PoseData { ";
  const char* separator = "";
  // Fields are written in for_each_field order as "name: value", with an empty separator before
  // the first, giving "PoseData { name: value, name: value }".
  records::for_each_field<PoseData>([&](const auto& field) {
    out += separator;
    separator = ", ";
    out += field.prop;
    out += ": ";
    base::append_plain(out, pose.*std::remove_cvref_t<decltype(field)>::kMember);
  });
  return out + " }";
}

PyObject* pose_to_array(PyObject* self) { return bind::to_py(value_of<PoseData>(self).to_array()); }
PyObject* pose_str(PyObject* self) { return text(pose_text(value_of<PoseData>(self))); }

const bind::MethodSpec kPoseMethods[] = {bind::method_noargs<pose_to_array>("to_array")};
const PyType_Slot kPoseSlots[] = {bind::slot(Py_tp_str, &bind::unary<pose_str>)};

// ---- MotionCommandPacket ----------------------------------------------------------------------

/// The joint values given: a list, a tuple or any collections.abc.Sequence, each element turned
/// into a float by the interpreter (whose error passes unchanged).
bool joint_values(PyObject* obj, std::vector<double>& out) {
  // Lists and tuples skip the isinstance test. Other objects are checked against
  // collections.abc.Sequence, which is imported on each such call.
  if (!PyList_Check(obj) && !PyTuple_Check(obj)) {
    PyRef abc = PyRef::steal(PyImport_ImportModule("collections.abc"));
    if (!abc) return false;
    PyRef sequence = PyRef::steal(PyObject_GetAttrString(abc.get(), "Sequence"));
    if (!sequence) return false;
    const int is = PyObject_IsInstance(obj, sequence.get());
    if (is < 0) return false;
    // A non-sequence fails with the not-instance error, wrapped so that it names the joints
    // argument.
    if (is == 0) {
      bind::fail_not_instance(obj, "Sequence");
      bind::wrap_argument_error("joints");
      return false;
    }
  }
  PyRef iter = PyRef::steal(PyObject_GetIter(obj));
  if (!iter) return false;
  // PyIter_Next returns null both at the end and on error; the final PyErr_Occurred tells the two
  // apart.
  while (PyObject* item = PyIter_Next(iter.get())) {
    PyRef ref = PyRef::steal(item);
    // PyFloat_AsDouble returns -1.0 on failure, so only -1.0 with an exception set is an error,
    // and a real -1.0 is kept.
    const double v = PyFloat_AsDouble(item);
    if (v == -1.0 && PyErr_Occurred()) return false;
    out.push_back(v);
  }
  return !PyErr_Occurred();
}

base::Result<PyRef, StreamMotionError> command_try_from_joints(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                                               PyObject* kwnames) {
  Args<3> a;
  if (!a.parse_fast(kTryFromJoints, args, nargs, kwnames)) return PyRef();
  JointFormat format{};
  JointTemplate tmpl;
  std::vector<double> values;
  // An empty PyRef means a Python exception is already set; the count errors below come back as
  // StreamMotionError instead.
  if (!a.get(0, format) || !a.get(1, tmpl) || !joint_values(a[2], values)) return PyRef();
  // convert_from runs on every given value, with the caller's format and template, before the
  // count checks.
  joints::convert_from(JointFormat::FanucDeg, format, tmpl, values);
  const size_t count = tmpl.axis.size();
  // The template sets the count: fewer than 4 or more than 9 axes gives invalid_joint_count.
  if (count < 4 || count > 9) return StreamMotionError::invalid_joint_count(static_cast<uint8_t>(count));
  // Extra values are ignored: a 6-axis template with 8 values copies the first 6, while 5 values
  // give joint_data_too_small(5).
  if (values.size() < count) return StreamMotionError::joint_data_too_small(values.size());
  MotionCommandPacket packet;
  for (size_t i = 0; i < count; ++i) packet.joints[i] = values[i];
  return PyRef::steal(bind::wrap(packet));
}

PyObject* command_from_pose(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<1> a;
  if (!a.parse_fast(kFromPose, args, nargs, kwnames)) return nullptr;
  PoseData pose;
  if (!a.get(0, pose)) return nullptr;
  return bind::wrap(MotionCommandPacket::from_pose(pose));
}

PyObject* command_set_read_io(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<3> a;
  if (!a.parse_fast(kSetReadIo, args, nargs, kwnames)) return nullptr;
  IoType type{};
  uint16_t index = 0, mask = 0;
  // All arguments are read before any field is written, so a bad argument leaves the packet
  // unchanged.
  if (!a.get(0, type) || !a.get(1, index) || !a.get(2, mask)) return nullptr;
  MotionCommandPacket& p = value_of<MotionCommandPacket>(self);
  p.read_io_type = type, p.read_io_index = index, p.read_io_mask = mask;
  Py_RETURN_NONE;
}

PyObject* command_set_write_io(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<4> a;
  if (!a.parse_fast(kSetWriteIo, args, nargs, kwnames)) return nullptr;
  IoType type{};
  uint16_t index = 0, mask = 0, value = 0;
  // As in set_read_io, a failed conversion writes nothing.
  if (!a.get(0, type) || !a.get(1, index) || !a.get(2, mask) || !a.get(3, value)) return nullptr;
  MotionCommandPacket& p = value_of<MotionCommandPacket>(self);
  p.write_io_type = type, p.write_io_index = index, p.write_io_mask = mask, p.write_io_value = value;
  Py_RETURN_NONE;
}

PyObject* command_set_last_command(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<1> a;
  if (!a.parse_fast(kSetLastCommand, args, nargs, kwnames)) return nullptr;
  bool last = false;
  if (!a.get(0, last)) return nullptr;
  value_of<MotionCommandPacket>(self).last_command = last;
  Py_RETURN_NONE;
}

PyObject* command_str(PyObject* self) {
  const MotionCommandPacket& p = value_of<MotionCommandPacket>(self);
  // The label MotionCommandPacketDouble stands as written. Both IO types print by name, and the
  // other fields print as base::log::cat renders them.
  std::string out = base::log::cat(
      "MotionCommandPacketDouble { seq: ", p.seq, ", last_command: ", p.last_command,
      ", read_io_type: ", io_name(p.read_io_type), ", read_io_index: ", p.read_io_index,
      ", read_io_mask: ", p.read_io_mask, ", joint_format: ", p.joint_format, ", write_io_type: ",
      io_name(p.write_io_type), ", write_io_index: ", p.write_io_index, ", write_io_mask: ", p.write_io_mask,
      ", write_io_value: ", p.write_io_value, ", joints: ");
  // The joint array follows as a list, then the closing brace.
  base::append_list(out, p.joints);
  return text(out + " }");
}

// try_from_joints and from_pose are static constructors; the three setters act on the instance.
const bind::MethodSpec kCommandMethods[] = {
    bind::method<command_try_from_joints, kTryFromJoints>(METH_STATIC),
    bind::method<command_from_pose, kFromPose>(METH_STATIC),
    bind::method<command_set_read_io, kSetReadIo>(),
    bind::method<command_set_write_io, kSetWriteIo>(),
    bind::method<command_set_last_command, kSetLastCommand>(),
};
const PyType_Slot kCommandSlots[] = {bind::slot(Py_tp_str, &bind::unary<command_str>)};

// ---- StatusBitfield -----------------------------------------------------------------------------

template <auto Bit>
PyObject* bit(PyObject* self) {
  // Bit is a StatusBitfield member-function pointer, called on the wrapped bitfield with its
  // result converted to Python.
  return bind::to_py((value_of<StatusBitfield>(self).*Bit)());
}
PyObject* bitfield_str(PyObject* self) { return text(value_of<StatusBitfield>(self).display()); }

// The five bit queries are zero-argument methods, so Python calls them, for example b.in_motion().
const bind::MethodSpec kBitfieldMethods[] = {
    bind::method_noargs<bit<&StatusBitfield::in_motion>>("in_motion"),
    bind::method_noargs<bit<&StatusBitfield::ready_for_commands>>("ready_for_commands"),
    bind::method_noargs<bit<&StatusBitfield::command_received>>("command_received"),
    bind::method_noargs<bit<&StatusBitfield::sysrdy>>("sysrdy"),
    bind::method_noargs<bit<&StatusBitfield::packet_rate>>("packet_rate"),
};
const PyType_Slot kBitfieldSlots[] = {bind::slot(Py_tp_str, &bind::unary<bitfield_str>)};

// ---- RobotStatusPacket and CommandPositionResponsePacket --------------------------------------

PyObject* status_bits(PyObject* self) { return bind::wrap(StatusBitfield{value_of<RobotStatusPacket>(self).status}); }

PyObject* status_str(PyObject* self) {
  const RobotStatusPacket& p = value_of<RobotStatusPacket>(self);
  // The text opens with RobotStatePacket in parentheses. status prints through StatusBitfield's
  // display, read_io_type prints raw, and the pose prints as in PoseData's str.
  std::string out = base::log::cat(
      "RobotStatePacket ( seq: ", p.seq, ", status: ", StatusBitfield{p.status}.display(),
      ", read_io_type: ", p.read_io_type, ", read_io_index: ", p.read_io_index, ", read_io_mask: ", p.read_io_mask,
      ", read_io_value: ", p.read_io_value, ", time_stamp: ", p.time_stamp, ", pose: ", pose_text(p.pose),
      ", joints: ");
  base::append_list(out, p.joints);
  out += ", motor_current: ";
  // motor_current follows the joints in the same list form.
  base::append_list(out, p.motor_current);
  return text(out + " )");
}

using R = RobotStatusPacket;
// status_bits returns a StatusBitfield built from the packet's status word.
const bind::MethodSpec kStatusMethods[] = {
    bind::method<joints_method<R, &R::joints>, kJoints>(),
    bind::method_noargs<status_bits>("status_bits"),
};
const PyType_Slot kStatusSlots[] = {bind::slot(Py_tp_str, &bind::unary<status_str>)};

using C = CommandPositionResponsePacket;
// The position response gets only joints(), reading its joints array.
const bind::MethodSpec kPositionMethods[] = {
    bind::method<joints_method<C, &C::joints>, kJoints>(),
};

}  // namespace
}  // namespace kestrow::stmo::py

namespace kestrow::records::py {

using namespace stmo::py;  // the tables above

// The record machinery reads each type's methods and slots from these accessors.
std::span<const bind::MethodSpec> PyExtras<PoseData>::methods() { return kPoseMethods; }
std::span<const PyType_Slot> PyExtras<PoseData>::slots() { return kPoseSlots; }
std::span<const bind::MethodSpec> PyExtras<MotionCommandPacket>::methods() { return kCommandMethods; }
std::span<const PyType_Slot> PyExtras<MotionCommandPacket>::slots() { return kCommandSlots; }
std::span<const bind::MethodSpec> PyExtras<StatusBitfield>::methods() { return kBitfieldMethods; }
std::span<const PyType_Slot> PyExtras<StatusBitfield>::slots() { return kBitfieldSlots; }
std::span<const bind::MethodSpec> PyExtras<RobotStatusPacket>::methods() { return kStatusMethods; }
std::span<const PyType_Slot> PyExtras<RobotStatusPacket>::slots() { return kStatusSlots; }
std::span<const bind::MethodSpec> PyExtras<CommandPositionResponsePacket>::methods() { return kPositionMethods; }

}  // namespace kestrow::records::py
