/*
 * Supplies the template definitions behind decode.h: integer range checks routed through 64-bit
 * helpers, the Decode specializations, field() and the record decoders. field() reads the record
 * and value types at compile time, through MemberOf for a member pointer or SetterOf for a
 * function or lambda, and packs a captureless decoder into a FieldDecoder. decode_record
 * dispatches on object or array form to decode_members or decode_elements. Both run each matched
 * field's decoder into a value-initialised record. decode_body does the same for a union body
 * already split by split_tagged.
 */
#pragma once
// Template definitions of json/decode.h; include that header, not this one.

#include <cassert>
#include <limits>
#include <type_traits>
#include <utility>

namespace kestrow::json {
namespace detail {

// Each signedness has one check at 64-bit width; to_int narrows afterwards, which loses nothing
// once the bounds have passed.
base::Result<int64_t, Error> to_signed(const Value& v, int64_t min, int64_t max,
                                       std::string_view type_name);
base::Result<uint64_t, Error> to_unsigned(const Value& v, uint64_t max, std::string_view type_name);
/// "struct {name} with N elements" ("element" for one).
std::string struct_with(std::string_view name, std::size_t n);
/// "N elements in sequence" ("element" for one).
std::string in_sequence(std::size_t n);
/// "struct {name}".
std::string struct_named(std::string_view name);

// The type name shown after "expected" in errors, chosen by width and signedness; 8-byte types
// take the default branch.
template <class T>
constexpr std::string_view int_name() {
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// Object members report a duplicate at their key; FlatMember has no place, so a default Pos is
// used.
inline Pos key_place(const Member& m) { return m.key_pos; }
inline Pos key_place(const FlatMember&) { return Pos{}; }

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

template <class M>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Record = R;
  using Type = T;
};

// A lambda is resolved through the type of its call operator, which the const member-pointer
// specialization below matches; a plain function pointer matches directly. Const and reference are
// stripped, so a setter taking const std::string& decodes a std::string.
template <class F>
struct SetterOf : SetterOf<decltype(&F::operator())> {};
template <class R, class T>
struct SetterOf<void (*)(R&, T)> {
  using Record = R;
  using Type = std::remove_cvref_t<T>;
};
template <class C, class R, class T>
struct SetterOf<void (C::*)(R&, T) const> {
  using Record = R;
  using Type = std::remove_cvref_t<T>;
};

}  // namespace detail

template <std::integral T>
  requires(!std::same_as<T, bool>)
base::Result<T, Error> to_int(const Value& v) {
  constexpr std::string_view name = detail::int_name<T>();
  if constexpr (std::is_signed_v<T>) {
    // T's own limits are passed in, so an i8 field given 200 fails with "invalid value: integer
    // `200`, expected i8".
    auto r = detail::to_signed(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name);
    if (!r) return std::move(r).error();
    return static_cast<T>(r.value());
  } else {
    auto r = detail::to_unsigned(v, std::numeric_limits<T>::max(), name);
    if (!r) return std::move(r).error();
    return static_cast<T>(r.value());
  }
}

template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>)
struct Decode<T> {
  static base::Result<T, Error> from(const Value& v) { return to_int<T>(v); }
};
template <>
struct Decode<bool> {
  static base::Result<bool, Error> from(const Value& v) { return to_bool(v); }
};
template <>
struct Decode<float> {
  static base::Result<float, Error> from(const Value& v) { return to_f32(v); }
};
template <>
struct Decode<double> {
  static base::Result<double, Error> from(const Value& v) { return to_f64(v); }
};
template <>
struct Decode<std::string> {
  static base::Result<std::string, Error> from(const Value& v) { return to_str(v); }
};
template <class T>
struct Decode<std::optional<T>> {
  static base::Result<std::optional<T>, Error> from(const Value& v) {
    // Null is the only absent form; any other value must decode as T, or T's error is returned.
    if (v.is_null()) return std::optional<T>{};
    auto r = Decode<T>::from(v);
    if (!r) return std::move(r).error();
    return std::optional<T>(std::move(r).value());
  }
};
// A type with a static deserialize returning exactly this Result type is picked up without its own
// specialization.
template <class T>
  requires requires(const Value& v) {
    { T::deserialize(v) } -> std::same_as<base::Result<T, Error>>;
  }
