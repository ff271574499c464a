/*
 * Converts SNPX frames between their little-endian bytes and Message values by folding field
 * tables, so encoding and decoding use the same offsets. Requests are built by read_request,
 * write_request and the two start frames, then serialized by encode or encode_frame. On receipt,
 * FrameCutter buffers the stream, waits for a 42-byte header, takes the frame length from its
 * payload_length and passes the whole frame to decode_message, which picks the part layout from
 * msg_typ. Received enumerated values outside their known sets are replaced by a catch-all value.
 */
#include "hmi/proto/wire.h"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace kestrow::hmi::proto::wire {
namespace {

// ---- field tables: each layout is written down once and both directions fold over it ----------

/// A member of a record and the frame offset where it lives.
template <auto Member>
struct At {
  // Static, so a layout tuple stores only offsets; put_fields and get_fields recover the member
  // from each entry's type.
  static constexpr auto member = Member;
  size_t offset;
};

template <class T>
void put(uint8_t* p, const T& value) {
  if constexpr (std::is_integral_v<T>) {
    // Integers are written low byte first over sizeof(T) bytes; byte arrays are copied unchanged.
    for (size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
  } else {
    std::memcpy(p, value.data(), value.size());
  }
}

template <class T>
void get(const uint8_t* p, T& value) {
  if constexpr (std::is_integral_v<T>) {
    value = 0;
    // Each byte is widened to T before the shift, so bytes after the first land in the higher part
    // of the value.
    for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value | (static_cast<T>(p[i]) << (8 * i)));
  } else {
    std::memcpy(value.data(), p, value.size());
  }
}

template <class Record, class Fields>
void put_fields(uint8_t* frame, const Record& record, const Fields& fields) {
  // Comma fold over the tuple: one put per layout entry, in table order.
  std::apply([&](const auto&... f) { (put(frame + f.offset, record.*(std::remove_cvref_t<decltype(f)>::member)), ...); },
             fields);
}

template <class Record, class Fields>
void get_fields(const uint8_t* frame, Record& record, const Fields& fields) {
  std::apply([&](const auto&... f) { (get(frame + f.offset, record.*(std::remove_cvref_t<decltype(f)>::member)), ...); },
             fields);
}

// The offsets and field sizes tile bytes 0 to 41 with no gap or overlap; if a field's type
// changes, every later offset must be moved by hand.
constexpr auto kHeaderLayout = std::tuple{
    At<&Header::packet_type>{0},   At<&Header::sequence>{2},        At<&Header::payload_length>{4},
    At<&Header::word_6>{6},        At<&Header::operation>{8},       At<&Header::word_12>{12},
    At<&Header::operation_type>{16}, At<&Header::word_20>{20},      At<&Header::word_24>{24},
    At<&Header::bytes_26>{26},     At<&Header::byte_29>{29},        At<&Header::sequence_byte>{30},
    At<&Header::msg_typ>{31},      At<&Header::word_32>{32},        At<&Header::word_36>{36},
    At<&Header::byte_40>{40},      At<&Header::byte_41>{41},
};

// Each of the three part layouts tiles bytes 42 to 55 exactly.
constexpr auto kShortLayout = std::tuple{
    At<&ShortPart::service>{42}, At<&ShortPart::segment>{43}, At<&ShortPart::address>{44},
    At<&ShortPart::count>{46},   At<&ShortPart::data>{48},    At<&ShortPart::word_54>{54},
};

constexpr auto kStatusLayout = std::tuple{
    At<&StatusPart::word_42>{42},    At<&StatusPart::data>{44},       At<&StatusPart::plc_byte_0>{50},
    At<&StatusPart::plc_byte_1>{51}, At<&StatusPart::plc_word_2>{52}, At<&StatusPart::plc_word_4>{54},
};

constexpr auto kExtendedLayout = std::tuple{
    At<&ExtendedPart::bytes_42>{42}, At<&ExtendedPart::byte_48>{48}, At<&ExtendedPart::byte_49>{49},
    At<&ExtendedPart::service>{50},  At<&ExtendedPart::segment>{51}, At<&ExtendedPart::address>{52},
    At<&ExtendedPart::count>{54},
};

// ---- value sets: a received value outside its set reads as the set's catch-all ---------------

template <class T, size_t N>
T in_set(T value, const std::array<T, N>& set, T other) {
  // Example: a received msg_typ of 0x42 is not in kMsgTyps and becomes 0xFF.
  return std::find(set.begin(), set.end(), value) != set.end() ? value : other;
}

constexpr std::array<uint16_t, 4> kPacketTypes{0, 1, 2, 3};
constexpr std::array<uint32_t, 5> kOperations{0, 1, 0x100, 0x200, 0xFFFFFFFF};
constexpr std::array<uint8_t, 7> kMsgTyps{0x00, 0x80, 0x94, 0xC0, 0xD1, 0xD4, 0xFF};
constexpr std::array<uint8_t, 19> kServices{0x00, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x20, 0x21,
                                            0x22, 0x23, 0x24, 0x25, 0x38, 0x39, 0x43, 0x4F, 0xFF};
constexpr std::array<uint8_t, 25> kSegments{0x00, 0x01, 0x04, 0x08, 0x0A, 0x0C, 0x10, 0x12, 0x14,
                                            0x16, 0x18, 0x1A, 0x1C, 0x1E, 0x38, 0x46, 0x48, 0x4A,
                                            0x4C, 0x4E, 0x50, 0x52, 0x54, 0x56, 0xFF};

// The sequence goes into both the 16-bit field at offset 2 and the byte at offset 30, and the
// operation goes into both operation fields; fields not set here stay zero.
Header request_header(uint8_t sequence, uint32_t operation, MsgTyp typ, uint16_t payload_length) {
  Header h;
  h.packet_type = kPacketRequest;
  h.sequence = sequence;
  h.sequence_byte = sequence;
  h.payload_length = payload_length;
  h.operation = operation;
  h.operation_type = operation;
  h.msg_typ = static_cast<uint8_t>(typ);
  h.word_36 = 3600;
  h.byte_40 = 1;
  h.byte_41 = 1;
  return h;
}

}  // namespace

