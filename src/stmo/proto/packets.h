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

/// A cartesian pose x, y, z, w, p, r and the extended axes e1, e2, e3, in this order.
struct PoseData {
  std::array<float, 9> values{};
};

/// The status byte of a status packet, split.
struct StatusBitfield {
  uint8_t bits = 0;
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
};

/// The position the controller is commanding, in answer to a command-position request.
struct CommandPositionResponsePacket {
  uint32_t timestamp = 0;
  PoseData position;
  std::array<float, 9> joints{};  ///< FANUC joint format, degrees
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
