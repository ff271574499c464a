#pragma once
// Python class hmi.HmiHandle: one request's reply slot and the Python-value caster that turns the
// reply into the Python result. The caster is how any reply plugs in: the data-port casters
// here, the acknowledgement caster of writes, or the ASG value casters.

#include <cstdint>

#include "bind/class.h"
#include "hmi/driver/handle.h"

namespace kestrow::hmi::py {

/// A Python-value caster: the reply (read in place) and the two numbers stored with the handle
/// give a new reference, or nullptr with a Python exception set. Called with the interpreter lock
/// held.
using PyCaster = PyObject* (*)(const driver::Message& reply, uint16_t first, uint16_t second);

/// What an hmi.HmiHandle holds.
struct PyHmiHandleGeneric {
  driver::HmiHandleGeneric handle;
  PyCaster caster;
  uint16_t first = 0;
  uint16_t second = 0;

  /// A new hmi.HmiHandle holding `value`, or nullptr with the Python error set.
  static PyObject* into_pyobject(PyHmiHandleGeneric value);
};

/// The Python-value form of a typed caster: its value as a Python object (None for an
/// acknowledgement, bool, int, or a new list of them), its error raised.
template <auto Typed>
PyObject* py_caster(const driver::Message& reply, uint16_t first, uint16_t second);

/// caster_words as a new list of ints, filled straight from the reply.
PyObject* py_caster_words(const driver::Message& reply, uint16_t first, uint16_t second);

/// Acknowledgements: None, whatever the reply holds.
PyObject* caster_null(const driver::Message& reply, uint16_t first, uint16_t second);

}  // namespace kestrow::hmi::py

namespace kestrow::bind {

template <>
struct ClassOf<hmi::py::PyHmiHandleGeneric> {
  static const ClassSpec& spec();
};

}  // namespace kestrow::bind

#include "hmi/py/handle_py-inl.h"
