#pragma once
// The JSON form of described records (records/record.h), for records that opt in by naming wire
// keys: each field is a member under its key, written by the rules of its C++ type, and read back
// through json::Decode. A record with no JSON form never includes this header.
//
// How a field is written follows its C++ type:
//   integers                 a JSON integer of that width (signed 8-bit fields may be negative)
//   float                    a single-precision number (widened on the wire, own digits in text)
//   std::string              a JSON string
//   bool                     a flag: "ON" when set, no member at all when not
//   std::optional<T>         T when set, no member at all when absent
//   an enumeration           its wire text from its EnumTable (its code when kWireAsCode)
//   a described record       a nested object, or its members in place when it sets kFlatten
// and a field may name a codec of its own instead: a type with
//   template <class Sink> static void put(Sink&, std::string_view key, const T& value).
//
// The members go to a sink: a json::Object (a tree, for the indented text form) or a
// json::ObjectWriter (the compact wire line written straight into a string). Both take
// `add(key, scalar)` with an integer, float, text or nullptr, so one fold serves both and the two
// can never disagree on what a record writes.
//
// Optional static members a record adds for JSON:
//   kFlatten   true: a member block written straight into the carrying object (no key of its own)
//   kUnit      true: a record that carries nothing, whose body must be empty when read

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/result.h"
#include "json/decode.h"
#include "json/error.h"
#include "json/stream.h"
#include "json/value.h"
#include "json/writer.h"
#include "records/record.h"

namespace kestrow::records {

template <class R>
concept Flattened = Described<R> && requires { requires R::kFlatten; };

/// The JSON scalar of one value: an integer, a float or text, as the sinks' add() takes it.
template <class T, class = void>
struct ToJson;

template <class T>
struct ToJson<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static T to(T v) { return v; }
};
template <>
struct ToJson<float> {
  static float to(float v) { return v; }
};
template <>
struct ToJson<std::string> {
  static std::string_view to(const std::string& v) { return v; }
};
template <Enumerated E>
struct ToJson<E, void> {
  static auto to(E v) {
    if constexpr (requires { requires EnumTable<E>::kWireAsCode; }) {
      return static_cast<std::underlying_type_t<E>>(v);
    } else {
      return enum_text(v);
    }
  }
};

/// Adds `key` and the value `v` to `sink` by the rules of v's type (see the table above).
template <class Sink, class T>
void put(Sink& sink, std::string_view key, const T& v);

struct ByType {
  template <class Sink, class T>
  static void put(Sink& sink, std::string_view key, const T& v) {
    records::put(sink, key, v);
  }
};

/// Appends R's fields to `sink`, in field order.
template <class Sink, Described R>
void write_fields(Sink& sink, const R& record);

/// Appends to `keys` the keys write_fields writes for `record`, in the same order, without
/// writing anything: what rules about present members look at.
template <Described R>
void written_keys(const R& record, std::vector<std::string_view>& keys);

/// R's fields as an object of their own.
template <Described R>
json::Object to_object(const R& record);

/// R as JSON indented by two spaces: the text form of a record that has one.
template <Described R>
std::string json_text(const R& record);

/// The decoders of R's fields, in field order.
template <Described R>
constexpr auto field_decoders();

/// Reads R from the body of a split union value (its tag already found).
template <Described R>
base::Result<R, json::Error> decode_body(const json::Value& whole, const json::Tagged& tagged);

/// Reads R from the members of a flat object that carries it under a tag (json::read_flat_object;
/// the tag is not one of R's keys). A refusal is not worded.
template <Described R>
base::Result<R, json::Error> decode_flat_body(std::span<const json::FlatMember> members);

/// Reads R from an object (any member order) or an array of its field values.
template <Described R>
base::Result<R, json::Error> decode_record(const json::Value& v);

/// The cursor readers of R's fields, in field order (json/stream.h).
template <Described R>
constexpr auto stream_fields();

/// Reads R as decode_record does, but straight from the text in document order, so that the first
/// fault met while reading is the one reported (json::read_record). json::Read<R> reads through it.
template <Described R>
base::Result<R, json::Error> read_record(json::Cursor& c);

}  // namespace kestrow::records

#include "records/json_record-inl.h"
