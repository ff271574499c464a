#pragma once
// ASG variables: controller variables that the controller mirrors into a run of its 16-bit
// numeric registers after a "SETASG" command. This header holds the registration entry, the
// typed value of one element, and the element traits: the only place where the nine element
// types differ. Decoding a reply (one value, or a list read window by window) and encoding a
// write are generic code over the traits.

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/log.h"
#include "hmi/proto/asg_records.h"

namespace kestrow::hmi::proto::asg {

/// Element type tag: the AsgValue alternative and the entry's `asg_type`.
enum class AsgType : uint8_t { Integer, Short, Byte, Real, Bool, String, Position, Alarm, Program };
inline constexpr std::size_t kAsgTypeCount = 9;

/// The typed value of one ASG element, alternatives in tag order.
using AsgValue = std::variant<int32_t, int16_t, int8_t, float, bool, std::string, PositionData, AlarmData,
                              ProgramStatus>;
static_assert(std::variant_size_v<AsgValue> == kAsgTypeCount);

/// One registered ASG variable; made once by a registration and shared, never changed.
struct AsgEntry {
  std::string name;           ///< as sent in SETASG, window suffix included; the registry key
  uint16_t start_offset = 0;  ///< window start inside one element's record; 0 and 1: whole value
  uint16_t elem_words = 0;    ///< register words per element (the type's, or the window's length)
  float multiplier = 0;       ///< SETASG's fourth argument; never applied on this side
  uint16_t first_register = 0;  ///< first register of the run, counted from 1
  uint16_t size_words = 0;    ///< words of the whole run
  uint8_t asg_type = 0;       ///< AsgType
};

// ---- element traits -------------------------------------------------------------------------------
//
// Each Elem<T> gives:
//   Value                   the element's native type (the AsgValue alternative)
//   kRecordSize             bytes of the zero record a window is decoded in
//   kWholeSize              bytes a written value takes
//   whole(bytes)            the whole-value decode of the bytes given
//   from_record(rec, s, v)  the decode of a record built from a window of v bytes at s
//   encode(value, out)      the kWholeSize bytes of a written value (out is zero on entry)

namespace detail {
/// Integer-like elements travel as one signed 32-bit word, narrowed after reading.
template <class V>
Decoded<V> narrow_i32(Bytes b) {
  Decoded<int32_t> w = read_i32(b);
  if (!w) return w.error();
  return static_cast<V>(w.value());
}
template <class V>
void put_word(uint8_t* out, V v) {
  put_u32(out, static_cast<uint32_t>(static_cast<int32_t>(v)));
}
}  // namespace detail

template <AsgType T>
struct Elem;

template <>
struct Elem<AsgType::Integer> {
  using Value = int32_t;
  static constexpr std::size_t kRecordSize = 4, kWholeSize = 4;
  static Decoded<Value> whole(Bytes b) { return read_i32(b); }
  static Decoded<Value> from_record(Bytes rec, std::size_t, std::size_t) { return read_i32(rec); }
  static void encode(Value v, uint8_t* out) { detail::put_word(out, v); }
};
template <>
struct Elem<AsgType::Short> {
  using Value = int16_t;
  static constexpr std::size_t kRecordSize = 2, kWholeSize = 4;
  static Decoded<Value> whole(Bytes b) { return detail::narrow_i32<Value>(b); }
  static Decoded<Value> from_record(Bytes rec, std::size_t, std::size_t) { return read_i16(rec); }
  static void encode(Value v, uint8_t* out) { detail::put_word(out, v); }
};
template <>
struct Elem<AsgType::Byte> {
  using Value = int8_t;
  static constexpr std::size_t kRecordSize = 1, kWholeSize = 4;
  static Decoded<Value> whole(Bytes b) { return detail::narrow_i32<Value>(b); }
  // Never reached: a window starts at byte 2 or later, past a 1-byte record.
  static Decoded<Value> from_record(Bytes rec, std::size_t, std::size_t) { return static_cast<Value>(rec[0]); }
  static void encode(Value v, uint8_t* out) { detail::put_word(out, v); }
};
template <>
struct Elem<AsgType::Real> {
  using Value = float;
  static constexpr std::size_t kRecordSize = 4, kWholeSize = 4;
  static Decoded<Value> whole(Bytes b) { return read_f32(b); }
  static Decoded<Value> from_record(Bytes rec, std::size_t, std::size_t) { return read_f32(rec); }
  static void encode(Value v, uint8_t* out) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put_u32(out, bits);
  }
};
template <>
struct Elem<AsgType::Bool> {
  using Value = bool;
  static constexpr std::size_t kRecordSize = 1, kWholeSize = 4;
  static Decoded<Value> whole(Bytes b) {
    Decoded<int32_t> w = read_i32(b);
    if (!w) return w.error();
    return w.value() != 0;
  }
  // Never reached, as for Byte.
  static Decoded<Value> from_record(Bytes rec, std::size_t, std::size_t) { return read_bool(rec); }
  static void encode(Value v, uint8_t* out) { put_u32(out, v ? 1 : 0); }
};
template <>
struct Elem<AsgType::String> {
  using Value = std::string;
  static constexpr std::size_t kRecordSize = kStringSize, kWholeSize = kStringSize;
  static Decoded<Value> whole(Bytes b) { return read_string(b); }
  // The text of a ranged string is the one in its window, not the zero bytes before it.
  static Decoded<Value> from_record(Bytes rec, std::size_t start, std::size_t view) {
    return read_text_window(rec.subspan(start), 0, view);
  }
  static void encode(const Value& v, uint8_t* out) {
    std::memcpy(out, v.data(), v.size() < kWholeSize ? v.size() : kWholeSize);
  }
};

