#pragma once
// Positional and keyword argument matching for constructors and methods.
#include <array>
#include <cstddef>

#include "bind/convert.h"

namespace kestrow::bind {

/// Matches positional and keyword arguments to `names`; `out[i]` receives a borrowed reference or
/// nullptr when the argument was not given. The first `required` names must be given.
bool match_fastcall(const char* fname, const char* const* names, size_t count, size_t required,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);
/// Constructor arguments: messages name the callable "{class_name}.__new__()".
bool match_tuple(const char* class_name, const char* const* names, size_t count, size_t required, PyObject* args,
                 PyObject* kwargs, PyObject** out);

/// The arguments of one call, matched by name. Usage:
///   static constexpr const char* kNames[] = {"priority", "cpu_affinity"};
///   Args<2> a;
///   if (!a.parse_tuple("ThreadConfig", kNames, 0, args, kwargs)) return nullptr;
///   int32_t priority = 0;
///   if (!a.get(0, priority)) return nullptr;   // keeps the default when not given
template <size_t N>
class Args {
 public:
  bool parse_fast(const char* fname, const char* const (&names)[N], size_t required, PyObject* const* args,
                  Py_ssize_t nargs, PyObject* kwnames) {
    names_ = names;
    return match_fastcall(fname, names, N, required, args, nargs, kwnames, values_.data());
  }
  bool parse_tuple(const char* fname, const char* const (&names)[N], size_t required, PyObject* args,
                   PyObject* kwargs) {
    names_ = names;
    return match_tuple(fname, names, N, required, args, kwargs, values_.data());
  }
  /// Borrowed reference to argument i, or nullptr when it was not given.
  PyObject* operator[](size_t i) const { return values_[i]; }
  bool given(size_t i) const { return values_[i] != nullptr; }
  /// Converts argument i into `out` when given; leaves `out` (the default) otherwise.
  template <class T>
  bool get(size_t i, T& out) const {
    if (values_[i] == nullptr) return true;
    return extract(values_[i], names_[i], out);
  }

 private:
  const char* const* names_ = nullptr;
  std::array<PyObject*, N> values_{};
};

}  // namespace kestrow::bind
