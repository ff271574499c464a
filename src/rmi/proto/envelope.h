#pragma once
// The two envelopes every RMI packet travels in: SendPacket for what the client sends,
// ResponsePacket for what the controller sends back. The envelope adds nothing to the JSON: the
// packet's own object, tagged by its "Communication", "Command" or "Instruction" member, is the
// whole line.
//
// What the driver uses, in the order of a request's life:
//   SendPacket p = ...;                                  // from the Python object (rmi/py/)
//   auto request = encode_request(p, capabilities, next_number);   // checked, numbered, its line
//   ...                                                  // the runner writes request.line
//   auto reply = read_reply_line(line);                  // the reply, or why it is unreadable
//   error_id(reply.value()), packet_name(reply.value()), sequence_id(reply.value())

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "base/result.h"
#include "json/error.h"
#include "json/value.h"
#include "rmi/errors.h"
#include "rmi/proto/features.h"
#include "rmi/proto/commands.h"
#include "rmi/proto/communication.h"
#include "rmi/proto/instructions.h"

namespace kestrow::rmi {

/// The payload of the envelopes' fourth alternative. Nothing ever makes one; it exists so that
/// the Python classes SendPacket.Never and ResponsePacket.Never exist.
struct NeverPacket {
  static constexpr const char* kName = "NeverPacket";
  static constexpr auto kFields = std::tuple<>{};
};

/// Anything the client sends.
using SendPacket = std::variant<proto::communication::Communication, proto::commands::Command,
                                proto::instructions::Instruction, NeverPacket>;
/// Anything the controller sends.
using ResponsePacket = std::variant<proto::communication::CommunicationResponse, proto::commands::CommandResponse,
                                    proto::instructions::InstructionResponse, NeverPacket>;

/// The packet name ("FRC_Connect", "FRC_ReadDIN", "FRC_LinearMotion"); empty for Never.
std::string_view packet_name(const ResponsePacket& packet);

/// What the controller is known to offer; requests using more are refused before they are sent.
struct Capabilities {
  uint8_t major_version = 0;
  std::span<const SoftwareOptions> options;
};

/// A request ready for the runner.
struct RequestLine {
  std::string line;                     ///< compact JSON ending in CR LF, as written on the wire
  std::string_view packet_name;         ///< the name its reply must carry
  std::optional<uint32_t> sequence_id;  ///< an instruction's number, which its reply repeats
};

/// Turns `packet` into its line. A packet that breaks a capability rule is refused
/// (RmiError::FeatureGate), and so is Never (RmiError::Serialization). An instruction is numbered
/// by `next_number`, in `packet` too, only once it is sure to be sent: the controller refuses an
/// instruction whose number does not follow the previous one.
base::Result<RequestLine, RmiError> encode_request(SendPacket& packet, const Capabilities& capabilities,
                                                   const std::function<uint32_t()>& next_number);

/// Why a reply line could not be read: the error that fails its request, and the packet name the
/// line gives itself, which picks that request, when it names one.
struct UnreadReply {
  RmiError error;
  std::optional<std::string> packet_name;
};

/// Reads one reply line (without its CR LF). A line that is no JSON, or that no reply decoder
/// takes, is refused with RmiError::Serialization; one that no decoder takes but that carries a
/// non-zero integer "ErrorID" (a controller answers a packet it does not know with
/// {"Command": "Unknown", "ErrorID": n}) with RmiError::FanucError, since that id says more.
base::Result<ResponsePacket, UnreadReply> read_reply_line(std::string_view line);

/// The packet as JSON indented by two spaces, the text of every packet class's __str__; fails
/// only for Never.
base::Result<std::string, json::Error> text_form(const SendPacket& packet);
base::Result<std::string, json::Error> text_form(const ResponsePacket& packet);

/// The sequence number an instruction reply or an FRC_SystemFault carries; nullopt otherwise.
std::optional<uint32_t> sequence_id(const ResponsePacket& packet);

/// Reads one received object: as a communication reply, else a command reply, else an
/// instruction reply. When none takes it: "data did not match any variant of untagged enum
/// ResponsePacket", placed where the value ends.
base::Result<ResponsePacket, json::Error> read_reply(const json::Value& value);

/// The controller's error id of a reply: its "ErrorID" (the 16-bit one of FRC_SetOverRide
/// widened), 0 for FRC_ReadError (whose number is data, not a failure of the request), for
/// FRC_Terminate and FRC_SystemFault, and for Never.
uint32_t error_id(const ResponsePacket& packet);


// ---- Records in and out of their envelopes -----------------------------------------------------

namespace detail {
template <class R, class Envelope, std::size_t I = 0>
constexpr std::size_t union_index() {
  if constexpr (I == std::variant_size_v<Envelope>) {
    return I;
  } else if constexpr (proto::kAlternativeOf<R, std::variant_alternative_t<I, Envelope>>) {
    return I;
  } else {
    return union_index<R, Envelope, I + 1>();
  }
}
}  // namespace detail

/// Whether record R is an alternative of one of Envelope's unions.
template <class R, class Envelope>
inline constexpr bool kCarriedBy = false;
template <class R, class... Unions>
inline constexpr bool kCarriedBy<R, std::variant<Unions...>> =
    detail::union_index<R, std::variant<Unions...>>() < sizeof...(Unions);

/// `record` in its union, in its envelope.
template <class Envelope, class R>
  requires kCarriedBy<R, Envelope>
Envelope pack(R record) {
  constexpr std::size_t kUnion = detail::union_index<R, Envelope>();
  using U = std::variant_alternative_t<kUnion, Envelope>;
  return Envelope(std::in_place_index<kUnion>, U(std::in_place_type<R>, std::move(record)));
}

/// The R inside `envelope`, or nullptr when it holds any other packet.
template <class R, class Envelope>
  requires kCarriedBy<R, Envelope>
const R* unwrap(const Envelope& envelope) {
  constexpr std::size_t kUnion = detail::union_index<R, Envelope>();
  const auto* u = std::get_if<kUnion>(&envelope);
  return u == nullptr ? nullptr : std::get_if<R>(u);
}

}  // namespace kestrow::rmi