/// The three records decode a window's record like any other.
template <WireRecord R>
struct RecordElem {
  using Value = R;
  static constexpr std::size_t kRecordSize = R::kWireSize, kWholeSize = R::kWireSize;
  static Decoded<Value> whole(Bytes b) { return read_record<R>(b); }
  static Decoded<Value> from_record(Bytes rec, std::size_t, std::size_t) { return read_record<R>(rec); }
  static void encode(const Value& v, uint8_t* out) { write_record(out, v); }
};
template <>
struct Elem<AsgType::Position> : RecordElem<PositionData> {};
template <>
struct Elem<AsgType::Alarm> : RecordElem<AlarmData> {};
template <>
struct Elem<AsgType::Program> : RecordElem<ProgramStatus> {};

// ---- the decode frame, one for every element type and count ----------------------------------------

/// Window decode: the first `view` bytes of `src` placed at `start` in a zero record of the
/// element's record size, which is then decoded.
template <class E>
Decoded<typename E::Value> decode_window(Bytes src, std::size_t start, std::size_t view) {
  // The second test repeats part of the first where the compiler can see it, so it knows the copy
  // stays inside the record.
  if (!window_fits(src.size(), start, view, E::kRecordSize) || start > E::kRecordSize ||
      view > E::kRecordSize - start) {
    return AsgFault::Malformed;
  }
  std::array<uint8_t, E::kRecordSize> record{};
  if (view != 0) std::memcpy(record.data() + start, src.data(), view);
  return E::from_record(Bytes(record), start, view);
}

/// Decodes `count` elements (1 to 100) from the data bytes of a reply. One element decodes the
/// whole data; a list reads element i from bytes [i·E, (i+1)·E) with E = 2 × `elem_words`. A
/// `start_offset` of 2 or more decodes E-byte windows. Nothing is kept of a failed decode.
template <class E>
Decoded<std::vector<typename E::Value>> decode_elements(Bytes data, uint16_t start_offset, uint16_t elem_words,
                                                        std::size_t count) {
  const bool windowed = start_offset >= 2;
  const std::size_t size = 2 * std::size_t{elem_words};
  std::vector<typename E::Value> values;
  values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Bytes bytes = data;
    if (count != 1) {
      if ((i + 1) * size > data.size()) return AsgFault::Malformed;
      bytes = data.subspan(i * size, size);
    } else if (!windowed) {
      KLOG_DEBUG(kLogTarget, "Unpacking payload of size ", data.size(), " as full sysvar");
    }
    Decoded<typename E::Value> v = windowed ? decode_window<E>(bytes, start_offset, size) : E::whole(bytes);
    if (!v) return v.error();
    values.push_back(std::move(v).value());
  }
  return values;
}

/// The bytes a write stores for `value` at a variable of element type `asg_type`:
/// AsgFault::Incompatible when the value is of another type.
Decoded<std::vector<uint8_t>> encode_to_bytes(uint8_t asg_type, const AsgValue& value);

/// Calls `f.template operator()<T>()` with the AsgType of `tag` (tags above 8 count as Program).
template <class F>
decltype(auto) with_type(uint8_t tag, F&& f) {
  switch (static_cast<AsgType>(tag)) {
    case AsgType::Integer: return f.template operator()<AsgType::Integer>();
    case AsgType::Short: return f.template operator()<AsgType::Short>();
    case AsgType::Byte: return f.template operator()<AsgType::Byte>();
    case AsgType::Real: return f.template operator()<AsgType::Real>();
    case AsgType::Bool: return f.template operator()<AsgType::Bool>();
    case AsgType::String: return f.template operator()<AsgType::String>();
    case AsgType::Position: return f.template operator()<AsgType::Position>();
    case AsgType::Alarm: return f.template operator()<AsgType::Alarm>();
    default: return f.template operator()<AsgType::Program>();
  }
}

/// Register words a whole value of type `tag` takes.
inline uint16_t whole_words(uint8_t tag) {
  return with_type(tag, []<AsgType T>() { return static_cast<uint16_t>(Elem<T>::kWholeSize / 2); });
}

}  // namespace kestrow::hmi::proto::asg
