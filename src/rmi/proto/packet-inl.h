/*
 * Defines the packet.h templates that name, write and read a union of packet records. Names are
 * built at compile time into arrays in alternative order, so an alternative's index picks its
 * name. Writing visits the held record and emits the tag member with its packet name, then the
 * record's fields. Both decode_union overloads first find the alternative index from the tag, then
 * call one of a static table of decoders, one per alternative, which is built from an index
 * sequence. error_id gives a reply's error number, or 0.
 */
#pragma once
// Template definitions of rmi/proto/packet.h; include that header, not this one.

namespace kestrow::rmi::proto {

template <Union U, class R>
constexpr const char* variant_name() {
  // kVariant takes precedence; a reply union's record with a counterpart then borrows the
  // request's kName; any other record uses its own kName.
  if constexpr (requires { R::kVariant; }) {
    return R::kVariant;
  } else if constexpr (ReplyUnion<U> && HasCounterpart<R>) {
    return R::Counterpart::kName;
  } else {
    return R::kName;
  }
}

template <Union U>
constexpr auto variant_names() {
  // The type_identity argument lets the lambda deduce the variant's alternatives Ts, so the pack
  // expands in alternative order.
  return []<class... Ts>(std::type_identity<std::variant<Ts...>>) {
    return std::array<const char*, sizeof...(Ts)>{variant_name<U, Ts>()...};
  }(std::type_identity<U>{});
}

template <Union U>
constexpr auto packet_names() {
  return []<class... Ts>(std::type_identity<std::variant<Ts...>>) {
    return std::array<std::string_view, sizeof...(Ts)>{Ts::kPacketName...};
  }(std::type_identity<U>{});
}

template <Union U>
std::string_view packet_name(const U& u) {
  // Built once per U; u.index() selects the packet name of the held alternative.
  static constexpr auto kPacketNames = packet_names<U>();
  return kPacketNames[u.index()];
}

template <Union U, class Sink>
void write_members(Sink& sink, const U& u) {
  std::visit(
      [&](const auto& record) {
        sink.add(UnionOf<U>::kTag, std::remove_cvref_t<decltype(record)>::kPacketName);
        records::write_fields(sink, record);
      },
      u);
}

template <Union U>
json::Value to_json(const U& u) {
  json::Object obj;
  write_members(obj, u);
  return json::Value(std::move(obj));
}

template <Union U>
base::Result<U, json::Error> decode_union(const json::Value& v) {
  static constexpr auto kPacketNames = packet_names<U>();
  // On success, tagged.value().variant is the index of the chosen alternative and selects a
  // decoder below.
  auto tagged = json::split_tagged(v, UnionOf<U>::kTag, UnionOf<U>::kName, kPacketNames);
  if (!tagged) return std::move(tagged).error();
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> base::Result<U, json::Error> {
    using Decoder = base::Result<U, json::Error> (*)(const json::Value&, const json::Tagged&);
    // Each captureless lambda converts to a function pointer, so a runtime index selects decoding
    // code for a compile-time alternative type.
    static constexpr Decoder kDecoders[] = {
        [](const json::Value& whole, const json::Tagged& t) -> base::Result<U, json::Error> {
          using R = std::variant_alternative_t<I, U>;
          auto r = records::decode_body<R>(whole, t);
          if (!r) return std::move(r).error();
          return U(std::in_place_index<I>, std::move(r).value());
        }...};
    return kDecoders[tagged.value().variant](v, tagged.value());
  }(std::make_index_sequence<std::variant_size_v<U>>{});
}

template <Union U>
base::Result<U, json::Error> decode_union(std::span<const json::FlatMember> members) {
  static constexpr auto kPacketNames = packet_names<U>();
  // The tag: one member, naming an alternative.
  std::size_t variant = kPacketNames.size();
  for (const json::FlatMember& m : members) {
    if (m.key != UnionOf<U>::kTag) continue;
    // A second tag member, or a tag that is not a string, is refused: with two "Command" members,
    // variant is already below size when the second one is reached.
    if (variant != kPacketNames.size() || !m.value.is_string()) return json::Error{};
    // std::find gives the matching name's index; an unknown name gives size, which the next line
    // refuses.
    variant = static_cast<std::size_t>(std::find(kPacketNames.begin(), kPacketNames.end(), m.value.as_string()) - kPacketNames.begin());
    if (variant == kPacketNames.size()) return json::Error{};
  }
  // No member carried the tag.
  if (variant == kPacketNames.size()) return json::Error{};
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> base::Result<U, json::Error> {
    using Decoder = base::Result<U, json::Error> (*)(std::span<const json::FlatMember>);
    static constexpr Decoder kDecoders[] = {
        [](std::span<const json::FlatMember> body) -> base::Result<U, json::Error> {
          using R = std::variant_alternative_t<I, U>;
          auto r = records::decode_flat_body<R>(body);
          if (!r) return std::move(r).error();
          return U(std::in_place_index<I>, std::move(r).value());
        }...};
    // The full member list, tag included, is handed to the alternative's flat decoder.
    return kDecoders[variant](members);
  }(std::make_index_sequence<std::variant_size_v<U>>{});
}

template <class R>
uint32_t record_error_id(const R& record) {
  // Records with no error_id member give 0, so every alternative can be visited.
  if constexpr (requires { record.error_id; }) {
    return static_cast<uint32_t>(record.error_id);
  } else {
    return 0;
  }
}

template <Union U>
uint32_t error_id(const U& u) {
  return std::visit([](const auto& record) { return record_error_id(record); }, u);
}

}  // namespace kestrow::rmi::proto
