/*
 * Encodes client packets into, and decodes controller datagrams from, the big-endian Stream Motion
 * wire format. Writer and Reader walk a byte span one field at a time and swap each value's bytes.
 * Both set ok to false at the first field that does not fit, so a caller checks ok once after a
 * run of calls. encode_into picks an encode overload with std::visit; decode reads the 8-byte
 * header and dispatches on its type code to read_packet, which fills the record through the
 * matching fields overload.
 */
#include "stmo/proto/packets.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "base/float_text.h"
#include "base/narrow.h"
#include "base/log.h"

namespace kestrow::stmo::proto {
namespace {

constexpr size_t kHeaderSize = 8;

// Packet type codes.
constexpr uint32_t kTypeStart = 0, kTypeStatus = 0;
constexpr uint32_t kTypeMotionSingle = 1;
constexpr uint32_t kTypeStop = 2;
constexpr uint32_t kTypeThreshold = 3;
constexpr uint32_t kTypeCommandPosition = 4;
constexpr uint32_t kTypeMotionDouble = 5;
constexpr uint32_t kTypeVersion = 6;

// Maps a type to the unsigned integer of the same size, so bit_cast can move its bits; any size
// other than 1, 2 or 4 maps to uint64_t.
template <class T>
using Bits = std::conditional_t<sizeof(T) == 1, uint8_t,
                                std::conditional_t<sizeof(T) == 2, uint16_t,
                                                   std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;

template <class U>
U byteswap(U v) {
  // The swap is unconditional, so the bytes come out big-endian only on a little-endian host.
  if constexpr (sizeof(U) == 1) {
    return v;
  } else if constexpr (sizeof(U) == 2) {
    return __builtin_bswap16(v);
  } else if constexpr (sizeof(U) == 4) {
    return __builtin_bswap32(v);
  } else {
    return __builtin_bswap64(v);
  }
}

/// Writes big-endian fields one after another into a fixed buffer; `ok` turns false (and stays
/// so) once a field does not fit.
class Writer {
 public:
  explicit Writer(std::span<uint8_t> buffer) : buffer_(buffer) {}

  template <class T>
    requires std::is_arithmetic_v<T> || std::is_enum_v<T>
  void put(T value) {
    using U = Bits<T>;
    U raw;
    if constexpr (std::is_same_v<T, bool>) {
      // A bool is written as exactly one byte, 0 or 1.
      raw = value ? 1 : 0;
    } else {
      raw = std::bit_cast<U>(value);
    }
    raw = byteswap(raw);
    // at_ never exceeds the buffer's size, so the subtraction cannot wrap. After a failure every
    // later put is skipped, and size() stays at the length written before the field that failed.
    if (!ok || buffer_.size() - at_ < sizeof raw) {
      ok = false;
      return;
    }
    std::memcpy(buffer_.data() + at_, &raw, sizeof raw);
    at_ += sizeof raw;
  }
  template <class T, size_t N>
  void put(const std::array<T, N>& values) {
    for (const T& v : values) put(v);
  }
  size_t size() const { return at_; }

  bool ok = true;

 private:
  std::span<uint8_t> buffer_;
  size_t at_ = 0;
};

/// Reads big-endian fields one after another; `ok` turns false once a field runs past the end.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data, size_t at) : data_(data), at_(at) {}

  template <class T>
    requires std::is_arithmetic_v<T>
  void get(T& out) {
    using U = Bits<T>;
    // On failure `out` keeps its previous value and at_ does not move.
    if (!ok || data_.size() - at_ < sizeof(U)) {
      ok = false;
      return;
    }
    U raw;
    std::memcpy(&raw, data_.data() + at_, sizeof raw);
    at_ += sizeof raw;
    // The bytes are swapped while still an integer, then cast back, so a float gets its bits in
    // host order.
    out = std::bit_cast<T>(byteswap(raw));
  }
  template <class T, size_t N>
  void get(std::array<T, N>& out) {
    for (T& v : out) get(v);
  }
  void get(PoseData& out) {
    get(out.x), get(out.y), get(out.z), get(out.w), get(out.p), get(out.r), get(out.e1), get(out.e2), get(out.e3);
  }
  size_t at() const { return at_; }

  bool ok = true;

