#pragma once
// The three HSPO datagrams a controller pushes, and their decoder.
//
// Every datagram starts with a 14-byte big-endian header (version, index, clock, type) and
// carries a TCP pose (type 1), joint angles (type 4) or ten user variables (type 16).
//
// Each packet lists its fields in wire order: the key is the field's name in the wire layout,
// which the text form shows, and the attribute, where there is one, is what Python reads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <variant>

#include "joints/joints.h"
#include "records/record.h"

namespace kestrow::hspo::proto {

using records::Field;

/// The packet types on the wire.
enum class PacketType : uint16_t { TcpPose = 1, Joints = 4, Variables = 16 };

/// The header every packet starts with.
inline constexpr size_t kHeaderBytes = 14;

struct TcpCartesianPositionPacket {
  static constexpr PacketType kType = PacketType::TcpPose;
  static constexpr size_t kWireBytes = 48;
  uint32_t version = 0;
  uint32_t index = 0;
  uint32_t clock = 0;
  uint16_t type = 0;
  uint16_t motion_group = 0;
  float x = 0, y = 0, z = 0, yaw = 0, pitch = 0, roll = 0;
  uint32_t status = 0;
  uint32_t io = 0;

  using P = TcpCartesianPositionPacket;
  static constexpr const char* kName = "TcpCartesianPositionPacket";
  static constexpr const char* kDoc =
      "A packet from a FANUC controller containing the TCP (Tool Center Point) cartesian position.";
  static constexpr bool kReadOnly = true;
  static constexpr auto kFields = std::tuple{
      Field<&P::version>{"version", "version"}, Field<&P::index>{"index", "index"}, Field<&P::clock>{"clock", "clock"},
      Field<&P::type>{"type"}, Field<&P::motion_group>{"motion_group", "motion_group"}, Field<&P::x>{"x", "x"},
      Field<&P::y>{"y", "y"}, Field<&P::z>{"z", "z"}, Field<&P::yaw>{"yaw", "yaw"}, Field<&P::pitch>{"pitch", "pitch"},
      Field<&P::roll>{"roll", "roll"}, Field<&P::status>{"status", "status"}, Field<&P::io>{"io", "io"}};
};

struct JointAnglesPacket {
  static constexpr PacketType kType = PacketType::Joints;
  static constexpr size_t kWireBytes = 60;
  uint32_t version = 0;
  uint32_t index = 0;
  uint32_t clock = 0;
  uint16_t type = 0;
  uint16_t motion_group = 0;
  std::array<float, 9> joints{};  ///< J1 to J9 in FANUC's radians (J3 relative to J2)
  uint32_t status = 0;
  uint32_t io = 0;

  using P = JointAnglesPacket;
  static constexpr const char* kName = "JointAnglesPacket";
  static constexpr const char* kDoc = "A packet from a FANUC controller containing joint angle values.";
  static constexpr bool kReadOnly = true;
  // The joints are read through joints(format, template), never as stored.
  static constexpr auto kFields = std::tuple{
      Field<&P::version>{"version", "version"}, Field<&P::index>{"index", "index"}, Field<&P::clock>{"clock", "clock"},
      Field<&P::type>{"type"}, Field<&P::motion_group>{"motion_group", "motion_group"},
      Field<&P::joints>{"joints"}, Field<&P::status>{"status", "status"}, Field<&P::io>{"io", "io"}};
};

struct VariablesPacket {
  static constexpr PacketType kType = PacketType::Variables;
  static constexpr size_t kWireBytes = 54;
  uint32_t version = 0;
  uint32_t index = 0;
  uint32_t clock = 0;
  uint16_t type = 0;
  std::array<float, 10> data{};

  using P = VariablesPacket;
  static constexpr const char* kName = "VariablesPacket";
  static constexpr const char* kDoc =
      "A packet from a FANUC controller containing up to 10 user-configured variable values.";
  static constexpr bool kReadOnly = true;
  static constexpr auto kFields = std::tuple{
      Field<&P::version>{"version", "version"}, Field<&P::index>{"index", "index"}, Field<&P::clock>{"clock", "clock"},
      Field<&P::type>{"type"}, Field<&P::data>{"data", "data"}};
};

/// One decoded datagram.
using HspoPacket = std::variant<TcpCartesianPositionPacket, JointAnglesPacket, VariablesPacket>;

/// Decodes one datagram; nullopt for one that is too short for its header or its type, or of a
/// type other than 1, 4 and 16. Bytes past a packet's length are ignored.
std::optional<HspoPacket> decode(std::span<const uint8_t> datagram);

/// The clock field of any packet.
inline uint32_t clock_of(const HspoPacket& packet) {
  return std::visit([](const auto& p) { return p.clock; }, packet);
}

/// The nine joints converted from FANUC radians into `format` for `tmpl`, in single precision:
/// the absolute formats add J2 to J3, the degree formats multiply each Rotary joint the
/// template covers by 180 and divide it by pi.
std::array<float, 9> joints_as(const JointAnglesPacket& packet, joints::JointFormat format,
                               const joints::JointTemplate& tmpl);

/// The text form of `str()`: "Name { field: value, ... }" over every field in wire order.
std::string to_text(const TcpCartesianPositionPacket& p);
std::string to_text(const JointAnglesPacket& p);
std::string to_text(const VariablesPacket& p);

}  // namespace kestrow::hspo::proto
