/*
 * Describes each RMI command and its reply as a plain struct whose static members tell the generic
 * packet code how to handle it. kPacketName is the name sent under the tag. kFields pairs each
 * wire key with its attribute name, in wire order, and kParams, on requests only, lists the
 * keywords in the order they are taken. Counterpart links each request to its reply type and back,
 * so every reply is declared before any request is defined. The two variants gather all requests
 * and all replies, and the UnionOf specializations give each variant its name, its tag key and,
 * for replies, the kReply mark.
 */
#pragma once
// The 21 RMI commands and their replies, each described once. A command carries no sequence
// number and names itself under "Command"; so does its reply, which the controller sends at once.
//
// The controller's format is irregular, and each irregularity lives in one description below:
// FrcSetUFrameUTool takes the tool number first but sends the frame number first; the
// configuration of FrcWritePositionRegister is the keyword `configuration` and the attribute
// `congifuration`; FrcWriteDOUT takes `port_num` and `port_val`; FrcReadUToolData asks for a tool
// frame under "FrameNumber"; widths differ between a request and its reply; joint angles arrive
// under "JointAngle".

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

namespace kestrow::rmi::proto::commands {

using member_structs::ApplicationType;
using member_structs::Configuration;
using member_structs::FrameData;
using member_structs::JointAngles;
using member_structs::OnOff;
using member_structs::PalletizingMode;
using member_structs::Position;

// Declared ahead so that each request's Counterpart alias can name its reply before that reply is
// defined. An alias to an incomplete type is allowed, but nothing above the reply definitions can
// use a reply's size or members.
struct FrcInitializeResponse;
struct FrcAbortResponse;
struct FrcPauseResponse;
struct FrcReadErrorResponse;
struct FrcContinueResponse;
struct FrcSetUFrameUToolResponse;
struct FrcReadPositionRegisterResponse;
struct FrcWritePositionRegisterResponse;
struct FrcSetOverRideResponse;
struct FrcGetStatusResponse;
struct FrcGetUFrameUToolResponse;
struct FrcWriteUToolDataResponse;
struct FrcReadUFrameDataResponse;
struct FrcWriteUFrameDataResponse;
struct FrcReadUToolDataResponse;
struct FrcResetResponse;
struct FrcReadDINResponse;
struct FrcWriteDOUTResponse;
struct FrcReadCartesianPositionResponse;
struct FrcReadJointAnglesResponse;
struct FrcReadTCPSpeedResponse;

// ---- Requests, in the order of Command ---------------------------------------------------------

struct FrcInitialize {
  // Left empty by default, as are the other optional members of this request. Only rtsa starts
  // with a definite value.
  std::optional<uint8_t> group_mask;
  std::optional<ApplicationType> application;
  std::optional<uint8_t> equipment;
  // Unlike its neighbours, rtsa is a plain bool defaulting to false, and its Field carries
  // kFlagSetter. A default-built request therefore holds rtsa false rather than an empty value.
  bool rtsa = false;
  std::optional<PalletizingMode> palletizing_mode;

  // kName is the C++ type's own name and kPacketName is what goes on the wire. The reply repeats
  // the same packet name, so the packet name alone cannot tell a request from its reply.
  static constexpr const char* kName = "FrcInitialize";
  static constexpr std::string_view kPacketName = "FRC_Initialize";
  using Counterpart = FrcInitializeResponse;
  // The fields are in wire order, and kPropertyOrder indexes into this tuple. Its entries 4 and 3
  // make the attribute order GroupMask, Application, Equipment, PLTZMODE, RTSA, while the wire
  // still sends RTSA fourth. Adding a field here also means growing kPropertyOrder past its fixed
  // size of 5 and placing the new index in it.
  static constexpr auto kFields = std::tuple{
      Field<&FrcInitialize::group_mask>{"GroupMask", "group_mask"},
      Field<&FrcInitialize::application>{"Application", "application"},
      Field<&FrcInitialize::equipment>{"Equipment", "equipment"},
      Field<&FrcInitialize::rtsa>{"RTSA", "rtsa", kFlagSetter},
      Field<&FrcInitialize::palletizing_mode>{"PLTZMODE", "palletizing_mode"}};
  // The flag goes before PLTZMODE on the wire, but its attribute is listed last.
  static constexpr std::array<std::size_t, 5> kPropertyOrder{0, 1, 2, 4, 3};
  // The keywords follow the wire order, so rtsa is taken before palletizing_mode even though its
  // attribute is listed after it.
  static constexpr auto kParams =
      std::tuple{Param<&FrcInitialize::group_mask>{"group_mask"}, Param<&FrcInitialize::application>{"application"},
                 Param<&FrcInitialize::equipment>{"equipment"}, Param<&FrcInitialize::rtsa>{"rtsa"},
                 Param<&FrcInitialize::palletizing_mode>{"palletizing_mode"}};
};

// With no members, both tuples are empty. The packet is only its tag and name, and its reply
// brings back just an error id.
struct FrcAbort {
  static constexpr const char* kName = "FrcAbort";
  static constexpr std::string_view kPacketName = "FRC_Abort";
  using Counterpart = FrcAbortResponse;
  static constexpr auto kFields = std::tuple<>{};
  static constexpr auto kParams = std::tuple<>{};
};

struct FrcPause {
  static constexpr const char* kName = "FrcPause";
  static constexpr std::string_view kPacketName = "FRC_Pause";
  using Counterpart = FrcPauseResponse;
  static constexpr auto kFields = std::tuple<>{};
  static constexpr auto kParams = std::tuple<>{};
};

// The count is optional, so the request may go out without a Count key. The reply also carries an
// optional Count alongside the error texts.
struct FrcReadError {
  std::optional<uint8_t> count;

