#pragma once
// The two text forms of a value tree: the compact wire line and the indented text of __str__; and
// ObjectWriter, which writes the compact form of an object straight from typed values, with no
// tree in between.

#include <charconv>
#include <concepts>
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

/// Writes one object into `out` member by member, byte for byte as write_compact(value,
/// Singles::kWiden) writes the same members added to an Object: the add overloads mirror the
/// kinds a Value takes them as (integers by their own sign, float widened, text escaped). The
/// object opens on construction and closes with close().
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(&out) { out_->push_back('{'); }

  template <std::integral T>
    requires(!std::same_as<T, bool>)
  void add(std::string_view key, T n) {
    member(key);
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    out_->append(buf, res.ptr);
  }
  void add(std::string_view key, float f) {
    member(key);
    append_f64(*out_, static_cast<double>(f));
  }
  void add(std::string_view key, double d) {
    member(key);
    append_f64(*out_, d);
  }
  void add(std::string_view key, std::string_view s) {
    member(key);
    append_string(*out_, s);
  }
  void add(std::string_view key, std::nullptr_t) {
    member(key);
    out_->append("null");
  }
  /// Opens an object under `key`; members go to the returned writer until its close().
  ObjectWriter nested(std::string_view key) {
    member(key);
    return ObjectWriter(*out_);
  }
  void close() { out_->push_back('}'); }

 private:
  void member(std::string_view key) {
    if (!first_) out_->push_back(',');
    first_ = false;
    append_string(*out_, key);
    out_->push_back(':');
  }

  std::string* out_;
  bool first_ = true;
};

}  // namespace kestrow::json
