/*
 * Describes each instruction and its reply once, as a plain struct whose static tables are read by
 * generic record code. A request lists its members in kFields, each with its JSON key and, where
 * Python reaches it, its attribute name; it lists its constructor arguments in kParams and names
 * its reply through Counterpart. Reply<Request> builds every reply from the request's names at
 * compile time. Instruction and InstructionResponse gather the sixteen of each in one order, and
 * the UnionOf specializations give both the tag member "Instruction". set_sequence_id and
 * sequence_id reach the one member that every alternative shares.
 */
#pragma once
// The 16 RMI instructions and their replies, each described once. An instruction is a step the
// controller queues and runs in order: a wait, the choice of a frame, tool or payload, a program
// call, or one of ten motions. It names itself under "Instruction" and carries the sequence number
// the controller runs it under ("SequenceID"); the reply repeats both and adds "ErrorID".
//
// A request made from Python holds sequence number 0, written as null: the driver numbers only its
// own copy, right before it encodes it. The controller's format is irregular, and each irregularity
// lives in one description below:
//   - "Speed" is 16-bit in FRC_LinearRelativeJRep and 32-bit in the other motions;
//   - "WristJoint" and "MROT" are "ON"-only flags in the relative and circular motions, but
//     optional "ON"/"OFF" values (which Python cannot reach) in FRC_LinearMotion and
//     FRC_LinearMotionJRep, as is "MROT" in the four joint motions;
//   - FRC_WaitDIN's "PortNumber"/"PortValue" are not the local condition block's
//     "portNumber"/"portValue";
//   - joint angles go under "JointAngle", without s;
//   - the constructor of FrcLinearRelativeJRep, and nothing else, keeps its term value in 1..100.
// The local condition block and the offset register numbers are written flat into the instruction's
// own object (rmi/proto/member_structs.h).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "rmi/proto/member_structs.h"
#include "rmi/proto/packet.h"

namespace kestrow::rmi::proto::instructions {

using member_structs::Configuration;
using member_structs::JointAngles;
using member_structs::LocalConditionBlock;
using member_structs::OffsetRegisterNumbers;
using member_structs::OnOff;
using member_structs::Position;
using member_structs::SpeedType;
using member_structs::TermType;

/// The reply to instruction Request (defined after the requests).
template <class Request>
struct Reply;

// ---- Requests, in the order of Instruction -----------------------------------------------------

/// Waits until a digital input has the given state.
struct FrcWaitDIN {
  // 0 in every freshly made request; encode_request overwrites it through set_sequence_id on the
  // copy it encodes.
  uint32_t sequence_id{};
  // Written as "PortNumber", capitalized; the capability table keys on the lower-case "portNumber"
  // and compares exactly, so this member sets off no local condition block rule.
  uint32_t port_number{};
  // A default-made record waits for ON.
  OnOff port_value = OnOff::ON;

  // The class name, and also the stem of the reply's class name: "FrcWaitDIN" gives
  // "FrcWaitDINResponse".
  static constexpr const char* kName = "FrcWaitDIN";
  // Written under the "Instruction" tag; Reply<FrcWaitDIN> reuses this same view as its own
  // kPacketName.
  static constexpr std::string_view kPacketName = "FRC_WaitDIN";
  using Counterpart = Reply<FrcWaitDIN>;
  // SequenceID is the one entry with no attribute name and the SequenceId argument; every other
  // request entry pairs a JSON key with its attribute name.
  static constexpr auto kFields = std::tuple{
      Field<&FrcWaitDIN::sequence_id, SequenceId>{"SequenceID"},
      Field<&FrcWaitDIN::port_number>{"PortNumber", "port_number"},
      Field<&FrcWaitDIN::port_value>{"PortValue", "port_value"}};
  // The constructor's arguments in this order; sequence_id is not among them, so a request made
  // from Python holds 0 until it is numbered.
  static constexpr auto kParams =
      std::tuple{Param<&FrcWaitDIN::port_number>{"port_number"}, Param<&FrcWaitDIN::port_value>{"port_value"}};
};

/// Selects the user frame the following motions use.
struct FrcSetUFrame {
  // Same role as in every request: replaced when the driver numbers its copy.
  uint32_t sequence_id{};
  // 8-bit, so frame numbers above 255 cannot be held.
  uint8_t frame_number{};

  static constexpr const char* kName = "FrcSetUFrame";
  static constexpr std::string_view kPacketName = "FRC_SetUFrame";
  using Counterpart = Reply<FrcSetUFrame>;
  static constexpr auto kFields = std::tuple{
      Field<&FrcSetUFrame::sequence_id, SequenceId>{"SequenceID"},
      Field<&FrcSetUFrame::frame_number>{"FrameNumber", "frame_number"}};
  // The frame number is the only constructor argument.
  static constexpr auto kParams = std::tuple{Param<&FrcSetUFrame::frame_number>{"frame_number"}};
};

/// Selects the tool frame the following motions use.
struct FrcSetUTool {
  uint32_t sequence_id{};
  // 8-bit, like the frame number.
  uint8_t tool_number{};

  static constexpr const char* kName = "FrcSetUTool";
  static constexpr std::string_view kPacketName = "FRC_SetUTool";
  using Counterpart = Reply<FrcSetUTool>;
  static constexpr auto kFields = std::tuple{
      Field<&FrcSetUTool::sequence_id, SequenceId>{"SequenceID"},
      Field<&FrcSetUTool::tool_number>{"ToolNumber", "tool_number"}};
  static constexpr auto kParams = std::tuple{Param<&FrcSetUTool::tool_number>{"tool_number"}};
};

/// Waits for a time, in seconds.
struct FrcWaitTime {
  uint32_t sequence_id{};
  // Single precision, in seconds.
  float time{};

