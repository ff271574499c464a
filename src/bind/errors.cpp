/*
 * Raises Python exceptions from native code: a PanicException type made on first use, plain
 * raising with a message, raising a new exception with the pending one as its cause, rewording
 * argument TypeErrors, and mapping the C++ exception in flight. take_raised and restore_raised
 * move the pending error out as one normalised exception object and put it back, and the chaining
 * functions call them in turn.
 */
#include "bind/errors.h"

#include <string>

namespace kestrow::bind {
namespace {

// The raised exception as one normalised object (PyErr_GetRaisedException arrives in 3.12).
PyObject* take_raised() {
  // Fetching clears the pending error, so the caller holds the only copy.
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return nullptr;
  PyErr_NormalizeException(&type, &value, &tb);
  // The traceback is attached to the value so that dropping `tb` below does not lose it.
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  Py_XDECREF(type);
  Py_XDECREF(tb);
  return value;
}

void restore_raised(PyObject* exc) {
  PyErr_Restore(Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc))), exc, PyException_GetTraceback(exc));
}

}  // namespace

PyObject* panic_exception_type() {
  static PyObject* type = nullptr;
  // If creation fails, `type` stays null and the error stays set, so the next call tries again.
  if (type == nullptr) {
    // Created once per process, like every other type of the module.
    type = PyErr_NewExceptionWithDoc(
        "builtins.PanicException",
        "\nThe exception raised when the library gives up on an operation it cannot finish.\n\n"
        "Like SystemExit, it derives from BaseException so that it is not caught by "
        "`except Exception`.\n",
        PyExc_BaseException, nullptr);
  }
  return type;
}

std::nullptr_t raise(PyObject* exc, std::string_view message) {
  // If the text cannot be made, the error from that attempt stays set instead of `exc`.
  PyRef text = PyRef::steal(PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  if (text) PyErr_SetObject(exc, text.get());
  return nullptr;
}

int raise_int(PyObject* exc, std::string_view message) {
  raise(exc, message);
  return -1;
}

std::nullptr_t raise_from_current(PyObject* exc, std::string_view message) {
  // The pending error is taken out first, because raising `exc` would replace it.
  PyObject* cause = take_raised();
  raise(exc, message);
  if (cause != nullptr) {
    PyObject* now = take_raised();
    PyException_SetCause(now, cause);  // steals `cause`
    restore_raised(now);
  }
  return nullptr;
}

std::string qualname_of(PyTypeObject* type) {
  PyRef q = PyRef::steal(PyType_GetQualName(type));
  // Without a qualified name, the type's tp_name is used, and the error is cleared so the call
  // leaves nothing set.
  if (!q) {
    PyErr_Clear();
    return type->tp_name;
  }
  const char* s = PyUnicode_AsUTF8(q.get());
  if (s == nullptr) {
    PyErr_Clear();
    return type->tp_name;
  }
  return s;
}

std::nullptr_t wrap_argument_error(const char* name) {
  // Any other exception is left set as it is.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return nullptr;
  PyObject* err = take_raised();
  PyRef err_ref = PyRef::steal(err);
  PyRef text = PyRef::steal(PyObject_Str(err));
  if (!text) return nullptr;
  const char* msg = PyUnicode_AsUTF8(text.get());
  if (msg == nullptr) return nullptr;
  std::string out = std::string("argument '") + name + "': " + msg;
  raise(PyExc_TypeError, out);
  // The reworded error takes over the original's cause (if any), not the original itself.
  PyObject* now = take_raised();
  // PyException_GetCause gives a new reference, which SetCause then takes over.
  if (PyObject* cause = PyException_GetCause(err_ref.get())) PyException_SetCause(now, cause);
  restore_raised(now);
  return nullptr;
}

void set_from_current_cxx_exception() {
  try {
    // Rethrowing sorts the exception by type, so this only works inside a catch handler.
    throw;
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise(panic_exception_type(), e.what());
  } catch (...) {
    raise(panic_exception_type(), "unknown native exception");
  }
}

}  // namespace kestrow::bind
