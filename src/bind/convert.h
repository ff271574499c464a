#pragma once
// Conversions between native values and Python objects. `from_py` sets a Python exception and
// returns false on failure; the message is the inner text that argument extraction prefixes with
// "argument '{}': " when it is a TypeError.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/narrow.h"
#include "bind/class.h"

namespace kestrow::bind {

inline constexpr const char* kIntRange = "out of range integral type conversion attempted";

/// Raises TypeError "'{type}' object is not an instance of '{expected}'" (or the None form).
std::nullptr_t raise_not_instance(PyObject* obj, const char* expected);
bool fail_not_instance(PyObject* obj, const char* expected);

/// Integer conversion through __index__, checked against [lo, hi] with the fixed overflow text.
bool int_from_py(PyObject* obj, long long lo, long long hi, long long& out);
bool uint_from_py(PyObject* obj, unsigned long long hi, unsigned long long& out);

template <class T, class = void>
struct Convert;

template <class T>
bool from_py(PyObject* obj, T& out) {
  return Convert<T>::from(obj, out);
}
template <class T>
PyObject* to_py(const T& value) {
  return Convert<T>::to(value);
}

/// Extracts argument `name`, rewording a TypeError as "argument '{name}': {msg}".
template <class T>
bool extract(PyObject* obj, const char* name, T& out) {
  if (Convert<T>::from(obj, out)) return true;
  wrap_argument_error(name);
  return false;
}

template <class T>
struct Convert<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static bool from(PyObject* obj, T& out) {
    if constexpr (std::is_signed_v<T>) {
      long long v;
      if (!int_from_py(obj, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v)) return false;
      out = static_cast<T>(v);
    } else {
      unsigned long long v;
      if (!uint_from_py(obj, std::numeric_limits<T>::max(), v)) return false;
      out = static_cast<T>(v);
    }
    return true;
  }
  static PyObject* to(T value) {
    if constexpr (std::is_signed_v<T>) {
      return PyLong_FromLongLong(value);
    } else {
      return PyLong_FromUnsignedLongLong(value);
    }
  }
};

/// NumPy's boolean scalar, which the boolean conversion takes through its truth value.
bool is_numpy_bool(PyObject* obj);

/// A Python bool (or NumPy's boolean scalar); anything else, ints included, is refused.
template <>
struct Convert<bool> {
  static bool from(PyObject* obj, bool& out) {
    if (PyBool_Check(obj)) {
      out = obj == Py_True;
      return true;
    }
    if (!is_numpy_bool(obj)) return fail_not_instance(obj, "bool");
    const int truth = PyObject_IsTrue(obj);
    if (truth < 0) return false;
    out = truth != 0;
    return true;
  }
  static PyObject* to(bool value) { return Py_NewRef(value ? Py_True : Py_False); }
};

template <class T>
struct Convert<T, std::enable_if_t<std::is_floating_point_v<T>>> {
  static bool from(PyObject* obj, T& out) {
    const double v = PyFloat_AsDouble(obj);
    if (v == -1.0 && PyErr_Occurred()) return false;
    if constexpr (std::is_same_v<T, float>) {
      out = base::narrow_to_f32(v);
    } else {
      out = static_cast<T>(v);
    }
    return true;
  }
  static PyObject* to(T value) { return PyFloat_FromDouble(static_cast<double>(value)); }
};

template <>
struct Convert<std::string> {
  static bool from(PyObject* obj, std::string& out) {
    if (!PyUnicode_Check(obj)) return fail_not_instance(obj, "str");
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(obj, &size);
    if (data == nullptr) return false;
    out.assign(data, static_cast<size_t>(size));
    return true;
  }
  static PyObject* to(const std::string& value) {
    return PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
  }
};

template <class T>
struct Convert<std::optional<T>> {
  static bool from(PyObject* obj, std::optional<T>& out) {
    if (obj == Py_None) {
      out.reset();
      return true;
    }
    T v{};
    if (!Convert<T>::from(obj, v)) return false;
    out = std::move(v);
    return true;
  }
  static PyObject* to(const std::optional<T>& value) {
    if (!value) return Py_NewRef(Py_None);
    return Convert<T>::to(*value);
  }
};

/// Any sequence but a text string becomes a vector, item by item.
template <class T>
struct Convert<std::vector<T>> {
  static bool from(PyObject* obj, std::vector<T>& out) {
    if (PyUnicode_Check(obj)) {
      raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
      return false;
    }
    if (!PySequence_Check(obj)) return fail_not_instance(obj, "Sequence");
    Py_ssize_t n = PySequence_Size(obj);
    if (n < 0) return false;
    std::vector<T> items;
    items.reserve(static_cast<size_t>(n));
    PyRef iter = PyRef::steal(PyObject_GetIter(obj));
    if (!iter) return false;
    while (PyObject* item = PyIter_Next(iter.get())) {
      PyRef item_ref = PyRef::steal(item);
      T v{};
      if (!Convert<T>::from(item, v)) return false;
      items.push_back(std::move(v));
    }
    if (PyErr_Occurred()) return false;
    out = std::move(items);
    return true;
  }
  static PyObject* to(const std::vector<T>& value) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(value.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < value.size(); ++i) {
      PyObject* item = Convert<T>::to(value[i]);
      if (item == nullptr) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
    }
    return list.release();
  }
};

/// A fixed number of items: a list in Python; a sequence of exactly that many on the way in.
template <class T, std::size_t N>
struct Convert<std::array<T, N>> {
  static bool from(PyObject* obj, std::array<T, N>& out) {
    std::vector<T> items;
    if (!Convert<std::vector<T>>::from(obj, items)) return false;
    if (items.size() != N) {
      raise(PyExc_ValueError, "expected a sequence of length " + std::to_string(N) + " (got " +
                                  std::to_string(items.size()) + ")");
      return false;
    }
    std::copy(items.begin(), items.end(), out.begin());
    return true;
  }
  static PyObject* to(const std::array<T, N>& value) {
    return Convert<std::vector<T>>::to(std::vector<T>(value.begin(), value.end()));
  }
};

/// Instances of a record class convert by copy.
template <RecordClass T>
struct Convert<T> {
  static bool from(PyObject* obj, T& out) {
    PyTypeObject* tp = type_of<T>();
    if (tp == nullptr) return false;
    if (!PyObject_TypeCheck(obj, tp)) return fail_not_instance(obj, ClassOf<T>::spec().name);
    Borrow b(borrow_of<T>(obj), false);
    if (!b.ok()) return false;
    out = value_of<T>(obj);
    return true;
  }
  static PyObject* to(const T& value) { return bind::wrap<T>(value); }
};

}  // namespace kestrow::bind
