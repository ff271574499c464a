#pragma once
// Describing RMI records once. A record lists its fields (JSON key, Python attribute, C++ member)
// and, when Python may build it, its constructor parameters and text signature. The generic code
// here turns that one description into the record's JSON object (the wire line and the indented
// text of __str__ are written from the same tree) and reads replies back; rmi/py/packet_py.h turns
// the same description into the Python class.
//
// A described record R declares, as static members (only kName and kFields are required):
//
//   kName        const char*          Python class name; also the record's name in decode errors
//   kFields      std::tuple{Field<&R::member>{"JsonKey", "python_attr"}, ...}, in JSON order;
//                a field without Python attribute leaves the second text out
//   kPacketName  std::string_view     packets: the value of the tag member ("FRC_ReadDIN")
//   kSignature   const char*          the constructor's text signature; without it the class has
//                                     no constructor
//   kParams      std::tuple{Param<&R::member>{"name"}, ...}, the constructor's parameters in
//                signature order (which need not be the JSON order); an optional or flag member
//                may be left out by the caller, every other member is required
//   Counterpart  alias                a request's reply record, a reply's request record; gives the
//                                     class its into_/from_ packet methods and counterpart_typeinfo
//   kVariant     const char*          the record's alternative name in its union, when it is not
//                                     the counterpart request's name ("FrcTerminate")
//   kUnit        bool                 a reply that must carry nothing besides its tag
//   kReadOnly    bool                 its Python attributes cannot be written
//   kPropertyOrder std::array of field indices: the order of the Python attributes, when it is
//                not the JSON order
//   kFlatten     bool                 a member block written straight into the carrying object
//                                     (no key of its own)
//   after_new    static void(R&)      adjusts a record right after the constructor filled it
//
// How a field is written follows its C++ type:
//   integers                 a JSON integer of that width (signed 8-bit fields may be negative)
//   float                    a single-precision number (widened on the wire, own digits in text)
//   std::string              a JSON string
//   bool                     a flag: "ON" when set, no member at all when not
//   std::optional<T>         T when set, no member at all when absent
//   an enumeration           its text (ToJson<E>, rmi/proto/member_structs.h)
//   a described record       a nested object, or its members in place when it sets kFlatten
// and a field may name a codec of its own instead (SequenceId). A reply field is read by
// json::Decode of the member's type; described records (the member records) decode by their own
// field table.
//
// A union of records (std::variant) is described by specialising UnionOf<U>; it is written as an
// object whose first member is the tag with the packet name, followed by the record's fields.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/result.h"
#include "json/decode.h"
#include "json/error.h"
#include "json/value.h"

namespace kestrow::rmi::proto {

// ---- Field and parameter descriptions ----------------------------------------------------------

/// The default way a field is written: by its C++ type (see the table above).
struct ByType;

/// One field of a record: its JSON key, its Python attribute (nullptr: none) and, where setter
/// errors must name it differently, the name they use (flags default to "on").
template <auto Member, class Codec = ByType>
struct Field;

template <class R, class T, T R::*M, class Codec>
struct Field<M, Codec> {
  using Record = R;
  using Type = T;
  using CodecType = Codec;
  static constexpr T R::*kMember = M;

  std::string_view key;
  const char* prop = nullptr;
  const char* setter = nullptr;

  /// The name a failed attribute write reports.
  constexpr const char* setter_name() const {
    if (setter != nullptr) return setter;
    if constexpr (std::is_same_v<T, bool>) return "on";
    return prop;
  }
};

/// Whether a constructor parameter must be given.
enum class Need : uint8_t {
  ByType,    ///< optional and flag members may be left out, every other member is required
  Required,
  Optional,  ///< left out: the member keeps its default
};

/// One constructor parameter: its Python name and the member it fills.
template <auto Member>
struct Param;

template <class R, class T, T R::*M>
struct Param<M> {
  using Record = R;
  using Type = T;
  static constexpr T R::*kMember = M;

  const char* name;
  Need need = Need::ByType;
};

template <class T>
inline constexpr bool kIsOptional = false;
template <class T>
inline constexpr bool kIsOptional<std::optional<T>> = true;

/// Whether the caller must give this parameter.
template <class P>
constexpr bool is_required(const P& p) {
  if (p.need != Need::ByType) return p.need == Need::Required;
  using T = typename P::Type;
  return !kIsOptional<T> && !std::is_same_v<T, bool>;
}

// ---- What a described record offers ------------------------------------------------------------

template <class R>
concept Described = requires {
  { R::kName } -> std::convertible_to<const char*>;
  R::kFields;
};

template <class R>
concept Packet = Described<R> && requires {
  { R::kPacketName } -> std::convertible_to<std::string_view>;
};

template <class R>
concept Constructible = Described<R> && requires {
  { R::kSignature } -> std::convertible_to<const char*>;
  R::kParams;
};

template <class R>
concept HasCounterpart = Described<R> && requires { typename R::Counterpart; };

template <class R>
concept Flattened = Described<R> && requires { requires R::kFlatten; };

template <class R>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(R::kFields)>>;
}

