/*
 * Implements the error wording and scalar conversions declared in decode.h, plus tag lookup for
 * internally tagged unions. Most refusals are built by expected_form, which joins a prefix,
 * describe()'s rendering of the offending value and the expectation, and keeps that value's
 * position. The integer helpers accept either integer kind and check the target's bounds before
 * the caller narrows. split_tagged finds the tag in object or array form, resolves it with
 * variant_index and leaves the rest of the value to the record decoders.
 */
#include "json/decode.h"

#include <cmath>

#include "base/narrow.h"
#include "json/writer.h"

namespace kestrow::json {
namespace {

// A text as the peers' messages quote it: in double quotes, with quote, backslash and control
// characters escaped ("\n", "\u{1}").
void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto hex_escape = [&out](unsigned cp) {
    out += "\\u{";
    bool started = false;
    for (int shift = 4; shift >= 0; shift -= 4) {
      const unsigned digit = (cp >> shift) & 0xF;
      // Only two nibbles are examined; the shift == 0 case ensures at least one digit is written.
      if (digit != 0 || started || shift == 0) {
        out += kHex[digit];
        started = true;
      }
    }
    out += '}';
  };
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto u = static_cast<unsigned char>(s[i]);
    switch (s[i]) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // C0 controls without a short escape, and DEL, get the hex form.
        if (u < 0x20 || u == 0x7F) {
          hex_escape(u);
        } else if (u == 0xC2 && i + 1 < s.size() &&
                   static_cast<unsigned char>(s[i + 1]) < 0xA0) {  // U+0080..U+009F
          hex_escape(static_cast<unsigned char>(s[++i]));
        } else {
          out += s[i];
        }
    }
  }
  out += '"';
}

// NaN and the infinities get fixed words; finite values are written by append_f64 from the JSON
// writer.
void append_float_found(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
  } else {
    append_f64(out, d);
  }
}

// Singular only for exactly one: "0 elements", "1 element", "2 elements".
std::string elements(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " element" : " elements");
}

// The error takes the found value's position, so the message points at the offending value.
Error expected_form(const char* what, const Value& found, std::string_view expected) {
  return Error{std::string(what) + describe(found) + ", expected " + std::string(expected),
               found.pos()};
}

}  // namespace

