/*
 * Gives the Python JointAngles class the parts its record description lacks. The constructor takes
 * nine angles in the caller's joint format and template and stores them converted to FANUC
 * degrees. as_array returns the nine stored values. __str__ gives the record's JSON text.
 * PyExtras<JointAngles> exposes the docstring, constructor, method table and slot table so the
 * description-built class can pick them up.
 */
#include "joints/py/joints_py.h"
#include "records/json_record.h"
#include "rmi/py/packet_py.h"

namespace kestrow::records::py {
namespace {

using rmi::proto::member_structs::JointAngles;

PyObject* as_array(PyObject* self) {
  // The record gives a fixed nine-element array; it is copied into a vector for bind::to_py.
  const std::array<float, 9> values = bind::value_of<JointAngles>(self).as_array();
  return bind::to_py(std::vector<float>(values.begin(), values.end()));
}

PyObject* joint_angles_str(PyObject* self) {
  // The text form is the record's JSON text, not the caller's format, so angles show in FANUC
  // degrees.
  const std::string text = records::json_text(bind::value_of<JointAngles>(self));
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

const bind::MethodSpec kMethods[] = {bind::method_noargs<as_array>("as_array")};

// Only the str slot is added; every other slot comes from the record description.
const PyType_Slot kSlots[] = {bind::slot(Py_tp_str, &bind::unary<joint_angles_str>)};

}  // namespace

namespace {

// Taken in the caller's format, so not the record's own fields.
constexpr bind::Signature<11> kNew{"JointAngles",
                                   {{{"format"},
                                     {"template"},
                                     {"j1"},
                                     {"j2"},
                                     {"j3"},
                                     {"j4"},
                                     {"j5"},
                                     {"j6"},
                                     {"j7", "0.0"},
                                     {"j8", "0.0"},
                                     {"j9", "0.0"}}},
                                   bind::Receiver::None};

}  // namespace

const char* const PyExtras<JointAngles>::kDoc = bind::doc<kNew>();

PyObject* PyExtras<JointAngles>::create(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  bind::Args<11> a;
  // The call fails, returning nullptr, when required arguments are missing. j7 to j9 default to
  // 0.0, so a six-axis caller passes only j1 to j6.
  if (!a.parse_tuple(kNew, args, kwargs)) return nullptr;
  joints::JointFormat format{};
  joints::JointTemplate tmpl;
  if (!a.get(0, format) || !a.get(1, tmpl)) return nullptr;
  std::array<float, 9> values{};
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Argument i + 2 fills values[i], so j1 is argument 2 and j9 is argument 10. The first failed
    // conversion stops the constructor.
    if (!a.get(i + 2, values[i])) return nullptr;
  }
  // Held in FANUC degrees whatever the caller's format.
  joints::convert_from(joints::JointFormat::FanucDeg, format, tmpl, values);
  // The converted values become the record, so reading them back gives FANUC degrees, not what the
  // caller passed.
  return bind::wrap_as<JointAngles>(tp, JointAngles::from_array(values));
}

std::span<const bind::MethodSpec> PyExtras<JointAngles>::methods() { return kMethods; }
std::span<const PyType_Slot> PyExtras<JointAngles>::slots() { return kSlots; }

}  // namespace kestrow::records::py
