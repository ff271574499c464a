#pragma once
// Readers and writers of the fixed-size ASG records: little-endian numbers, enumerations checked
// against their member tables, validity bytes and zero-padded text fields. A record is described
// once (records/record.h), each field with its offset and width; reading, writing, the text form
// and the Python class are folds over that one table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/float_text.h"
#include "base/log.h"
#include "base/result.h"
#include "records/record.h"

namespace kestrow::hmi::proto::asg {

/// Target of every record the ASG decoders write.
inline constexpr std::string_view kLogTarget = "kestrow::hmi::proto::asg";

/// Why an ASG value could not be decoded or encoded.
enum class AsgFault : uint8_t {
  Malformed,     ///< the reply bytes do not hold what was asked (a record was logged, if any)
  Incompatible,  ///< a value of another element type than the variable's
};

template <class T>
using Decoded = base::Result<T, AsgFault>;

using Bytes = std::span<const uint8_t>;

/// Bytes of a String value, and the width of the texts of records read as one.
inline constexpr std::size_t kStringSize = 80;

// ---- the readers every element type is built from ------------------------------------------

Decoded<float> read_f32(Bytes b);
Decoded<int32_t> read_i32(Bytes b);
Decoded<int16_t> read_i16(Bytes b);
Decoded<uint16_t> read_u16(Bytes b);
Decoded<bool> read_bool(Bytes b);
/// An 80-byte text: the bytes before the first zero, invalid UTF-8 replaced by U+FFFD.
Decoded<std::string> read_string(Bytes b);
/// Text of `view` bytes: `view` bytes taken from `src` into a zero 80-byte record at byte
/// `start`, the text then read from `start` up to the first zero or `start + view`.
Decoded<std::string> read_text_window(Bytes src, std::size_t start, std::size_t view);
/// Logs the refusal of a window that does not fit its source or its record.
bool window_fits(std::size_t src_size, std::size_t start, std::size_t view, std::size_t record_size);

/// The UTF-8 text of `raw`, each invalid sequence replaced by U+FFFD (maximal subparts).
std::string lossy_utf8(std::string_view raw);

inline void put_u16(uint8_t* out, uint16_t v) {
  out[0] = static_cast<uint8_t>(v);
  out[1] = static_cast<uint8_t>(v >> 8);
}
inline void put_u32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get_u32(const uint8_t* in) {
  return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}
inline uint16_t get_u16(const uint8_t* in) { return static_cast<uint16_t>(in[0] | in[1] << 8); }

// ---- enumerations -----------------------------------------------------------------------------

/// An enumeration carried in a record: its members are the rows of its records::EnumTable, and a
/// code no row has makes the record malformed.
template <class E>
concept WireEnumeration = records::Enumerated<E>;

template <WireEnumeration E>
constexpr bool is_member(std::underlying_type_t<E> code) {
  return records::enum_row(static_cast<E>(code)) != nullptr;
}

template <WireEnumeration E>
constexpr const char* member_name(E value) {
  const records::EnumRow<E>* row = records::enum_row(value);
  return row == nullptr ? "?" : row->name;
}

// ---- record descriptions ------------------------------------------------------------------------

/// Where a field of a binary record sits: its byte offset and, for texts, its width.
template <std::size_t Offset, std::size_t Width = 0>
struct At {
  static constexpr std::size_t kOffset = Offset;
  static constexpr std::size_t kWidth = Width;
};

/// One field of a wire record: the member, where it sits, and (`.prop`) its Python attribute,
/// which the record's text form names too.
template <auto Member, std::size_t Offset, std::size_t Width = 0>
using Wire = records::Field<Member, At<Offset, Width>>;

/// A described record (records/record.h) whose kFields are Wire fields in wire order, with
/// `kWireSize`, its size in bytes.
template <class R>
concept WireRecord = records::Described<R> && requires { R::kWireSize; };

namespace detail {

template <class T>
struct IsArray : std::false_type {};
template <class T, std::size_t N>
struct IsArray<std::array<T, N>> : std::true_type {};

inline Bytes from(Bytes b, std::size_t offset) { return b.subspan(offset < b.size() ? offset : b.size()); }

template <class T>
Decoded<T> read_value(Bytes b, std::size_t width);
template <class T>
void write_value(uint8_t* out, const T& value, std::size_t width);

}  // namespace detail

/// Reads a described record from the start of `b`, field by field in wire order; a field that
/// ends past `b` logs its reader's text and fails.
template <WireRecord R>
Decoded<R> read_record(Bytes b) {
  R record{};
  bool ok = true;
  std::apply(
      [&](auto... field) {
        ((ok = ok && [&] {
           using F = std::remove_cvref_t<decltype(field)>;
           using T = typename F::Type;
           Decoded<T> v = detail::read_value<T>(detail::from(b, F::CodecType::kOffset), F::CodecType::kWidth);
           if (!v) return false;
           record.*F::kMember = std::move(v).value();
           return true;
         }()),
         ...);
      },
      R::kFields);
  if (!ok) return AsgFault::Malformed;
  return record;
}

/// Writes a described record at `out` (kWireSize bytes, zero on entry).
template <WireRecord R>
void write_record(uint8_t* out, const R& record) {
  records::for_each_field<R>([&](const auto& field) {
    using F = std::remove_cvref_t<decltype(field)>;
    detail::write_value(out + F::CodecType::kOffset, record.*F::kMember, F::CodecType::kWidth);
  });
}

namespace detail {

template <class T>
Decoded<T> read_value(Bytes b, std::size_t width) {
  if constexpr (std::is_same_v<T, float>) {
    return read_f32(b);
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return read_i16(b);
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    return read_u16(b);
  } else if constexpr (std::is_same_v<T, bool>) {
    return read_bool(b);
  } else if constexpr (std::is_same_v<T, std::string>) {
    // A text as wide as a String value is read as one; narrower ones through the text window.
    if (width == kStringSize) return read_string(b);
    return read_text_window(b, 0, width);
  } else if constexpr (WireEnumeration<T>) {
    using U = std::underlying_type_t<T>;
    Decoded<U> code = read_value<U>(b, 0);
    if (!code) return code.error();
    // A code that is no member's is malformed, without a record of its own.
    if (!is_member<T>(code.value())) return AsgFault::Malformed;
    return static_cast<T>(code.value());
  } else if constexpr (IsArray<T>::value) {
    T items{};
    constexpr std::size_t kItem = sizeof(typename T::value_type);
    for (std::size_t i = 0; i < items.size(); ++i) {
      auto v = read_value<typename T::value_type>(from(b, i * kItem), 0);
      if (!v) return v.error();
      items[i] = v.value();
    }
    return items;
  } else {
    static_assert(WireRecord<T>, "no wire reader for this field type");
    return read_record<T>(b);
  }
}

template <class T>
void write_value(uint8_t* out, const T& value, std::size_t width) {
  if constexpr (std::is_same_v<T, float>) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    put_u32(out, bits);
  } else if constexpr (std::is_same_v<T, int16_t> || std::is_same_v<T, uint16_t>) {
    put_u16(out, static_cast<uint16_t>(value));
  } else if constexpr (std::is_same_v<T, bool>) {
    out[0] = value ? 1 : 0;
  } else if constexpr (std::is_same_v<T, std::string>) {
    std::memcpy(out, value.data(), value.size() < width ? value.size() : width);
  } else if constexpr (WireEnumeration<T>) {
    put_u16(out, static_cast<uint16_t>(value));
  } else if constexpr (IsArray<T>::value) {
    for (std::size_t i = 0; i < value.size(); ++i) write_value(out + i * sizeof(typename T::value_type), value[i], 0);
  } else {
    write_record(out, value);
  }
}

}  // namespace detail

