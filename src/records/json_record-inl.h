/*
 * Turns described records into JSON and back, driven by each record's R::kFields table. put and
 * write_fields write fields either into a json::Object tree or into a json::ObjectWriter that
 * emits compact text directly, by the same rules for both sinks; written_keys lists the keys those
 * rules would write. The decode side turns kFields into decoder tables for a value tree or a flat
 * member list, and into StreamField tables for reading from a Cursor. The closing specialisations
 * let described, non-flattened records nest as field types in json::Decode and json::Read.
 */
#pragma once
// Template definitions of records/json_record.h; include that header, not this one.

namespace kestrow::records {

namespace detail {

// A nested record: an object of its own under its key.
template <Described T>
void put_nested(json::Object& obj, std::string_view key, const T& v) {
  json::Object nested;
  write_fields(nested, v);
  obj.add(key, std::move(nested));
}
template <Described T>
void put_nested(json::ObjectWriter& out, std::string_view key, const T& v) {
  json::ObjectWriter nested = out.nested(key);
  write_fields(nested, v);
  nested.close();
}

}  // namespace detail

template <class Sink, class T>
void put(Sink& sink, std::string_view key, const T& v) {
  // An empty optional writes no member; a present one is written under the same key by its inner
  // type's rules.
  if constexpr (kIsOptional<T>) {
    if (v) put(sink, key, *v);
  } else if constexpr (std::is_same_v<T, bool>) {
    // A flag is written as the string "ON" when set; when clear, no member appears at all.
    if (v) sink.add(key, std::string_view("ON"));
  } else if constexpr (Flattened<T>) {
    // A flattened record's fields go into the same sink as siblings, so its own key is not used.
    write_fields(sink, v);
  } else if constexpr (Described<T>) {
    detail::put_nested(sink, key, v);
  } else {
    sink.add(key, ToJson<T>::to(v));
  }
}

template <class Sink, Described R>
void write_fields(Sink& sink, const R& record) {
  for_each_field<R>([&](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    // Each field's codec writes it; written_keys must reach the same keys for the same record.
    F::CodecType::put(sink, f.key, record.*F::kMember);
  });
}

namespace detail {

// Mirrors put: an absent optional and a clear flag write nothing, a flattened record its own
// members, anything else (a codec of its own included) its key.
template <class T>
void written_key(std::string_view key, const T& v, std::vector<std::string_view>& keys) {
  if constexpr (kIsOptional<T>) {
    if (v) written_key(key, *v, keys);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (v) keys.push_back(key);
  } else if constexpr (Flattened<T>) {
    written_keys(v, keys);
  } else {
    keys.push_back(key);
  }
}

}  // namespace detail

template <Described R>
void written_keys(const R& record, std::vector<std::string_view>& keys) {
  for_each_field<R>([&](const auto& f) {
    using F = std::remove_cvref_t<decltype(f)>;
    // Only ByType fields follow put's rules; any other codec is counted as writing its key exactly
    // once.
    if constexpr (std::is_same_v<typename F::CodecType, ByType>) {
      detail::written_key(f.key, record.*F::kMember, keys);
    } else {
      keys.push_back(f.key);
    }
  });
}

template <Described R>
json::Object to_object(const R& record) {
  json::Object obj;
  write_fields(obj, record);
  return obj;
}

template <Described R>
std::string json_text(const R& record) {
  return json::write_pretty(to_object(record));
}

template <Described R>
constexpr auto field_decoders() {
  // Unpacks the kFields tuple so each field entry becomes one decoder, in table order.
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
    // A unit record takes no body: any member refuses the whole value as not a "unit struct" of
    // its name.
    if (tagged.body_size() != 0) {
      return json::invalid_type(whole, std::string("unit struct ") + R::kName);
    }
    return R{};
  } else {
    // Built once per record type as a constant, so every call shares the same table.
    static constexpr auto kDecoders = field_decoders<R>();
    return json::decode_body<R>(tagged, R::kName, std::span<const json::FieldDecoder<R>>(kDecoders));
  }
}

template <Described R>
base::Result<R, json::Error> decode_flat_body(std::span<const json::FlatMember> members) {
  if constexpr (requires { requires R::kUnit; }) {
    // Only the tag member may be present; any other count returns a default Error.
    if (members.size() != 1) return json::Error{};  // the tag alone
    return R{};
  } else {
    static constexpr auto kDecoders = field_decoders<R>();
    return json::decode_members<R>(members, json::Pos{}, std::span<const json::FieldDecoder<R>>(kDecoders));
  }
}

template <Described R>
base::Result<R, json::Error> decode_record(const json::Value& v) {
  static constexpr auto kDecoders = field_decoders<R>();
  return json::decode_record<R>(v, R::kName, std::span<const json::FieldDecoder<R>>(kDecoders));
}

template <Described R>
constexpr auto stream_fields() {
  return std::apply(
      [](const auto&... f) {
        return std::array<json::StreamField<R>, sizeof...(f)>{
            json::stream_field<std::remove_cvref_t<decltype(f)>::kMember>(f.key)...};
      },
      R::kFields);
}

template <Described R>
base::Result<R, json::Error> read_record(json::Cursor& c) {
  static constexpr auto kFields = stream_fields<R>();
  return json::read_record<R>(c, R::kName, std::span<const json::StreamField<R>>(kFields));
}

}  // namespace kestrow::records

namespace kestrow::json {

// Nested records (and any other described record) decode through their field table.
template <records::Described T>
  requires(!records::Flattened<T>)
struct Decode<T> {
  // Flattened records are excluded here and from the Read specialisation below.
  static base::Result<T, Error> from(const Value& v) { return records::decode_record<T>(v); }
};

// And are read from a cursor through it.
template <records::Described T>
  requires(!records::Flattened<T>)
struct Read<T> {
  static base::Result<T, Error> from(Cursor& c) { return records::read_record<T>(c); }
};

}  // namespace kestrow::json
