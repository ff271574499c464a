// What the submodule `rmi` holds, in the order of rmi.__all__.
#include "module_items.h"
#include "rmi/py/driver_py.h"
#include "rmi/py/packet_py.h"

namespace kestrow::py::py_module {
namespace {

namespace c = rmi::proto::commands;
namespace m = rmi::proto::member_structs;
namespace comm = rmi::proto::communication;
namespace ins = rmi::proto::instructions;

// A request class followed by its reply class.
template <class R>
constexpr ModuleItem kRequest = &add_class_item<R>;
// kReply<R> is given the request R and registers R::Counterpart, so each pair row names the
// request twice and yields the request class followed by its reply class. It compiles only for
// records that declare a Counterpart.
template <class R>
constexpr ModuleItem kReply = &add_class_item<typename R::Counterpart>;

// Each entry is a function pointer run in array order when the submodule is filled. add_class_item
// serves records and driver classes, add_variant_item serves unions (a base class plus one class
// per alternative), and add_enum_item serves enumerations. The communication classes are listed
// singly rather than through kRequest/kReply, because FrcTerminateResponse and
// FrcSystemFaultResponse appear without a request. To expose a new packet pair, add one
// kRequest/kReply row here; its envelope union already has its own variant entry.
const ModuleItem kRmiItems[] = {
    // The driver.
    &add_class_item<rmi::driver::RmiDriver>,
    &add_class_item<rmi::driver::RmiDriverConfig>,
    &add_class_item<rmi::py::PyRmiHandle>,
    &add_class_item<rmi::py::PyRmiHandleQueue>,

    // Command pairs.
    kRequest<c::FrcWriteUToolData>, kReply<c::FrcWriteUToolData>,
    kRequest<c::FrcWriteUFrameData>, kReply<c::FrcWriteUFrameData>,
    kRequest<c::FrcWritePositionRegister>, kReply<c::FrcWritePositionRegister>,
    kRequest<c::FrcWriteDOUT>, kReply<c::FrcWriteDOUT>,
    kRequest<c::FrcSetUFrameUTool>, kReply<c::FrcSetUFrameUTool>,
    kRequest<c::FrcSetOverRide>, kReply<c::FrcSetOverRide>,
    kRequest<c::FrcReset>, kReply<c::FrcReset>,
    kRequest<c::FrcReadUToolData>, kReply<c::FrcReadUToolData>,
    kRequest<c::FrcReadUFrameData>, kReply<c::FrcReadUFrameData>,
    kRequest<c::FrcReadTCPSpeed>, kReply<c::FrcReadTCPSpeed>,
    kRequest<c::FrcReadPositionRegister>, kReply<c::FrcReadPositionRegister>,
    kRequest<c::FrcReadJointAngles>, kReply<c::FrcReadJointAngles>,
    kRequest<c::FrcReadError>, kReply<c::FrcReadError>,
    kRequest<c::FrcReadDIN>, kReply<c::FrcReadDIN>,
    kRequest<c::FrcReadCartesianPosition>, kReply<c::FrcReadCartesianPosition>,
    kRequest<c::FrcPause>, kReply<c::FrcPause>,
    kRequest<c::FrcInitialize>, kReply<c::FrcInitialize>,
    kRequest<c::FrcGetUFrameUTool>, kReply<c::FrcGetUFrameUTool>,
    kRequest<c::FrcGetStatus>, kReply<c::FrcGetStatus>,
    kRequest<c::FrcContinue>, kReply<c::FrcContinue>,
    kRequest<c::FrcAbort>, kReply<c::FrcAbort>,
    &add_variant_item<c::Command>,
    &add_variant_item<c::CommandResponse>,

    // Communication.
    &add_class_item<comm::FrcConnect>,
    &add_class_item<comm::FrcConnectResponse>,
    &add_class_item<comm::FrcDisconnect>,
    &add_class_item<comm::FrcDisconnectResponse>,
    &add_class_item<comm::FrcTerminateResponse>,
    &add_class_item<comm::FrcSystemFaultResponse>,
    &add_variant_item<comm::Communication>,
    &add_variant_item<comm::CommunicationResponse>,

    // Instruction pairs.
    kRequest<ins::FrcWaitTime>, kReply<ins::FrcWaitTime>,
    kRequest<ins::FrcWaitDIN>, kReply<ins::FrcWaitDIN>,
    kRequest<ins::FrcSetUTool>, kReply<ins::FrcSetUTool>,
    kRequest<ins::FrcSetUFrame>, kReply<ins::FrcSetUFrame>,
    kRequest<ins::FrcSetPayLoad>, kReply<ins::FrcSetPayLoad>,
    kRequest<ins::FrcLinearRelativeJRep>, kReply<ins::FrcLinearRelativeJRep>,
    kRequest<ins::FrcLinearRelative>, kReply<ins::FrcLinearRelative>,
    kRequest<ins::FrcLinearMotionJRep>, kReply<ins::FrcLinearMotionJRep>,
    kRequest<ins::FrcLinearMotion>, kReply<ins::FrcLinearMotion>,
    kRequest<ins::FrcJointRelativeJRep>, kReply<ins::FrcJointRelativeJRep>,
    kRequest<ins::FrcJointRelative>, kReply<ins::FrcJointRelative>,
    kRequest<ins::FrcJointMotionJRep>, kReply<ins::FrcJointMotionJRep>,
    kRequest<ins::FrcJointMotion>, kReply<ins::FrcJointMotion>,
    kRequest<ins::FrcCircularRelative>, kReply<ins::FrcCircularRelative>,
    kRequest<ins::FrcCircularMotion>, kReply<ins::FrcCircularMotion>,
    kRequest<ins::FrcCall>, kReply<ins::FrcCall>,
    &add_variant_item<ins::Instruction>,
    &add_variant_item<ins::InstructionResponse>,

    // Member records and enumerations (PalletizingMode stays out of the module).
    &add_enum_item<m::OnOff>,
    &add_enum_item<m::ApplicationType>,
    &add_class_item<m::FrameData>,
    &add_class_item<m::Configuration>,
    &add_class_item<m::Position>,
    &add_class_item<m::JointAngles>,
    &add_enum_item<m::LcbType>,
    &add_enum_item<m::PortType>,
    &add_class_item<m::LocalConditionBlock>,
    &add_class_item<m::OffsetRegisterNumbers>,
    &add_enum_item<m::TermType>,
    &add_enum_item<m::SpeedType>,

    // Envelopes and options.
    &add_variant_item<rmi::SendPacket>,
    &add_variant_item<rmi::ResponsePacket>,
    &add_enum_item<rmi::SoftwareOptions>,
};

}  // namespace

// The span views a static array, so it stays valid for the program's life, and callers see the
// items in the array's order.
std::span<const ModuleItem> rmi_items() { return kRmiItems; }

}  // namespace kestrow::py::py_module
