// What the submodule `stmo` holds, in the order of stmo.__all__.
#include "module_items.h"
#include "stmo/py/driver_py.h"
#include "stmo/py/packets_py.h"

namespace kestrow::py::py_module {
namespace {

namespace proto = stmo::proto;

// IoType is the one entry added as an enum; the other nine go through add_class_item.
const ModuleItem kStmoItems[] = {
    &add_class_item<proto::PoseData>,
    &add_class_item<proto::MotionCommandPacket>,
    &add_enum_item<proto::IoType>,
    &add_class_item<proto::StatusBitfield>,
    &add_class_item<proto::RobotStatusPacket>,
    &add_class_item<proto::CommandPositionResponsePacket>,
    &add_class_item<proto::AxisMotionConstraint>,
    &add_class_item<proto::JointMovementLimit>,
    &add_class_item<proto::JointMovementLimits>,
    &add_class_item<stmo::driver::StreamMotionDriver>,
};

}  // namespace

// The span views a static array, so it stays valid for the life of the program.
std::span<const ModuleItem> stmo_items() { return kStmoItems; }

}  // namespace kestrow::py::py_module