  static constexpr const char* kName = "FrcReadError";
  static constexpr std::string_view kPacketName = "FRC_ReadError";
  using Counterpart = FrcReadErrorResponse;
  static constexpr auto kFields = std::tuple{Field<&FrcReadError::count>{"Count", "count"}};
  static constexpr auto kParams = std::tuple{Param<&FrcReadError::count>{"count"}};
};

struct FrcContinue {
  static constexpr const char* kName = "FrcContinue";
  static constexpr std::string_view kPacketName = "FRC_Continue";
  using Counterpart = FrcContinueResponse;
  static constexpr auto kFields = std::tuple<>{};
  static constexpr auto kParams = std::tuple<>{};
};

// Keep the two tuples in their separate orders. kFields decides what the controller receives
// first, and kParams decides the order in which callers pass the numbers. Both numbers are
// uint8_t, so a swapped pair compiles without any type error and silently selects the wrong frame
// and tool.
struct FrcSetUFrameUTool {
  uint8_t u_frame_number{};
  uint8_t u_tool_number{};
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcSetUFrameUTool";
  static constexpr std::string_view kPacketName = "FRC_SetUFrameUTool";
  using Counterpart = FrcSetUFrameUToolResponse;
  // Wire order is frame, tool, then group, which is the reverse of the keyword order for the first
  // two.
  static constexpr auto kFields = std::tuple{
      Field<&FrcSetUFrameUTool::u_frame_number>{"UFrameNumber", "u_frame_number"},
      Field<&FrcSetUFrameUTool::u_tool_number>{"UToolNumber", "u_tool_number"},
      Field<&FrcSetUFrameUTool::group>{"Group", "group"}};
  // The tool number comes first here, unlike on the wire.
  static constexpr auto kParams = std::tuple{Param<&FrcSetUFrameUTool::u_tool_number>{"u_tool_number"},
                                             Param<&FrcSetUFrameUTool::u_frame_number>{"u_frame_number"},
                                             Param<&FrcSetUFrameUTool::group>{"group"}};
};

struct FrcReadPositionRegister {
  // The range here is unsigned 16 bits, 0 to 65535. The reply's RegisterNumber is int16_t, which
  // holds at most 32767.
  uint16_t register_number{};
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcReadPositionRegister";
  static constexpr std::string_view kPacketName = "FRC_ReadPositionRegister";
  using Counterpart = FrcReadPositionRegisterResponse;
  static constexpr auto kFields =
      std::tuple{Field<&FrcReadPositionRegister::register_number>{"RegisterNumber", "register_number"},
                 Field<&FrcReadPositionRegister::group>{"Group", "group"}};
  static constexpr auto kParams =
      std::tuple{Param<&FrcReadPositionRegister::register_number>{"register_number"},
                 Param<&FrcReadPositionRegister::group>{"group"}};
};

// Register, configuration and position are required; the optional group comes last, both on the
// wire and among the keywords.
struct FrcWritePositionRegister {
  uint16_t register_number{};
  Configuration congifuration;
  Position position;
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcWritePositionRegister";
  static constexpr std::string_view kPacketName = "FRC_WritePositionRegister";
  using Counterpart = FrcWritePositionRegisterResponse;
  // The attribute keeps its long-standing spelling; the keyword is spelled right.
  static constexpr auto kFields =
      std::tuple{Field<&FrcWritePositionRegister::register_number>{"RegisterNumber", "register_number"},
                 Field<&FrcWritePositionRegister::congifuration>{"Configuration", "congifuration"},
                 Field<&FrcWritePositionRegister::position>{"Position", "position"},
                 Field<&FrcWritePositionRegister::group>{"Group", "group"}};
  // Each Param binds its keyword to a member through the member pointer, so the keyword string and
  // the member's name are independent. Here "configuration" fills congifuration.
  static constexpr auto kParams =
      std::tuple{Param<&FrcWritePositionRegister::register_number>{"register_number"},
                 Param<&FrcWritePositionRegister::congifuration>{"configuration"},
                 Param<&FrcWritePositionRegister::position>{"position"},
                 Param<&FrcWritePositionRegister::group>{"group"}};
};

struct FrcSetOverRide {
  // This is the request's only member, and it is required, holding 0 to 255 as stored.
  uint8_t value{};

