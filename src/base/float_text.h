#pragma once
// The two ways floats are written in the __str__ texts of the packet and limit classes.
//
// Plain: the shortest decimal that reads back as the same value (at its own width), never with
// an exponent, whole numbers without a fraction: 1, 0.5, -0, 340282350000000000000000000000000000000,
// NaN, inf, -inf.
// List item: the same digits with at least one fractional digit (1.0), and exponent form for
// non-zero magnitudes below 1e-4 and from 1e16 up (1e-7, 1.5e16, 3.4028235e38).
#include <string>

namespace kestrow::base {

void append_plain(std::string& out, double value);
void append_plain(std::string& out, float value);
void append_list_item(std::string& out, double value);
void append_list_item(std::string& out, float value);

/// "[a, b, c]" with each element written as a list item.
template <class Range>
void append_list(std::string& out, const Range& values) {
  out += '[';
  bool first = true;
  for (const auto v : values) {
    if (!first) out += ", ";
    first = false;
    append_list_item(out, v);
  }
  out += ']';
}

}  // namespace kestrow::base