  static constexpr const char* kName = "FrcWaitTime";
  static constexpr std::string_view kPacketName = "FRC_WaitTime";
  using Counterpart = Reply<FrcWaitTime>;
  static constexpr auto kFields = std::tuple{
      Field<&FrcWaitTime::sequence_id, SequenceId>{"SequenceID"},
      Field<&FrcWaitTime::time>{"Time", "time"}};
  static constexpr auto kParams = std::tuple{Param<&FrcWaitTime::time>{"time"}};
};

/// Selects the payload schedule.
struct FrcSetPayLoad {
  uint32_t sequence_id{};
  // 8-bit schedule number.
  uint8_t schedule_number{};

  static constexpr const char* kName = "FrcSetPayLoad";
  static constexpr std::string_view kPacketName = "FRC_SetPayLoad";
  using Counterpart = Reply<FrcSetPayLoad>;
  static constexpr auto kFields = std::tuple{
      Field<&FrcSetPayLoad::sequence_id, SequenceId>{"SequenceID"},
      Field<&FrcSetPayLoad::schedule_number>{"ScheduleNumber", "schedule_number"}};
  static constexpr auto kParams = std::tuple{Param<&FrcSetPayLoad::schedule_number>{"schedule_number"}};
};

/// Runs a program of the controller. The name goes out as any JSON string, escaped.
struct FrcCall {
  uint32_t sequence_id{};
  // Held by value and not checked here; an empty name is kept as given.
  std::string program_name;

  static constexpr const char* kName = "FrcCall";
  // This packet name has its own capability row: a controller below major version 4 refuses it
  // with "FRC_Call: Requires major version 4 or higher".
  static constexpr std::string_view kPacketName = "FRC_Call";
  using Counterpart = Reply<FrcCall>;
  static constexpr auto kFields = std::tuple{
      Field<&FrcCall::sequence_id, SequenceId>{"SequenceID"},
      Field<&FrcCall::program_name>{"ProgramName", "program_name"}};
  // The program name is the only constructor argument.
  static constexpr auto kParams = std::tuple{Param<&FrcCall::program_name>{"program_name"}};
};

// The ten motions share one member order; a motion has the members its description lists and
// keeps that order: target (configuration and position, the via point of a circle, or joint
// angles), speed type, speed, term type, term value, then the settings Python sets after
// construction: "ACC", the local condition block, the offset registers, "Coord", "ALIM",
// "ALIMREG", "NoBlend", "WristJoint", "MROT". Unset settings write no member at all.

/// A straight-line move to a cartesian position.
struct FrcLinearMotion {
  // Numbered like every other instruction, just before encoding.
  uint32_t sequence_id{};
  // With position, the cartesian target, written first after the sequence number.
  Configuration configuration;
  Position position;
  // A default-made record moves in MMSec with a FINE termination.
  SpeedType speed_type = SpeedType::MMSec;
  // 32-bit here; only FrcLinearRelativeJRep holds a 16-bit speed.
  uint32_t speed{};
  TermType term_type = TermType::FINE;
  // Any 8-bit value is kept as given; only FrcLinearRelativeJRep's constructor limits it.
  uint8_t term_value{};
  // Unset writes no "ACC" member.
  std::optional<uint8_t> accel_override;
  // Its key is empty, so its members go flat into this object. The capability table then needs all
  // five block members once any one is present.
  std::optional<LocalConditionBlock> lcb;
  // Not optional, and written flat from an empty key. When its written keys include
  // "ToolOffsetPRNumber", the capability table needs major version 4.
  OffsetRegisterNumbers offset_registers;
  // Only this and FrcLinearMotionJRep carry "Coord".
  std::optional<OnOff> coord;
  // A written "ALIM" needs major version 5, then option R921; a version 4 controller gets "ALIM:
  // Requires major version 5 or higher".
  std::optional<int32_t> alim;
  // 16-bit; "ALIMREG" has the same requirements as "ALIM".
  std::optional<uint16_t> alim_reg;
  // A plain flag, present in every motion.
  bool no_blend = false;
  // No attribute name in its entry, so Python never sets it and a Python-made record writes no
  // member.
  std::optional<OnOff> wrist_joint;  // no Python attribute
  // A written "MROT" needs option R640 and a "WristJoint" member. With R640 installed but
  // wrist_joint unset, the request is refused as "MROT: Field 'WristJoint' is missing, required by
  // 'unknown'".
  std::optional<OnOff> mrot;         // no Python attribute

