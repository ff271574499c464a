#pragma once
// The values RMI packets carry inside their objects: positions, arm configurations, frames, joint
// angles, the two option blocks of motion instructions, and seven small enumerations. Each is
// described once (rmi/proto/packet.h), which gives its JSON forms and its reply decoder.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "joints/joints.h"
#include "rmi/proto/packet.h"

namespace kestrow::rmi::proto::member_structs {

// ---- Enumerations: one byte holding the code; the Python member names are in rmi/py ----------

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

/// The JSON texts of an enumeration, indexed by code.
template <class E>
struct EnumText;

template <>
struct EnumText<OnOff> {
  static constexpr std::array<std::string_view, 2> kTexts{"ON", "OFF"};
};
template <>
struct EnumText<ApplicationType> {
  static constexpr std::array<std::string_view, 4> kTexts{"Handling", "Arc", "Spot", "Dispense"};
};
template <>
struct EnumText<PalletizingMode> {
  static constexpr std::array<std::string_view, 6> kTexts{"ZERODN", "ZEROUP", "PSPIDN",
                                                          "PSPIUP", "MSPIDN", "MSPIUP"};
};
template <>
struct EnumText<LcbType> {
  static constexpr std::array<std::string_view, 3> kTexts{"TB", "DB", "TA"};
};
template <>
struct EnumText<TermType> {
  static constexpr std::array<std::string_view, 3> kTexts{"FINE", "CNT", "CR"};
};
// The controller's words for the speed units are not the member names.
template <>
struct EnumText<SpeedType> {
  static constexpr std::array<std::string_view, 4> kTexts{"mmSec", "InchMin", "Time", "mSec"};
};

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

  /// The Rotary joints the template covers (at most nine) turned from radians into degrees, or
  /// from degrees into radians, in single precision; the record itself is left as it is.
  JointAngles to_deg(const joints::JointTemplate& tmpl) const;
  JointAngles to_rad(const joints::JointTemplate& tmpl) const;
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

namespace kestrow::rmi::proto {

/// Enumerations with texts are written as their text.
template <class E>
  requires requires { member_structs::EnumText<E>::kTexts; }
struct ToJson<E, void> {
  static json::Value to(E v) { return member_structs::EnumText<E>::kTexts.at(static_cast<std::size_t>(v)); }
};

/// A port type is written as its number (1 or 2).
template <>
struct ToJson<member_structs::PortType, void> {
  static json::Value to(member_structs::PortType v) { return json::Value(static_cast<uint8_t>(v)); }
};

}  // namespace kestrow::rmi::proto
