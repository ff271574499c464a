/*
 * Maps each StreamMotionError kind, through the STMO_ERROR rows of stmo/errors.def, to the Python
 * exception that row names, and raises it with the error's display text. Rows that map to plain
 * Exception get a "StreamMotionError: " prefix.
 */
#include "stmo/py/errors_py.h"

#include "bind/errors.h"

namespace kestrow::stmo::py {

std::nullptr_t raise_stmo_error(const StreamMotionError& error) {
  switch (error.kind()) {
#define STMO_ERROR(kind, exception, text)                                                   \
  case StreamMotionErrorKind::kind:                                                         \
    if (PyExc_##exception == PyExc_Exception) {                                             \
      return bind::raise(PyExc_Exception, "StreamMotionError: " + error.display());         \
    }                                                                                       \
    return bind::raise(PyExc_##exception, error.display());
#include "stmo/errors.def"
#undef STMO_ERROR
  }
  // Reached only for a kind value outside the table.
  return bind::raise(PyExc_Exception, "StreamMotionError: " + error.display());
}

}  // namespace kestrow::stmo::py