  static constexpr const char* kName = "FrcSetOverRide";
  static constexpr std::string_view kPacketName = "FRC_SetOverRide";
  using Counterpart = FrcSetOverRideResponse;
  static constexpr auto kFields = std::tuple{Field<&FrcSetOverRide::value>{"Value", "value"}};
  static constexpr auto kParams = std::tuple{Param<&FrcSetOverRide::value>{"value"}};
};

// Like FrcAbort, this request has no members and both tuples are empty. All of the status arrives
// in the reply.
struct FrcGetStatus {
  static constexpr const char* kName = "FrcGetStatus";
  static constexpr std::string_view kPacketName = "FRC_GetStatus";
  using Counterpart = FrcGetStatusResponse;
  static constexpr auto kFields = std::tuple<>{};
  static constexpr auto kParams = std::tuple<>{};
};

struct FrcGetUFrameUTool {
  // The optional group is the only member, so a default-built request sends no Group key in
  // kFields terms.
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcGetUFrameUTool";
  static constexpr std::string_view kPacketName = "FRC_GetUFrameUTool";
  using Counterpart = FrcGetUFrameUToolResponse;
  static constexpr auto kFields = std::tuple{Field<&FrcGetUFrameUTool::group>{"Group", "group"}};
  static constexpr auto kParams = std::tuple{Param<&FrcGetUFrameUTool::group>{"group"}};
};

struct FrcWriteUToolData {
  // The tool number is a signed byte here, -128 to 127, while FrcSetUFrameUTool holds its tool
  // number as uint8_t.
  int8_t tool_number{};
  // The whole FrameData sits under the single key "Frame". Its inner layout is described by its
  // own type in member_structs.
  FrameData frame;
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcWriteUToolData";
  static constexpr std::string_view kPacketName = "FRC_WriteUToolData";
  using Counterpart = FrcWriteUToolDataResponse;
  // Wire order is number, frame, then group. The keywords keep the same order.
  static constexpr auto kFields = std::tuple{Field<&FrcWriteUToolData::tool_number>{"ToolNumber", "tool_number"},
                                             Field<&FrcWriteUToolData::frame>{"Frame", "frame"},
                                             Field<&FrcWriteUToolData::group>{"Group", "group"}};
  static constexpr auto kParams =
      std::tuple{Param<&FrcWriteUToolData::tool_number>{"tool_number"}, Param<&FrcWriteUToolData::frame>{"frame"},
                 Param<&FrcWriteUToolData::group>{"group"}};
};

struct FrcReadUFrameData {
  // The frame number is a signed byte, like the tool number in FrcWriteUToolData. The reply
  // carries it back as u_frame_number under "UFrameNumber", not "FrameNumber".
  int8_t frame_number{};
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcReadUFrameData";
  static constexpr std::string_view kPacketName = "FRC_ReadUFrameData";
  using Counterpart = FrcReadUFrameDataResponse;
  static constexpr auto kFields = std::tuple{Field<&FrcReadUFrameData::frame_number>{"FrameNumber", "frame_number"},
                                             Field<&FrcReadUFrameData::group>{"Group", "group"}};
  static constexpr auto kParams = std::tuple{Param<&FrcReadUFrameData::frame_number>{"frame_number"},
                                             Param<&FrcReadUFrameData::group>{"group"}};
};

// This has the same shape as FrcWriteUToolData, except that the number goes under "FrameNumber".
struct FrcWriteUFrameData {
  int8_t frame_number{};
  FrameData frame;
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcWriteUFrameData";
  static constexpr std::string_view kPacketName = "FRC_WriteUFrameData";
  using Counterpart = FrcWriteUFrameDataResponse;
  static constexpr auto kFields =
      std::tuple{Field<&FrcWriteUFrameData::frame_number>{"FrameNumber", "frame_number"},
                 Field<&FrcWriteUFrameData::frame>{"Frame", "frame"}, Field<&FrcWriteUFrameData::group>{"Group", "group"}};
  static constexpr auto kParams =
      std::tuple{Param<&FrcWriteUFrameData::frame_number>{"frame_number"}, Param<&FrcWriteUFrameData::frame>{"frame"},
                 Param<&FrcWriteUFrameData::group>{"group"}};
};

struct FrcReadUToolData {
  int8_t frame_number{};  // the tool frame to read; the controller names it FrameNumber
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcReadUToolData";
  static constexpr std::string_view kPacketName = "FRC_ReadUToolData";
  using Counterpart = FrcReadUToolDataResponse;
  // This uses the same "FrameNumber" key as FrcReadUFrameData, so only the packet name tells the
  // two reads apart on the wire.
  static constexpr auto kFields = std::tuple{Field<&FrcReadUToolData::frame_number>{"FrameNumber", "frame_number"},
                                             Field<&FrcReadUToolData::group>{"Group", "group"}};
  static constexpr auto kParams = std::tuple{Param<&FrcReadUToolData::frame_number>{"frame_number"},
                                             Param<&FrcReadUToolData::group>{"group"}};
};

struct FrcReset {
  static constexpr const char* kName = "FrcReset";
  static constexpr std::string_view kPacketName = "FRC_Reset";
  using Counterpart = FrcResetResponse;
  static constexpr auto kFields = std::tuple<>{};
  static constexpr auto kParams = std::tuple<>{};
};

struct FrcReadDIN {
  // The port number is 16 bits, 0 to 65535, the same width the reply uses when it names the port
  // again.
  uint16_t port_number{};