  static constexpr const char* kName = "FrcLinearMotion";
  static constexpr std::string_view kPacketName = "FRC_LinearMotion";
  using Counterpart = Reply<FrcLinearMotion>;
  // The entry order is the written member order, the one the motions share.
  static constexpr auto kFields = std::tuple{
      Field<&FrcLinearMotion::sequence_id, SequenceId>{"SequenceID"},
      Field<&FrcLinearMotion::configuration>{"Configuration", "configuration"},
      Field<&FrcLinearMotion::position>{"Position", "position"},
      Field<&FrcLinearMotion::speed_type>{"SpeedType", "speed_type"},
      Field<&FrcLinearMotion::speed>{"Speed", "speed"},
      Field<&FrcLinearMotion::term_type>{"TermType", "term_type"},
      Field<&FrcLinearMotion::term_value>{"TermValue", "term_value"},
      Field<&FrcLinearMotion::accel_override>{"ACC", "accel_override"},
      Field<&FrcLinearMotion::lcb>{"", "lcb"},
      Field<&FrcLinearMotion::offset_registers>{""},
      Field<&FrcLinearMotion::coord>{"Coord", "coord"},
      Field<&FrcLinearMotion::alim>{"ALIM", "alim"},
      Field<&FrcLinearMotion::alim_reg>{"ALIMREG", "alim_reg"},
      Field<&FrcLinearMotion::no_blend>{"NoBlend", "no_blend", kFlagSetter},
      Field<&FrcLinearMotion::wrist_joint>{"WristJoint"},
      Field<&FrcLinearMotion::mrot>{"MROT"}};
  // Six constructor arguments; the remaining settings are set after construction.
  static constexpr auto kParams = std::tuple{
      Param<&FrcLinearMotion::configuration>{"configuration"}, Param<&FrcLinearMotion::position>{"position"},
      Param<&FrcLinearMotion::speed_type>{"speed_type"},       Param<&FrcLinearMotion::speed>{"speed"},
      Param<&FrcLinearMotion::term_type>{"term_type"},         Param<&FrcLinearMotion::term_value>{"term_value"}};
};

/// A straight-line move by a cartesian offset.
struct FrcLinearRelative {
  // Replaced on the driver's copy before encoding.
  uint32_t sequence_id{};
  Configuration configuration;
  // An offset from the current position, not a target.
  Position position;
  SpeedType speed_type = SpeedType::MMSec;
  // 32-bit, like every motion other than FrcLinearRelativeJRep.
  uint32_t speed{};
  TermType term_type = TermType::FINE;
  // Not limited here, unlike FrcLinearRelativeJRep.
  uint8_t term_value{};
  std::optional<uint8_t> accel_override;
  std::optional<LocalConditionBlock> lcb;
  OffsetRegisterNumbers offset_registers;
  // No "Coord" in this motion; ALIM and ALIMREG keep their capability rules.
  std::optional<int32_t> alim;
  std::optional<uint16_t> alim_reg;
  bool no_blend = false;
  // A bool, not an optional OnOff: this motion has only the "ON" form of "WristJoint".
  bool wrist_joint = false;
  // The MROT rule still holds: a set mrot needs wrist_joint set too, and option R640.
  bool mrot = false;

  static constexpr const char* kName = "FrcLinearRelative";
  static constexpr std::string_view kPacketName = "FRC_LinearRelative";
  using Counterpart = Reply<FrcLinearRelative>;
  // The same members as FrcLinearMotion without "Coord", with both flags settable from Python.
  static constexpr auto kFields = std::tuple{
      Field<&FrcLinearRelative::sequence_id, SequenceId>{"SequenceID"},
      Field<&FrcLinearRelative::configuration>{"Configuration", "configuration"},
      Field<&FrcLinearRelative::position>{"Position", "position"},
      Field<&FrcLinearRelative::speed_type>{"SpeedType", "speed_type"},
      Field<&FrcLinearRelative::speed>{"Speed", "speed"},
      Field<&FrcLinearRelative::term_type>{"TermType", "term_type"},
      Field<&FrcLinearRelative::term_value>{"TermValue", "term_value"},
      Field<&FrcLinearRelative::accel_override>{"ACC", "accel_override"},
      Field<&FrcLinearRelative::lcb>{"", "lcb"},
      Field<&FrcLinearRelative::offset_registers>{""},
      Field<&FrcLinearRelative::alim>{"ALIM", "alim"},
      Field<&FrcLinearRelative::alim_reg>{"ALIMREG", "alim_reg"},
      Field<&FrcLinearRelative::no_blend>{"NoBlend", "no_blend", kFlagSetter},
      Field<&FrcLinearRelative::wrist_joint>{"WristJoint", "wrist_joint", kFlagSetter},
      Field<&FrcLinearRelative::mrot>{"MROT", "mrot", kFlagSetter}};
  // The same six constructor arguments as FrcLinearMotion.
  static constexpr auto kParams = std::tuple{
      Param<&FrcLinearRelative::configuration>{"configuration"}, Param<&FrcLinearRelative::position>{"position"},
      Param<&FrcLinearRelative::speed_type>{"speed_type"},       Param<&FrcLinearRelative::speed>{"speed"},
      Param<&FrcLinearRelative::term_type>{"term_type"},         Param<&FrcLinearRelative::term_value>{"term_value"}};
};

/// A straight-line move by joint offsets. Its speed is 16-bit, and its constructor keeps the term
/// value in 1..100.
struct FrcLinearRelativeJRep {
  // Replaced on the driver's copy before encoding.
  uint32_t sequence_id{};
  // Joint offsets, written under "JointAngle", without s.
  JointAngles joint_angles;
  SpeedType speed_type = SpeedType::MMSec;
  // 16-bit: speeds above 65535 cannot be held, unlike in the other motions.
  uint16_t speed{};
  TermType term_type = TermType::FINE;
  // Limited to 1..100 by after_new at construction only; a later assignment keeps any 8-bit value.
  uint8_t term_value{};
  std::optional<uint8_t> accel_override;
  // Written flat, with the same all-five-members rule as in the other motions.
  std::optional<LocalConditionBlock> lcb;
  OffsetRegisterNumbers offset_registers;
  std::optional<int32_t> alim;
  std::optional<uint16_t> alim_reg;
  bool no_blend = false;
  // An "ON"-only flag here, as in the cartesian relative motion.
  bool wrist_joint = false;
  // Set, it needs wrist_joint set and option R640.
  bool mrot = false;

