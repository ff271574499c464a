#pragma once
// Template definitions of rmi/proto/packet.h; include that header, not this one.

namespace kestrow::rmi::proto {

template <class T>
void put(json::Object& obj, std::string_view key, const T& v) {
  if constexpr (kIsOptional<T>) {
    if (v) put(obj, key, *v);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v) obj.add(key, "ON");
  } else if constexpr (Flattened<T>) {
    write_fields(obj, v);
  } else if constexpr (Described<T>) {
    json::Object nested;
    write_fields(nested, v);
    obj.add(key, std::move(nested));
  } else {
    obj.add(key, ToJson<T>::to(v));
  }
}

template <Described R>
void write_fields(json::Object& obj, const R& record) {
  std::apply(
      [&](const auto&... f) {
        (std::remove_cvref_t<decltype(f)>::CodecType::put(obj, f.key,
                                                          record.*std::remove_cvref_t<decltype(f)>::kMember),
         ...);
      },
      R::kFields);
}

template <Described R>
json::Object to_object(const R& record) {
  json::Object obj;
  write_fields(obj, record);
  return obj;
}

template <Described R>
constexpr auto field_decoders() {
  return std::apply(
      [](const auto&... f) {
        return std::array<json::FieldDecoder<R>, sizeof...(f)>{
            json::field<std::remove_cvref_t<decltype(f)>::kMember>(f.key)...};
      },
      R::kFields);
}

template <Described R>
base::Result<R, json::Error> decode_body(const json::Value& whole, const json::Tagged& tagged) {
  if constexpr (requires { requires R::kUnit; }) {
    if (tagged.body_size() != 0) {
      return json::invalid_type(whole, std::string("unit struct ") + R::kName);
    }
    return R{};
  } else {
    static constexpr auto kDecoders = field_decoders<R>();
    return json::decode_body<R>(tagged, R::kName, std::span<const json::FieldDecoder<R>>(kDecoders));
  }
}

template <Described R>
base::Result<R, json::Error> decode_record(const json::Value& v) {
  static constexpr auto kDecoders = field_decoders<R>();
  return json::decode_record<R>(v, R::kName, std::span<const json::FieldDecoder<R>>(kDecoders));
}

template <Union U, class R>
constexpr const char* variant_name() {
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
  static constexpr auto kNames = packet_names<U>();
  return kNames[u.index()];
}

template <Union U>
json::Value to_json(const U& u) {
  return std::visit(
      [](const auto& record) {
        json::Object obj;
        obj.add(UnionOf<U>::kTag, std::remove_cvref_t<decltype(record)>::kPacketName);
        write_fields(obj, record);
        return json::Value(std::move(obj));
      },
      u);
}

template <Union U>
base::Result<U, json::Error> decode_union(const json::Value& v) {
  static constexpr auto kNames = packet_names<U>();
  auto tagged = json::split_tagged(v, UnionOf<U>::kTag, UnionOf<U>::kName, kNames);
  if (!tagged) return std::move(tagged).error();
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> base::Result<U, json::Error> {
    using Decoder = base::Result<U, json::Error> (*)(const json::Value&, const json::Tagged&);
    static constexpr Decoder kDecoders[] = {
        [](const json::Value& whole, const json::Tagged& t) -> base::Result<U, json::Error> {
          using R = std::variant_alternative_t<I, U>;
          auto r = decode_body<R>(whole, t);
          if (!r) return std::move(r).error();
          return U(std::in_place_index<I>, std::move(r).value());
        }...};
    return kDecoders[tagged.value().variant](v, tagged.value());
  }(std::make_index_sequence<std::variant_size_v<U>>{});
}

template <class R>
uint32_t record_error_id(const R& record) {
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

namespace kestrow::json {

// Member records (and any other described record) decode through their field table.
template <rmi::proto::Described T>
  requires(!rmi::proto::Flattened<T>)
struct Decode<T> {
  static base::Result<T, Error> from(const Value& v) { return rmi::proto::decode_record<T>(v); }
};

}  // namespace kestrow::json
