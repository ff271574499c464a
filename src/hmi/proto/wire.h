#pragma once
// SNPX frames: a 42-byte header, a 14-byte part whose layout the message type selects, and for
// the two extended kinds a payload. Every number is little-endian. Encoding a request, cutting
// replies out of the received byte stream and decoding them, and the fixed frames of the
// connection's start all live here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "hmi/errors.h"

namespace kestrow::hmi::proto::wire {

/// Log target of the codec.
inline constexpr std::string_view kLogTarget = "kestrow::hmi::proto::wire";

inline constexpr size_t kHeaderLen = 42;
inline constexpr size_t kFrameLen = 56;
/// Data bytes a frame carries inside its 56 bytes.
inline constexpr size_t kInlineData = 6;

/// Message types (byte 31). Any other byte reads as Unknown.
enum class MsgTyp : uint8_t { Init = 0x00, Extended = 0x80, ExtendedReply = 0x94, Short = 0xC0, Nack = 0xD1, Status = 0xD4, Unknown = 0xFF };

inline constexpr uint16_t kPacketInit = 0;
inline constexpr uint16_t kPacketInitAck = 1;
inline constexpr uint16_t kPacketRequest = 2;
inline constexpr uint16_t kPacketStartup = 8;

inline constexpr uint32_t kOperationRead = 0x200;
inline constexpr uint32_t kOperationWrite = 0x100;

inline constexpr uint8_t kServiceRead = 0x04;
inline constexpr uint8_t kServiceWrite = 0x07;
inline constexpr uint8_t kServiceStartup = 0x4F;
inline constexpr uint8_t kSegmentStartup = 0x01;

struct Header {
  uint16_t packet_type = 0;
  uint16_t sequence = 0;
  uint16_t payload_length = 0;
  uint16_t word_6 = 0;
  uint32_t operation = 0;
  uint32_t word_12 = 0;
  uint32_t operation_type = 0;
  uint32_t word_20 = 0;
  uint16_t word_24 = 0;
  std::array<uint8_t, 3> bytes_26{};
  uint8_t byte_29 = 0;
  uint8_t sequence_byte = 0;
  uint8_t msg_typ = 0;
  uint32_t word_32 = 0;
  uint32_t word_36 = 0;
  uint8_t byte_40 = 0;
  uint8_t byte_41 = 0;

  bool operator==(const Header&) const = default;
};

/// Bytes 42 to 55 of a 0xC0 frame (and of the all-zero 0x00 frame).
struct ShortPart {
  uint8_t service = 0;
  uint8_t segment = 0;
  uint16_t address = 0;
  uint16_t count = 0;
  std::array<uint8_t, kInlineData> data{};
  uint16_t word_54 = 0;
  bool operator==(const ShortPart&) const = default;
};

/// Bytes 42 to 55 of a 0xD4 status reply.
struct StatusPart {
  uint16_t word_42 = 0;
  std::array<uint8_t, kInlineData> data{};
  uint8_t plc_byte_0 = 0;
  uint8_t plc_byte_1 = 0;
  uint16_t plc_word_2 = 0;
  uint16_t plc_word_4 = 0;
  bool operator==(const StatusPart&) const = default;
};

/// Bytes 42 to 55 of a 0x80 or 0x94 frame, and the payload that follows them.
struct ExtendedPart {
  std::array<uint8_t, 6> bytes_42{};
  uint8_t byte_48 = 0;
  uint8_t byte_49 = 0;
  uint8_t service = 0;
  uint8_t segment = 0;
  uint16_t address = 0;
  uint16_t count = 0;
  std::vector<uint8_t> payload;
  bool operator==(const ExtendedPart&) const = default;
};

/// One frame in memory. The header's msg_typ says which part is held (0x80 and 0x94 both hold
/// an ExtendedPart); encoding writes msg_typ as the header holds it.
struct Message {
  Header header;
  std::variant<ShortPart, StatusPart, ExtendedPart> part;

  /// The bytes a reply converter reads: the six inline data bytes, or the payload.
  std::span<const uint8_t> data() const;
  /// 56, or 56 + payload length.
  size_t frame_len() const;
  bool operator==(const Message&) const = default;
};

/// A request frame as it goes out: the 56 fixed bytes held in place, so that the frame of a
/// short request costs no allocation, and an extended frame's payload after them.
struct EncodedFrame {
  std::array<uint8_t, kFrameLen> head{};
  std::vector<uint8_t> payload;

  size_t size() const { return kFrameLen + payload.size(); }
};

/// The frame's bytes, allocated once at their final size.
std::vector<uint8_t> encode(const Message& message);
/// The same bytes as encode(), the first 56 of them held in place.
EncodedFrame encode_frame(const Message& message);
/// The header of the first 42 bytes of `bytes` (which must hold at least 42); unknown values of
/// the enumerated fields read as their catch-all values.
Header decode_header(std::span<const uint8_t> bytes);
/// One whole frame (exactly frame_len bytes); DecodingError for a message type without a layout.
base::Result<Message, HmiError> decode_message(std::span<const uint8_t> frame);
/// decode_message() for a frame whose header is decoded already (it is not read again).
base::Result<Message, HmiError> decode_message(const Header& header, std::span<const uint8_t> frame);

/// A read request: `count` bits or words of `segment` from `address`.
Message read_request(uint8_t sequence, uint8_t segment, uint16_t address, uint16_t count);
/// A write request: inline when `data` fits in 6 bytes, extended (data as payload) otherwise.
Message write_request(uint8_t sequence, uint8_t segment, uint16_t address, uint16_t count,
                      std::vector<uint8_t> data);
/// The first frame of a connection: 56 zero bytes.
Message init_request();
/// The second frame of a connection (packet type 8, sequence 1).
Message startup_request();
/// Whether `reply` is the acknowledgement a controller gives to init_request().
bool is_init_ack(const Message& reply);

/// Cuts frames out of a received byte stream; a frame may arrive split at any byte, and several
/// may arrive at once.
class FrameCutter {
 public:
  /// Room for at least `want` more bytes at the end of the buffer, to receive into.
  std::span<uint8_t> space(size_t want);
  /// Marks `n` bytes of the room given by space() as received.
  void commit(size_t n) { end_ += n; }
  /// Appends received bytes (the same as space + copy + commit).
  void feed(std::span<const uint8_t> bytes);

  /// One whole frame: its header, and the frame decoded (or why it does not decode).
  struct Cut {
    Header header;
    base::Result<Message, HmiError> message;
  };
  /// The next whole frame; nullopt when the buffer holds no whole frame yet.
  std::optional<Cut> next();
  /// Bytes held that are not yet part of a whole frame.
  size_t pending() const { return end_ - start_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace kestrow::hmi::proto::wire