  static constexpr const char* kName = "FrcLinearRelativeJRep";
  static constexpr std::string_view kPacketName = "FRC_LinearRelativeJRep";
  using Counterpart = Reply<FrcLinearRelativeJRep>;
  // The target entry comes first, then the shared motion order.
  static constexpr auto kFields = std::tuple{
      Field<&FrcLinearRelativeJRep::sequence_id, SequenceId>{"SequenceID"},
      Field<&FrcLinearRelativeJRep::joint_angles>{"JointAngle", "joint_angles"},
      Field<&FrcLinearRelativeJRep::speed_type>{"SpeedType", "speed_type"},
      Field<&FrcLinearRelativeJRep::speed>{"Speed", "speed"},
      Field<&FrcLinearRelativeJRep::term_type>{"TermType", "term_type"},
      Field<&FrcLinearRelativeJRep::term_value>{"TermValue", "term_value"},
      Field<&FrcLinearRelativeJRep::accel_override>{"ACC", "accel_override"},
      Field<&FrcLinearRelativeJRep::lcb>{"", "lcb"},
      Field<&FrcLinearRelativeJRep::offset_registers>{""},
      Field<&FrcLinearRelativeJRep::alim>{"ALIM", "alim"},
      Field<&FrcLinearRelativeJRep::alim_reg>{"ALIMREG", "alim_reg"},
      Field<&FrcLinearRelativeJRep::no_blend>{"NoBlend", "no_blend", kFlagSetter},
      Field<&FrcLinearRelativeJRep::wrist_joint>{"WristJoint", "wrist_joint", kFlagSetter},
      Field<&FrcLinearRelativeJRep::mrot>{"MROT", "mrot", kFlagSetter}};
  // Five constructor arguments: joint angles replace configuration and position.
  static constexpr auto kParams = std::tuple{
      Param<&FrcLinearRelativeJRep::joint_angles>{"joint_angles"},
      Param<&FrcLinearRelativeJRep::speed_type>{"speed_type"}, Param<&FrcLinearRelativeJRep::speed>{"speed"},
      Param<&FrcLinearRelativeJRep::term_type>{"term_type"},
      Param<&FrcLinearRelativeJRep::term_value>{"term_value"}};

  /// Only the constructor limits the term value; its attribute stores any 8-bit value as given.
  static void after_new(FrcLinearRelativeJRep& r);
};

/// A joint-interpolated move to a cartesian position.
struct FrcJointMotion {
  // Replaced on the driver's copy before encoding.
  uint32_t sequence_id{};
  // With position, the cartesian target.
  Configuration configuration;
  Position position;
  SpeedType speed_type = SpeedType::MMSec;
  // 32-bit speed.
  uint32_t speed{};
  TermType term_type = TermType::FINE;
  // Kept as given.
  uint8_t term_value{};
  std::optional<uint8_t> accel_override;
  std::optional<LocalConditionBlock> lcb;
  OffsetRegisterNumbers offset_registers;
  // The joint motions have no "Coord", "ALIM", "ALIMREG" or "WristJoint" members.
  bool no_blend = false;
  // No attribute name, so Python-made records leave it unset and write no "MROT".
  std::optional<OnOff> mrot;  // no Python attribute

  static constexpr const char* kName = "FrcJointMotion";
  static constexpr std::string_view kPacketName = "FRC_JointMotion";
  using Counterpart = Reply<FrcJointMotion>;
  // Ends at "MROT" with no "WristJoint" entry before it.
  static constexpr auto kFields = std::tuple{
      Field<&FrcJointMotion::sequence_id, SequenceId>{"SequenceID"},
      Field<&FrcJointMotion::configuration>{"Configuration", "configuration"},
      Field<&FrcJointMotion::position>{"Position", "position"},
      Field<&FrcJointMotion::speed_type>{"SpeedType", "speed_type"},
      Field<&FrcJointMotion::speed>{"Speed", "speed"},
      Field<&FrcJointMotion::term_type>{"TermType", "term_type"},
      Field<&FrcJointMotion::term_value>{"TermValue", "term_value"},
      Field<&FrcJointMotion::accel_override>{"ACC", "accel_override"},
      Field<&FrcJointMotion::lcb>{"", "lcb"},
      Field<&FrcJointMotion::offset_registers>{""},
      Field<&FrcJointMotion::no_blend>{"NoBlend", "no_blend", kFlagSetter},
      Field<&FrcJointMotion::mrot>{"MROT"}};
  // The same six constructor arguments as FrcLinearMotion.
  static constexpr auto kParams = std::tuple{
      Param<&FrcJointMotion::configuration>{"configuration"}, Param<&FrcJointMotion::position>{"position"},
      Param<&FrcJointMotion::speed_type>{"speed_type"},       Param<&FrcJointMotion::speed>{"speed"},
      Param<&FrcJointMotion::term_type>{"term_type"},         Param<&FrcJointMotion::term_value>{"term_value"}};
};

/// A joint-interpolated move by a cartesian offset.
struct FrcJointRelative {
  // Replaced on the driver's copy before encoding.
  uint32_t sequence_id{};
  Configuration configuration;
  // A cartesian offset moved by joint interpolation.
  Position position;
  SpeedType speed_type = SpeedType::MMSec;
  // 32-bit speed.
  uint32_t speed{};
  TermType term_type = TermType::FINE;
  // Kept as given.
  uint8_t term_value{};
  std::optional<uint8_t> accel_override;
  std::optional<LocalConditionBlock> lcb;
  OffsetRegisterNumbers offset_registers;
  // The last member Python can set on this motion.
  bool no_blend = false;
  // Unreachable from Python, like the other joint motions' "MROT".
  std::optional<OnOff> mrot;  // no Python attribute

