#pragma once
// The controller address a Python caller gives: an object with `packed` bytes (an
// ipaddress.IPv4Address or IPv6Address) or anything whose text is an IP address. A bad value
// raises ValueError ("invalid packed length", "invalid IP address syntax") without an argument
// prefix.
#include <string_view>

#include "bind/convert.h"
#include "rmi/driver/config.h"

namespace kestrow::rmi::py {

/// An address argument, as converted from Python.
struct AddressArg {
  driver::IpAddress value;
};

}  // namespace kestrow::rmi::py

namespace kestrow::bind {

template <>
struct Convert<rmi::py::AddressArg> {
  static bool from(PyObject* obj, rmi::py::AddressArg& out) {
    PyObject* packed = PyObject_GetAttrString(obj, "packed");
    if (packed == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
      PyErr_Clear();
    } else {
      PyRef ref = PyRef::steal(packed);
      if (!PyBytes_Check(packed)) return fail_not_instance(packed, "bytes");
      auto parsed = rmi::driver::IpAddress::from_packed(
          std::string_view(PyBytes_AS_STRING(packed), static_cast<size_t>(PyBytes_GET_SIZE(packed))));
      if (!parsed) {
        raise(PyExc_ValueError, "invalid packed length");
        return false;
      }
      out.value = *parsed;
      return true;
    }
    PyRef text = PyRef::steal(PyObject_Str(obj));
    if (!text) return false;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (data == nullptr) return false;
    auto parsed = rmi::driver::IpAddress::parse(std::string_view(data, static_cast<size_t>(size)));
    if (!parsed) {
      raise(PyExc_ValueError, rmi::driver::kInvalidIpSyntax);
      return false;
    }
    out.value = *parsed;
    return true;
  }
};

}  // namespace kestrow::bind
