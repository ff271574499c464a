#pragma once
// Python classes of the Stream Motion packets: PoseData, MotionCommandPacket, IoType,
// StatusBitfield, RobotStatusPacket, CommandPositionResponsePacket.
#include <array>

#include "bind/enum.h"
#include "stmo/proto/packets.h"

namespace kestrow::bind {

template <>
struct EnumOf<stmo::proto::IoType> {
  static constexpr const char* kName = "IoType";
  static constexpr const char* kDoc = nullptr;
  static constexpr std::array<EnumMember, 15> kMembers{{{"None", 0},
                                                        {"DI", 1},
                                                        {"DO", 2},
                                                        {"RI", 8},
                                                        {"RO", 9},
                                                        {"SI", 11},
                                                        {"SO", 12},
                                                        {"WI", 16},
                                                        {"WO", 17},
                                                        {"UI", 20},
                                                        {"UO", 21},
                                                        {"WSI", 26},
                                                        {"WSO", 27},
                                                        {"F", 35},
                                                        {"M", 36}}};
  static constexpr bool kStr = true;
};

template <>
struct ClassOf<stmo::proto::PoseData> {
  static const ClassSpec& spec();
};
template <>
struct ClassOf<stmo::proto::MotionCommandPacket> {
  static const ClassSpec& spec();
};
template <>
struct ClassOf<stmo::proto::StatusBitfield> {
  static const ClassSpec& spec();
};
template <>
struct ClassOf<stmo::proto::RobotStatusPacket> {
  static const ClassSpec& spec();
};
template <>
struct ClassOf<stmo::proto::CommandPositionResponsePacket> {
  static const ClassSpec& spec();
};

}  // namespace kestrow::bind
