// What the submodule `hspo` holds, in the order of hspo.__all__.
#include "hspo/py/hspo_py.h"
#include "module_items.h"

namespace kestrow::py::py_module {
namespace {

const ModuleItem kHspoItems[] = {
    &add_class_item<hspo::driver::HspoReceiver>,
    &hspo::py::add_broker_functions,
    &add_class_item<hspo::proto::TcpCartesianPositionPacket>,
    &add_class_item<hspo::proto::JointAnglesPacket>,
    &add_class_item<hspo::proto::VariablesPacket>,
};

}  // namespace

std::span<const ModuleItem> hspo_items() { return kHspoItems; }

}  // namespace kestrow::py::py_module
