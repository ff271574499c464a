/*
 * Describes the three fixed-size records an ASG reply can carry, and the enumerations inside them,
 * as tables of fields with byte offsets. The generic wire code reads, writes and prints each
 * record field by field in table order. A position nests its Cartesian, joint and frame parts at
 * bytes 0, 52 and 90, and an alarm nests its time at byte 10. The EnumTable specializations list
 * the codes each enumeration accepts: a code with no row fails the whole record, and a printed
 * member shows its row's name.
 */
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

// Each configuration word accepts only the codes 0 and 1, so a 2 in any of them makes the whole
// position malformed.
enum class FlipState : uint16_t { Unflipped = 0, Flipped = 1 };
enum class LeftRight : uint16_t { Right = 0, Left = 1 };
enum class UpDown : uint16_t { Down = 0, Up = 1 };
enum class FrontBack : uint16_t { Back = 0, Front = 1 };

/// The Cartesian part of a position: location, orientation, extended axes and arm configuration.
/// The four configuration words are separate 16-bit values, not packed bits.
struct CartesianData {
  // Nine little-endian 32-bit floats at bytes 0 to 32, read bit for bit.
  float x{}, y{}, z{}, w{}, p{}, r{}, e1{}, e2{}, e3{};
  FlipState flip{};
  LeftRight lr{};
  UpDown ud{};
  FrontBack fb{};
  // Signed 16-bit words at bytes 44, 46 and 48.
  int16_t turn4{}, turn5{}, turn6{};
  // Read from byte 51, where any nonzero byte is true; written as 1 or 0.
  bool is_valid{};

  static constexpr const char* kName = "CartesianData";
  // The validity byte at 51 is the last field, so the part ends at 52, where the position places
  // the joint part.
  static constexpr std::size_t kWireSize = 52;
  // Byte 50 is padding: skipped on read, zero on write.
  static constexpr auto kFields = std::tuple{
      Wire<&CartesianData::x, 0>{.prop = "x"}, Wire<&CartesianData::y, 4>{.prop = "y"},
      Wire<&CartesianData::z, 8>{.prop = "z"}, Wire<&CartesianData::w, 12>{.prop = "w"},
      Wire<&CartesianData::p, 16>{.prop = "p"}, Wire<&CartesianData::r, 20>{.prop = "r"},
      Wire<&CartesianData::e1, 24>{.prop = "e1"}, Wire<&CartesianData::e2, 28>{.prop = "e2"},
      Wire<&CartesianData::e3, 32>{.prop = "e3"}, Wire<&CartesianData::flip, 36>{.prop = "flip"},
      Wire<&CartesianData::lr, 38>{.prop = "lr"}, Wire<&CartesianData::ud, 40>{.prop = "ud"},
      Wire<&CartesianData::fb, 42>{.prop = "fb"}, Wire<&CartesianData::turn4, 44>{.prop = "turn4"},
      Wire<&CartesianData::turn5, 46>{.prop = "turn5"}, Wire<&CartesianData::turn6, 48>{.prop = "turn6"},
      Wire<&CartesianData::is_valid, 51>{.prop = "is_valid"}};
};

/// The joint part of a position: nine joint values.
struct JointData {
  // Offsets count from the joint part, so j1 sits at byte 52 of the position.
  float j1{}, j2{}, j3{}, j4{}, j5{}, j6{}, j7{}, j8{}, j9{};
  bool is_valid{};

  static constexpr const char* kName = "JointData";
  // 36 float bytes, one padding byte, then the validity byte at 37 make 38 bytes, ending at byte
  // 90 of the position.
  static constexpr std::size_t kWireSize = 38;
  // Byte 36 (88 of the position) is padding.
  static constexpr auto kFields = std::tuple{
      Wire<&JointData::j1, 0>{.prop = "j1"}, Wire<&JointData::j2, 4>{.prop = "j2"},
      Wire<&JointData::j3, 8>{.prop = "j3"}, Wire<&JointData::j4, 12>{.prop = "j4"},
      Wire<&JointData::j5, 16>{.prop = "j5"}, Wire<&JointData::j6, 20>{.prop = "j6"},
      Wire<&JointData::j7, 24>{.prop = "j7"}, Wire<&JointData::j8, 28>{.prop = "j8"},
      Wire<&JointData::j9, 32>{.prop = "j9"}, Wire<&JointData::is_valid, 37>{.prop = "is_valid"}};
};

