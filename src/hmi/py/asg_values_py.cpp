/*
 * Converts an AsgValue to Python by passing its active alternative to bind::to_py.
 */
#include "hmi/py/asg_values_py.h"

#include <variant>

namespace kestrow::hmi::py {

PyObject* asg_value_to_py_value(const proto::asg::AsgValue& value) {
  return std::visit([](const auto& v) { return bind::to_py(v); }, value);
}

}  // namespace kestrow::hmi::py