/// "Name { field: value, … }": numbers in their shortest plain decimal, enumerations by member
/// name, texts as they are, lists in brackets, nested records in their own text form.
template <WireRecord R>
std::string text_of(const R& record);

namespace detail {

template <class T>
void append_text(std::string& out, const T& value) {
  if constexpr (WireEnumeration<T>) {
    out += member_name(value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out += value;
  } else if constexpr (IsArray<T>::value) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i != 0) out += ", ";
      append_text(out, value[i]);
    }
    out += ']';
  } else if constexpr (WireRecord<T>) {
    out += text_of(value);
  } else if constexpr (std::is_same_v<T, float>) {
    // The shortest decimal that reads back as `value`, in plain notation (1e20 as 1 and twenty
    // zeros, 1e-7 as 0.0000001); "NaN", "inf", "-inf".
    base::append_plain(out, value);
  } else {
    base::log::detail::append(out, value);
  }
}

}  // namespace detail

template <WireRecord R>
std::string text_of(const R& record) {
  std::string out = R::kName;
  out += " { ";
  bool first = true;
  records::for_each_field<R>([&](const auto& field) {
    if (!first) out += ", ";
    first = false;
    out += field.prop;
    out += ": ";
    detail::append_text(out, record.*std::remove_cvref_t<decltype(field)>::kMember);
  });
  out += " }";
  return out;
}

}  // namespace kestrow::hmi::proto::asg
