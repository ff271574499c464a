#pragma once
// RMI packets on top of the shared record descriptions (records/record.h, records/json_record.h):
// a packet is a described record that also names itself (kPacketName) under its union's tag
// member, and a request and its reply name each other (Counterpart). The generic code here writes a
// union alternative as the tag with its packet name followed by the record's fields, and reads
// replies back by their tag; rmi/py/packet_py.h adds the packet methods of the Python classes.
//
// Static members an RMI packet record adds to those of records/record.h:
//   kPacketName  std::string_view     the value of the tag member ("FRC_ReadDIN")
//   Counterpart  alias                a request's reply record, a reply's request record; gives the
//                                     class its into_/from_ packet methods and counterpart_typeinfo
//   kVariant     const char*          the record's alternative name in its union, when it is not
//                                     the counterpart request's name ("FrcTerminate")
//   kUnit        bool                 a reply that must carry nothing besides its tag
// and an instruction's sequence number is written by the SequenceId codec.
//
// A union of records (std::variant) is described by specialising UnionOf<U>; it is written as an
// object whose first member is the tag with the packet name, followed by the record's fields.

#include <algorithm>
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
#include "records/json_record.h"
#include "records/record.h"

namespace kestrow::rmi::proto {

using records::Constructible;
using records::Described;
using records::Field;
using records::Flattened;
using records::Need;
using records::Param;

/// The name setter errors of the RMI on/off flags (`rtsa`, `no_blend`, `wrist_joint`, `mrot`) give
/// the refused value: callers have always seen "argument 'on': ..." from them, not the attribute.
inline constexpr const char* kFlagSetter = "on";

template <class R>
concept Packet = Described<R> && requires {
  { R::kPacketName } -> std::convertible_to<std::string_view>;
};

template <class R>
concept HasCounterpart = Described<R> && requires { typename R::Counterpart; };

/// An instruction's sequence number: null while it is 0 (not numbered yet), else the number.
struct SequenceId {
  template <class Sink>
  static void put(Sink& sink, std::string_view key, uint32_t v) {
    if (v == 0) {
      sink.add(key, nullptr);
    } else {
      sink.add(key, v);
    }
  }
};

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

/// Adds to `sink` (records/json_record.h) the members of the alternative `u` holds: the tag with
/// its packet name, then its fields.
template <Union U, class Sink>
void write_members(Sink& sink, const U& u);

/// The object of the alternative `u` holds, as write_members gives it.
template <Union U>
json::Value to_json(const U& u);

/// Reads a reply of union U: its tag (a packet name, or an alternative index) picks the record,
/// the rest of the object (or array) is that record's body.
template <Union U>
base::Result<U, json::Error> decode_union(const json::Value& v);
/// decode_union for the members of a flat object (json::read_flat_object). What it takes, it
/// reads as the tree form does; it refuses a little more (a tag given as an index, say) and
/// words no refusal: read a refused text again as a tree to take or word it.
template <Union U>
base::Result<U, json::Error> decode_union(std::span<const json::FlatMember> members);

/// The controller's error id of a reply: its `error_id` member widened to 32 bits, or 0 for a
/// reply without one (an FRC_ReadError reply names its number `error`, and reports 0 here).
template <class R>
uint32_t record_error_id(const R& record);

template <Union U>
uint32_t error_id(const U& u);

}  // namespace kestrow::rmi::proto

#include "rmi/proto/packet-inl.h"
