#include "rmi/proto/envelope.h"

#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace kestrow::rmi {
namespace {

// The envelopes' own Never alternative has no JSON form; these are the texts a text writer
// refuses it with.
constexpr std::string_view kSendNever = "the enum variant SendPacket::Never cannot be serialized";
constexpr std::string_view kResponseNever = "the enum variant ResponsePacket::Never cannot be serialized";

template <class Envelope>
std::string_view name_of(const Envelope& packet) {
  return std::visit(
      [](const auto& u) -> std::string_view {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(u)>, NeverPacket>) {
          return {};
        } else {
          return proto::packet_name(u);
        }
      },
      packet);
}

template <class Envelope>
base::Result<json::Value, json::Error> object_of(const Envelope& packet, std::string_view never) {
  return std::visit(
      [&](const auto& u) -> base::Result<json::Value, json::Error> {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(u)>, NeverPacket>) {
          return json::Error{std::string(never)};
        } else {
          return proto::to_json(u);
        }
      },
      packet);
}

/// The members a request writes, tag first, then its packet name: what the capability rules
/// look at.
std::vector<std::string_view> present_names(const SendPacket& packet) {
  std::vector<std::string_view> names;
  std::visit(
      [&](const auto& u) {
        using U = std::remove_cvref_t<decltype(u)>;
        if constexpr (!std::is_same_v<U, NeverPacket>) {
          names.push_back(proto::UnionOf<U>::kTag);
          std::visit([&](const auto& record) { records::written_keys(record, names); }, u);
        }
      },
      packet);
  names.push_back(name_of(packet));
  return names;
}

/// The packet name a reply that no decoder took gives itself under one of the unions' tags.
std::optional<std::string> stray_packet_name(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  for (std::string_view key : {proto::UnionOf<proto::communication::CommunicationResponse>::kTag,
                               proto::UnionOf<proto::commands::CommandResponse>::kTag,
                               proto::UnionOf<proto::instructions::InstructionResponse>::kTag}) {
    const json::Value* v = value.as_object().find(key);
    if (v != nullptr && v->is_string()) return v->as_string();
  }
  return std::nullopt;
}

/// The non-zero integer "ErrorID" member of an object, if it has one.
std::optional<uint32_t> stray_error_id(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  const json::Value* id = value.as_object().find("ErrorID");
  if (id == nullptr) return std::nullopt;
  uint64_t n = 0;
  if (id->kind() == json::Kind::UInt) {
    n = id->as_uint();
  } else if (id->kind() == json::Kind::Int && id->as_int() > 0) {
    n = static_cast<uint64_t>(id->as_int());
  }
  if (n == 0 || n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(n);
}

template <class Union>
base::Result<ResponsePacket, json::Error> try_union(const json::Value& value) {
  auto u = proto::decode_union<Union>(value);
  if (!u) return std::move(u).error();
  return ResponsePacket(std::in_place_type<Union>, std::move(u).value());
}

}  // namespace

std::string_view packet_name(const ResponsePacket& packet) { return name_of(packet); }

base::Result<RequestLine, RmiError> encode_request(SendPacket& packet, const Capabilities& capabilities,
                                                   const std::function<uint32_t()>& next_number) {
  if (std::holds_alternative<NeverPacket>(packet)) return RmiError::serialization(json::Error{std::string(kSendNever)});
  const std::vector<std::string_view> present = present_names(packet);
  if (auto gate = check_feature_gates(present, capabilities.major_version, capabilities.options); !gate) {
    return RmiError::feature_gate(std::move(gate).error());
  }
  std::optional<uint32_t> sequence_id;
  if (auto* instruction = std::get_if<proto::instructions::Instruction>(&packet)) {
    sequence_id = next_number();
    proto::instructions::set_sequence_id(*instruction, *sequence_id);
  }
  auto wire = object_of(packet, kSendNever);
  if (!wire) return RmiError::serialization(wire.error());
  std::string line = json::write_compact(wire.value(), json::Singles::kWiden);
  line += "\r\n";
  return RequestLine{std::move(line), name_of(packet), sequence_id};
}

base::Result<std::string, json::Error> text_form(const SendPacket& packet) {
  auto obj = object_of(packet, kSendNever);
  if (!obj) return std::move(obj).error();
  return json::write_pretty(obj.value());
}

base::Result<std::string, json::Error> text_form(const ResponsePacket& packet) {
  auto obj = object_of(packet, kResponseNever);
  if (!obj) return std::move(obj).error();
  return json::write_pretty(obj.value());
}

std::optional<uint32_t> sequence_id(const ResponsePacket& packet) {
  if (const auto* u = std::get_if<proto::instructions::InstructionResponse>(&packet)) {
    return proto::instructions::sequence_id(*u);
  }
  if (const auto* fault = unwrap<proto::communication::FrcSystemFaultResponse>(packet)) return fault->sequence_id;
  return std::nullopt;
}

base::Result<ResponsePacket, json::Error> read_reply(const json::Value& value) {
  // Each reader recognises its own tag member; a refusal by one is no failure of the line.
  if (auto r = try_union<proto::communication::CommunicationResponse>(value)) return r;
  if (auto r = try_union<proto::commands::CommandResponse>(value)) return r;
  if (auto r = try_union<proto::instructions::InstructionResponse>(value)) return r;
  return json::Error{"data did not match any variant of untagged enum ResponsePacket", value.pos()};
}

uint32_t error_id(const ResponsePacket& packet) {
  return std::visit(
      [](const auto& u) -> uint32_t {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(u)>, NeverPacket>) {
          return 0;
        } else {
          return proto::error_id(u);
        }
      },
      packet);
}

base::Result<ResponsePacket, UnreadReply> read_reply_line(std::string_view line) {
  auto value = json::parse(line);
  if (!value) return UnreadReply{RmiError::serialization(value.error()), std::nullopt};
  auto reply = read_reply(value.value());
  if (reply) return std::move(reply).value();
  if (auto id = stray_error_id(value.value())) return UnreadReply{RmiError::fanuc(*id), stray_packet_name(value.value())};
  return UnreadReply{RmiError::serialization(reply.error()), std::nullopt};
}

}  // namespace kestrow::rmi