  static constexpr const char* kName = "FrcReadDIN";
  static constexpr std::string_view kPacketName = "FRC_ReadDIN";
  using Counterpart = FrcReadDINResponse;
  static constexpr auto kFields = std::tuple{Field<&FrcReadDIN::port_number>{"PortNumber", "port_number"}};
  static constexpr auto kParams = std::tuple{Param<&FrcReadDIN::port_number>{"port_number"}};
};

// The reply to this write carries only an error id, not the port's new state.
struct FrcWriteDOUT {
  uint16_t port_number{};
  // This defaults to ON, so a request built without naming a value drives the output on.
  OnOff port_value = OnOff::ON;

  static constexpr const char* kName = "FrcWriteDOUT";
  static constexpr std::string_view kPacketName = "FRC_WriteDOUT";
  using Counterpart = FrcWriteDOUTResponse;
  // The attributes keep the full names port_number and port_value; only the keywords in kParams
  // are shortened.
  static constexpr auto kFields = std::tuple{Field<&FrcWriteDOUT::port_number>{"PortNumber", "port_number"},
                                             Field<&FrcWriteDOUT::port_value>{"PortValue", "port_value"}};
  // The keywords are shorter than the attributes they fill.
  static constexpr auto kParams =
      std::tuple{Param<&FrcWriteDOUT::port_number>{"port_num"}, Param<&FrcWriteDOUT::port_value>{"port_val"}};
};

struct FrcReadCartesianPosition {
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcReadCartesianPosition";
  static constexpr std::string_view kPacketName = "FRC_ReadCartesianPosition";
  using Counterpart = FrcReadCartesianPositionResponse;
  static constexpr auto kFields = std::tuple{Field<&FrcReadCartesianPosition::group>{"Group", "group"}};
  static constexpr auto kParams = std::tuple{Param<&FrcReadCartesianPosition::group>{"group"}};
};

struct FrcReadJointAngles {
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcReadJointAngles";
  static constexpr std::string_view kPacketName = "FRC_ReadJointAngles";
  using Counterpart = FrcReadJointAnglesResponse;
  static constexpr auto kFields = std::tuple{Field<&FrcReadJointAngles::group>{"Group", "group"}};
  static constexpr auto kParams = std::tuple{Param<&FrcReadJointAngles::group>{"group"}};
};

struct FrcReadTCPSpeed {
  static constexpr const char* kName = "FrcReadTCPSpeed";
  static constexpr std::string_view kPacketName = "FRC_ReadTCPSpeed";
  using Counterpart = FrcReadTCPSpeedResponse;
  static constexpr auto kFields = std::tuple<>{};
  static constexpr auto kParams = std::tuple<>{};
};

// ---- Replies, in the order of CommandResponse --------------------------------------------------

struct FrcInitializeResponse {
  uint32_t error_id{};
  std::optional<uint16_t> group_mask;  // 16 bits here, 8 in the request