std::span<const uint8_t> Message::data() const {
  // The span points into the message, so it stays valid only while the message lives unchanged.
  if (const auto* s = std::get_if<ShortPart>(&part)) return s->data;
  if (const auto* s = std::get_if<StatusPart>(&part)) return s->data;
  return std::get<ExtendedPart>(part).payload;
}

size_t Message::frame_len() const {
  const auto* e = std::get_if<ExtendedPart>(&part);
  return kFrameLen + (e != nullptr ? e->payload.size() : 0);
}

namespace {

/// Writes the first 56 bytes of `message`'s frame to `out`, which must hold them zeroed.
void put_head(uint8_t* out, const Message& message) {
  put_fields(out, message.header, kHeaderLayout);
  if (const auto* s = std::get_if<ShortPart>(&message.part)) {
    put_fields(out, *s, kShortLayout);
  } else if (const auto* s = std::get_if<StatusPart>(&message.part)) {
    put_fields(out, *s, kStatusLayout);
  } else {
    put_fields(out, std::get<ExtendedPart>(message.part), kExtendedLayout);
  }
}

}  // namespace

std::vector<uint8_t> encode(const Message& message) {
  // Sized once by frame_len, so the payload copy below lands in existing bytes from offset 56.
  std::vector<uint8_t> out(message.frame_len(), 0);
  put_head(out.data(), message);
  if (const auto* e = std::get_if<ExtendedPart>(&message.part)) {
    std::copy(e->payload.begin(), e->payload.end(), out.begin() + kFrameLen);
  }
  return out;
}

EncodedFrame encode_frame(const Message& message) {
  EncodedFrame frame;
  // head is zero-initialized by its member initializer, as put_head requires; the payload vector
  // is copied and the message is left intact.
  put_head(frame.head.data(), message);
  if (const auto* e = std::get_if<ExtendedPart>(&message.part)) frame.payload = e->payload;
  return frame;
}

Header decode_header(std::span<const uint8_t> bytes) {
  Header h;
  get_fields(bytes.data(), h, kHeaderLayout);
  // Unknown packet types read as 8 (kPacketStartup), which is outside kPacketTypes; unknown
  // operations read as 0xFFFFFFFF.
  h.packet_type = in_set(h.packet_type, kPacketTypes, kPacketStartup);
  h.operation = in_set(h.operation, kOperations, 0xFFFFFFFFu);
  h.operation_type = in_set(h.operation_type, kOperations, 0xFFFFFFFFu);
  h.msg_typ = in_set(h.msg_typ, kMsgTyps, static_cast<uint8_t>(MsgTyp::Unknown));
  return h;
}

base::Result<Message, HmiError> decode_message(std::span<const uint8_t> frame) {
  return decode_message(decode_header(frame), frame);
}

