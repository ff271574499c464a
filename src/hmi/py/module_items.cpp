#include "module_items.h"

namespace kestrow::py::py_module {

// The hmi classes arrive with their subsystem; until then the submodule is empty.
std::span<const ModuleItem> hmi_items() { return {}; }

}  // namespace kestrow::py::py_module
