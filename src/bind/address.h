#pragma once
// The controller address a Python caller gives: an object with `packed` bytes (an
// ipaddress.IPv4Address or IPv6Address) or anything whose text is an IP address. A bad value
// raises ValueError ("invalid packed length", "invalid IP address syntax"), which extract()
// leaves without an argument prefix; a `packed` that is not bytes raises TypeError.
#include <string_view>

#include "base/ip_address.h"
#include "bind/convert.h"

namespace kestrow::bind {

template <>
struct Convert<base::IpAddress> {
  static bool from(PyObject* obj, base::IpAddress& out) {
    PyObject* packed = PyObject_GetAttrString(obj, "packed");
    if (packed == nullptr) {
      if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
      PyErr_Clear();
    } else {
      PyRef ref = PyRef::steal(packed);
      if (!PyBytes_Check(packed)) return fail_not_instance(packed, "bytes");
      auto parsed = base::IpAddress::from_packed(
          std::string_view(PyBytes_AS_STRING(packed), static_cast<size_t>(PyBytes_GET_SIZE(packed))));
      if (!parsed) {
        raise(PyExc_ValueError, "invalid packed length");
        return false;
      }
      out = *parsed;
      return true;
    }
    PyRef text = PyRef::steal(PyObject_Str(obj));
    if (!text) return false;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text.get(), &size);
    if (data == nullptr) return false;
    auto parsed = base::IpAddress::parse(std::string_view(data, static_cast<size_t>(size)));
    if (!parsed) {
      raise(PyExc_ValueError, base::kInvalidIpSyntax);
      return false;
    }
    out = *parsed;
    return true;
  }
};

}  // namespace kestrow::bind
