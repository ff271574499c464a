/*
 * Decodes HSPO datagrams into packet structs and renders them as text, with both paths driven by
 * each packet's kFields tuple, so the order in that tuple is at once the wire order and the text
 * order. decode reads the big-endian type word, checks the datagram against that packet's
 * kWireBytes, then reads every field in turn with the read pointer advancing. Static asserts tie
 * kWireBytes to the summed field sizes. joints_as converts the stored FANUC radians into a
 * requested format.
 */
#include "hspo/proto/packets.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numbers>
#include <type_traits>
#include <utility>

#include "base/float_text.h"

namespace kestrow::hspo::proto {
namespace {

using base::append_list;
using base::append_plain;

// Scalars take their own size; array fields take count times element size, so std::array<float, 9>
// is 36 bytes.
template <class T>
constexpr size_t wire_size() {
  if constexpr (std::is_arithmetic_v<T>) {
    return sizeof(T);
  } else {
    return std::tuple_size_v<T> * sizeof(typename T::value_type);
  }
}

template <class P>
constexpr size_t fields_size() {
  // Sums wire_size over every Field in kFields; for JointAnglesPacket 4 + 4 + 4 + 2 + 2 + 36 + 4 +
  // 4 = 60.
  return std::apply([](const auto&... f) { return (wire_size<typename std::remove_cvref_t<decltype(f)>::Type>() + ...); },
                    P::kFields);
}

// Editing a packet's fields without its kWireBytes, or the reverse, fails to compile here; the TCP
// pose is 12 + 2 + 2 + 24 + 8 = 48.
static_assert(fields_size<TcpCartesianPositionPacket>() == TcpCartesianPositionPacket::kWireBytes);
static_assert(fields_size<JointAnglesPacket>() == JointAnglesPacket::kWireBytes);
static_assert(fields_size<VariablesPacket>() == VariablesPacket::kWireBytes);

/// Reads one big-endian scalar (an integer, or a float by its bit pattern).
template <class T>
T read_be(const uint8_t* p) {
  using U = std::conditional_t<sizeof(T) == 2, uint16_t, uint32_t>;
  // Two-byte types read through uint16_t and all others through uint32_t, so this rejects types of
  // any other size.
  static_assert(sizeof(T) == sizeof(U));
  U raw = 0;
  // Shifts bytes in most significant first: 00 00 00 10 gives 16; bit_cast then keeps a float's
  // bit pattern unchanged.
  for (size_t i = 0; i < sizeof(U); ++i) raw = static_cast<U>(raw << 8 | p[i]);
  return std::bit_cast<T>(raw);
}

template <class T>
void read_field(const uint8_t*& p, T& out) {
  if constexpr (std::is_arithmetic_v<T>) {
    out = read_be<T>(p);
    p += sizeof(T);
  } else {
    // Arrays recurse element by element, each element big-endian in turn.
    for (auto& item : out) read_field(p, item);
  }
}

/// Reads every field of P in wire order from a datagram known to be long enough.
template <class P>
P read_packet(const uint8_t* p) {
  P packet;
  // The comma fold runs left to right, so fields are read in kFields order while p advances past
  // each.
  std::apply([&](const auto&... f) { (read_field(p, packet.*(f.kMember)), ...); }, P::kFields);
  return packet;
}

template <class P>
std::optional<HspoPacket> read_if_long_enough(std::span<const uint8_t> datagram) {
  // read_packet does no bounds checks of its own, so this length test is what keeps every read
  // inside the datagram.
  if (datagram.size() < P::kWireBytes) return std::nullopt;
  return HspoPacket(read_packet<P>(datagram.data()));
}

template <class T>
void append_value(std::string& out, const T& v) {
  if constexpr (std::is_floating_point_v<T>) {
    append_plain(out, v);
  } else if constexpr (std::is_integral_v<T>) {
    out += std::to_string(v);
  } else {
    append_list(out, v);
  }
}

template <class P>
std::string text_of(const P& packet) {
  std::string out = P::kName;
  out += " {";
  bool first = true;
  // The first field gets a lone space and later ones ", ", giving "VariablesPacket { version: 1,
  // index: 2, ... }".
  std::apply(
      [&](const auto&... f) {
        ((out += first ? " " : ", ", first = false, out += f.key, out += ": ",
          append_value(out, packet.*(f.kMember))),
         ...);
      },
      P::kFields);
  out += " }";
  return out;
}

}  // namespace

std::optional<HspoPacket> decode(std::span<const uint8_t> datagram) {
  if (datagram.size() < kHeaderBytes) return std::nullopt;
  // The type word sits at offset 12, after version, index and clock (three 4-byte words); an
  // unlisted value leaves the switch and yields nullopt.
  switch (static_cast<PacketType>(read_be<uint16_t>(datagram.data() + 12))) {
    case PacketType::TcpPose: return read_if_long_enough<TcpCartesianPositionPacket>(datagram);
    case PacketType::Joints: return read_if_long_enough<JointAnglesPacket>(datagram);
    case PacketType::Variables: return read_if_long_enough<VariablesPacket>(datagram);
  }
  return std::nullopt;
}

std::array<float, 9> joints_as(const JointAnglesPacket& packet, joints::JointFormat format,
                               const joints::JointTemplate& tmpl) {
  using joints::JointFormat;
  std::array<float, 9> j = packet.joints;
  // Runs before the degree step, so J2 + J3 is summed in radians.
  if (format == JointFormat::AbsRad || format == JointFormat::AbsDeg) j[2] = j[1] + j[2];
  if (format == JointFormat::AbsDeg || format == JointFormat::FanucDeg) {
    constexpr float kPi = std::numbers::pi_v<float>;
    // Only axes the template lists are converted: a six-axis template leaves J7 to J9 in radians,
    // and entries past nine are ignored.
    const size_t covered = std::min(tmpl.axis.size(), j.size());
    for (size_t i = 0; i < covered; ++i) {
      // For example pi/2 becomes 90.
      if (tmpl.axis[i] == joints::JointType::Rotary) j[i] = j[i] * 180.0f / kPi;
    }
  }
  return j;
}

std::string to_text(const TcpCartesianPositionPacket& p) { return text_of(p); }
std::string to_text(const JointAnglesPacket& p) { return text_of(p); }
std::string to_text(const VariablesPacket& p) { return text_of(p); }

}  // namespace kestrow::hspo::proto
