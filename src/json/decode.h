#pragma once
// Typed decoding of value trees: scalar extractors, records described as tables of fields, and
// internally tagged unions. Failures are worded as the protocol's peers have always seen them:
// "invalid type: integer `5`, expected a string", "missing field `X`", ...

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/error.h"
#include "json/value.h"

namespace kestrow::json {

// ---- Message forms; each error takes the place of the value it is about. -------------------

/// The found value in messages: null, boolean `true`, integer `5`, floating point `1.5`,
/// string "abc", sequence, map.
std::string describe(const Value& found);
/// "invalid type: {found}, expected {expected}".
Error invalid_type(const Value& found, std::string_view expected);
/// "invalid value: {found}, expected {expected}".
Error invalid_value(const Value& found, std::string_view expected);
/// "invalid length {n}, expected {expected}".
Error invalid_length(std::size_t n, std::string_view expected, Pos pos);
/// "missing field `{key}`".
Error missing_field(std::string_view key, Pos pos);
/// "duplicate field `{key}`".
Error duplicate_field(std::string_view key, Pos pos);
/// "unknown variant `{variant}`, expected `A`" / "`A` or `B`" / "one of `A`, `B`, `C`".
Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected, Pos pos);

// ---- Scalars ---------------------------------------------------------------------------------

/// Any number, rounded to the nearest single as base::narrow_to_f32 rounds.
base::Result<float, Error> to_f32(const Value& v);
/// Any number.
base::Result<double, Error> to_f64(const Value& v);
/// true or false ("a boolean").
base::Result<bool, Error> to_bool(const Value& v);
/// A string ("a string").
base::Result<std::string, Error> to_str(const Value& v);
/// An integer within T's range: others "invalid value: integer `256`, expected u8"; numbers
/// written with a fraction or exponent, and non-numbers, "invalid type: …, expected u8".
template <std::integral T>
  requires(!std::same_as<T, bool>)
base::Result<T, Error> to_int(const Value& v);

/// How a C++ type is decoded. Covered: integers, bool, float, double, std::string,
/// std::optional<T> (null is absent) and any T with `static Result<T, Error> deserialize(const
/// Value&)`. Specialise it for other types (enumerations, say).
template <class T>
struct Decode;

/// Decode<T>::from(v).
template <class T>
base::Result<T, Error> decode(const Value& v);

// ---- Records ---------------------------------------------------------------------------------

/// One field of record R: its key, whether it may be missing (a std::optional field; it is then
/// left as R{} has it), and how a value is stored into R.
template <class R>
struct FieldDecoder {
  std::string_view key;
  bool optional = false;
  base::Result<void, Error> (*decode)(const Value&, R&) = nullptr;
};

/// The field under `key` stored through `Target`: a data member pointer (`&R::x`), or a
/// captureless lambda or function `void(R&, T)`. The member's or argument's type picks the
/// conversion through Decode<T>.
template <auto Target>
constexpr auto field(std::string_view key);

/// Most fields a record may have.
inline constexpr std::size_t kMaxFields = 64;

/// A record named `name` from a value: an object (members in any order, unknown keys skipped,
/// a repeated key "duplicate field" before its value is looked at, then "missing field" for the
/// first absent required field in table order) or an array of the field values in table order
/// (short: "invalid length n, expected struct {name} with N elements", missing optional fields
/// at the end are absent; long: "invalid length n, expected N elements in sequence"). Any other
/// value: "invalid type: …, expected struct {name}".
template <class R>
base::Result<R, Error> decode_record(const Value& v, std::string_view name,
                                     std::span<const FieldDecoder<R>> fields);
/// The object form of decode_record over members (Member, or FlatMember, whose refusals have no
/// place); `end` is where the object closed.
template <class R, class M>
base::Result<R, Error> decode_members(std::span<const M> members, Pos end,
                                      std::span<const FieldDecoder<R>> fields);
/// The array form of decode_record over elements; `end` is where the array closed.
template <class R>
base::Result<R, Error> decode_elements(std::span<const Value> elements, Pos end,
                                       std::string_view name,
                                       std::span<const FieldDecoder<R>> fields);

// ---- Internally tagged unions ----------------------------------------------------------------

/// A union value split at its tag: which variant, and the rest of the value. It views into the
/// value given to split_tagged, which must outlive it.
struct Tagged {
  std::size_t variant = 0;          ///< index into the names given to split_tagged
  bool is_array = false;
  std::span<const Member> members;  ///< object form: every member, the tag's too
  std::span<const Value> elements;  ///< array form: the elements after the tag
  Pos end{};                        ///< where the object or array closed

  /// Number of body members or elements, the tag not counted.
  std::size_t body_size() const { return is_array ? elements.size() : members.size() - 1; }
};

/// A variant tag: one of `names` exactly, or an index below names.size(). Other texts give
/// "unknown variant", larger integers "invalid value: …, expected variant index 0 <= i < N",
/// anything else "invalid type: …, expected variant identifier".
base::Result<std::size_t, Error> variant_index(const Value& tag,
                                               std::span<const std::string_view> names);

/// Finds the tag: the member `tag_key` of an object (a second one is "duplicate field", none
/// "missing field") or the first element of an array (none: "missing field"); the tag is read
/// with variant_index when met. Other values: "invalid type: …, expected internally tagged enum
/// {union_name}".
base::Result<Tagged, Error> split_tagged(const Value& v, std::string_view tag_key,
                                         std::string_view union_name,
                                         std::span<const std::string_view> names);

/// The body of a split union value as record R (the tag member is not one of R's keys).
template <class R>
base::Result<R, Error> decode_body(const Tagged& tagged, std::string_view name,
                                   std::span<const FieldDecoder<R>> fields);

}  // namespace kestrow::json

#include "json/decode-inl.h"
