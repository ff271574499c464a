#pragma once
// The packets that manage the connection itself, keyed by "Communication": the client's
// FRC_Connect (on the controller's handshake port) and FRC_Disconnect, each answered by a reply of
// the same name, and the controller's own FRC_Terminate and FRC_SystemFault.

#include <cstdint>
#include <string_view>
#include <tuple>
#include <variant>

#include "base/result.h"
#include "json/error.h"
#include "json/value.h"
#include "rmi/proto/packet.h"

namespace kestrow::rmi::proto::communication {

struct FrcConnectResponse;
struct FrcDisconnectResponse;

/// Asks the controller for an RMI connection (sent on the handshake port).
struct FrcConnect {
  static constexpr const char* kName = "FrcConnect";
  static constexpr std::string_view kPacketName = "FRC_Connect";
  using Counterpart = FrcConnectResponse;
  static constexpr auto kFields = std::tuple<>{};
  static constexpr auto kParams = std::tuple<>{};
};

/// Ends the RMI connection.
struct FrcDisconnect {
  static constexpr const char* kName = "FrcDisconnect";
  static constexpr std::string_view kPacketName = "FRC_Disconnect";
  using Counterpart = FrcDisconnectResponse;
  static constexpr auto kFields = std::tuple<>{};
  static constexpr auto kParams = std::tuple<>{};
};

/// The handshake reply: the port of the RMI connection and the controller's RMI version.
struct FrcConnectResponse {
  uint32_t error_id{};
  uint16_t port_number{};
  uint16_t major_version{};
  uint16_t minor_version{};

  static constexpr const char* kName = "FrcConnectResponse";
  static constexpr std::string_view kPacketName = "FRC_Connect";
  static constexpr bool kReadOnly = true;
  using Counterpart = FrcConnect;
  static constexpr auto kFields = std::tuple{
      Field<&FrcConnectResponse::error_id>{"ErrorID", "error_id"},
      Field<&FrcConnectResponse::port_number>{"PortNumber", "port_number"},
      Field<&FrcConnectResponse::major_version>{"MajorVersion", "major_version"},
      Field<&FrcConnectResponse::minor_version>{"MinorVersion", "minor_version"}};

  /// Reads the handshake reply line (without its line end) as one whole JSON text, in document
  /// order: the first fault met while reading is the one reported, where the reading stopped.
  /// Members other than the four fields are passed over, "Communication" included (its packet
  /// name is not checked); only white space may follow.
  static base::Result<FrcConnectResponse, json::Error> from_json(std::string_view text);
};

/// The controller's answer to FRC_Disconnect.
struct FrcDisconnectResponse {
  uint32_t error_id{};

  static constexpr const char* kName = "FrcDisconnectResponse";
  static constexpr std::string_view kPacketName = "FRC_Disconnect";
  static constexpr bool kReadOnly = true;
  using Counterpart = FrcDisconnect;
  static constexpr auto kFields = std::tuple{Field<&FrcDisconnectResponse::error_id>{"ErrorID", "error_id"}};
};

/// The controller ends the connection on its own; the reply carries nothing but its tag.
struct FrcTerminateResponse {
  static constexpr const char* kName = "FrcTerminateResponse";
  static constexpr std::string_view kPacketName = "FRC_Terminate";
  static constexpr const char* kVariant = "FrcTerminate";
  static constexpr bool kUnit = true;
  static constexpr auto kFields = std::tuple<>{};
  static constexpr auto kParams = std::tuple<>{};
};

/// The controller reports a system fault while running the instruction of `sequence_id`.
struct FrcSystemFaultResponse {
  uint32_t sequence_id{};

  static constexpr const char* kName = "FrcSystemFaultResponse";
  static constexpr std::string_view kPacketName = "FRC_SystemFault";
  static constexpr const char* kVariant = "FrcSystemFault";
  static constexpr bool kReadOnly = true;
  static constexpr auto kFields =
      std::tuple{Field<&FrcSystemFaultResponse::sequence_id>{"SequenceID", "sequence_id"}};
};

/// A communication request.
using Communication = std::variant<FrcConnect, FrcDisconnect>;
/// A communication reply, answered or unsolicited.
using CommunicationResponse =
    std::variant<FrcConnectResponse, FrcDisconnectResponse, FrcTerminateResponse, FrcSystemFaultResponse>;

}  // namespace kestrow::rmi::proto::communication

namespace kestrow::rmi::proto {

template <>
struct UnionOf<communication::Communication> {
  static constexpr const char* kName = "Communication";
  static constexpr std::string_view kTag = "Communication";
};
template <>
struct UnionOf<communication::CommunicationResponse> {
  static constexpr const char* kName = "CommunicationResponse";
  static constexpr std::string_view kTag = "Communication";
  static constexpr bool kReply = true;
};

}  // namespace kestrow::rmi::proto
