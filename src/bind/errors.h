#pragma once
// Raising Python exceptions from native code, and the guards that keep C++ exceptions from
// crossing into the interpreter.
#include <cxxabi.h>

#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/result.h"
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

/// How an error family reaches Python. Specialise per family E (RmiError, GeneralThreadError, ...):
///   static std::nullptr_t raise(const E& error);   // sets the exception the family's table names
template <class E>
struct ErrorFamily;

template <class T>
inline constexpr bool kIsResult = false;
template <class T, class E>
inline constexpr bool kIsResult<base::Result<T, E>> = true;

/// A body's outcome as CPython takes it. A body gives a PyObject* (nullptr: exception set) or a
/// base::Result<PyRef, E>, whose error the layer raises by E's family (a null PyRef: exception
/// already set).
template <class R>
PyObject* deliver(R&& outcome) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, PyObject*>) {
    return outcome;
  } else {
    static_assert(kIsResult<T>, "a body gives PyObject* or base::Result<PyRef, E>");
    if (!outcome) return ErrorFamily<std::remove_cvref_t<decltype(outcome.error())>>::raise(outcome.error());
    return std::move(outcome).value().release();
  }
}

/// A setter's outcome: 0/-1 as given, or a base::VoidResult<E> whose error is raised.
template <class R>
int deliver_status(R&& outcome) {
  using T = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<T, int>) {
    return outcome;
  } else {
    static_assert(kIsResult<T>, "a setter gives int or base::VoidResult<E>");
    if (outcome) return 0;
    ErrorFamily<std::remove_cvref_t<decltype(outcome.error())>>::raise(outcome.error());
    return -1;
  }
}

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

/// The object's native value, borrowed for the length of one call (class.h defines it).
template <class T>
struct BorrowedValue;

/// Calls a method body on `self`. A body takes either `PyObject* self` or a hold on the object's
/// native value, Shared<T> or Exclusive<T> (class.h), followed by the call's own arguments; the
/// layer then takes that borrow for the call.
template <auto Fn, class... A>
PyObject* call_body(PyObject* self, A... rest) {
  if constexpr (std::is_invocable_v<decltype(Fn), PyObject*, A...>) {
    return deliver(Fn(self, rest...));
  } else {
    return BorrowedValue<decltype(Fn)>::template call<Fn>(self, rest...);
  }
}

// Trampolines: wrap a body in the exception guard with the signature CPython expects.
template <auto Fn>
PyObject* fastcall(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guarded<PyObject*>(nullptr, [&] { return call_body<Fn>(self, args, nargs, kwnames); });
}
template <auto Fn>
PyObject* noargs(PyObject* self, PyObject*) {
  return guarded<PyObject*>(nullptr, [&] { return call_body<Fn>(self); });
}
template <auto Fn>
PyObject* unary(PyObject* self) {
  return guarded<PyObject*>(nullptr, [&] { return call_body<Fn>(self); });
}
template <auto Fn>
PyObject* getter_of(PyObject* self, void*) {
  return guarded<PyObject*>(nullptr, [&] { return call_body<Fn>(self); });
}
template <auto Fn>
int setter_of(PyObject* self, PyObject* value, void*) {
  if (value == nullptr) return raise_int(PyExc_AttributeError, "property has no deleter");
  return guarded<int>(-1, [&] { return deliver_status(Fn(self, value)); });
}
template <auto Fn>
PyObject* new_(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guarded<PyObject*>(nullptr, [&] { return deliver(Fn(type, args, kwargs)); });
}

}  // namespace kestrow::bind
