/*
 * Matches a Python call's positional and keyword arguments to a list of parameter names, raising
 * TypeErrors worded like the interpreter's own, and converts Python ints into bounded C integers.
 * match_fastcall (vectorcall layout) and match_tuple (tuple and dict) both clear the output slots,
 * place positional arguments by position, assign each keyword through keyword(), and end with
 * check_required. The error helpers raise and return a failure value, so callers can return their
 * result directly.
 */
#include "bind/args.h"

#include <cstring>
#include <limits>
#include <string>

namespace kestrow::bind {
namespace {

// With count 3, required 1 and given 4 this gives "f() takes from 1 to 3 positional arguments but
// 4 were given"; with count 1, required 1 and given 2, "f() takes 1 positional argument but 2 were
// given".
bool too_many(const char* fname, size_t count, size_t required, Py_ssize_t given) {
  std::string msg = std::string(fname) + "() takes ";
  if (required == count) {
    msg += std::to_string(count);
  } else {
    msg += "from " + std::to_string(required) + " to " + std::to_string(count);
  }
  msg += std::string(" positional argument") + (count == 1 && required == count ? "" : "s") + " but " +
         std::to_string(given) + (given == 1 ? " was" : " were") + " given";
  raise(PyExc_TypeError, msg);
  return false;
}

bool keyword(const char* fname, const char* const* names, size_t count, PyObject* key, PyObject* value,
             PyObject** out) {
  const char* k = PyUnicode_AsUTF8(key);
  if (k == nullptr) return false;
  for (size_t i = 0; i < count; ++i) {
    if (std::strcmp(names[i], k) == 0) {
      // A keyword naming a slot already filled, by position or by an earlier keyword, is a
      // duplicate.
      if (out[i] != nullptr) {
        raise(PyExc_TypeError, std::string(fname) + "() got multiple values for argument '" + k + "'");
        return false;
      }
      out[i] = value;
      return true;
    }
  }
  raise(PyExc_TypeError, std::string(fname) + "() got an unexpected keyword argument '" + k + "'");
  return false;
}

bool check_required(const char* fname, const char* const* names, size_t required, PyObject** out) {
  // Collects every missing required name, not just the first: with 'a' and 'b' missing, "f()
  // missing 2 required positional arguments: 'a', 'b'".
  std::string missing;
  size_t n = 0;
  for (size_t i = 0; i < required; ++i) {
    if (out[i] == nullptr) {
      if (n > 0) missing += ", ";
      missing += std::string("'") + names[i] + "'";
      ++n;
    }
  }
  if (n == 0) return true;
  raise(PyExc_TypeError, std::string(fname) + "() missing " + std::to_string(n) + " required positional argument" +
                             (n == 1 ? "" : "s") + ": " + missing);
  return false;
}

}  // namespace

bool match_fastcall(const char* fname, const char* const* names, size_t count, size_t required,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
  // Strips the vectorcall offset flag that nargs may carry, leaving the plain count.
  nargs = PyVectorcall_NARGS(nargs);
  for (size_t i = 0; i < count; ++i) out[i] = nullptr;
  if (static_cast<size_t>(nargs) > count) return too_many(fname, count, required, nargs);
  // Positional arguments fill the first slots; keyword values follow them in `args`, in kwnames'
  // order, hence args[nargs + i].
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  if (kwnames != nullptr) {
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t i = 0; i < nkw; ++i) {
      if (!keyword(fname, names, count, PyTuple_GET_ITEM(kwnames, i), args[nargs + i], out)) return false;
    }
  }
  return check_required(fname, names, required, out);
}

bool match_tuple(const char* class_name, const char* const* names, size_t count, size_t required, PyObject* args,
                 PyObject* kwargs, PyObject** out) {
  // Constructors are matched here; the interpreter's convention names them "Class.__new__".
  const std::string fname_text = std::string(class_name) + ".__new__";
  const char* fname = fname_text.c_str();
  for (size_t i = 0; i < count; ++i) out[i] = nullptr;
  // A null tuple counts as no positional arguments.
  Py_ssize_t nargs = args == nullptr ? 0 : PyTuple_GET_SIZE(args);
  if (static_cast<size_t>(nargs) > count) return too_many(fname, count, required, nargs);
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = PyTuple_GET_ITEM(args, i);
  if (kwargs != nullptr) {
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      if (!keyword(fname, names, count, key, value, out)) return false;
    }
  }
  return check_required(fname, names, required, out);
}

bool is_numpy_bool(PyObject* obj) {
  // NumPy names its scalar type "numpy.bool_" before 2.0 and "numpy.bool" since.
  const char* name = Py_TYPE(obj)->tp_name;
  return std::strcmp(name, "numpy.bool_") == 0 || std::strcmp(name, "numpy.bool") == 0;
}

bool fail_not_instance(PyObject* obj, const char* expected) {
  raise_not_instance(obj, expected);
  return false;
}

std::nullptr_t raise_not_instance(PyObject* obj, const char* expected) {
  // None gets its own wording, e.g. "'None' is not an instance of 'bytes'", instead of its type's
  // qualified name.
  if (obj == Py_None) return raise(PyExc_TypeError, std::string("'None' is not an instance of '") + expected + "'");
  return raise(PyExc_TypeError,
               "'" + qualname_of(Py_TYPE(obj)) + "' object is not an instance of '" + expected + "'");
}

// Fields narrower than 64 bits go through a C long and are then checked against their width, so
// an int beyond the C long keeps the interpreter's own OverflowError while one that fits but is
// outside the field gets the fixed text. 64-bit unsigned fields use the interpreter's conversion
// (and its messages) directly.
bool int_from_py(PyObject* obj, long long lo, long long hi, long long& out) {
  PyRef index = PyRef::steal(PyNumber_Index(obj));
  if (!index) return false;
  // PyLong_AsLong raises OverflowError itself for a value beyond a C long; -1 is then ambiguous,
  // which PyErr_Occurred settles.
  const long v = PyLong_AsLong(index.get());
  if (v == -1 && PyErr_Occurred()) return false;
  if (v < lo || v > hi) {
    raise(PyExc_OverflowError, kIntRange);
    return false;
  }
  out = v;
  return true;
}

bool uint_from_py(PyObject* obj, unsigned long long hi, unsigned long long& out) {
  PyRef index = PyRef::steal(PyNumber_Index(obj));
  if (!index) return false;
  // With the full unsigned 64-bit range there is no narrower bound to check, so the interpreter's
  // unsigned conversion and its messages are used, including its refusal of negatives.
  if (hi == std::numeric_limits<unsigned long long>::max()) {
    const unsigned long long u = PyLong_AsUnsignedLongLong(index.get());
    if (u == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = u;
    return true;
  }
  const long v = PyLong_AsLong(index.get());
  if (v == -1 && PyErr_Occurred()) return false;
  // Negatives are refused before the unsigned cast, which would otherwise turn -1 into a huge
  // value.
  if (v < 0 || static_cast<unsigned long long>(v) > hi) {
    raise(PyExc_OverflowError, kIntRange);
    return false;
  }
  out = static_cast<unsigned long long>(v);
  return true;
}

}  // namespace kestrow::bind
