#pragma once
// The two envelopes every RMI packet travels in: SendPacket for what the client sends,
// ResponsePacket for what the controller sends back. The envelope adds nothing to the JSON: the
// packet's own object, tagged by its "Communication", "Command" or "Instruction" member, is the
// whole line.
//
// What the driver uses, in the order of a request's life:
//   SendPacket p = ...;                               // from the Python object (rmi/py/packets_py.h)
//   packet_name(p)                                    // "FRC_ReadDIN"
//   set_sequence_id(p, n)                             // instructions only
//   auto wire = to_wire(p);                           // the object; its top-level keys go to
//                                                     // check_feature_gates (rmi/proto/features.h)
//   std::string line = wire_line(wire.value());       // compact, ending in CR LF
//   ...
//   auto value = json::parse(reply_line);             // without its CR LF
//   auto reply = read_reply(value.value());           // or stray_error_id(value) for a reply
//                                                     // no decoder takes
//   error_id(reply.value()), packet_name(reply.value()), sequence_id(reply.value())

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "base/result.h"
#include "json/error.h"
#include "json/value.h"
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
std::string_view packet_name(const SendPacket& packet);
std::string_view packet_name(const ResponsePacket& packet);

/// The object sent on the wire, floats of records widened to double; fails only for Never
/// ("the enum variant SendPacket::Never cannot be serialized").
base::Result<json::Value, json::Error> to_wire(const SendPacket& packet);
/// `wire` as one compact line ending in CR LF. Control characters in texts are escaped, so a
/// text can never split the line.
std::string wire_line(const json::Value& wire);

/// The packet as JSON indented by two spaces, the text of every packet class's __str__; fails
/// only for Never.
base::Result<std::string, json::Error> text_form(const SendPacket& packet);
base::Result<std::string, json::Error> text_form(const ResponsePacket& packet);

/// The sequence number of an instruction request; nullopt for anything else.
std::optional<uint32_t> sequence_id(const SendPacket& packet);
/// Numbers an instruction request; false (nothing changed) for anything else.
bool set_sequence_id(SendPacket& packet, uint32_t id);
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

/// The non-zero integer "ErrorID" member of an object that read_reply refused, if it has one:
/// a controller answers a packet it does not know with {"Command": "Unknown", "ErrorID": n}.
std::optional<uint32_t> stray_error_id(const json::Value& value);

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
