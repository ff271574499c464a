#pragma once
// The values RMI packets carry inside their objects: positions, arm configurations, frames, joint
// angles, the two option blocks of motion instructions, and seven small enumerations. Each is
// described once (records/record.h), which gives its JSON forms, its reply decoder and its
// Python class.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "rmi/proto/packet.h"

namespace kestrow::rmi::proto::member_structs {

// ---- Enumerations: one byte holding the code ------------------------------------------------

/// An output or input state.
enum class OnOff : uint8_t { ON = 0, OFF = 1 };
/// The application an FRC_Initialize sets up.
enum class ApplicationType : uint8_t { Handling = 0, Arc = 1, Spot = 2, Dispense = 3 };
/// The palletizing mode an FRC_Initialize sets up.
enum class PalletizingMode : uint8_t { ZERODN = 0, ZEROUP = 1, PSPIDN = 2, PSPIUP = 3, MSPIDN = 4, MSPIUP = 5 };
/// When a local condition fires: time before, distance before, time after.
enum class LcbType : uint8_t { TB = 0, DB = 1, TA = 2 };
/// The output a local condition sets; written as its number, and there is no code 0.
enum class PortType : uint8_t { DOUT = 1, ROUT = 2 };
/// How a motion ends.
enum class TermType : uint8_t { FINE = 0, CNT = 1, CR = 2 };
/// The unit of a motion's speed value.
enum class SpeedType : uint8_t { MMSec = 0, InchMin = 1, TimeSec = 2, MilliSeconds = 3 };

}  // namespace kestrow::rmi::proto::member_structs

namespace kestrow::records {

template <>
struct EnumTable<rmi::proto::member_structs::OnOff> {
  using E = rmi::proto::member_structs::OnOff;
  static constexpr const char* kName = "OnOff";
  static constexpr std::array<EnumRow<E>, 2> kRows{{{E::ON, "ON"}, {E::OFF, "OFF"}}};
};

template <>
struct EnumTable<rmi::proto::member_structs::ApplicationType> {
  using E = rmi::proto::member_structs::ApplicationType;
  static constexpr const char* kName = "ApplicationType";
  static constexpr std::array<EnumRow<E>, 4> kRows{
      {{E::Handling, "Handling"}, {E::Arc, "Arc"}, {E::Spot, "Spot"}, {E::Dispense, "Dispense"}}};
};

template <>
struct EnumTable<rmi::proto::member_structs::PalletizingMode> {
  using E = rmi::proto::member_structs::PalletizingMode;
  static constexpr const char* kName = "PalletizingMode";
  static constexpr std::array<EnumRow<E>, 6> kRows{{{E::ZERODN, "ZERODN"},
                                                    {E::ZEROUP, "ZEROUP"},
                                                    {E::PSPIDN, "PSPIDN"},
                                                    {E::PSPIUP, "PSPIUP"},
                                                    {E::MSPIDN, "MSPIDN"},
                                                    {E::MSPIUP, "MSPIUP"}}};
};

template <>
struct EnumTable<rmi::proto::member_structs::LcbType> {
  using E = rmi::proto::member_structs::LcbType;
  static constexpr const char* kName = "LcbType";
  static constexpr std::array<EnumRow<E>, 3> kRows{{{E::TB, "TB"}, {E::DB, "DB"}, {E::TA, "TA"}}};
};

// The controller takes the port type as its number.
template <>
struct EnumTable<rmi::proto::member_structs::PortType> {
  using E = rmi::proto::member_structs::PortType;
  static constexpr const char* kName = "PortType";
  static constexpr bool kWireAsCode = true;
  static constexpr std::array<EnumRow<E>, 2> kRows{{{E::DOUT, "DOUT"}, {E::ROUT, "ROUT"}}};
};

template <>
struct EnumTable<rmi::proto::member_structs::TermType> {
  using E = rmi::proto::member_structs::TermType;
  static constexpr const char* kName = "TermType";
  static constexpr std::array<EnumRow<E>, 3> kRows{{{E::FINE, "FINE"}, {E::CNT, "CNT"}, {E::CR, "CR"}}};
};

// The controller's words for the speed units are not the member names.
template <>
struct EnumTable<rmi::proto::member_structs::SpeedType> {
  using E = rmi::proto::member_structs::SpeedType;
  static constexpr const char* kName = "SpeedType";
  static constexpr const char* kDoc =
      "Represents different types of speed measurements.\n"
      "\n"
      "This enum provides various units of speed that can be used\n"
      "to specify movement or duration in different contexts.\n"
      "\n"
      "# Variants\n"
      "\n"
      "* `MMSec` - Represents speed in millimeters per second (mm/sec).\n"
      "* `InchMin` - Represents speed in inches per second.\n"
      "* `Time` - Represents time in 0.1 second increments.\n"
      "* `MilliSeconds` - Represents time in milliseconds (0.001 seconds).";
  static constexpr std::array<EnumRow<E>, 4> kRows{{{E::MMSec, "MMSec", "mmSec"},
                                                    {E::InchMin, "InchMin"},
                                                    {E::TimeSec, "TimeSec", "Time"},
                                                    {E::MilliSeconds, "MilliSeconds", "mSec"}}};
};

}  // namespace kestrow::records

