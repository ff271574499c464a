#pragma once
// The one way an RmiError reaches Python: its kind picks the exception (rmi/errors.def).

#include <cstddef>

#include "bind/errors.h"
#include "rmi/errors.h"

namespace kestrow::rmi::py {

/// The exception class an error of `kind` raises (RuntimeError, ConnectionError, ...).
PyObject* exception_of(RmiErrorKind kind);

/// Sets `error` as the current Python exception and returns nullptr. A send failure raises
/// IOError with the I/O error's own text; an invalid reply line raises UnicodeDecodeError over
/// the line's bytes, with the error's text as the reason; every other kind its display text.
std::nullptr_t raise_rmi_error(const RmiError& error);

}  // namespace kestrow::rmi::py

namespace kestrow::bind {

/// Method bodies give base::Result<PyRef, RmiError>; the binding layer raises the error here.
template <>
struct ErrorFamily<rmi::RmiError> {
  static std::nullptr_t raise(const rmi::RmiError& error) { return rmi::py::raise_rmi_error(error); }
};

}  // namespace kestrow::bind
