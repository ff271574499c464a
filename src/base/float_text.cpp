/*
 * Formats floats by taking the shortest digits from std::to_chars's scientific form, splitting off
 * sign, digit string and exponent, then placing the decimal point itself. Plain writing never uses
 * an exponent; list items use exponent form outside the range from 1e-4 up to 1e16 and always keep
 * a fractional digit. NaN and infinities are written by name before any digits are taken.
 */
#include "base/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace kestrow::base {
namespace {

// The shortest round-trip digits with their decimal exponent, from std::to_chars's scientific
// form: its fixed form would print all the digits of the binary value (3.4028235e38f as
// 340282346638528859811704183484516925440), not the shortest ones.
struct Digits {
  bool negative = false;
  std::string digits;  // no leading zeros except for zero itself
  int exp = 0;         // value = 0.d1d2d3... × 10^(exp + 1)
};

template <class F>
Digits shortest(F v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  Digits d;
  if (s.front() == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  const size_t e_at = s.find('e');
  for (char c : s.substr(0, e_at)) {
    if (c != '.') d.digits += c;
  }
  // For 1.5e16 the text is "1.5e+16", giving digits "15" and exp 16; atoi accepts the leading '+'.
  d.exp = std::atoi(std::string(s.substr(e_at + 1)).c_str());
  return d;
}

bool special(std::string& out, double v) {
  if (std::isnan(v)) {
    out += "NaN";
    return true;
  }
  if (std::isinf(v)) {
    out += v < 0 ? "-inf" : "inf";
    return true;
  }
  return false;
}

void positional(std::string& out, const Digits& d, bool force_fraction) {
  const auto n = static_cast<int>(d.digits.size());
  // With digits "5" and exp -3, this writes "0.", then -exp-1 = 2 zeros, then the digits: 0.005.
  if (d.exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.exp - 1), '0');
    out += d.digits;
  } else if (n <= d.exp + 1) {
    out += d.digits;
    out.append(static_cast<size_t>(d.exp + 1 - n), '0');
    if (force_fraction) out += ".0";
  } else {
    // With digits "125" and exp 0, exp+1 = 1 digit goes before the point: 1.25.
    out.append(d.digits, 0, static_cast<size_t>(d.exp + 1));
    out += '.';
    out.append(d.digits, static_cast<size_t>(d.exp + 1));
  }
}

template <class F>
void plain(std::string& out, F v) {
  if (special(out, v)) return;
  const Digits d = shortest(v);
  if (d.negative) out += '-';
  positional(out, d, false);
}

template <class F>
void listed(std::string& out, F v) {
  if (special(out, v)) return;
  const Digits d = shortest(v);
  if (d.negative) out += '-';
  const F mag = std::fabs(v);
  // Zero stays positional despite its tiny magnitude: digits "0" with exp 0 become 0.0, or -0.0
  // for negative zero.
  if (mag != 0 && (mag < F(1e-4) || mag >= F(1e16))) {
    out += d.digits[0];
    if (d.digits.size() > 1) {
      out += '.';
      out.append(d.digits, 1);
    }
    out += 'e';
    out += std::to_string(d.exp);
    return;
  }
  positional(out, d, true);
}

}  // namespace

void append_plain(std::string& out, double value) { plain(out, value); }
void append_plain(std::string& out, float value) { plain(out, value); }
void append_list_item(std::string& out, double value) { listed(out, value); }
void append_list_item(std::string& out, float value) { listed(out, value); }

}  // namespace kestrow::base