std::string describe(const Value& found) {
  std::string out;
  switch (found.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return found.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Int: return "integer `" + std::to_string(found.as_int()) + "`";
    case Kind::UInt: return "integer `" + std::to_string(found.as_uint()) + "`";
    case Kind::Double:
    case Kind::Float:
      out = "floating point `";
      // Float values are widened to double before printing, which is exact.
      append_float_found(out, found.kind() == Kind::Float ? found.as_float() : found.as_double());
      out += '`';
      return out;
    case Kind::String:
      out = "string ";
      append_quoted(out, found.as_string());
      return out;
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  // Reached only when kind() is none of the listed kinds; out is then empty.
  return out;
}

Error invalid_type(const Value& found, std::string_view expected) {
  return expected_form("invalid type: ", found, expected);
}

Error invalid_value(const Value& found, std::string_view expected) {
  return expected_form("invalid value: ", found, expected);
}

// Unlike the value-based forms, the place comes from the caller, since a length belongs to a whole
// container.
Error invalid_length(std::size_t n, std::string_view expected, Pos pos) {
  return Error{"invalid length " + std::to_string(n) + ", expected " + std::string(expected), pos};
}

Error missing_field(std::string_view key, Pos pos) {
  return Error{"missing field `" + std::string(key) + "`", pos};
}

Error duplicate_field(std::string_view key, Pos pos) {
  return Error{"duplicate field `" + std::string(key) + "`", pos};
}

Error unknown_variant(std::string_view variant, std::span<const std::string_view> expected, Pos pos) {
  std::string message = "unknown variant `" + std::string(variant) + "`, ";
  if (expected.empty()) {
    message += "there are no variants";
  } else {
    message += "expected ";
    // "one of " is added only for three or more names, and the joiner is " or " for exactly two,
    // otherwise ", ".
    if (expected.size() > 2) message += "one of ";
    for (std::size_t i = 0; i < expected.size(); ++i) {
      if (i > 0) message += expected.size() == 2 ? " or " : ", ";
      message += '`';
      message += expected[i];
      message += '`';
    }
  }
  return Error{std::move(message), pos};
}

// Integers are cast to float and may round beyond 2^24; doubles go through base::narrow_to_f32;
// every other kind is refused with "expected f32".
base::Result<float, Error> to_f32(const Value& v) {
  switch (v.kind()) {
    case Kind::Int: return static_cast<float>(v.as_int());
    case Kind::UInt: return static_cast<float>(v.as_uint());
    case Kind::Float: return v.as_float();
    case Kind::Double: return base::narrow_to_f32(v.as_double());
    default: return invalid_type(v, "f32");
  }
}

base::Result<double, Error> to_f64(const Value& v) {
  switch (v.kind()) {
    case Kind::Int: return static_cast<double>(v.as_int());
    case Kind::UInt: return static_cast<double>(v.as_uint());
    // Widening float to double is exact.
    case Kind::Float: return static_cast<double>(v.as_float());
    case Kind::Double: return v.as_double();
    default: return invalid_type(v, "f64");
  }
}

base::Result<bool, Error> to_bool(const Value& v) {
  if (v.kind() == Kind::Bool) return v.as_bool();
  return invalid_type(v, "a boolean");
}

base::Result<std::string, Error> to_str(const Value& v) {
  if (v.is_string()) return v.as_string();
  return invalid_type(v, "a string");
}

namespace detail {

base::Result<int64_t, Error> to_signed(const Value& v, int64_t min, int64_t max,
                                       std::string_view type_name) {
  // Both integer kinds are accepted. A UInt fits when it does not exceed max, which is
  // non-negative for every signed type, so the cast back to int64_t is exact.
  if (v.kind() == Kind::Int) {
    const int64_t n = v.as_int();
    if (n >= min && n <= max) return n;
    return invalid_value(v, type_name);
  }
  if (v.kind() == Kind::UInt) {
    const uint64_t n = v.as_uint();
    if (n <= static_cast<uint64_t>(max)) return static_cast<int64_t>(n);
    return invalid_value(v, type_name);
  }
  return invalid_type(v, type_name);
}

base::Result<uint64_t, Error> to_unsigned(const Value& v, uint64_t max, std::string_view type_name) {
  if (v.kind() == Kind::UInt) {
    const uint64_t n = v.as_uint();
    if (n <= max) return n;
    return invalid_value(v, type_name);
  }
  if (v.kind() == Kind::Int) {
    const int64_t n = v.as_int();
    // A negative Int is an invalid value, not an invalid type: u8 given -1 reads "invalid value:
    // integer `-1`, expected u8".
    if (n >= 0 && static_cast<uint64_t>(n) <= max) return static_cast<uint64_t>(n);
    return invalid_value(v, type_name);
  }
  return invalid_type(v, type_name);
}

std::string struct_with(std::string_view name, std::size_t n) {
  return struct_named(name) + " with " + elements(n);
}

std::string in_sequence(std::size_t n) { return elements(n) + " in sequence"; }

std::string struct_named(std::string_view name) { return "struct " + std::string(name); }

}  // namespace detail

base::Result<std::size_t, Error> variant_index(const Value& tag,
                                               std::span<const std::string_view> names) {
  // Negative integers are not indices and fall to the type error below; floating-point values are
  // never indices.
  const bool non_negative_int = tag.kind() == Kind::UInt || (tag.kind() == Kind::Int && tag.as_int() >= 0);
  if (non_negative_int) {
    const uint64_t i = tag.kind() == Kind::UInt ? tag.as_uint() : static_cast<uint64_t>(tag.as_int());
    if (i < names.size()) return static_cast<std::size_t>(i);
    // With three names, index 3 gives "invalid value: integer `3`, expected variant index 0 <= i <
    // 3".
    return invalid_value(tag, "variant index 0 <= i < " + std::to_string(names.size()));
  }
  if (tag.is_string()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == tag.as_string()) return i;
    }
    // Names compare exactly, case included, and the error lists every name.
    return unknown_variant(tag.as_string(), names, tag.pos());
  }
  return invalid_type(tag, "variant identifier");
}

base::Result<Tagged, Error> split_tagged(const Value& v, std::string_view tag_key,
                                         std::string_view union_name,
                                         std::span<const std::string_view> names) {
  Tagged out;
  // end is the value's own position in both forms.
  out.end = v.pos();
  if (v.is_object()) {
    bool found = false;
    // The scan goes on past the first tag to catch a second one. Each tag is resolved as soon as
    // it is met, so a bad first tag is reported before any duplicate.
    for (const Member& m : v.as_object()) {
      if (m.key != tag_key) continue;
      if (found) return duplicate_field(tag_key, m.key_pos);
      found = true;
      auto index = variant_index(m.value, names);
      if (!index) return std::move(index).error();
      out.variant = index.value();
    }
    if (!found) return missing_field(tag_key, v.pos());
    // Members keep the tag, which Tagged::body_size subtracts.
    out.members = v.as_object().members();
    return out;
  }
  if (v.is_array()) {
    const Array& a = v.as_array();
    // An empty array has no tag, so it reads as the tag key missing.
    if (a.empty()) return missing_field(tag_key, v.pos());
    auto index = variant_index(a.front(), names);
    if (!index) return std::move(index).error();
    out.variant = index.value();
    out.is_array = true;
    // The tag element is cut off, so the body elements are indexed from 0.
    out.elements = std::span<const Value>(a).subspan(1);
    return out;
  }
  return invalid_type(v, "internally tagged enum " + std::string(union_name));
}

}  // namespace kestrow::json
