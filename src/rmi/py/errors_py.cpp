/*
 * Turns an RmiError into the current Python exception. exception_of maps each kind to its
 * exception class through the RMI_ERROR table in rmi/errors.def, one case per entry.
 * raise_rmi_error has three shapes: I/O errors keep their own text, UTF-8 errors become a
 * UnicodeDecodeError built over the bad bytes, and every other kind uses its display text.
 */
#include "rmi/py/errors_py.h"

#include "bind/errors.h"

namespace kestrow::rmi::py {

PyObject* exception_of(RmiErrorKind kind) {
  switch (kind) {
#define RMI_ERROR(kind, exception, text) \
  case RmiErrorKind::kind:               \
    return PyExc_##exception;
#include "rmi/errors.def"
#undef RMI_ERROR
  }
  // Reached only for a kind value that matches none of the table's cases.
  return PyExc_RuntimeError;
}

std::nullptr_t raise_rmi_error(const RmiError& error) {
  if (const base::IoError* io = error.io()) return bind::raise(exception_of(error.kind()), io->display());
  if (const Utf8Error* utf8 = error.utf8()) {
    // UnicodeDecodeError cannot be built from a text alone: it takes the bytes and the range.
    const std::string reason = error.display();
    const auto start = static_cast<Py_ssize_t>(utf8->valid_up_to);
    // Without error_len the bad range runs to the end of the bytes. Ten bytes valid up to 7 with
    // error_len 2 give 7..9; without error_len they give 7..10.
    const auto end = static_cast<Py_ssize_t>(utf8->error_len ? utf8->valid_up_to + *utf8->error_len : utf8->bytes.size());
    bind::PyRef exc = bind::PyRef::steal(PyUnicodeDecodeError_Create(
        "utf-8", utf8->bytes.data(), static_cast<Py_ssize_t>(utf8->bytes.size()), start, end, reason.c_str()));
    // If the exception object could not be built, Python already holds that failure, and it stays
    // the raised exception.
    if (exc) PyErr_SetObject(PyExc_UnicodeDecodeError, exc.get());
    return nullptr;
  }
  return bind::raise(exception_of(error.kind()), error.display());
}

}  // namespace kestrow::rmi::py
