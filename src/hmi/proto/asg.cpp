/*
 * Decodes the little-endian scalars and text fields of ASG replies, and encodes one typed value
 * into the bytes a write stores. Input that is too short or a window that does not fit is logged
 * and becomes AsgFault::Malformed. Every decoded text ends at its first zero byte and passes
 * through lossy_utf8, so it is always valid UTF-8.
 */
#include "hmi/proto/asg.h"

#include <cstring>

namespace kestrow::hmi::proto::asg {
namespace {

// One scalar reader per wire type; the texts name the type as the controller's records do.
template <class T>
Decoded<T> read_scalar(Bytes b, const char* type_name) {
  // Only the first sizeof(T) bytes are read, and longer input is accepted. A 1-byte input for i16
  // logs "expected at least 2 bytes for i16, got 1 bytes".
  if (b.size() < sizeof(T)) {
    KLOG_ERROR(kLogTarget, "Malformed response: expected at least ", sizeof(T), sizeof(T) == 1 ? " byte" : " bytes",
               " for ", type_name, ", got ", b.size(), " bytes");
    return AsgFault::Malformed;
  }
  T v;
  // Both 4-byte types share one path: the word is built little-endian and its bits are copied, so
  // a float keeps its exact bits rather than being converted from an integer.
  if constexpr (sizeof(T) == 4) {
    const uint32_t bits = get_u32(b.data());
    std::memcpy(&v, &bits, 4);
  } else if constexpr (sizeof(T) == 2) {
    // The unsigned 16-bit word converts to int16_t by value, so bytes FF FF give -1.
    v = static_cast<T>(get_u16(b.data()));
  } else {
    v = static_cast<T>(b[0]);
  }
  return v;
}

std::string text_before_zero(Bytes field) {
  const auto* begin = reinterpret_cast<const char*>(field.data());
  const void* zero = std::memchr(begin, 0, field.size());
  const std::size_t len = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - begin) : field.size();
  return lossy_utf8(std::string_view(begin, len));
}

}  // namespace

Decoded<float> read_f32(Bytes b) { return read_scalar<float>(b, "f32"); }
Decoded<int32_t> read_i32(Bytes b) { return read_scalar<int32_t>(b, "i32"); }
Decoded<int16_t> read_i16(Bytes b) { return read_scalar<int16_t>(b, "i16"); }
Decoded<uint16_t> read_u16(Bytes b) { return read_scalar<uint16_t>(b, "u16"); }
Decoded<bool> read_bool(Bytes b) {
  Decoded<uint8_t> v = read_scalar<uint8_t>(b, "bool");
  if (!v) return v.error();
  return v.value() != 0;
}

Decoded<std::string> read_string(Bytes b) {
  // Only the first 80 bytes count, so a 100-byte input gives the text of its first 80.
  if (b.size() < kStringSize) {
    KLOG_ERROR(kLogTarget, "Malformed response: expected at least ", kStringSize, " bytes for String, got ", b.size(),
               " bytes");
    return AsgFault::Malformed;
  }
  return text_before_zero(b.first(kStringSize));
}

bool window_fits(std::size_t src_size, std::size_t start, std::size_t view, std::size_t record_size) {
  // With an 80-byte record, start 2 and view 78 fit, while start 2 and view 80 do not.
  if (view <= src_size && start + view <= record_size) return true;
  KLOG_ERROR(kLogTarget, "Malformed response: cannot partial unpack with view_size ", view, " from src of size ",
             src_size, " and start_offset ", start);
  return false;
}

Decoded<std::string> read_text_window(Bytes src, std::size_t start, std::size_t view) {
  if (!window_fits(src.size(), start, view, kStringSize)) return AsgFault::Malformed;
  return text_before_zero(src.first(view));
}

std::string lossy_utf8(std::string_view raw) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(raw.size());
  const auto* s = reinterpret_cast<const unsigned char*>(raw.data());
  const std::size_t n = raw.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Expected length and the allowed range of the second byte (which rules out overlong forms,
    // surrogates and code points past U+10FFFF); later bytes are 0x80..0xBF.
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // Bytes 0x80..0xC1 and 0xF5..0xFF cannot start a sequence, and each becomes one U+FFFD on its
    // own.
    if (len == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // The longest valid prefix of the sequence is replaced by one U+FFFD when it is incomplete.
    std::size_t k = 1;
    while (k < len && i + k < n) {
      const unsigned char b = s[i + k];
      const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      ++k;
    }
    if (k == len) {
      out.append(raw.substr(i, len));
    } else {
      out.append(kReplacement);
    }
    // Advancing by k rather than len lets the byte that broke a sequence be read again as a new
    // start: E2 82 41 gives one U+FFFD and then "A".
    i += k;
  }
  return out;
}

Decoded<std::vector<uint8_t>> encode_to_bytes(uint8_t asg_type, const AsgValue& value) {
  // AsgValue alternatives follow tag order, so the variant index must equal the tag. A tag above 8
  // never matches and is Incompatible before with_type could treat it as Program.
  if (value.index() != asg_type) return AsgFault::Incompatible;
  return with_type(asg_type, [&]<AsgType T>() -> Decoded<std::vector<uint8_t>> {
    using E = Elem<T>;
    // The buffer starts zeroed because each encode writes only its value's bytes: a 5-byte string
    // leaves the other 75 bytes zero.
    std::vector<uint8_t> bytes(E::kWholeSize, 0);
    E::encode(std::get<static_cast<std::size_t>(T)>(value), bytes.data());
    return bytes;
  });
}

}  // namespace kestrow::hmi::proto::asg