// ---- Writing -----------------------------------------------------------------------------------

/// The JSON value of one enumeration or scalar; specialise for enumerations.
template <class T, class = void>
struct ToJson;

template <class T>
struct ToJson<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static json::Value to(T v) { return json::Value(v); }
};
template <>
struct ToJson<float> {
  static json::Value to(float v) { return json::Value(v); }
};
template <>
struct ToJson<std::string> {
  static json::Value to(const std::string& v) { return json::Value(v); }
};

/// Adds `key` and the value `v` to `obj` by the rules of v's type (see the table above).
template <class T>
void put(json::Object& obj, std::string_view key, const T& v);

struct ByType {
  template <class T>
  static void put(json::Object& obj, std::string_view key, const T& v) {
    proto::put(obj, key, v);
  }
};

/// An instruction's sequence number: null while it is 0 (not numbered yet), else the number.
struct SequenceId {
  static void put(json::Object& obj, std::string_view key, uint32_t v) {
    if (v == 0) {
      obj.add(key, nullptr);
    } else {
      obj.add(key, v);
    }
  }
};

/// Appends R's fields to `obj`, in field order.
template <Described R>
void write_fields(json::Object& obj, const R& record);

/// R's fields as an object of their own.
template <Described R>
json::Object to_object(const R& record);

// ---- Reading -----------------------------------------------------------------------------------

/// The decoders of R's fields, in field order.
template <Described R>
constexpr auto field_decoders();

/// Reads R from the body of a split union value (its tag already found).
template <Described R>
base::Result<R, json::Error> decode_body(const json::Value& whole, const json::Tagged& tagged);

/// Reads R from an object (any member order) or an array of its field values.
template <Described R>
base::Result<R, json::Error> decode_record(const json::Value& v);

// ---- Unions ------------------------------------------------------------------------------------

/// Specialise per union U (a std::variant of packet records):
///   static constexpr const char* kName = "CommandResponse";  // Python class; decode errors
///   static constexpr std::string_view kTag = "Command";      // the member naming the packet
///   static constexpr bool kReply = true;                     // replies: error_id in Python
///   static constexpr bool kSequenceId = true;                // optional: sequence_id in Python
template <class U>
struct UnionOf;

template <class U>
concept Union = requires {
  { UnionOf<U>::kName } -> std::convertible_to<const char*>;
  { UnionOf<U>::kTag } -> std::convertible_to<std::string_view>;
};

template <class U>
concept ReplyUnion = Union<U> && requires { requires UnionOf<U>::kReply; };

template <class R, class U>
inline constexpr bool kAlternativeOf = false;
template <class R, class... Ts>
inline constexpr bool kAlternativeOf<R, std::variant<Ts...>> = (std::is_same_v<R, Ts> || ...);

/// The name of alternative R of union U (and of its Python variant class): kVariant when R
/// declares one, else the request's class name (a reply's counterpart names it).
template <Union U, class R>
constexpr const char* variant_name();

/// The alternative names of U, in alternative order.
template <Union U>
constexpr auto variant_names();

/// The packet names of U's alternatives, in alternative order.
template <Union U>
constexpr auto packet_names();

/// The packet name of the alternative `u` holds.
template <Union U>
std::string_view packet_name(const U& u);

/// The object of the alternative `u` holds: the tag with its packet name, then its fields.
template <Union U>
json::Value to_json(const U& u);

/// Reads a reply of union U: its tag (a packet name, or an alternative index) picks the record,
/// the rest of the object (or array) is that record's body.
template <Union U>
base::Result<U, json::Error> decode_union(const json::Value& v);

/// The controller's error id of a reply: its `error_id` member widened to 32 bits, or 0 for a
/// reply without one (an FRC_ReadError reply names its number `error`, and reports 0 here).
template <class R>
uint32_t record_error_id(const R& record);

template <Union U>
uint32_t error_id(const U& u);

}  // namespace kestrow::rmi::proto

#include "rmi/proto/packet-inl.h"
