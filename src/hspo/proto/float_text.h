#pragma once
// The two ways packet texts print floating-point values: both use the shortest digits that read
// back to the same value at the field's own width.

#include <string>

namespace kestrow::hspo::proto {

/// A lone field: never an exponent, no fractional part for whole numbers
/// (1.5, 2, 0.001, -0, NaN, inf, -inf).
void append_plain(std::string& out, float v);
void append_plain(std::string& out, double v);

/// An element of a list: at least one fractional digit (2.0, -0.0), and the exponent form for
/// non-zero magnitudes below 1e-4 or from 1e16 up (1e-5, 2.5e16).
void append_list_item(std::string& out, float v);
void append_list_item(std::string& out, double v);

/// "[a, b, c]" with every element in the list style.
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

}  // namespace kestrow::hspo::proto