/// The frame part of a position: user frame and tool numbers.
struct FrameData {
  int16_t uf{}, ut{};
  // Three 16-bit words at bytes 4, 6 and 8, read one by one; the first that does not fit fails the
  // frame.
  std::array<uint16_t, 3> reserved{};

  static constexpr const char* kName = "FrameData";
  static constexpr std::size_t kWireSize = 10;
  static constexpr auto kFields = std::tuple{
      Wire<&FrameData::uf, 0>{.prop = "uf"}, Wire<&FrameData::ut, 2>{.prop = "ut"},
      Wire<&FrameData::reserved, 4>{.prop = "reserved"}};
};

/// One robot position as the controller mirrors it: both representations are always present,
/// each with the validity flag the controller set.
struct PositionData {
  CartesianData cartesian{};
  JointData joint{};
  FrameData frame{};

  static constexpr const char* kName = "PositionData";
  // 52 + 38 + 10 = 100, so the frame ends exactly at the record's end. A 60-byte reply reads the
  // Cartesian part, then fails at j3 (bytes 60..63), and the whole position is malformed.
  static constexpr std::size_t kWireSize = 100;
  static constexpr auto kFields = std::tuple{
      Wire<&PositionData::cartesian, 0>{.prop = "cartesian"}, Wire<&PositionData::joint, 52>{.prop = "joint"},
      Wire<&PositionData::frame, 90>{.prop = "frame"}};
};

}  // namespace position_struct

namespace alarm_struct {

// The codes are neither contiguous nor in order, and only those listed are accepted: a code of 1
// fails the alarm even though it lies between Warning and PauseLocal.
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

// Six signed 16-bit words at even offsets make 12 bytes, placed at byte 10 of an alarm.
struct TimeData {
  int16_t year{}, month{}, day{}, hour{}, minute{}, second{};

  static constexpr const char* kName = "TimeData";
  static constexpr bool kReadOnly = true;
  static constexpr std::size_t kWireSize = 12;
  static constexpr auto kFields = std::tuple{
      Wire<&TimeData::year, 0>{.prop = "year"}, Wire<&TimeData::month, 2>{.prop = "month"},
      Wire<&TimeData::day, 4>{.prop = "day"}, Wire<&TimeData::hour, 6>{.prop = "hour"},
      Wire<&TimeData::minute, 8>{.prop = "minute"}, Wire<&TimeData::second, 10>{.prop = "second"}};
};

/// One controller alarm.
struct AlarmData {
  int16_t id{}, number{}, cause_id{}, cause_cnt{};
  // Warning is the member whose code is 0, so a default alarm holds the severity a zero record
  // decodes to.
  AlarmSeverity severity = AlarmSeverity::Warning;
  TimeData time{};
  std::string msg, cause_msg, severity_msg;

  static constexpr const char* kName = "AlarmData";
  static constexpr bool kReadOnly = true;
  // The two 80-byte texts are read as String values, and the 18-byte severity text goes through
  // the text window. The fields cover bytes 0 to 199 with no gap.
  static constexpr std::size_t kWireSize = 200;
  // The severity is checked before the time is read, as the order of this table gives.
  static constexpr auto kFields = std::tuple{
      Wire<&AlarmData::id, 0>{.prop = "id"}, Wire<&AlarmData::number, 2>{.prop = "number"},
      Wire<&AlarmData::cause_id, 4>{.prop = "cause_id"}, Wire<&AlarmData::cause_cnt, 6>{.prop = "cause_cnt"},
      Wire<&AlarmData::severity, 8>{.prop = "severity"}, Wire<&AlarmData::time, 10>{.prop = "time"},
      Wire<&AlarmData::msg, 22, 80>{.prop = "msg"}, Wire<&AlarmData::cause_msg, 102, 80>{.prop = "cause_msg"},
      Wire<&AlarmData::severity_msg, 182, 18>{.prop = "severity_msg"}};
};

}  // namespace alarm_struct

namespace prog_status {

enum class ProgramState : uint16_t { Aborted = 0, Paused = 1, Running = 2 };

/// The status of one controller program.
struct ProgramStatus {
  // Read from a 16-byte field at byte 0, up to its first zero.
  std::string name;
  int16_t line_number{};
  // Aborted has code 0, matching a zero record; a code above 2 makes a status malformed.
  ProgramState state = ProgramState::Aborted;
  std::string parent_name;

