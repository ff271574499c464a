#pragma once
// Raising Python exceptions from native code, and the guards that keep C++ exceptions from
// crossing into the interpreter.
#include <cxxabi.h>

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "bind/ref.h"

namespace kestrow::bind {

/// The exception raised where the library gives up ("panics"): derived from BaseException,
/// named "builtins.PanicException", and added to no module.
PyObject* panic_exception_type();

/// Sets `exc` with `message` and returns nullptr, so callers can `return raise(...)`.
std::nullptr_t raise(PyObject* exc, std::string_view message);
/// Same, returning -1 for slots that report failure as an int.
int raise_int(PyObject* exc, std::string_view message);

/// Raises `exc(message)` with the currently set exception as its cause.
std::nullptr_t raise_from_current(PyObject* exc, std::string_view message);

/// Rewords a TypeError raised while converting argument `name` as "argument '{name}': {msg}";
/// other exceptions pass through. Always returns nullptr.
std::nullptr_t wrap_argument_error(const char* name);

/// Turns the C++ exception being handled into a Python exception (MemoryError for bad_alloc,
/// PanicException with the message otherwise).
void set_from_current_cxx_exception();

/// The type's qualified name, as the binding layer's messages show it.
std::string qualname_of(PyTypeObject* type);

/// Runs `body`, translating escaping C++ exceptions into a Python error and `fail`.
template <class R, class F>
R guarded(R fail, F&& body) {
  try {
    return body();
  } catch (abi::__forced_unwind&) {
    throw;  // the interpreter is ending this thread; let the unwind run
  } catch (...) {
    set_from_current_cxx_exception();
    return fail;
  }
}

// Trampolines: wrap a plain function in the exception guard with the signature CPython expects.
template <auto Fn>
PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&] { return Fn(self, args, nargs, kwnames); });
}
template <auto Fn>
PyObject* noargs(PyObject* self, PyObject*) {
  return guarded<PyObject*>(nullptr, [&] { return Fn(self); });
}
template <auto Fn>
PyObject* unary(PyObject* self) {
  return guarded<PyObject*>(nullptr, [&] { return Fn(self); });
}
template <auto Fn>
PyObject* getter_of(PyObject* self, void*) {
  return guarded<PyObject*>(nullptr, [&] { return Fn(self); });
}
template <auto Fn>
int setter_of(PyObject* self, PyObject* value, void*) {
  if (value == nullptr) return raise_int(PyExc_AttributeError, "property has no deleter");
  return guarded<int>(-1, [&] { return Fn(self, value); });
}
template <auto Fn>
PyObject* new_(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&] { return Fn(type, args, kwargs); });
}

}  // namespace kestrow::bind
