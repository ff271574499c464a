#pragma once
// What each submodule holds, in the order it is added: one list per submodule, kept in the
// folder of the subsystem that owns it.
#include <span>

#include "bind/class.h"
#include "bind/enum.h"
#include "bind/variant.h"

namespace kestrow::py::py_module {

/// Adds one class, function or constant to a module; 0 or -1 with the exception set.
using ModuleItem = int (*)(PyObject* module);

template <bind::RecordClass T>
int add_class_item(PyObject* module) {
  return bind::add_class(module, bind::ClassOf<T>::spec());
}
template <bind::EnumClass E>
int add_enum_item(PyObject* module) {
  return bind::add_class(module, bind::EnumType<E>::spec());
}
template <bind::VariantClass V>
int add_variant_item(PyObject* module) {
  return bind::add_class(module, bind::VariantType<V>::spec());
}

std::span<const ModuleItem> hmi_items();
std::span<const ModuleItem> stmo_items();
std::span<const ModuleItem> hspo_items();
std::span<const ModuleItem> rmi_items();

}  // namespace kestrow::py::py_module
