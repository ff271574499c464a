// What the submodule `hmi` holds, in the order of hmi.__all__.
#include <utility>

#include "hmi/py/asg_py.h"
#include "hmi/py/asg_values_py.h"
#include "hmi/py/driver_py.h"
#include "hmi/py/handle_py.h"
#include "module_items.h"

namespace kestrow::py::py_module {
namespace {

using hmi::proto::ports::DataPortVariants;
namespace asg = hmi::proto::asg;

// Kind is an index of DataPortVariants. The readable and writable flags come from that kind's
// rule, so each constant's flags match its rule.
template <size_t Kind>
int add_port(PyObject* module) {
  const auto kind = static_cast<DataPortVariants>(Kind);
  const auto& rule = hmi::proto::ports::rule(kind);
  return hmi::py::add_const_data_port_generic_to_module(module, kind, rule.readable, rule.writable);
}

// Each entry adds one item to the module, in this order. The eighteen add_port entries cover
// indices 0 to 17, one constant per kind, so a new DataPortVariants kind needs its own add_port
// entry here.
const ModuleItem kHmiItems[] = {
    &add_class_item<hmi::driver::HmiDriver>,
    &add_enum_item<DataPortVariants>,
    &add_class_item<hmi::proto::ports::DataPortGeneric>,
    &add_class_item<hmi::py::PyHmiHandleGeneric>,
    // The ASG classes.
    &add_class_item<hmi::py::PyAsgVarInterface>,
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
    &add_enum_item<asg::AlarmSource>,
    &add_class_item<asg::TimeData>,
    &add_class_item<asg::ProgramStatus>,
    &add_enum_item<asg::ProgramStatusKind>,
    &add_enum_item<asg::prog_status::ProgramState>,
    &add_enum_item<asg::BoolIoSignal>,
    &add_enum_item<asg::IntIoSignal>,
    // The data-port constants.
    &add_port<0>, &add_port<1>, &add_port<2>, &add_port<3>, &add_port<4>, &add_port<5>,
    &add_port<6>, &add_port<7>, &add_port<8>, &add_port<9>, &add_port<10>, &add_port<11>,
    &add_port<12>, &add_port<13>, &add_port<14>, &add_port<15>, &add_port<16>, &add_port<17>,
};

}  // namespace

// The span views the static array, so it stays valid for the whole process.
std::span<const ModuleItem> hmi_items() { return kHmiItems; }

}  // namespace kestrow::py::py_module
