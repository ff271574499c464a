#include "module_items.h"

namespace kestrow::py::py_module {

// The stmo classes arrive with their subsystem; until then the submodule is empty.
std::span<const ModuleItem> stmo_items() { return {}; }

}  // namespace kestrow::py::py_module
