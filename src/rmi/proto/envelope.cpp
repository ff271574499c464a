#include "rmi/proto/envelope.h"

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

template <class Union>
base::Result<ResponsePacket, json::Error> try_union(const json::Value& value) {
  auto u = proto::decode_union<Union>(value);
  if (!u) return std::move(u).error();
  return ResponsePacket(std::in_place_type<Union>, std::move(u).value());
}

}  // namespace

std::string_view packet_name(const SendPacket& packet) { return name_of(packet); }
std::string_view packet_name(const ResponsePacket& packet) { return name_of(packet); }

base::Result<json::Value, json::Error> to_wire(const SendPacket& packet) { return object_of(packet, kSendNever); }

std::string wire_line(const json::Value& wire) {
  std::string line = json::write_compact(wire, json::Singles::kWiden);
  line += "\r\n";
  return line;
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

std::optional<uint32_t> sequence_id(const SendPacket& packet) {
  const auto* u = std::get_if<proto::instructions::Instruction>(&packet);
  if (u == nullptr) return std::nullopt;
  return proto::instructions::sequence_id(*u);
}

bool set_sequence_id(SendPacket& packet, uint32_t id) {
  auto* u = std::get_if<proto::instructions::Instruction>(&packet);
  if (u == nullptr) return false;
  proto::instructions::set_sequence_id(*u, id);
  return true;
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

}  // namespace kestrow::rmi
