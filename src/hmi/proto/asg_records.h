#pragma once
// The fixed-size ASG records: a robot position (100 bytes), a controller alarm (200 bytes) and a
// program's status (36 bytes), each described once by its wire table, and the enumerations they
// carry. All multi-byte numbers are little-endian.

#include <array>
#include <cstdint>
#include <string>

#include "hmi/proto/asg_wire.h"

namespace kestrow::hmi::proto::asg {

namespace position_struct {

enum class FlipState : uint16_t { Unflipped = 0, Flipped = 1 };
enum class LeftRight : uint16_t { Right = 0, Left = 1 };
enum class UpDown : uint16_t { Down = 0, Up = 1 };
enum class FrontBack : uint16_t { Back = 0, Front = 1 };

/// The Cartesian part of a position: location, orientation, extended axes and arm configuration.
/// The four configuration words are separate 16-bit values, not packed bits.
struct CartesianData {
  float x{}, y{}, z{}, w{}, p{}, r{}, e1{}, e2{}, e3{};
  FlipState flip{};
  LeftRight lr{};
  UpDown ud{};
  FrontBack fb{};
  int16_t turn4{}, turn5{}, turn6{};
  bool is_valid{};

  static constexpr const char* kName = "CartesianData";
  static constexpr std::size_t kWireSize = 52;
  // Byte 50 is padding: skipped on read, zero on write.
  static constexpr auto kWire = std::tuple{
      At<&CartesianData::x, 0>{"x"},      At<&CartesianData::y, 4>{"y"},      At<&CartesianData::z, 8>{"z"},
      At<&CartesianData::w, 12>{"w"},     At<&CartesianData::p, 16>{"p"},     At<&CartesianData::r, 20>{"r"},
      At<&CartesianData::e1, 24>{"e1"},    At<&CartesianData::e2, 28>{"e2"},    At<&CartesianData::e3, 32>{"e3"},
      At<&CartesianData::flip, 36>{"flip"},  At<&CartesianData::lr, 38>{"lr"},    At<&CartesianData::ud, 40>{"ud"},
      At<&CartesianData::fb, 42>{"fb"},    At<&CartesianData::turn4, 44>{"turn4"}, At<&CartesianData::turn5, 46>{"turn5"},
      At<&CartesianData::turn6, 48>{"turn6"}, At<&CartesianData::is_valid, 51>{"is_valid"}};
};

/// The joint part of a position: nine joint values.
struct JointData {
  float j1{}, j2{}, j3{}, j4{}, j5{}, j6{}, j7{}, j8{}, j9{};
  bool is_valid{};

  static constexpr const char* kName = "JointData";
  static constexpr std::size_t kWireSize = 38;
  // Byte 36 (88 of the position) is padding.
  static constexpr auto kWire = std::tuple{
      At<&JointData::j1, 0>{"j1"},  At<&JointData::j2, 4>{"j2"},  At<&JointData::j3, 8>{"j3"},
      At<&JointData::j4, 12>{"j4"}, At<&JointData::j5, 16>{"j5"}, At<&JointData::j6, 20>{"j6"},
      At<&JointData::j7, 24>{"j7"}, At<&JointData::j8, 28>{"j8"}, At<&JointData::j9, 32>{"j9"},
      At<&JointData::is_valid, 37>{"is_valid"}};
};

/// The frame part of a position: user frame and tool numbers.
struct FrameData {
  int16_t uf{}, ut{};
  std::array<uint16_t, 3> reserved{};

  static constexpr const char* kName = "FrameData";
  static constexpr std::size_t kWireSize = 10;
  static constexpr auto kWire =
      std::tuple{At<&FrameData::uf, 0>{"uf"}, At<&FrameData::ut, 2>{"ut"}, At<&FrameData::reserved, 4>{"reserved"}};
};

/// One robot position as the controller mirrors it: both representations are always present,
/// each with the validity flag the controller set.
struct PositionData {
  CartesianData cartesian{};
  JointData joint{};
  FrameData frame{};

  static constexpr const char* kName = "PositionData";
  static constexpr std::size_t kWireSize = 100;
  static constexpr auto kWire = std::tuple{At<&PositionData::cartesian, 0>{"cartesian"}, At<&PositionData::joint, 52>{"joint"},
                                           At<&PositionData::frame, 90>{"frame"}};
};

}  // namespace position_struct

namespace alarm_struct {

enum class AlarmSeverity : int16_t {
  None = 128,
  Warning = 0,
  PauseLocal = 2,
  PauseGlobal = 34,
  StopLocal = 6,
  StopGlobal = 38,
  ServoAlarm = 54,
  AbortLocal = 11,
  AbortGlobal = 43,
  ServoAlarm2 = 58,
  SystemAlarm = 123,
};

struct TimeData {
  int16_t year{}, month{}, day{}, hour{}, minute{}, second{};