  // Replies declare no kParams, only their wire keys and attribute names in kFields.
  static constexpr const char* kName = "FrcInitializeResponse";
  static constexpr std::string_view kPacketName = "FRC_Initialize";
  using Counterpart = FrcInitialize;
  static constexpr auto kFields = std::tuple{Field<&FrcInitializeResponse::error_id>{"ErrorID", "error_id"},
                                             Field<&FrcInitializeResponse::group_mask>{"GroupMask", "group_mask"}};
};

// Like the pause, continue, reset, WriteDOUT and WritePositionRegister replies, this one carries
// only the error id.
struct FrcAbortResponse {
  uint32_t error_id{};

  static constexpr const char* kName = "FrcAbortResponse";
  static constexpr std::string_view kPacketName = "FRC_Abort";
  using Counterpart = FrcAbort;
  static constexpr auto kFields = std::tuple{Field<&FrcAbortResponse::error_id>{"ErrorID", "error_id"}};
};

struct FrcPauseResponse {
  uint32_t error_id{};

  static constexpr const char* kName = "FrcPauseResponse";
  static constexpr std::string_view kPacketName = "FRC_Pause";
  using Counterpart = FrcPause;
  static constexpr auto kFields = std::tuple{Field<&FrcPauseResponse::error_id>{"ErrorID", "error_id"}};
};

struct FrcContinueResponse {
  uint32_t error_id{};

  static constexpr const char* kName = "FrcContinueResponse";
  static constexpr std::string_view kPacketName = "FRC_Continue";
  using Counterpart = FrcContinue;
  static constexpr auto kFields = std::tuple{Field<&FrcContinueResponse::error_id>{"ErrorID", "error_id"}};
};

/// The controller's error list. Its "ErrorID" is data (the attribute `error`), not a failure of
/// the request, so this reply's error id is always 0.
struct FrcReadErrorResponse {
  // This is 16 bits under "ErrorID", where most replies here use 32.
  uint16_t error{};
  std::optional<uint8_t> count;
  // ErrorData is required, and the four further texts are optional, so a reply holds from one to
  // five error texts.
  std::string error_data;
  std::optional<std::string> error_data2, error_data3, error_data4, error_data5;

  static constexpr const char* kName = "FrcReadErrorResponse";
  static constexpr std::string_view kPacketName = "FRC_ReadError";
  using Counterpart = FrcReadError;
  static constexpr auto kFields = std::tuple{Field<&FrcReadErrorResponse::error>{"ErrorID", "error"},
                                             Field<&FrcReadErrorResponse::count>{"Count", "count"},
                                             Field<&FrcReadErrorResponse::error_data>{"ErrorData", "error_data"},
                                             Field<&FrcReadErrorResponse::error_data2>{"ErrorData2", "error_data2"},
                                             Field<&FrcReadErrorResponse::error_data3>{"ErrorData3", "error_data3"},
                                             Field<&FrcReadErrorResponse::error_data4>{"ErrorData4", "error_data4"},
                                             Field<&FrcReadErrorResponse::error_data5>{"ErrorData5", "error_data5"}};
};

struct FrcSetUFrameUToolResponse {
  uint32_t error_id{};
  // The group is optional in the reply as in the request, so its absence in one says nothing about
  // the other.
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcSetUFrameUToolResponse";
  static constexpr std::string_view kPacketName = "FRC_SetUFrameUTool";
  using Counterpart = FrcSetUFrameUTool;
  static constexpr auto kFields = std::tuple{Field<&FrcSetUFrameUToolResponse::error_id>{"ErrorID", "error_id"},
                                             Field<&FrcSetUFrameUToolResponse::group>{"Group", "group"}};
};

/// The frame and tool numbers come before the error id in this reply.
struct FrcGetUFrameUToolResponse {
  // These are uint8_t, as in FrcSetUFrameUTool, but listed frame before tool in both wire and
  // attribute order.
  uint8_t u_frame_number{};
  uint8_t u_tool_number{};
  uint32_t error_id{};
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcGetUFrameUToolResponse";
  static constexpr std::string_view kPacketName = "FRC_GetUFrameUTool";
  using Counterpart = FrcGetUFrameUTool;
  static constexpr auto kFields =
      std::tuple{Field<&FrcGetUFrameUToolResponse::u_frame_number>{"UFrameNumber", "u_frame_number"},
                 Field<&FrcGetUFrameUToolResponse::u_tool_number>{"UToolNumber", "u_tool_number"},
                 Field<&FrcGetUFrameUToolResponse::error_id>{"ErrorID", "error_id"},
                 Field<&FrcGetUFrameUToolResponse::group>{"Group", "group"}};
};

struct FrcGetStatusResponse {
  uint32_t error_id{};
  // Each status is a signed byte kept as sent; no meaning is given to its values in this file.
  int8_t servo_ready{};
  int8_t tp_mode{};
  int8_t rmi_motion_status{};
  int8_t program_status{};
  int8_t single_step_mode{};
  // These counts are int8_t, the same signed width as the frame and tool numbers of the data reads
  // and writes.
  int8_t number_utool{};
  int8_t number_uframe{};

