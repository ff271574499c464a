#include "rmi/py/packet_py.h"

#include <cstring>

namespace kestrow::rmi::py::detail {

PyObject* text_to_py(const base::Result<std::string, json::Error>& text) {
  // Only a Never envelope has no text, and no packet class holds one.
  if (!text) return bind::raise(bind::panic_exception_type(), text.error().to_string());
  const std::string& s = text.value();
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

bool flag_from_py(PyObject* value, bool& out) {
  // NumPy names its scalar type "numpy.bool_" before 2.0 and "numpy.bool" since.
  const char* type_name = Py_TYPE(value)->tp_name;
  if (PyBool_Check(value) || std::strcmp(type_name, "numpy.bool_") == 0 || std::strcmp(type_name, "numpy.bool") == 0) {
    const int truth = PyObject_IsTrue(value);
    if (truth < 0) return false;
    out = truth != 0;
    return true;
  }
  return bind::fail_not_instance(value, "bool");
}

}  // namespace kestrow::rmi::py::detail
