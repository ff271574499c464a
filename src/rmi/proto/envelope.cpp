#include "rmi/proto/envelope.h"

#include <algorithm>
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
/// look at. Fills a list kept by the thread, so that a request costs no allocation for it.
std::span<const std::string_view> present_names(const SendPacket& packet) {
  thread_local std::vector<std::string_view> names;
  names.clear();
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

// Whether a received value is an object without the member `key`.
bool lacks_member(const json::Value& value, std::string_view key) {
  return value.is_object() && value.as_object().find(key) == nullptr;
}
bool lacks_member(std::span<const json::FlatMember> members, std::string_view key) {
  return std::none_of(members.begin(), members.end(), [&](const json::FlatMember& m) { return m.key == key; });
}

json::Pos end_of(const json::Value& value) { return value.pos(); }
json::Pos end_of(std::span<const json::FlatMember>) { return json::Pos{}; }

template <class Union, class Received>
base::Result<ResponsePacket, json::Error> try_union(const Received& value) {
  // An object without this union's tag is refused without the decoder wording why: the refusal
  // is never shown.
  if (lacks_member(value, proto::UnionOf<Union>::kTag)) return json::Error{};
  auto u = proto::decode_union<Union>(value);
  if (!u) return std::move(u).error();
  return ResponsePacket(std::in_place_type<Union>, std::move(u).value());
}

/// read_reply for a value tree or for a flat object's members.
template <class Received>
base::Result<ResponsePacket, json::Error> read_received(const Received& value) {
  // Each reader recognises its own tag member; a refusal by one is no failure of the line.
  if (auto r = try_union<proto::communication::CommunicationResponse>(value)) return r;
  if (auto r = try_union<proto::commands::CommandResponse>(value)) return r;
  if (auto r = try_union<proto::instructions::InstructionResponse>(value)) return r;
  return json::Error{"data did not match any variant of untagged enum ResponsePacket", end_of(value)};
}

}  // namespace

std::string_view packet_name(const ResponsePacket& packet) { return name_of(packet); }

base::Result<RequestLine, RmiError> encode_request(SendPacket& packet, const Capabilities& capabilities,
                                                   const std::function<uint32_t()>& next_number) {
  if (std::holds_alternative<NeverPacket>(packet)) return RmiError::serialization(json::Error{std::string(kSendNever)});
  const std::span<const std::string_view> present = present_names(packet);
  if (auto gate = check_feature_gates(present, capabilities.major_version, capabilities.options); !gate) {
    return RmiError::feature_gate(std::move(gate).error());
  }
  std::optional<uint32_t> sequence_id;
  if (auto* instruction = std::get_if<proto::instructions::Instruction>(&packet)) {
    sequence_id = next_number();
    proto::instructions::set_sequence_id(*instruction, *sequence_id);
  }
  // Written straight from the record into a buffer the thread keeps, then copied out at its
  // final size: one allocation per request.
  thread_local std::string buffer;
  buffer.clear();
  std::visit(
      [&](const auto& u) {
        if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(u)>, NeverPacket>) {
          json::ObjectWriter object(buffer);
          proto::write_members(object, u);
          object.close();
        }
      },
      packet);
  buffer += "\r\n";
  return RequestLine{buffer, name_of(packet), sequence_id};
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

base::Result<ResponsePacket, json::Error> read_reply(const json::Value& value) { return read_received(value); }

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
  // Most replies are one flat object, read without building a tree; anything else, and any
  // refusal, is read again as a tree, which words the fault.
  if (auto flat = json::read_flat_object(line)) {
    if (auto reply = read_received(*flat)) return std::move(reply).value();
  }
  auto value = json::parse(line);
  if (!value) return UnreadReply{RmiError::serialization(value.error()), std::nullopt};
  auto reply = read_reply(value.value());
  if (reply) return std::move(reply).value();
  if (auto id = stray_error_id(value.value())) return UnreadReply{RmiError::fanuc(*id), stray_packet_name(value.value())};
  return UnreadReply{RmiError::serialization(reply.error()), std::nullopt};
}

}  // namespace kestrow::rmi
