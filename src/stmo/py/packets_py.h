#pragma once
// The hand-made parts of the Stream Motion packet classes (PoseData, MotionCommandPacket,
// StatusBitfield, RobotStatusPacket, CommandPositionResponsePacket); the rest of each class, and
// the enumeration IoType, come from the descriptions in stmo/proto/packets.h.
#include <span>

#include "records/py/record_py.h"
#include "stmo/proto/packets.h"

namespace kestrow::records::py {

template <>
struct PyExtras<stmo::proto::PoseData> {
  static std::span<const bind::MethodSpec> methods();
  static std::span<const PyType_Slot> slots();
};
template <>
struct PyExtras<stmo::proto::MotionCommandPacket> {
  static std::span<const bind::MethodSpec> methods();
  static std::span<const PyType_Slot> slots();
};
template <>
struct PyExtras<stmo::proto::StatusBitfield> {
  static std::span<const bind::MethodSpec> methods();
  static std::span<const PyType_Slot> slots();
};
template <>
struct PyExtras<stmo::proto::RobotStatusPacket> {
  static std::span<const bind::MethodSpec> methods();
  static std::span<const PyType_Slot> slots();
};
template <>
struct PyExtras<stmo::proto::CommandPositionResponsePacket> {
  static std::span<const bind::MethodSpec> methods();
};

}  // namespace kestrow::records::py