  static constexpr const char* kName = "TimeData";
  static constexpr bool kReadOnly = true;
  static constexpr std::size_t kWireSize = 12;
  static constexpr auto kWire =
      std::tuple{At<&TimeData::year, 0>{"year"}, At<&TimeData::month, 2>{"month"},  At<&TimeData::day, 4>{"day"},
                 At<&TimeData::hour, 6>{"hour"}, At<&TimeData::minute, 8>{"minute"}, At<&TimeData::second, 10>{"second"}};
};

/// One controller alarm.
struct AlarmData {
  int16_t id{}, number{}, cause_id{}, cause_cnt{};
  AlarmSeverity severity = AlarmSeverity::Warning;
  TimeData time{};
  std::string msg, cause_msg, severity_msg;

  static constexpr const char* kName = "AlarmData";
  static constexpr bool kReadOnly = true;
  static constexpr std::size_t kWireSize = 200;
  // The severity is checked before the time is read, as the order of this table gives.
  static constexpr auto kWire = std::tuple{
      At<&AlarmData::id, 0>{"id"},        At<&AlarmData::number, 2>{"number"},     At<&AlarmData::cause_id, 4>{"cause_id"},
      At<&AlarmData::cause_cnt, 6>{"cause_cnt"}, At<&AlarmData::severity, 8>{"severity"},   At<&AlarmData::time, 10>{"time"},
      At<&AlarmData::msg, 22, 80>{"msg"},  At<&AlarmData::cause_msg, 102, 80>{"cause_msg"}, At<&AlarmData::severity_msg, 182, 18>{"severity_msg"}};
};

}  // namespace alarm_struct

namespace prog_status {

enum class ProgramState : uint16_t { Aborted = 0, Paused = 1, Running = 2 };

/// The status of one controller program.
struct ProgramStatus {
  std::string name;
  int16_t line_number{};
  ProgramState state = ProgramState::Aborted;
  std::string parent_name;

  static constexpr const char* kName = "ProgramStatus";
  static constexpr bool kReadOnly = true;
  static constexpr std::size_t kWireSize = 36;
  static constexpr auto kWire =
      std::tuple{At<&ProgramStatus::name, 0, 16>{"name"}, At<&ProgramStatus::line_number, 16>{"line_number"},
                 At<&ProgramStatus::state, 18>{"state"}, At<&ProgramStatus::parent_name, 20, 16>{"parent_name"}};
};

}  // namespace prog_status

using position_struct::CartesianData;
using position_struct::FrameData;
using position_struct::JointData;
using position_struct::PositionData;
using alarm_struct::AlarmData;
using alarm_struct::TimeData;
using prog_status::ProgramStatus;

// ---- member tables ------------------------------------------------------------------------------

template <>
struct WireEnum<position_struct::FlipState> {
  static constexpr const char* kName = "FlipState";
  static constexpr std::array<WireMember, 2> kMembers{{{"Unflipped", 0}, {"Flipped", 1}}};
};
template <>
struct WireEnum<position_struct::LeftRight> {
  static constexpr const char* kName = "LeftRight";
  static constexpr std::array<WireMember, 2> kMembers{{{"Right", 0}, {"Left", 1}}};
};
template <>
struct WireEnum<position_struct::UpDown> {
  static constexpr const char* kName = "UpDown";
  static constexpr std::array<WireMember, 2> kMembers{{{"Down", 0}, {"Up", 1}}};
};
template <>
struct WireEnum<position_struct::FrontBack> {
  static constexpr const char* kName = "FrontBack";
  static constexpr std::array<WireMember, 2> kMembers{{{"Back", 0}, {"Front", 1}}};
};
template <>
struct WireEnum<alarm_struct::AlarmSeverity> {
  static constexpr const char* kName = "AlarmSeverity";
  static constexpr std::array<WireMember, 11> kMembers{{{"None", 128},
                                                        {"Warning", 0},
                                                        {"PauseLocal", 2},
                                                        {"PauseGlobal", 34},
                                                        {"StopLocal", 6},
                                                        {"StopGlobal", 38},
                                                        {"ServoAlarm", 54},
                                                        {"AbortLocal", 11},
                                                        {"AbortGlobal", 43},
                                                        {"ServoAlarm2", 58},
                                                        {"SystemAlarm", 123}}};
};
template <>
struct WireEnum<prog_status::ProgramState> {
  static constexpr const char* kName = "ProgramState";
  static constexpr std::array<WireMember, 3> kMembers{{{"Aborted", 0}, {"Paused", 1}, {"Running", 2}}};
};

}  // namespace kestrow::hmi::proto::asg
