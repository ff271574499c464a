#pragma once
// The Stream Motion datagrams, both ways, and the records the client keeps them in. Every field
// is big-endian; every packet starts with its type and a protocol version (u32 each). The same
// type code names different packets in the two directions (0: the client's start, the
// controller's status).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "records/record.h"
#include "stmo/errors.h"

namespace kestrow::stmo::proto {

/// Log target of the decoder's own warnings.
inline constexpr std::string_view kLogTarget = "kestrow::stmo::proto";

/// The transmit buffer's size: the largest packet (104 bytes) always fits.
inline constexpr size_t kTxBufferSize = 1024;
/// The receive buffer's size; longer datagrams are cut to it.
inline constexpr size_t kRxBufferSize = 2048;

/// The header version of the start packet and the version query, whatever was negotiated.
inline constexpr uint32_t kClientVersion = 3;

/// A FANUC I/O type code, as the read-back and write fields of a command carry it.
enum class IoType : uint8_t {
  None = 0, DI = 1, DO = 2, RI = 8, RO = 9, SI = 11, SO = 12, WI = 16, WO = 17,
  UI = 20, UO = 21, WSI = 26, WSO = 27, F = 35, M = 36,
};

using records::Field;
using records::Need;
using records::Param;

/// A cartesian pose x, y, z, w, p, r and the extended axes e1, e2, e3, in this order (also on
/// the wire).
struct PoseData {
  float x = 0, y = 0, z = 0, w = 0, p = 0, r = 0, e1 = 0, e2 = 0, e3 = 0;

  static constexpr const char* kName = "PoseData";
  static constexpr auto kFields = std::tuple{
      Field<&PoseData::x>{.prop = "x"},   Field<&PoseData::y>{.prop = "y"},   Field<&PoseData::z>{.prop = "z"},
      Field<&PoseData::w>{.prop = "w"},   Field<&PoseData::p>{.prop = "p"},   Field<&PoseData::r>{.prop = "r"},
      Field<&PoseData::e1>{.prop = "e1"}, Field<&PoseData::e2>{.prop = "e2"}, Field<&PoseData::e3>{.prop = "e3"}};
  static constexpr auto kParams = std::tuple{
      Param<&PoseData::x>{"x"}, Param<&PoseData::y>{"y"}, Param<&PoseData::z>{"z"},
      Param<&PoseData::w>{"w"}, Param<&PoseData::p>{"p"}, Param<&PoseData::r>{"r"},
      Param<&PoseData::e1>{"e1", Need::Optional, "0.0"}, Param<&PoseData::e2>{"e2", Need::Optional, "0.0"},
      Param<&PoseData::e3>{"e3", Need::Optional, "0.0"}};

  /// The nine values in field order.
  std::array<float, 9> to_array() const { return {x, y, z, w, p, r, e1, e2, e3}; }
};

/// The status byte of a status packet, split.
struct StatusBitfield {
  uint8_t bits = 0;

  static constexpr const char* kName = "StatusBitfield";
  static constexpr bool kReadOnly = true;
  static constexpr auto kFields = std::tuple{Field<&StatusBitfield::bits>{}};

  bool ready_for_commands() const { return (bits & 0x01) != 0; }
  bool command_received() const { return (bits & 0x02) != 0; }
  bool sysrdy() const { return (bits & 0x04) != 0; }
  bool in_motion() const { return (bits & 0x08) != 0; }
  uint8_t packet_rate() const { return static_cast<uint8_t>(bits >> 4); }
  std::string display() const;
};

/// The controller's status, sent every interpolation cycle (the header is not kept).
struct RobotStatusPacket {
  uint32_t seq = 0;
  uint8_t status = 0;
  uint8_t read_io_type = 0;
  uint16_t read_io_index = 0;
  uint16_t read_io_mask = 0;
  uint16_t read_io_value = 0;
  uint32_t time_stamp = 0;
  PoseData pose;
  std::array<float, 9> joints{};  ///< FANUC joint format, degrees
  std::array<float, 9> motor_current{};

  using R = RobotStatusPacket;
  static constexpr const char* kName = "RobotStatusPacket";
  static constexpr bool kReadOnly = true;
  static constexpr auto kFields = std::tuple{
      Field<&R::seq>{.prop = "seq"}, Field<&R::status>{.prop = "status"}, Field<&R::read_io_type>{.prop = "read_io_type"},
      Field<&R::read_io_index>{.prop = "read_io_index"}, Field<&R::read_io_mask>{.prop = "read_io_mask"},
      Field<&R::read_io_value>{.prop = "read_io_value"}, Field<&R::time_stamp>{.prop = "time_stamp"},
      Field<&R::pose>{.prop = "pose"}, Field<&R::joints>{}, Field<&R::motor_current>{.prop = "motor_current"}};
};

/// The position the controller is commanding, in answer to a command-position request.
struct CommandPositionResponsePacket {
  uint32_t timestamp = 0;
  PoseData position;
  std::array<float, 9> joints{};  ///< FANUC joint format, degrees

