#pragma once
// Python classes of the ASG values: the records (hmi.PositionData and its parts, hmi.AlarmData,
// hmi.TimeData, hmi.ProgramStatus) and the enumerations (records/py/record_py.h makes them from
// their descriptions), and the tagged value hmi.AsgValue with its nine variant classes.
//
// Including this header is what makes bind::to_py / bind::from_py work for these types: an element
// of any ASG type becomes its Python value (int, float, bool, str or a new record object) by
// bind::to_py, and a Python value becomes an element by bind::from_py.

#include <array>
#include <span>
#include <string>

#include "bind/variant.h"
#include "hmi/proto/asg.h"
#include "hmi/proto/asg_selectors.h"
#include "records/py/record_py.h"

namespace kestrow::hmi::py {

/// __str__ of every ASG record class: its text form.
template <proto::asg::WireRecord R>
struct RecordText {
  static std::span<const PyType_Slot> slots() {
    static const PyType_Slot kSlots[] = {bind::slot(Py_tp_str, &bind::unary<str>)};
    return kSlots;
  }

 private:
  static PyObject* str(PyObject* self) {
    const std::string text = proto::asg::text_of(bind::value_of<R>(self));
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  }
};

}  // namespace kestrow::hmi::py

namespace kestrow::records::py {

template <class R>
  requires hmi::proto::asg::WireRecord<R>
struct LayerExtras<R> : hmi::py::RecordText<R> {};

}  // namespace kestrow::records::py

namespace kestrow::bind {

template <>
struct VariantOf<hmi::proto::asg::AsgValue> {
  static constexpr const char* kName = "AsgValue";
  static constexpr std::array<const char*, 9> kAlternatives{"Integer", "Short",    "Byte",  "Real",   "Bool",
                                                            "String",  "Position", "Alarm", "Program"};
};

}  // namespace kestrow::bind
