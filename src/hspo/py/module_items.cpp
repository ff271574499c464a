#include "module_items.h"

namespace kestrow::py::py_module {

// The hspo classes arrive with their subsystem; until then the submodule is empty.
std::span<const ModuleItem> hspo_items() { return {}; }

}  // namespace kestrow::py::py_module