  using R = CommandPositionResponsePacket;
  static constexpr const char* kName = "CommandPositionResponsePacket";
  static constexpr bool kReadOnly = true;
  static constexpr auto kFields = std::tuple{Field<&R::timestamp>{.prop = "timestamp"},
                                             Field<&R::position>{.prop = "position"}, Field<&R::joints>{}};
};

/// One movement-limit table of one axis, in answer to a limit-table request.
struct ThresholdTableResponsePacket {
  uint32_t axis = 0;        ///< 1-based
  uint32_t limit_type = 0;  ///< 0 velocity, 1 acceleration, 2 jerk
  uint32_t vmax = 0;
  uint32_t reserved = 0;
  std::array<float, 20> no_payload{};
  std::array<float, 20> max_payload{};
};

/// The reserved words every command carries.
inline constexpr std::array<uint16_t, 3> kReservedWords{0xFFFF, 0x3333, 0x3333};

/// One set-point for the controller: joint values (FANUC format, degrees) or a cartesian pose.
struct MotionCommandPacket {
  uint32_t seq = 0;  ///< the status packet answered; the runner fills it in when sending
  bool last_command = false;
  IoType read_io_type = IoType::None;
  uint16_t read_io_index = 0;
  uint16_t read_io_mask = 0;
  bool joint_format = true;  ///< true: joint values; false: x, y, z, w, p, r, e1, e2, e3
  IoType write_io_type = IoType::None;
  uint16_t write_io_index = 0;
  uint16_t write_io_mask = 0;
  uint16_t write_io_value = 0;
  std::array<uint16_t, 3> reserved = kReservedWords;
  std::array<double, 9> joints{};

  // Python sees none of the fields: it builds a command with the static constructors and setters.
  using R = MotionCommandPacket;
  static constexpr const char* kName = "MotionCommandPacket";
  static constexpr bool kReadOnly = true;
  static constexpr auto kFields = std::tuple{
      Field<&R::seq>{}, Field<&R::last_command>{}, Field<&R::read_io_type>{}, Field<&R::read_io_index>{},
      Field<&R::read_io_mask>{}, Field<&R::joint_format>{}, Field<&R::write_io_type>{}, Field<&R::write_io_index>{},
      Field<&R::write_io_mask>{}, Field<&R::write_io_value>{}, Field<&R::reserved>{}, Field<&R::joints>{}};

  /// The hold command: stay at the joint position `status` reports, answering its seq.
  static MotionCommandPacket from_status(const RobotStatusPacket& status);
  /// A cartesian set-point from a pose.
  static MotionCommandPacket from_pose(const PoseData& pose);
};

// ---- what the client sends --------------------------------------------------------------------

struct Start {};
struct Stop {};
struct CommandPositionRequest {};
struct VersionQuery {};
struct ThresholdTableRequest {
  uint32_t axis = 1;        ///< 1-based
  uint32_t limit_type = 0;  ///< 0 velocity, 1 acceleration, 2 jerk
};

}  // namespace kestrow::stmo::proto

namespace kestrow::records {

template <>
struct EnumTable<stmo::proto::IoType> {
  using E = stmo::proto::IoType;
  static constexpr const char* kName = "IoType";
  static constexpr bool kStr = true;
  static constexpr std::array<EnumRow<E>, 15> kRows{{{E::None, "None"}, {E::DI, "DI"}, {E::DO, "DO"},
                                                     {E::RI, "RI"}, {E::RO, "RO"}, {E::SI, "SI"},
                                                     {E::SO, "SO"}, {E::WI, "WI"}, {E::WO, "WO"},
                                                     {E::UI, "UI"}, {E::UO, "UO"}, {E::WSI, "WSI"},
                                                     {E::WSO, "WSO"}, {E::F, "F"}, {E::M, "M"}}};
};

}  // namespace kestrow::records

namespace kestrow::stmo::proto {

/// Every client packet.
using TxPackets = std::variant<Start, MotionCommandPacket, Stop, ThresholdTableRequest, CommandPositionRequest,
                               VersionQuery>;

/// Writes `packet` with header version `version` at the start of `buffer`; gives its length.
base::Result<size_t, StreamMotionError> encode_into(const TxPackets& packet, uint32_t version,
                                                    std::span<uint8_t> buffer);

// ---- what the controller sends ----------------------------------------------------------------

/// The controller's protocol version, from its version reply.
struct Version {
  uint32_t version = 0;
};

/// Every controller packet, in this order.
using RxPackets = std::variant<RobotStatusPacket, CommandPositionResponsePacket, ThresholdTableResponsePacket, Version>;

/// One received datagram as a packet, or nullopt when it cannot be read (too short, of unknown
/// type, or ending inside a field). Logs its own warnings: a datagram under 8 bytes, and one
/// longer than its packet (which is still accepted).
std::optional<RxPackets> decode(std::span<const uint8_t> datagram);

}  // namespace kestrow::stmo::proto