  static constexpr const char* kName = "FrcJointRelative";
  static constexpr std::string_view kPacketName = "FRC_JointRelative";
  using Counterpart = Reply<FrcJointRelative>;
  // The same members in the same order as FrcJointMotion.
  static constexpr auto kFields = std::tuple{
      Field<&FrcJointRelative::sequence_id, SequenceId>{"SequenceID"},
      Field<&FrcJointRelative::configuration>{"Configuration", "configuration"},
      Field<&FrcJointRelative::position>{"Position", "position"},
      Field<&FrcJointRelative::speed_type>{"SpeedType", "speed_type"},
      Field<&FrcJointRelative::speed>{"Speed", "speed"},
      Field<&FrcJointRelative::term_type>{"TermType", "term_type"},
      Field<&FrcJointRelative::term_value>{"TermValue", "term_value"},
      Field<&FrcJointRelative::accel_override>{"ACC", "accel_override"},
      Field<&FrcJointRelative::lcb>{"", "lcb"},
      Field<&FrcJointRelative::offset_registers>{""},
      Field<&FrcJointRelative::no_blend>{"NoBlend", "no_blend", kFlagSetter},
      Field<&FrcJointRelative::mrot>{"MROT"}};
  // Six constructor arguments, as for FrcJointMotion.
  static constexpr auto kParams = std::tuple{
      Param<&FrcJointRelative::configuration>{"configuration"}, Param<&FrcJointRelative::position>{"position"},
      Param<&FrcJointRelative::speed_type>{"speed_type"},       Param<&FrcJointRelative::speed>{"speed"},
      Param<&FrcJointRelative::term_type>{"term_type"},         Param<&FrcJointRelative::term_value>{"term_value"}};
};

/// A circular move through a via point to a cartesian position.
struct FrcCircularMotion {
  // Replaced on the driver's copy before encoding.
  uint32_t sequence_id{};
  // The end point of the circle.
  Configuration configuration;
  Position position;
  // The via point, written as "ViaConfiguration" and "ViaPosition" right after the end point and
  // before the speed type.
  Configuration via_configuration;
  Position via_position;
  SpeedType speed_type = SpeedType::MMSec;
  // 32-bit speed.
  uint32_t speed{};
  TermType term_type = TermType::FINE;
  // Kept as given.
  uint8_t term_value{};
  std::optional<uint8_t> accel_override;
  std::optional<LocalConditionBlock> lcb;
  OffsetRegisterNumbers offset_registers;
  bool no_blend = false;
  // "ON"-only flag here, unlike the optional OnOff of the linear motions.
  bool wrist_joint = false;
  // Set, it needs wrist_joint set and option R640.
  bool mrot = false;

  static constexpr const char* kName = "FrcCircularMotion";
  static constexpr std::string_view kPacketName = "FRC_CircularMotion";
  using Counterpart = Reply<FrcCircularMotion>;
  // The end point comes before the via point in the written order.
  static constexpr auto kFields = std::tuple{
      Field<&FrcCircularMotion::sequence_id, SequenceId>{"SequenceID"},
      Field<&FrcCircularMotion::configuration>{"Configuration", "configuration"},
      Field<&FrcCircularMotion::position>{"Position", "position"},
      Field<&FrcCircularMotion::via_configuration>{"ViaConfiguration", "via_configuration"},
      Field<&FrcCircularMotion::via_position>{"ViaPosition", "via_position"},
      Field<&FrcCircularMotion::speed_type>{"SpeedType", "speed_type"},
      Field<&FrcCircularMotion::speed>{"Speed", "speed"},
      Field<&FrcCircularMotion::term_type>{"TermType", "term_type"},
      Field<&FrcCircularMotion::term_value>{"TermValue", "term_value"},
      Field<&FrcCircularMotion::accel_override>{"ACC", "accel_override"},
      Field<&FrcCircularMotion::lcb>{"", "lcb"},
      Field<&FrcCircularMotion::offset_registers>{""},
      Field<&FrcCircularMotion::no_blend>{"NoBlend", "no_blend", kFlagSetter},
      Field<&FrcCircularMotion::wrist_joint>{"WristJoint", "wrist_joint", kFlagSetter},
      Field<&FrcCircularMotion::mrot>{"MROT", "mrot", kFlagSetter}};
  // Eight constructor arguments: end point, via point, speed and term.
  static constexpr auto kParams = std::tuple{
      Param<&FrcCircularMotion::configuration>{"configuration"},
      Param<&FrcCircularMotion::position>{"position"},
      Param<&FrcCircularMotion::via_configuration>{"via_configuration"},
      Param<&FrcCircularMotion::via_position>{"via_position"},
      Param<&FrcCircularMotion::speed_type>{"speed_type"},
      Param<&FrcCircularMotion::speed>{"speed"},
      Param<&FrcCircularMotion::term_type>{"term_type"},
      Param<&FrcCircularMotion::term_value>{"term_value"}};
};

/// A circular move through a via point, by cartesian offsets.
struct FrcCircularRelative {
  // Replaced on the driver's copy before encoding.
  uint32_t sequence_id{};
  Configuration configuration;
  // The offset of the end point.
  Position position;
  Configuration via_configuration;
  // The offset of the via point.
  Position via_position;
  SpeedType speed_type = SpeedType::MMSec;
  // 32-bit speed.
  uint32_t speed{};
  TermType term_type = TermType::FINE;
  // Kept as given.
  uint8_t term_value{};
  std::optional<uint8_t> accel_override;
  std::optional<LocalConditionBlock> lcb;
  OffsetRegisterNumbers offset_registers;
  bool no_blend = false;
  // "ON"-only flag.
  bool wrist_joint = false;
  // Needs wrist_joint set and option R640 when set.
  bool mrot = false;

