/*
 * Turns the driver's failures into Python exceptions. raise_hmi_error expands errors.def into one
 * case per HmiErrorKind, and each case raises that kind's exception. Kinds mapped to plain
 * Exception get the "HMI: " prefix. raise_request_error reroutes InvalidIntSize to ValueError.
 * raise_os_error makes a probe OSError from the code to learn the subclass the interpreter picks
 * for it.
 */
#include "hmi/py/errors_py.h"

#include <string>

#include "bind/convert.h"
#include "bind/errors.h"

namespace kestrow::hmi::py {

std::nullptr_t raise_hmi_error(const HmiError& error) {
  switch (error.kind()) {
#define HMI_ERROR(kind, exception, text)                                                 \
  case HmiErrorKind::kind:                                                                \
    if (PyExc_##exception == PyExc_Exception) return bind::raise(PyExc_Exception, "HMI: " + error.display()); \
    return bind::raise(PyExc_##exception, error.display());
#include "hmi/errors.def"
#undef HMI_ERROR
  }
  // Reached only for a kind value that no case of errors.def matches.
  return bind::raise(PyExc_Exception, "HMI: " + error.display());
}

std::nullptr_t raise_request_error(const HmiError& error) {
  if (error.kind() == HmiErrorKind::InvalidIntSize) return bind::raise(PyExc_ValueError, bind::kIntRange);
  return raise_hmi_error(error);
}

std::nullptr_t raise_os_error(const base::IoError& error) {
  PyObject* type = PyExc_OSError;
  if (const auto code = error.os_code()) {
    // The interpreter's own errno mapping picks the subclass; the exception then carries the
    // one text argument only.
    bind::PyRef probe = bind::PyRef::steal(PyObject_CallFunction(PyExc_OSError, "is", *code, ""));
    // If the probe cannot be made, its own error stays set and is returned.
    if (!probe) return nullptr;
    type = reinterpret_cast<PyObject*>(Py_TYPE(probe.get()));
    Py_INCREF(type);
    const std::nullptr_t raised = bind::raise(type, error.display());
    Py_DECREF(type);
    return raised;
  }
  // Without an OS code, the error is a plain OSError carrying the display text.
  return bind::raise(type, error.display());
}

}  // namespace kestrow::hmi::py
