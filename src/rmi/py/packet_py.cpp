#include "rmi/py/packet_py.h"

namespace kestrow::rmi::py::detail {

PyObject* text_to_py(const base::Result<std::string, json::Error>& text) {
  // Only a Never envelope has no text, and no packet class holds one.
  if (!text) return bind::raise(bind::panic_exception_type(), text.error().to_string());
  const std::string& s = text.value();
  return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

}  // namespace kestrow::rmi::py::detail