base::Result<Message, HmiError> decode_message(const Header& header, std::span<const uint8_t> frame) {
  Message m;
  m.header = header;
  // Every part layout reads up to offset 55, so the frame must hold at least 56 bytes.
  const uint8_t* p = frame.data();
  // Bytes behind the 56 of a frame without a payload kind belong to it but are not read.
  switch (static_cast<MsgTyp>(m.header.msg_typ)) {
    case MsgTyp::Short: {
      ShortPart s;
      get_fields(p, s, kShortLayout);
      s.service = in_set(s.service, kServices, uint8_t{0xFF});
      s.segment = in_set(s.segment, kSegments, uint8_t{0xFF});
      m.part = s;
      return m;
    }
    // Bytes 42 to 55 of a 0x00 frame are not read; its part is always an all-zero ShortPart.
    case MsgTyp::Init:
      m.part = ShortPart{};
      return m;
    case MsgTyp::Status: {
      StatusPart s;
      // Status fields are kept as received; no catch-all set applies to them.
      get_fields(p, s, kStatusLayout);
      m.part = s;
      return m;
    }
    case MsgTyp::Extended:
    case MsgTyp::ExtendedReply: {
      ExtendedPart e;
      get_fields(p, e, kExtendedLayout);
      e.service = in_set(e.service, kServices, uint8_t{0xFF});
      e.segment = in_set(e.segment, kSegments, uint8_t{0xFF});
      const size_t n = m.header.payload_length;
      // Example: payload_length 10 needs at least 66 bytes.
      if (frame.size() < kFrameLen + n) return HmiError::decoding("unexpected end of input reading the payload");
      e.payload.assign(frame.begin() + kFrameLen, frame.begin() + static_cast<std::ptrdiff_t>(kFrameLen + n));
      m.part = std::move(e);
      return m;
    }
    // 0xD1 (Nack) and 0xFF (Unknown) have no layout and reach the error below.
    default: break;
  }
  // The value is printed in decimal, so a Nack frame reports 209.
  return HmiError::decoding("unexpected variant of Message: expected one of [0xC0, 0xD4, 0x80, 0x94], found " +
                            std::to_string(m.header.msg_typ));
}

Message read_request(uint8_t sequence, uint8_t segment, uint16_t address, uint16_t count) {
  return Message{request_header(sequence, kOperationRead, MsgTyp::Short, 0),
                 ShortPart{kServiceRead, segment, address, count, {}, 0}};
}

Message write_request(uint8_t sequence, uint8_t segment, uint16_t address, uint16_t count,
                      std::vector<uint8_t> data) {
  // Three words (6 bytes) go inline, and the unused inline bytes stay zero; four words (8 bytes)
  // go as an extended frame with payload_length 8.
  if (data.size() <= kInlineData) {
    ShortPart s{kServiceWrite, segment, address, count, {}, 0};
    std::copy(data.begin(), data.end(), s.data.begin());
    return Message{request_header(sequence, kOperationWrite, MsgTyp::Short, 0), s};
  }
  // Narrowed to the 16-bit payload_length field; plan_write's checks keep data at most 0xFFFF
  // bytes.
  const auto length = static_cast<uint16_t>(data.size());
  // byte_48 and byte_49 are 1 in every extended write, and bytes_42 stays zero.
  ExtendedPart e{{}, 1, 1, kServiceWrite, segment, address, count, std::move(data)};
  return Message{request_header(sequence, kOperationWrite, MsgTyp::Extended, length), std::move(e)};
}

// A default Header has msg_typ 0 (Init), so encoding gives 56 zero bytes.
Message init_request() { return Message{Header{}, ShortPart{}}; }

Message startup_request() {
  // Starts from a short read frame (sequence 1, segment 1, address 0, count 0), then overrides the
  // packet type, both operation fields (to write) and the service; msg_typ stays Short.
  Message m = read_request(1, kSegmentStartup, 0, 0);
  m.header.packet_type = kPacketStartup;
  m.header.operation = kOperationWrite;
  m.header.operation_type = kOperationWrite;
  std::get<ShortPart>(m.part).service = kServiceStartup;
  return m;
}

bool is_init_ack(const Message& reply) {
  Header expected;
  expected.packet_type = kPacketInitAck;
  expected.operation = 1;
  // Exact header comparison: packet type 1, operation 1 and every other header field zero,
  // including sequence and msg_typ; the part is ignored.
  return reply.header == expected;
}

std::span<uint8_t> FrameCutter::space(size_t want) {
  if (start_ > 0) {
    // Move the unfinished frame to the front, so the buffer only grows for a frame that needs it.
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  // The buffer grows but never shrinks; a resize can move it, so a span from an earlier space()
  // call is invalid after this call.
  if (buffer_.size() < end_ + want) buffer_.resize(end_ + want);
  return std::span<uint8_t>(buffer_.data() + end_, want);
}

void FrameCutter::feed(std::span<const uint8_t> bytes) {
  std::span<uint8_t> room = space(bytes.size());
  std::copy(bytes.begin(), bytes.end(), room.begin());
  commit(bytes.size());
}

std::optional<FrameCutter::Cut> FrameCutter::next() {
  // Fewer than 42 bytes cannot yet tell how long the frame is.
  if (end_ - start_ < kHeaderLen) return std::nullopt;
  const std::span<const uint8_t> held(buffer_.data() + start_, end_ - start_);
  const Header header = decode_header(held);
  // payload_length counts for every message type, so a short frame with payload_length 10 is held
  // back until 66 bytes have arrived.
  const size_t length = kFrameLen + header.payload_length;
  if (held.size() < length) return std::nullopt;
  auto message = decode_message(header, held.first(length));
  // The frame is consumed even when it fails to decode, so the next call starts at the following
  // frame's header.
  start_ += length;
  // Resetting when the buffer is empty lets the next space() skip the memmove.
  if (start_ == end_) start_ = end_ = 0;
  return Cut{header, std::move(message)};
}

}  // namespace kestrow::hmi::proto::wire
