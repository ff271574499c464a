#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "json/plain.h"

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
  char digits[32];  // at most 17 significant digits
  int n = 0;
  for (char c : s.substr(0, e_at)) {
    if (c != '.') digits[n++] = c;
  }
  int exp = 0;  // "+16" / "-07"
  const std::string_view e = s.substr(e_at + 1);
  std::from_chars(e.data() + (e.front() == '+' ? 1 : 0), e.data() + e.size(), exp);
  const auto count = [](int k) { return static_cast<std::size_t>(k); };
  if (exp < lo || exp > hi) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, count(n - 1));
    }
    out += exp < 0 ? "e-" : "e+";
    char ebuf[8];
    const auto eres = std::to_chars(ebuf, ebuf + sizeof ebuf, exp < 0 ? -exp : exp);
    out.append(ebuf, eres.ptr);
  } else if (exp < 0) {
    out += "0.";
    out.append(count(-exp - 1), '0');
    out.append(digits, count(n));
  } else if (n <= exp + 1) {
    out.append(digits, count(n));
    out.append(count(exp + 1 - n), '0');
    out += ".0";
  } else {
    out.append(digits, count(exp + 1));
    out += '.';
    out.append(digits + exp + 1, count(n - exp - 1));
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

void append_f64(std::string& out, double d) {
  // An integral value below 1e15 has its own digits as its shortest form (doubles there are
  // closer than 1 apart), and the layout writes it plainly with ".0": the common case of a
  // position or a speed, written without the general digit search.
  if (d == std::trunc(d) && std::fabs(d) < 1e15) {
    if (std::signbit(d)) out += '-';
    append_int(out, static_cast<int64_t>(std::fabs(d)));
    out += ".0";
    return;
  }
  append_float(out, d, -5, 15);
}

void append_f32(std::string& out, float f) { append_float(out, f, -6, 12); }

void append_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto plain = [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\'; };
  const std::size_t first = plain_prefix(s);
  if (first == s.size()) {  // the usual case: nothing to escape, written in one piece
    const std::size_t at = out.size();
    out.resize(at + s.size() + 2);
    char* p = out.data() + at;
    p[0] = '"';
    std::memcpy(p + 1, s.data(), s.size());
    p[s.size() + 1] = '"';
    return;
  }
  out += '"';
  // Runs of characters that need no escape are appended whole.
  std::size_t run = 0;
  for (std::size_t i = first; i < s.size(); ++i) {
    const char c = s[i];
    const auto u = static_cast<unsigned char>(c);
    if (plain(c)) continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char hex[] = {'\\', 'u', '0', '0', kHex[u >> 4], kHex[u & 0xF]};
        out.append(hex, sizeof hex);
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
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
