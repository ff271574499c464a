/*
 * Inline definitions: py_caster calls a typed driver caster, raises its HmiError, or converts its
 * value through the value_to_py overloads (Ack to None, bool, int16_t to int, vectors to lists).
 */
#pragma once
// Inline definitions of hmi/py/handle_py.h.

#include <type_traits>
#include <vector>

#include "bind/convert.h"
#include "hmi/py/errors_py.h"

namespace kestrow::hmi::py {

namespace detail {
inline PyObject* value_to_py(driver::Ack) { Py_RETURN_NONE; }
inline PyObject* value_to_py(bool v) { return bind::to_py(v); }
inline PyObject* value_to_py(int16_t v) { return bind::to_py(v); }
template <class T>
PyObject* value_to_py(const std::vector<T>& values) {
  return bind::to_py(values);
}
}  // namespace detail

// Typed is a function taking (reply, first, second) and returning a Result.
template <auto Typed>
PyObject* py_caster(const driver::Message& reply, uint16_t first, uint16_t second) {
  auto value = Typed(reply, first, second);
  if (!value) return raise_hmi_error(value.error());
  return detail::value_to_py(value.value());
}

}  // namespace kestrow::hmi::py