  static constexpr const char* kName = "FrcGetStatusResponse";
  static constexpr std::string_view kPacketName = "FRC_GetStatus";
  using Counterpart = FrcGetStatus;
  static constexpr auto kFields =
      std::tuple{Field<&FrcGetStatusResponse::error_id>{"ErrorID", "error_id"},
                 Field<&FrcGetStatusResponse::servo_ready>{"ServoReady", "servo_ready"},
                 Field<&FrcGetStatusResponse::tp_mode>{"TPMode", "tp_mode"},
                 Field<&FrcGetStatusResponse::rmi_motion_status>{"RMIMotionStatus", "rmi_motion_status"},
                 Field<&FrcGetStatusResponse::program_status>{"ProgramStatus", "program_status"},
                 Field<&FrcGetStatusResponse::single_step_mode>{"SingleStepMode", "single_step_mode"},
                 Field<&FrcGetStatusResponse::number_utool>{"NumberUTool", "number_utool"},
                 Field<&FrcGetStatusResponse::number_uframe>{"NumberUFrame", "number_uframe"}};
};

struct FrcReadUFrameDataResponse {
  uint32_t error_id{};
  // The number arrives under "UFrameNumber", while the request sent its number under
  // "FrameNumber".
  int8_t u_frame_number{};
  FrameData frame;
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcReadUFrameDataResponse";
  static constexpr std::string_view kPacketName = "FRC_ReadUFrameData";
  using Counterpart = FrcReadUFrameData;
  static constexpr auto kFields =
      std::tuple{Field<&FrcReadUFrameDataResponse::error_id>{"ErrorID", "error_id"},
                 Field<&FrcReadUFrameDataResponse::u_frame_number>{"UFrameNumber", "u_frame_number"},
                 Field<&FrcReadUFrameDataResponse::frame>{"Frame", "frame"},
                 Field<&FrcReadUFrameDataResponse::group>{"Group", "group"}};
};

struct FrcWriteUFrameDataResponse {
  uint32_t error_id{};
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcWriteUFrameDataResponse";
  static constexpr std::string_view kPacketName = "FRC_WriteUFrameData";
  using Counterpart = FrcWriteUFrameData;
  static constexpr auto kFields = std::tuple{Field<&FrcWriteUFrameDataResponse::error_id>{"ErrorID", "error_id"},
                                             Field<&FrcWriteUFrameDataResponse::group>{"Group", "group"}};
};

struct FrcReadUToolDataResponse {
  uint32_t error_id{};
  // This is uint8_t, while the request's frame_number is int8_t. A value above 127 fits here but
  // not in the request.
  uint8_t utool_number{};
  FrameData frame;
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcReadUToolDataResponse";
  static constexpr std::string_view kPacketName = "FRC_ReadUToolData";
  using Counterpart = FrcReadUToolData;
  static constexpr auto kFields =
      std::tuple{Field<&FrcReadUToolDataResponse::error_id>{"ErrorID", "error_id"},
                 Field<&FrcReadUToolDataResponse::utool_number>{"UToolNumber", "utool_number"},
                 Field<&FrcReadUToolDataResponse::frame>{"Frame", "frame"},
                 Field<&FrcReadUToolDataResponse::group>{"Group", "group"}};
};

struct FrcWriteUToolDataResponse {
  uint32_t error_id{};
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcWriteUToolDataResponse";
  static constexpr std::string_view kPacketName = "FRC_WriteUToolData";
  using Counterpart = FrcWriteUToolData;
  static constexpr auto kFields = std::tuple{Field<&FrcWriteUToolDataResponse::error_id>{"ErrorID", "error_id"},
                                             Field<&FrcWriteUToolDataResponse::group>{"Group", "group"}};
};

/// The input's state arrives as a number, not as the "ON"/"OFF" of FrcWriteDOUT.
struct FrcReadDINResponse {
  uint32_t error_id{};
  // The reply names the port again under "PortNumber", with the same 16-bit width as the request.
  uint16_t port_number{};
  uint8_t port_value{};

