#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kestrow::json {
namespace {

// Shortest round-trip digits come from std::to_chars in scientific form ("1.5e-07"); the layout
// around them is ours, so that the wire and the indented text read as the controller and the
// users have always seen them: plain notation within [lo, hi], else "1.5e-7" / "1e+16".
template <class F>
void append_float(std::string& out, F v, int lo, int hi) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const std::size_t e_at = s.find('e');
  std::string digits;
  for (char c : s.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  const int exp = std::atoi(std::string(s.substr(e_at + 1)).c_str());  // "+16" / "-07"
  const auto n = static_cast<int>(digits.size());
  if (exp < lo || exp > hi) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exp));
  } else if (exp < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out += digits;
  } else if (n <= exp + 1) {
    out += digits;
    out.append(static_cast<std::size_t>(exp + 1 - n), '0');
    out += ".0";
  } else {
    out.append(digits, 0, static_cast<std::size_t>(exp + 1));
    out += '.';
    out.append(digits, static_cast<std::size_t>(exp + 1));
  }
}

template <class I>
void append_int(std::string& out, I n) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, res.ptr);
}

class Writer {
 public:
  Writer(bool pretty, Singles singles) : pretty_(pretty), singles_(singles) {}

  void write(const Value& v, int depth) {
    switch (v.kind()) {
      case Kind::Null: out_ += "null"; break;
      case Kind::Bool: out_ += v.as_bool() ? "true" : "false"; break;
      case Kind::Int: append_int(out_, v.as_int()); break;
      case Kind::UInt: append_int(out_, v.as_uint()); break;
      case Kind::Double: append_f64(out_, v.as_double()); break;
      case Kind::Float:
        if (pretty_ || singles_ == Singles::kOwnDigits) {
          append_f32(out_, v.as_float());
        } else {
          append_f64(out_, static_cast<double>(v.as_float()));
        }
        break;
      case Kind::String: append_string(out_, v.as_string()); break;
      case Kind::Array: {
        const Array& a = v.as_array();
        out_ += '[';
        for (std::size_t i = 0; i < a.size(); ++i) {
          item_break(i == 0, depth + 1);
          write(a[i], depth + 1);
        }
        close(a.empty(), depth, ']');
        break;
      }
      case Kind::Object: {
        const Object& o = v.as_object();
        out_ += '{';
        bool first = true;
        for (const Member& m : o) {
          item_break(first, depth + 1);
          first = false;
          append_string(out_, m.key);
          out_ += pretty_ ? ": " : ":";
          write(m.value, depth + 1);
        }
        close(o.empty(), depth, '}');
        break;
      }
    }
  }

  std::string take() { return std::move(out_); }

 private:
  void item_break(bool first, int depth) {
    if (!first) out_ += ',';
    if (pretty_) newline(depth);
  }
  void close(bool empty, int depth, char bracket) {
    if (pretty_ && !empty) newline(depth);
    out_ += bracket;
  }
  void newline(int depth) {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  std::string out_;
  bool pretty_;
  Singles singles_;
};

}  // namespace

void append_f64(std::string& out, double d) { append_float(out, d, -5, 15); }

void append_f32(std::string& out, float f) { append_float(out, f, -6, 12); }

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (u < 0x20) {
          out += "\\u00";
          out += kHex[u >> 4];
          out += kHex[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string write_compact(const Value& value, Singles singles) {
  Writer w(false, singles);
  w.write(value, 0);
  return w.take();
}

std::string write_pretty(const Value& value) {
  Writer w(true, Singles::kOwnDigits);
  w.write(value, 0);
  return w.take();
}

}  // namespace kestrow::json
