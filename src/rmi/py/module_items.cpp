#include "module_items.h"

namespace kestrow::py::py_module {
namespace {

// In the order of rmi.__all__.
const ModuleItem kRmiItems[] = {
    nullptr,
};

}  // namespace

std::span<const ModuleItem> rmi_items() { return std::span<const ModuleItem>(kRmiItems, 0); }

}  // namespace kestrow::py::py_module
