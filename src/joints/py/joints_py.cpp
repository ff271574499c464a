/*
 * Builds the Python JointTemplate class and the convert_from method of JointFormat on top of the
 * joints library. A JointTemplate is made from an axis list or read from six class attributes;
 * each attribute goes through premade<>, which wraps a new result of one premade_* function. A
 * template prints as a compact R/L string. convert_from collects a Python iterable into doubles,
 * checks its length against the template and converts it in place, using the enum value it is
 * called on as the target. The spec tables are handed to the binding layer through the EnumOf and
 * ClassOf definitions at the end.
 */
#include "joints/py/joints_py.h"

#include <string>

#include "bind/args.h"

namespace kestrow::bind {
namespace {

using joints::JointFormat;
using joints::JointTemplate;
using joints::JointType;

constexpr const char* kTemplateProse =
    "A datastructure representing the units/[``JointType``] of each joint in a "
    "robot, which can be used to convert between different formats and units.\n\n[JointTemplate] comes "
    "with a variety of pre-defined templates for common robot configurations,\nbut can also be constructed "
    "from a list of [JointType]s to represent custom robot configurations.\n\nPremade templates include:\n"
    "- [JointTemplate::SIX]: A 6-axis robot with all rotary joints.\n- [JointTemplate::SIX_LINEAR_TRACK]: A "
    "7-axis robot with 6 rotary joints and a linear track.\n- [JointTemplate::FOUR]: A 4-axis robot with all "
    "rotary joints.\n- [JointTemplate::FOUR_LINEAR_TRACK]: A 5-axis robot with 4 rotary joints and a linear "
    "track.\n- [JointTemplate::FIVE]: A 5-axis robot with all rotary joints.\n- "
    "[JointTemplate::FIVE_LINEAR_TRACK]: A 6-axis robot with 5 rotary joints and a linear track.";
// The single parameter, axis, is read as a list of JointType, and the same signature provides the
// class docstring through doc<kTemplateNew>.
constexpr Signature<1> kTemplateNew{"JointTemplate", {{{"axis"}}}, Receiver::None, kTemplateProse};

PyObject* template_new(PyTypeObject* tp, PyObject* args, PyObject* kwargs) {
  Args<1> a;
  if (!a.parse_tuple(kTemplateNew, args, kwargs)) return nullptr;
  JointTemplate t;
  // A failed read of axis ends construction with null, as the Python C API convention requires.
  if (!a.get(0, t.axis)) return nullptr;
  return wrap_as<JointTemplate>(tp, std::move(t));
}

// Rotary shows as R and Linear as L, so SIX_LINEAR_TRACK prints JointTemplate[R, R, R, R, R, R,
// L].
PyObject* template_str(PyObject* self) {
  const JointTemplate& t = value_of<JointTemplate>(self);
  std::string out = "JointTemplate[";
  for (size_t i = 0; i < t.axis.size(); ++i) {
    if (i > 0) out += ", ";
    out += t.axis[i] == JointType::Rotary ? "R" : "L";
  }
  out += "]";
  return PyUnicode_FromStringAndSize(out.data(), static_cast<Py_ssize_t>(out.size()));
}

// The factory is a template argument, so each premade function gets its own one-argument callback
// for the attribute table.
template <JointTemplate (*Make)()>
PyObject* premade(PyTypeObject* cls) {
  return wrap_as<JointTemplate>(cls, Make());
}

constexpr Signature<3> kConvertFrom{"convert_from", {{{"format"}, {"template"}, {"joints"}}}};

// Called on a JointFormat member: self is the target and the first argument is the source, as in
// JointFormat.AbsDeg.convert_from(JointFormat.FanucRad, JointTemplate.SIX, js).
PyObject* convert_from(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  Args<3> a;
  if (!a.parse_fast(kConvertFrom, args, nargs, kwnames)) return nullptr;
  JointFormat source{};
  JointTemplate tmpl;
  if (!a.get(0, source) || !a.get(1, tmpl)) return nullptr;
  // Any iterable of real numbers; its own errors pass through unchanged.
  std::vector<double> values;
  PyRef iter = PyRef::steal(PyObject_GetIter(a[2]));
  if (!iter) return nullptr;
  while (PyObject* item = PyIter_Next(iter.get())) {
    // Owns the new reference from PyIter_Next, so the item is released on every exit, the error
    // return included.
    PyRef item_ref = PyRef::steal(item);
    double v = PyFloat_AsDouble(item);
    // -1.0 is also a valid joint value, so it means failure only while an exception is pending.
    if (v == -1.0 && PyErr_Occurred()) return nullptr;
    values.push_back(v);
  }
  // PyIter_Next returns null both at the end and on error; a pending exception tells the two
  // apart.
  if (PyErr_Occurred()) return nullptr;
  // Longer lists are accepted, and values past the template are not rescaled. A three-value list
  // with SIX is refused with "joints list must have at least 6 elements".
  if (values.size() < tmpl.axis.size()) {
    return raise(PyExc_ValueError,
                 "joints list must have at least " + std::to_string(tmpl.axis.size()) + " elements");
  }
  // The vector is converted in place and then returned through to_py.
  joints::convert_from(value_of<JointFormat>(self), source, tmpl, values);
  return to_py(values);
}

const MethodSpec kFormatMethods[] = {
    method<convert_from, kConvertFrom>(),
};

// Names match the premade list in the class docstring, in the same order as the joints library
// declares them.
const ClassAttrSpec kPremade[] = {
    {"SIX", &premade<joints::premade_six>},
    {"SIX_LINEAR_TRACK", &premade<joints::premade_six_linear_track>},
    {"FOUR", &premade<joints::premade_four>},
    {"FOUR_LINEAR_TRACK", &premade<joints::premade_four_linear_track>},
    {"FIVE", &premade<joints::premade_five>},
    {"FIVE_LINEAR_TRACK", &premade<joints::premade_five_linear_track>},
};

const PyType_Slot kTemplateSlots[] = {slot(Py_tp_str, &unary<template_str>)};

const ClassSpec kTemplateSpec = with_layout<JointTemplate>({
    .name = "JointTemplate",
    .doc = doc<kTemplateNew>(),
    .tp_new = &new_<template_new>,
    .class_attrs = kPremade,
    .slots = kTemplateSlots,
});

}  // namespace

// These two definitions tie the tables above to the trait declarations in joints_py.h.
std::span<const MethodSpec> EnumOf<JointFormat>::methods() { return kFormatMethods; }
const ClassSpec& ClassOf<JointTemplate>::spec() { return kTemplateSpec; }

}  // namespace kestrow::bind
