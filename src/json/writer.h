#pragma once
// The two text forms of a value tree: the compact wire line and the indented text of __str__.

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace kestrow::json {

/// How the compact writer prints a Float-kind number.
enum class Singles : uint8_t {
  kWiden,      ///< as its exact double widening (0.1f → 0.10000000149011612), the RMI wire form
  kOwnDigits,  ///< in its own shortest single-precision digits (0.1f → 0.1)
};

/// The value with no white space at all, and no line end.
std::string write_compact(const Value& value, Singles singles = Singles::kWiden);

/// The value indented by two spaces per level, `"key": value`, no line break at the end.
std::string write_pretty(const Value& value);

/// Appends the shortest digits that read back as `d`; plain notation for decimal exponents
/// -5 to 15 (with ".0" when integral), otherwise d.ddde±X; "null" when not finite.
void append_f64(std::string& out, double d);

/// As append_f64 for a single-precision value, with plain notation for exponents -6 to 12.
void append_f32(std::string& out, float f);

/// Appends `s` as a JSON string: quote, backslash and control characters escaped.
void append_string(std::string& out, std::string_view s);

}  // namespace kestrow::json