namespace kestrow::rmi::proto::member_structs {

// ---- Records -----------------------------------------------------------------------------------

/// A cartesian position: X, Y, Z, the orientation W, P, R, and three extended axes.
struct Position {
  float x{}, y{}, z{}, w{}, p{}, r{}, ext1{}, ext2{}, ext3{};

  static constexpr const char* kName = "Position";
  static constexpr auto kFields = std::tuple{
      Field<&Position::x>{"X"},       Field<&Position::y>{"Y"},       Field<&Position::z>{"Z"},
      Field<&Position::w>{"W"},       Field<&Position::p>{"P"},       Field<&Position::r>{"R"},
      Field<&Position::ext1>{"Ext1"}, Field<&Position::ext2>{"Ext2"}, Field<&Position::ext3>{"Ext3"}};
};

/// The arm configuration that goes with a position: tool and frame numbers, the arm's posture
/// flags and the turn counts of the wrist axes.
struct Configuration {
  uint8_t u_tool_number{}, u_frame_number{};
  int8_t front{}, up{}, left{}, flip{}, turn4{}, turn5{}, turn6{};

  static constexpr const char* kName = "Configuration";
  static constexpr auto kFields = std::tuple{
      Field<&Configuration::u_tool_number>{"UToolNumber"}, Field<&Configuration::u_frame_number>{"UFrameNumber"},
      Field<&Configuration::front>{"Front"},               Field<&Configuration::up>{"Up"},
      Field<&Configuration::left>{"Left"},                 Field<&Configuration::flip>{"Flip"},
      Field<&Configuration::turn4>{"Turn4"},               Field<&Configuration::turn5>{"Turn5"},
      Field<&Configuration::turn6>{"Turn6"}};
};

/// A user or tool frame. The controller spells these keys in lower case, unlike Position's.
struct FrameData {
  float x{}, y{}, z{}, w{}, p{}, r{};

  static constexpr const char* kName = "FrameData";
  static constexpr auto kFields =
      std::tuple{Field<&FrameData::x>{"x"}, Field<&FrameData::y>{"y"}, Field<&FrameData::z>{"z"},
                 Field<&FrameData::w>{"w"}, Field<&FrameData::p>{"p"}, Field<&FrameData::r>{"r"}};
};

/// Nine joint angles, always held in FANUC degrees (J3 relative to J2), as the controller
/// reports and takes them.
struct JointAngles {
  float j1{}, j2{}, j3{}, j4{}, j5{}, j6{}, j7{}, j8{}, j9{};

  static constexpr const char* kName = "JointAngles";
  static constexpr auto kFields = std::tuple{
      Field<&JointAngles::j1>{"J1", "j1"}, Field<&JointAngles::j2>{"J2", "j2"}, Field<&JointAngles::j3>{"J3", "j3"},
      Field<&JointAngles::j4>{"J4", "j4"}, Field<&JointAngles::j5>{"J5", "j5"}, Field<&JointAngles::j6>{"J6", "j6"},
      Field<&JointAngles::j7>{"J7", "j7"}, Field<&JointAngles::j8>{"J8", "j8"}, Field<&JointAngles::j9>{"J9", "j9"}};

  /// J1 to J9 in order.
  std::array<float, 9> as_array() const;
  static JointAngles from_array(const std::array<float, 9>& values);

};

/// A local condition of a motion instruction: when to set which output. Written as five members
/// of the instruction's own object; "portNumber" and "portValue" start in lower case while
/// "PortType" does not, as the controller expects.
struct LocalConditionBlock {
  LcbType lcb_type = LcbType::TB;
  uint16_t lcb_value{};
  PortType port_type = PortType::DOUT;
  uint16_t port_number{};
  OnOff port_value = OnOff::ON;

  static constexpr const char* kName = "LocalConditionBlock";
  static constexpr bool kFlatten = true;
  static constexpr auto kFields = std::tuple{
      Field<&LocalConditionBlock::lcb_type>{"LCBType", "lcb_type"},
      Field<&LocalConditionBlock::lcb_value>{"LCBValue", "lcb_value"},
      Field<&LocalConditionBlock::port_type>{"PortType", "port_type"},
      Field<&LocalConditionBlock::port_number>{"portNumber", "port_number"},
      Field<&LocalConditionBlock::port_value>{"portValue", "port_value"}};
};

/// The position registers a motion instruction offsets its target by; each written only when
/// set, as members of the instruction's own object.
struct OffsetRegisterNumbers {
  std::optional<uint16_t> offset, vision_offset, tool_offset;

  static constexpr const char* kName = "OffsetRegisterNumbers";
  static constexpr bool kFlatten = true;
  static constexpr auto kFields =
      std::tuple{Field<&OffsetRegisterNumbers::offset>{"OffsetPRNumber", "offset"},
                 Field<&OffsetRegisterNumbers::vision_offset>{"VisionPRNumber", "vision_offset"},
                 Field<&OffsetRegisterNumbers::tool_offset>{"ToolOffsetPRNumber", "tool_offset"}};
};

}  // namespace kestrow::rmi::proto::member_structs
