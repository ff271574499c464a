#include "hspo/proto/float_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace kestrow::hspo::proto {
namespace {

/// The shortest round-trip digits of a finite, non-negative value and its decimal exponent:
/// v = d.ddd × 10^exp. std::to_chars in fixed form would print the exact binary expansion of
/// large values (3.4028235e38 as 340282346638528859811704183484516925440), so the layout is
/// built from the scientific form.
template <class F>
void shortest(F v, std::string& digits, int& exp) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const std::string_view s(buf, static_cast<size_t>(res.ptr - buf));
  const size_t e_at = s.find('e');
  digits.clear();
  for (char c : s.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  exp = std::atoi(std::string(s.substr(e_at + 1)).c_str());
}

/// Appends the sign and handles NaN and the infinities; false when nothing is left to print.
template <class F>
bool sign_and_specials(std::string& out, F v) {
  if (std::isnan(v)) {
    out += "NaN";
    return false;
  }
  if (std::signbit(v)) out += '-';
  if (std::isinf(v)) {
    out += "inf";
    return false;
  }
  return true;
}

void append_positional(std::string& out, const std::string& digits, int exp, bool min_fraction) {
  const auto n = static_cast<int>(digits.size());
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else if (n <= exp + 1) {
    out += digits;
    out.append(static_cast<size_t>(exp + 1 - n), '0');
    if (min_fraction) out += ".0";
  } else {
    out.append(digits, 0, static_cast<size_t>(exp + 1));
    out += '.';
    out.append(digits, static_cast<size_t>(exp + 1));
  }
}

template <class F>
void plain(std::string& out, F v) {
  if (!sign_and_specials(out, v)) return;
  std::string digits;
  int exp = 0;
  shortest(std::fabs(v), digits, exp);
  append_positional(out, digits, exp, false);
}

template <class F>
void list_item(std::string& out, F v) {
  if (!sign_and_specials(out, v)) return;
  const F mag = std::fabs(v);
  std::string digits;
  int exp = 0;
  shortest(mag, digits, exp);
  if (mag != 0 && (mag < F(1e-4) || mag >= F(1e16))) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(exp);
    return;
  }
  append_positional(out, digits, exp, true);
}

}  // namespace

void append_plain(std::string& out, float v) { plain(out, v); }
void append_plain(std::string& out, double v) { plain(out, v); }
void append_list_item(std::string& out, float v) { list_item(out, v); }
void append_list_item(std::string& out, double v) { list_item(out, v); }

}  // namespace kestrow::hspo::proto