 private:
  std::span<const uint8_t> data_;
  size_t at_;
};

// The controller's packets, each described once in wire order after the header.
void fields(Reader& r, RobotStatusPacket& p) {
  // The comma operator runs these reads left to right, so the order written here is the wire
  // order.
  r.get(p.seq), r.get(p.status), r.get(p.read_io_type), r.get(p.read_io_index), r.get(p.read_io_mask);
  r.get(p.read_io_value), r.get(p.time_stamp), r.get(p.pose), r.get(p.joints), r.get(p.motor_current);
}
void fields(Reader& r, CommandPositionResponsePacket& p) { r.get(p.timestamp), r.get(p.position), r.get(p.joints); }
void fields(Reader& r, ThresholdTableResponsePacket& p) {
  r.get(p.axis), r.get(p.limit_type), r.get(p.vmax), r.get(p.reserved), r.get(p.no_payload), r.get(p.max_payload);
}

template <class P>
constexpr std::string_view kPacketName;
template <>
constexpr std::string_view kPacketName<RobotStatusPacket> = "RobotStatusPacket";
template <>
constexpr std::string_view kPacketName<CommandPositionResponsePacket> = "CommandPositionResponsePacket";
template <>
constexpr std::string_view kPacketName<ThresholdTableResponsePacket> = "ThresholdTableResponsePacket";

template <class P>
std::optional<RxPackets> read_packet(std::span<const uint8_t> datagram) {
  // Reading starts after the 8-byte header; the header's version is not kept in the record.
  Reader r(datagram, kHeaderSize);
  P packet;
  fields(r, packet);
  // A datagram that ends inside a field is dropped; any bytes past the last field are ignored.
  if (!r.ok) return std::nullopt;
  if (r.at() != datagram.size()) {
    KLOG_WARN(kLogTarget, "Warning: ", kPacketName<P>, " decoded length ", r.at() - kHeaderSize,
              " does not match data length ", datagram.size() - kHeaderSize);
  }
  return RxPackets(std::move(packet));
}

/// The fields shared by both motion command forms, up to offset 26.
void command_head(Writer& w, const MotionCommandPacket& p, uint32_t type, uint32_t version, bool joint_format) {
  w.put(type), w.put(version), w.put(p.seq), w.put(p.last_command), w.put(p.read_io_type), w.put(p.read_io_index);
  w.put(p.read_io_mask), w.put(joint_format), w.put(p.write_io_type), w.put(p.write_io_index);
  w.put(p.write_io_mask), w.put(p.write_io_value);
}

void encode(Writer& w, const MotionCommandPacket& p, uint32_t version) {
  // Joint set-points go in double precision once the controller speaks a version above 1;
  // cartesian ones, and everything for version 1, in single precision.
  if (version > 1 && p.joint_format) {
    // The double form takes 26 + 6 bytes for the three reserved words + 72 bytes for nine doubles,
    // 104 in all.
    command_head(w, p, kTypeMotionDouble, version, true);
    w.put(p.reserved);
    w.put(p.joints);
    return;
  }
  // The single form writes only the first reserved word, then nine 4-byte floats: 26 + 2 + 36 = 64
  // bytes. At version 1 a joint command still carries joint_format true under type 1.
  command_head(w, p, kTypeMotionSingle, version, p.joint_format);
  w.put(p.reserved[0]);
  for (double v : p.joints) w.put(base::narrow_to_f32(v));
}
// Start, Stop, the command-position request and the version query are header only, 8 bytes each;
// the limit-table request adds axis and type for 16 bytes.
void encode(Writer& w, const Start&, uint32_t version) { w.put(kTypeStart), w.put(version); }
void encode(Writer& w, const Stop&, uint32_t version) { w.put(kTypeStop), w.put(version); }
void encode(Writer& w, const CommandPositionRequest&, uint32_t version) {
  w.put(kTypeCommandPosition), w.put(version);
}
void encode(Writer& w, const VersionQuery&, uint32_t version) { w.put(kTypeVersion), w.put(version); }
void encode(Writer& w, const ThresholdTableRequest& p, uint32_t version) {
  w.put(kTypeThreshold), w.put(version), w.put(p.axis), w.put(p.limit_type);
}

}  // namespace

// The caller's version goes into every packet's header. On failure the error is returned, and the
// bytes before the failing field are already in the buffer.
base::Result<size_t, StreamMotionError> encode_into(const TxPackets& packet, uint32_t version,
                                                    std::span<uint8_t> buffer) {
  Writer w(buffer);
  std::visit([&](const auto& p) { encode(w, p, version); }, packet);
  if (!w.ok) return StreamMotionError::encoding("buffer too short");
  return w.size();
}

std::optional<RxPackets> decode(std::span<const uint8_t> datagram) {
  if (datagram.size() < kHeaderSize) {
    KLOG_WARN(kLogTarget, "Received packet too short: ", datagram.size(), " bytes");
    return std::nullopt;
  }
  // This read cannot fail, because the length was checked above.
  Reader header(datagram, 0);
  uint32_t type = 0, version = 0;
  header.get(type), header.get(version);
  switch (type) {
    case kTypeStatus: return read_packet<RobotStatusPacket>(datagram);
    case kTypeThreshold: return read_packet<ThresholdTableResponsePacket>(datagram);
    case kTypeCommandPosition: return read_packet<CommandPositionResponsePacket>(datagram);
    // The version comes from the header's version word; any body after it is ignored without a
    // warning.
    case kTypeVersion: return RxPackets(Version{version});
    // Any other type code, including 1, 2 and 5, gives nullopt without a log line.
    default: return std::nullopt;
  }
}

// Each float joint is widened to double. Every other field keeps its default: joint format, not
// last, no I/O, and the standard reserved words.
MotionCommandPacket MotionCommandPacket::from_status(const RobotStatusPacket& status) {
  MotionCommandPacket p;
  p.seq = status.seq;
  for (size_t i = 0; i < 9; ++i) p.joints[i] = status.joints[i];
  return p;
}

// seq stays 0 and the nine pose floats are widened to double in field order.
MotionCommandPacket MotionCommandPacket::from_pose(const PoseData& pose) {
  MotionCommandPacket p;
  p.joint_format = false;
  const auto values = pose.to_array();
  for (size_t i = 0; i < 9; ++i) p.joints[i] = values[i];
  return p;
}

// Lists the four flag bits, then the rate from the high four bits.
std::string StatusBitfield::display() const {
  return base::log::cat("StatusBitfield(ready_for_commands: ", ready_for_commands(),
                        ", command_received: ", command_received(), ", sysrdy: ", sysrdy(),
                        ", in_motion: ", in_motion(), ", packet_rate: ", packet_rate(), ")");
}

}  // namespace kestrow::stmo::proto