struct Decode<T> {
  static base::Result<T, Error> from(const Value& v) { return T::deserialize(v); }
};

template <class T>
base::Result<T, Error> decode(const Value& v) {
  return Decode<T>::from(v);
}

template <auto Target>
constexpr auto field(std::string_view key) {
  using Traits = std::conditional_t<std::is_member_object_pointer_v<decltype(Target)>,
                                    detail::MemberOf<decltype(Target)>,
                                    detail::SetterOf<decltype(Target)>>;
  using R = typename Traits::Record;
  using T = typename Traits::Type;
  // Only a std::optional stored type makes the field optional. The lambda captures nothing because
  // Target is a template argument, so it converts to the plain function pointer FieldDecoder
  // holds.
  return FieldDecoder<R>{
      key, detail::kIsOptional<T>, [](const Value& v, R& record) -> base::Result<void, Error> {
        auto r = Decode<T>::from(v);
        if (!r) return std::move(r).error();
        if constexpr (std::is_member_object_pointer_v<decltype(Target)>) {
          record.*Target = std::move(r).value();
        } else {
          Target(record, std::move(r).value());
        }
        return {};
      }};
}

template <class R, class M>
base::Result<R, Error> decode_members(std::span<const M> members, Pos end,
                                      std::span<const FieldDecoder<R>> fields) {
  // Each field owns one bit of the 64-bit seen mask, hence the kMaxFields bound.
  assert(fields.size() <= kMaxFields);
  R record{};
  uint64_t seen = 0;
  for (const M& m : members) {
    std::size_t i = 0;
    while (i < fields.size() && fields[i].key != m.key) ++i;
    // Keys no field names are skipped, which is also how a union's tag member passes through
    // decode_body.
    if (i == fields.size()) continue;
    const uint64_t bit = uint64_t{1} << i;
    // A second occurrence is refused before its value is decoded, at the key's place when the
    // member type has one.
    if (seen & bit) return duplicate_field(m.key, detail::key_place(m));
    seen |= bit;
    if (auto r = fields[i].decode(m.value, record); !r) return std::move(r).error();
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Checked in table order, so the first absent required field is the one named; its place is
    // where the object closed.
    if (!(seen & (uint64_t{1} << i)) && !fields[i].optional) return missing_field(fields[i].key, end);
  }
  return record;
}

template <class R>
base::Result<R, Error> decode_elements(std::span<const Value> elements, Pos end,
                                       std::string_view name,
                                       std::span<const FieldDecoder<R>> fields) {
  // Value-initialised, so optional fields that are left out keep R{}'s values.
  R record{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Elements fill fields by position, and a failing element's error is returned before any
    // length check.
    if (i < elements.size()) {
      if (auto r = fields[i].decode(elements[i], record); !r) return std::move(r).error();
    } else if (!fields[i].optional) {
      // Counted by field, as the peers' decoders count: the first required field not reached.
      return invalid_length(i, detail::struct_with(name, fields.size()), end);
    }
  }
  // Surplus is reported only after every field has decoded: four elements for three fields give
  // "invalid length 4, expected 3 elements in sequence".
  if (elements.size() > fields.size()) {
    return invalid_length(elements.size(), detail::in_sequence(fields.size()), end);
  }
  return record;
}

template <class R>
base::Result<R, Error> decode_record(const Value& v, std::string_view name,
                                     std::span<const FieldDecoder<R>> fields) {
  // The value's own position serves as end for both forms.
  if (v.is_object()) return decode_members<R, Member>(v.as_object().members(), v.pos(), fields);
  if (v.is_array()) return decode_elements<R>(v.as_array(), v.pos(), name, fields);
  return invalid_type(v, detail::struct_named(name));
}

template <class R>
base::Result<R, Error> decode_body(const Tagged& tagged, std::string_view name,
                                   std::span<const FieldDecoder<R>> fields) {
  // The tag member is still among the members here; R has no key for it, so decode_members skips
  // it.
  if (tagged.is_array) return decode_elements<R>(tagged.elements, tagged.end, name, fields);
  return decode_members<R, Member>(tagged.members, tagged.end, fields);
}

}  // namespace kestrow::json