  static constexpr const char* kName = "FrcReadDINResponse";
  static constexpr std::string_view kPacketName = "FRC_ReadDIN";
  using Counterpart = FrcReadDIN;
  static constexpr auto kFields = std::tuple{Field<&FrcReadDINResponse::error_id>{"ErrorID", "error_id"},
                                             Field<&FrcReadDINResponse::port_number>{"PortNumber", "port_number"},
                                             Field<&FrcReadDINResponse::port_value>{"PortValue", "port_value"}};
};

struct FrcReadCartesianPositionResponse {
  uint32_t error_id{};
  // TimeTag comes right after ErrorID here, as it does in the joint-angle and TCP speed replies.
  uint32_t time_tag{};
  // The attributes are "config" and "pos" here, while FrcWritePositionRegister fills
  // "congifuration" and "position" under the same wire keys "Configuration" and "Position".
  Configuration config;
  Position pos;
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcReadCartesianPositionResponse";
  static constexpr std::string_view kPacketName = "FRC_ReadCartesianPosition";
  using Counterpart = FrcReadCartesianPosition;
  static constexpr auto kFields =
      std::tuple{Field<&FrcReadCartesianPositionResponse::error_id>{"ErrorID", "error_id"},
                 Field<&FrcReadCartesianPositionResponse::time_tag>{"TimeTag", "time_tag"},
                 Field<&FrcReadCartesianPositionResponse::config>{"Configuration", "config"},
                 Field<&FrcReadCartesianPositionResponse::pos>{"Position", "pos"},
                 Field<&FrcReadCartesianPositionResponse::group>{"Group", "group"}};
};

struct FrcWriteDOUTResponse {
  uint32_t error_id{};

  static constexpr const char* kName = "FrcWriteDOUTResponse";
  static constexpr std::string_view kPacketName = "FRC_WriteDOUT";
  using Counterpart = FrcWriteDOUT;
  static constexpr auto kFields = std::tuple{Field<&FrcWriteDOUTResponse::error_id>{"ErrorID", "error_id"}};
};

/// The joint angles, in FANUC degrees, arrive under "JointAngle" (singular).
struct FrcReadJointAnglesResponse {
  uint32_t error_id{};
  uint32_t time_tag{};
  JointAngles joint_angles;
  // The group is optional here as in the request, and it is listed last on the wire after the
  // angles.
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcReadJointAnglesResponse";
  static constexpr std::string_view kPacketName = "FRC_ReadJointAngles";
  using Counterpart = FrcReadJointAngles;
  static constexpr auto kFields =
      std::tuple{Field<&FrcReadJointAnglesResponse::error_id>{"ErrorID", "error_id"},
                 Field<&FrcReadJointAnglesResponse::time_tag>{"TimeTag", "time_tag"},
                 Field<&FrcReadJointAnglesResponse::joint_angles>{"JointAngle", "joint_angles"},
                 Field<&FrcReadJointAnglesResponse::group>{"Group", "group"}};
};

struct FrcSetOverRideResponse {
  uint16_t error_id{};  // 16 bits in this reply alone

  static constexpr const char* kName = "FrcSetOverRideResponse";
  static constexpr std::string_view kPacketName = "FRC_SetOverRide";
  using Counterpart = FrcSetOverRide;
  static constexpr auto kFields = std::tuple{Field<&FrcSetOverRideResponse::error_id>{"ErrorID", "error_id"}};
};

struct FrcReadPositionRegisterResponse {
  uint32_t error_id{};
  int16_t register_number{};  // signed here, unsigned in the request
  // The attribute is "config", as in the Cartesian reply, but the position keeps the long name
  // "position" rather than "pos".
  Configuration config;
  Position position;
  std::optional<uint8_t> group;