  static constexpr const char* kName = "ProgramStatus";
  static constexpr bool kReadOnly = true;
  // Two 16-byte names and two 16-bit words: 16 + 2 + 2 + 16 = 36.
  static constexpr std::size_t kWireSize = 36;
  static constexpr auto kFields = std::tuple{
      Wire<&ProgramStatus::name, 0, 16>{.prop = "name"},
      Wire<&ProgramStatus::line_number, 16>{.prop = "line_number"}, Wire<&ProgramStatus::state, 18>{.prop = "state"},
      Wire<&ProgramStatus::parent_name, 20, 16>{.prop = "parent_name"}};
};

}  // namespace prog_status

using position_struct::CartesianData;
using position_struct::FrameData;
using position_struct::JointData;
using position_struct::PositionData;
using alarm_struct::AlarmData;
using alarm_struct::TimeData;
using prog_status::ProgramStatus;

}  // namespace kestrow::hmi::proto::asg

namespace kestrow::records {

// The members of the enumerations the records carry; a code no row has makes a record malformed.
template <>
struct EnumTable<hmi::proto::asg::position_struct::FlipState> {
  using E = hmi::proto::asg::position_struct::FlipState;
  static constexpr const char* kName = "FlipState";
  static constexpr bool kStr = true;
  // The rows work both ways: is_member accepts only these codes, and member_name prints the row
  // name, so code 1 reads as Flipped and prints "Flipped".
  static constexpr std::array<EnumRow<E>, 2> kRows{{{E::Unflipped, "Unflipped"}, {E::Flipped, "Flipped"}}};
};
template <>
struct EnumTable<hmi::proto::asg::position_struct::LeftRight> {
  using E = hmi::proto::asg::position_struct::LeftRight;
  static constexpr const char* kName = "LeftRight";
  static constexpr bool kStr = true;
  static constexpr std::array<EnumRow<E>, 2> kRows{{{E::Right, "Right"}, {E::Left, "Left"}}};
};
template <>
struct EnumTable<hmi::proto::asg::position_struct::UpDown> {
  using E = hmi::proto::asg::position_struct::UpDown;
  static constexpr const char* kName = "UpDown";
  static constexpr bool kStr = true;
  static constexpr std::array<EnumRow<E>, 2> kRows{{{E::Down, "Down"}, {E::Up, "Up"}}};
};
template <>
struct EnumTable<hmi::proto::asg::position_struct::FrontBack> {
  using E = hmi::proto::asg::position_struct::FrontBack;
  static constexpr const char* kName = "FrontBack";
  static constexpr bool kStr = true;
  static constexpr std::array<EnumRow<E>, 2> kRows{{{E::Back, "Back"}, {E::Front, "Front"}}};
};
template <>
struct EnumTable<hmi::proto::asg::alarm_struct::AlarmSeverity> {
  using E = hmi::proto::asg::alarm_struct::AlarmSeverity;
  static constexpr const char* kName = "AlarmSeverity";
  static constexpr bool kStr = true;
  // There is one row for each of the eleven declared members, so every declared severity reads
  // back.
  static constexpr std::array<EnumRow<E>, 11> kRows{{{E::None, "None"},
                                                     {E::Warning, "Warning"},
                                                     {E::PauseLocal, "PauseLocal"},
                                                     {E::PauseGlobal, "PauseGlobal"},
                                                     {E::StopLocal, "StopLocal"},
                                                     {E::StopGlobal, "StopGlobal"},
                                                     {E::ServoAlarm, "ServoAlarm"},
                                                     {E::AbortLocal, "AbortLocal"},
                                                     {E::AbortGlobal, "AbortGlobal"},
                                                     {E::ServoAlarm2, "ServoAlarm2"},
                                                     {E::SystemAlarm, "SystemAlarm"}}};
};
template <>
struct EnumTable<hmi::proto::asg::prog_status::ProgramState> {
  using E = hmi::proto::asg::prog_status::ProgramState;
  static constexpr const char* kName = "ProgramState";
  static constexpr bool kStr = true;
  // With three rows, only codes 0, 1 and 2 are accepted.
  static constexpr std::array<EnumRow<E>, 3> kRows{
      {{E::Aborted, "Aborted"}, {E::Paused, "Paused"}, {E::Running, "Running"}}};
};

}  // namespace kestrow::records