  static constexpr const char* kName = "FrcCircularRelative";
  static constexpr std::string_view kPacketName = "FRC_CircularRelative";
  using Counterpart = Reply<FrcCircularRelative>;
  // The same entries as FrcCircularMotion, in the same order.
  static constexpr auto kFields = std::tuple{
      Field<&FrcCircularRelative::sequence_id, SequenceId>{"SequenceID"},
      Field<&FrcCircularRelative::configuration>{"Configuration", "configuration"},
      Field<&FrcCircularRelative::position>{"Position", "position"},
      Field<&FrcCircularRelative::via_configuration>{"ViaConfiguration", "via_configuration"},
      Field<&FrcCircularRelative::via_position>{"ViaPosition", "via_position"},
      Field<&FrcCircularRelative::speed_type>{"SpeedType", "speed_type"},
      Field<&FrcCircularRelative::speed>{"Speed", "speed"},
      Field<&FrcCircularRelative::term_type>{"TermType", "term_type"},
      Field<&FrcCircularRelative::term_value>{"TermValue", "term_value"},
      Field<&FrcCircularRelative::accel_override>{"ACC", "accel_override"},
      Field<&FrcCircularRelative::lcb>{"", "lcb"},
      Field<&FrcCircularRelative::offset_registers>{""},
      Field<&FrcCircularRelative::no_blend>{"NoBlend", "no_blend", kFlagSetter},
      Field<&FrcCircularRelative::wrist_joint>{"WristJoint", "wrist_joint", kFlagSetter},
      Field<&FrcCircularRelative::mrot>{"MROT", "mrot", kFlagSetter}};
  // Eight constructor arguments, as for FrcCircularMotion.
  static constexpr auto kParams = std::tuple{
      Param<&FrcCircularRelative::configuration>{"configuration"},
      Param<&FrcCircularRelative::position>{"position"},
      Param<&FrcCircularRelative::via_configuration>{"via_configuration"},
      Param<&FrcCircularRelative::via_position>{"via_position"},
      Param<&FrcCircularRelative::speed_type>{"speed_type"},
      Param<&FrcCircularRelative::speed>{"speed"},
      Param<&FrcCircularRelative::term_type>{"term_type"},
      Param<&FrcCircularRelative::term_value>{"term_value"}};
};

/// A joint-interpolated move to joint angles.
struct FrcJointMotionJRep {
  // Replaced on the driver's copy before encoding.
  uint32_t sequence_id{};
  // Joint target, written as "JointAngle".
  JointAngles joint_angles;
  SpeedType speed_type = SpeedType::MMSec;
  // 32-bit, unlike the 16-bit speed of FrcLinearRelativeJRep.
  uint32_t speed{};
  TermType term_type = TermType::FINE;
  // Kept as given.
  uint8_t term_value{};
  std::optional<uint8_t> accel_override;
  std::optional<LocalConditionBlock> lcb;
  OffsetRegisterNumbers offset_registers;
  bool no_blend = false;
  // Unreachable from Python.
  std::optional<OnOff> mrot;  // no Python attribute

  static constexpr const char* kName = "FrcJointMotionJRep";
  static constexpr std::string_view kPacketName = "FRC_JointMotionJRep";
  using Counterpart = Reply<FrcJointMotionJRep>;
  // The joint angles take the place of configuration and position; the rest follows the joint
  // motions' order.
  static constexpr auto kFields = std::tuple{
      Field<&FrcJointMotionJRep::sequence_id, SequenceId>{"SequenceID"},
      Field<&FrcJointMotionJRep::joint_angles>{"JointAngle", "joint_angles"},
      Field<&FrcJointMotionJRep::speed_type>{"SpeedType", "speed_type"},
      Field<&FrcJointMotionJRep::speed>{"Speed", "speed"},
      Field<&FrcJointMotionJRep::term_type>{"TermType", "term_type"},
      Field<&FrcJointMotionJRep::term_value>{"TermValue", "term_value"},
      Field<&FrcJointMotionJRep::accel_override>{"ACC", "accel_override"},
      Field<&FrcJointMotionJRep::lcb>{"", "lcb"},
      Field<&FrcJointMotionJRep::offset_registers>{""},
      Field<&FrcJointMotionJRep::no_blend>{"NoBlend", "no_blend", kFlagSetter},
      Field<&FrcJointMotionJRep::mrot>{"MROT"}};
  // Five constructor arguments.
  static constexpr auto kParams = std::tuple{
      Param<&FrcJointMotionJRep::joint_angles>{"joint_angles"},
      Param<&FrcJointMotionJRep::speed_type>{"speed_type"}, Param<&FrcJointMotionJRep::speed>{"speed"},
      Param<&FrcJointMotionJRep::term_type>{"term_type"}, Param<&FrcJointMotionJRep::term_value>{"term_value"}};
};

/// A joint-interpolated move by joint offsets.
struct FrcJointRelativeJRep {
  // Replaced on the driver's copy before encoding.
  uint32_t sequence_id{};
  // Joint offsets, written as "JointAngle".
  JointAngles joint_angles;
  SpeedType speed_type = SpeedType::MMSec;
  // 32-bit speed, although FrcLinearRelativeJRep, also relative in joints, holds 16-bit.
  uint32_t speed{};
  TermType term_type = TermType::FINE;
  // Kept as given.
  uint8_t term_value{};
  std::optional<uint8_t> accel_override;
  std::optional<LocalConditionBlock> lcb;
  OffsetRegisterNumbers offset_registers;
  bool no_blend = false;
  // Unreachable from Python.
  std::optional<OnOff> mrot;  // no Python attribute

