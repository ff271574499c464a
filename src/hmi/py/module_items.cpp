// What the submodule `hmi` holds, in the order of hmi.__all__.
#include "module_items.h"
#include "hmi/py/asg_values_py.h"

namespace kestrow::py::py_module {
namespace {

namespace asg = hmi::proto::asg;
namespace sel = hmi::asg_handle;

const ModuleItem kHmiItems[] = {
    &add_variant_item<asg::AsgValue>,
    &add_class_item<asg::PositionData>,
    &add_class_item<asg::CartesianData>,
    &add_class_item<asg::JointData>,
    &add_class_item<asg::FrameData>,
    &add_enum_item<asg::position_struct::FlipState>,
    &add_enum_item<asg::position_struct::FrontBack>,
    &add_enum_item<asg::position_struct::LeftRight>,
    &add_enum_item<asg::position_struct::UpDown>,
    &add_class_item<asg::AlarmData>,
    &add_enum_item<asg::alarm_struct::AlarmSeverity>,
    &add_enum_item<sel::AlarmSource>,
    &add_class_item<asg::TimeData>,
    &add_class_item<asg::ProgramStatus>,
    &add_enum_item<sel::ProgramStatusKind>,
    &add_enum_item<asg::prog_status::ProgramState>,
    &add_enum_item<sel::BoolIoSignal>,
    &add_enum_item<sel::IntIoSignal>,
};

}  // namespace

std::span<const ModuleItem> hmi_items() { return kHmiItems; }

}  // namespace kestrow::py::py_module