  static constexpr const char* kName = "FrcReadPositionRegisterResponse";
  static constexpr std::string_view kPacketName = "FRC_ReadPositionRegister";
  using Counterpart = FrcReadPositionRegister;
  static constexpr auto kFields =
      std::tuple{Field<&FrcReadPositionRegisterResponse::error_id>{"ErrorID", "error_id"},
                 Field<&FrcReadPositionRegisterResponse::register_number>{"RegisterNumber", "register_number"},
                 Field<&FrcReadPositionRegisterResponse::config>{"Configuration", "config"},
                 Field<&FrcReadPositionRegisterResponse::position>{"Position", "position"},
                 Field<&FrcReadPositionRegisterResponse::group>{"Group", "group"}};
};

struct FrcWritePositionRegisterResponse {
  uint32_t error_id{};

  static constexpr const char* kName = "FrcWritePositionRegisterResponse";
  static constexpr std::string_view kPacketName = "FRC_WritePositionRegister";
  using Counterpart = FrcWritePositionRegister;
  static constexpr auto kFields =
      std::tuple{Field<&FrcWritePositionRegisterResponse::error_id>{"ErrorID", "error_id"}};
};

struct FrcResetResponse {
  uint32_t error_id{};

  static constexpr const char* kName = "FrcResetResponse";
  static constexpr std::string_view kPacketName = "FRC_Reset";
  using Counterpart = FrcReset;
  static constexpr auto kFields = std::tuple{Field<&FrcResetResponse::error_id>{"ErrorID", "error_id"}};
};

struct FrcReadTCPSpeedResponse {
  uint32_t error_id{};
  uint32_t time_tag{};
  // The speed is a float, the only floating-point member declared directly in this file. It
  // follows the error id and time tag on the wire.
  float speed{};

  static constexpr const char* kName = "FrcReadTCPSpeedResponse";
  static constexpr std::string_view kPacketName = "FRC_ReadTCPSpeed";
  using Counterpart = FrcReadTCPSpeed;
  static constexpr auto kFields = std::tuple{Field<&FrcReadTCPSpeedResponse::error_id>{"ErrorID", "error_id"},
                                             Field<&FrcReadTCPSpeedResponse::time_tag>{"TimeTag", "time_tag"},
                                             Field<&FrcReadTCPSpeedResponse::speed>{"Speed", "speed"}};
};

// ---- The two unions; their orders differ -------------------------------------------------------

/// A command request.
using Command =
    std::variant<FrcInitialize, FrcAbort, FrcPause, FrcReadError, FrcContinue, FrcSetUFrameUTool,
                 FrcReadPositionRegister, FrcWritePositionRegister, FrcSetOverRide, FrcGetStatus, FrcGetUFrameUTool,
                 FrcWriteUToolData, FrcReadUFrameData, FrcWriteUFrameData, FrcReadUToolData, FrcReset, FrcReadDIN,
                 FrcWriteDOUT, FrcReadCartesianPosition, FrcReadJointAngles, FrcReadTCPSpeed>;

/// A command reply.
using CommandResponse =
    std::variant<FrcInitializeResponse, FrcAbortResponse, FrcPauseResponse, FrcContinueResponse, FrcReadErrorResponse,
                 FrcSetUFrameUToolResponse, FrcGetUFrameUToolResponse, FrcGetStatusResponse,
                 FrcReadUFrameDataResponse, FrcWriteUFrameDataResponse, FrcReadUToolDataResponse,
                 FrcWriteUToolDataResponse, FrcReadDINResponse, FrcReadCartesianPositionResponse,
                 FrcWriteDOUTResponse, FrcReadJointAnglesResponse, FrcSetOverRideResponse,
                 FrcReadPositionRegisterResponse, FrcWritePositionRegisterResponse, FrcResetResponse,
                 FrcReadTCPSpeedResponse>;

}  // namespace kestrow::rmi::proto::commands

namespace kestrow::rmi::proto {

// Gives the request variant its name and its tag key. It sets no kReply, unlike the reply union
// below.
template <>
struct UnionOf<commands::Command> {
  static constexpr const char* kName = "Command";
  // Both unions look up the packet name under this same key, because a request and its reply name
  // themselves the same way.
  static constexpr std::string_view kTag = "Command";
};
// The variants list their types in different orders: index 3 of Command is FrcReadError, but index
// 3 of CommandResponse is FrcContinueResponse. Pair a request with its reply through Counterpart,
// never by variant index, and reordering either list changes its index values.
template <>
struct UnionOf<commands::CommandResponse> {
  static constexpr const char* kName = "CommandResponse";
  static constexpr std::string_view kTag = "Command";
  // With the tag key and packet names shared, this flag is the only thing here that separates the
  // reply union from the request union.
  static constexpr bool kReply = true;
};

}  // namespace kestrow::rmi::proto