  static constexpr const char* kName = "FrcJointRelativeJRep";
  static constexpr std::string_view kPacketName = "FRC_JointRelativeJRep";
  using Counterpart = Reply<FrcJointRelativeJRep>;
  // The same entries as FrcJointMotionJRep.
  static constexpr auto kFields = std::tuple{
      Field<&FrcJointRelativeJRep::sequence_id, SequenceId>{"SequenceID"},
      Field<&FrcJointRelativeJRep::joint_angles>{"JointAngle", "joint_angles"},
      Field<&FrcJointRelativeJRep::speed_type>{"SpeedType", "speed_type"},
      Field<&FrcJointRelativeJRep::speed>{"Speed", "speed"},
      Field<&FrcJointRelativeJRep::term_type>{"TermType", "term_type"},
      Field<&FrcJointRelativeJRep::term_value>{"TermValue", "term_value"},
      Field<&FrcJointRelativeJRep::accel_override>{"ACC", "accel_override"},
      Field<&FrcJointRelativeJRep::lcb>{"", "lcb"},
      Field<&FrcJointRelativeJRep::offset_registers>{""},
      Field<&FrcJointRelativeJRep::no_blend>{"NoBlend", "no_blend", kFlagSetter},
      Field<&FrcJointRelativeJRep::mrot>{"MROT"}};
  // Five constructor arguments.
  static constexpr auto kParams = std::tuple{
      Param<&FrcJointRelativeJRep::joint_angles>{"joint_angles"},
      Param<&FrcJointRelativeJRep::speed_type>{"speed_type"}, Param<&FrcJointRelativeJRep::speed>{"speed"},
      Param<&FrcJointRelativeJRep::term_type>{"term_type"},
      Param<&FrcJointRelativeJRep::term_value>{"term_value"}};
};

/// A straight-line move to joint angles.
struct FrcLinearMotionJRep {
  // Replaced on the driver's copy before encoding.
  uint32_t sequence_id{};
  // Joint target for a straight-line move, written as "JointAngle".
  JointAngles joint_angles;
  SpeedType speed_type = SpeedType::MMSec;
  // 32-bit speed.
  uint32_t speed{};
  TermType term_type = TermType::FINE;
  // Kept as given.
  uint8_t term_value{};
  std::optional<uint8_t> accel_override;
  std::optional<LocalConditionBlock> lcb;
  OffsetRegisterNumbers offset_registers;
  // The only joint-angle motion with "Coord".
  std::optional<OnOff> coord;
  // Same rule as in FrcLinearMotion: major version 5, then R921.
  std::optional<int32_t> alim;
  std::optional<uint16_t> alim_reg;
  bool no_blend = false;
  // Optional OnOff with no attribute name, as in FrcLinearMotion.
  std::optional<OnOff> wrist_joint;  // no Python attribute
  // A written "MROT" would need R640 and a "WristJoint" member.
  std::optional<OnOff> mrot;         // no Python attribute

  static constexpr const char* kName = "FrcLinearMotionJRep";
  static constexpr std::string_view kPacketName = "FRC_LinearMotionJRep";
  using Counterpart = Reply<FrcLinearMotionJRep>;
  // The same settings as FrcLinearMotion, with joint angles as the target.
  static constexpr auto kFields = std::tuple{
      Field<&FrcLinearMotionJRep::sequence_id, SequenceId>{"SequenceID"},
      Field<&FrcLinearMotionJRep::joint_angles>{"JointAngle", "joint_angles"},
      Field<&FrcLinearMotionJRep::speed_type>{"SpeedType", "speed_type"},
      Field<&FrcLinearMotionJRep::speed>{"Speed", "speed"},
      Field<&FrcLinearMotionJRep::term_type>{"TermType", "term_type"},
      Field<&FrcLinearMotionJRep::term_value>{"TermValue", "term_value"},
      Field<&FrcLinearMotionJRep::accel_override>{"ACC", "accel_override"},
      Field<&FrcLinearMotionJRep::lcb>{"", "lcb"},
      Field<&FrcLinearMotionJRep::offset_registers>{""},
      Field<&FrcLinearMotionJRep::coord>{"Coord", "coord"},
      Field<&FrcLinearMotionJRep::alim>{"ALIM", "alim"},
      Field<&FrcLinearMotionJRep::alim_reg>{"ALIMREG", "alim_reg"},
      Field<&FrcLinearMotionJRep::no_blend>{"NoBlend", "no_blend", kFlagSetter},
      Field<&FrcLinearMotionJRep::wrist_joint>{"WristJoint"},
      Field<&FrcLinearMotionJRep::mrot>{"MROT"}};
  // Five constructor arguments.
  static constexpr auto kParams = std::tuple{
      Param<&FrcLinearMotionJRep::joint_angles>{"joint_angles"},
      Param<&FrcLinearMotionJRep::speed_type>{"speed_type"}, Param<&FrcLinearMotionJRep::speed>{"speed"},
      Param<&FrcLinearMotionJRep::term_type>{"term_type"}, Param<&FrcLinearMotionJRep::term_value>{"term_value"}};
};

// ---- Replies, in the same order -----------------------------------------------------------------

// Compile-time text helpers: a reply's class name is spelled out from its request's.
namespace detail {
// Counts the characters before the terminator; a constexpr call, so it runs at compile time for
// kName.
constexpr std::size_t length(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  // Example: "Response" gives 8.
  return n;
}
// N must be at least the two lengths summed; the one extra element holds the terminator.
template <std::size_t N>
constexpr std::array<char, N + 1> concat(const char* a, const char* b) {
  // Value-initialized, so the element after the copied characters is already '\0'.
  std::array<char, N + 1> out{};
  std::size_t i = 0;
  // Copies the first text, then the second, in order, with no separator.
  for (; *a != '\0'; ++a) out[i++] = *a;
  for (; *b != '\0'; ++b) out[i++] = *b;
  return out;
}
}  // namespace detail

/// Every instruction reply: the controller's error id (0: success) and the sequence number of the
/// instruction it answers, under the request's packet name. Its class name is the request's with
/// "Response" appended ("FrcCallResponse").
template <class Request>
struct Reply {
  // 0 means the controller reports success.
  uint32_t error_id{};
  // The number of the instruction answered, read back by sequence_id(InstructionResponse).
  uint32_t sequence_id{};

 private:
  // Example: "FrcCall" has 7 characters and "Response" 8, so 15.
  static constexpr std::size_t kNameLength = detail::length(Request::kName) + detail::length("Response");
  // 16 elements for FrcCall: 15 characters and the terminator.
  static constexpr std::array<char, kNameLength + 1> kNameText =
      detail::concat<kNameLength>(Request::kName, "Response");

 public:
  // Points into the static kNameText array, so the pointer stays valid for the whole program.
  static constexpr const char* kName = kNameText.data();
  // The same packet name as the request's, so a reply names the request it answers.
  static constexpr std::string_view kPacketName = Request::kPacketName;
  using Counterpart = Request;
  // Unlike a request's SequenceID, both members carry attribute names here, and "ErrorID" comes
  // first.
  static constexpr auto kFields = std::tuple{Field<&Reply::error_id>{"ErrorID", "error_id"},
                                             Field<&Reply::sequence_id>{"SequenceID", "sequence_id"}};
};

using FrcWaitDINResponse = Reply<FrcWaitDIN>;
using FrcSetUFrameResponse = Reply<FrcSetUFrame>;
using FrcSetUToolResponse = Reply<FrcSetUTool>;
using FrcWaitTimeResponse = Reply<FrcWaitTime>;
using FrcSetPayLoadResponse = Reply<FrcSetPayLoad>;
using FrcCallResponse = Reply<FrcCall>;
using FrcLinearMotionResponse = Reply<FrcLinearMotion>;
using FrcLinearRelativeResponse = Reply<FrcLinearRelative>;
using FrcLinearRelativeJRepResponse = Reply<FrcLinearRelativeJRep>;
using FrcJointMotionResponse = Reply<FrcJointMotion>;
using FrcJointRelativeResponse = Reply<FrcJointRelative>;
using FrcCircularMotionResponse = Reply<FrcCircularMotion>;
using FrcCircularRelativeResponse = Reply<FrcCircularRelative>;
using FrcJointMotionJRepResponse = Reply<FrcJointMotionJRep>;
using FrcJointRelativeJRepResponse = Reply<FrcJointRelativeJRep>;
using FrcLinearMotionJRepResponse = Reply<FrcLinearMotionJRep>;

// ---- The unions ---------------------------------------------------------------------------------

/// An instruction request; the alternative order is the controller's numbering of the packets.
using Instruction =
    std::variant<FrcWaitDIN, FrcSetUFrame, FrcSetUTool, FrcWaitTime, FrcSetPayLoad, FrcCall, FrcLinearMotion,
                 FrcLinearRelative, FrcLinearRelativeJRep, FrcJointMotion, FrcJointRelative, FrcCircularMotion,
                 FrcCircularRelative, FrcJointMotionJRep, FrcJointRelativeJRep, FrcLinearMotionJRep>;

/// An instruction reply, in the same order as Instruction.
using InstructionResponse =
    std::variant<FrcWaitDINResponse, FrcSetUFrameResponse, FrcSetUToolResponse, FrcWaitTimeResponse,
                 FrcSetPayLoadResponse, FrcCallResponse, FrcLinearMotionResponse, FrcLinearRelativeResponse,
                 FrcLinearRelativeJRepResponse, FrcJointMotionResponse, FrcJointRelativeResponse,
                 FrcCircularMotionResponse, FrcCircularRelativeResponse, FrcJointMotionJRepResponse,
                 FrcJointRelativeJRepResponse, FrcLinearMotionJRepResponse>;

/// Numbers an instruction (0 until numbered). The packet layer does this to the driver's own copy,
/// right before encoding it.
void set_sequence_id(Instruction& instruction, uint32_t id);
/// The sequence number of the instruction a reply answers.
uint32_t sequence_id(const InstructionResponse& reply);

}  // namespace kestrow::rmi::proto::instructions

namespace kestrow::rmi::proto {

// Tags instruction requests by their "Instruction" member.
template <>
struct UnionOf<instructions::Instruction> {
  static constexpr const char* kName = "Instruction";
  // The same tag text as the reply union's.
  static constexpr std::string_view kTag = "Instruction";
};
// The reply side of the same tag; read_received tries it after the communication and command
// replies.
template <>
struct UnionOf<instructions::InstructionResponse> {
  static constexpr const char* kName = "InstructionResponse";
  // Replies are also tagged "Instruction", so only the union read decides request or reply.
  static constexpr std::string_view kTag = "Instruction";
  // Set only on the reply specialization; the request one has neither flag.
  static constexpr bool kReply = true;
  // Marks the reply union as one whose members carry a sequence number.
  static constexpr bool kSequenceId = true;
};

}  // namespace kestrow::rmi::proto
