#pragma once
// An ordered JSON value tree. Objects keep their members in insertion (or text) order and keep
// repeated keys, so a decoder can refuse a field given twice; numbers keep the kind the text or
// the encoder gave them.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/error.h"

namespace kestrow::json {

class Value;
struct Member;

/// The elements of a JSON array.
using Array = std::vector<Value>;

/// The kind of a value. `Float` is a single-precision number written by our encoders.
enum class Kind : uint8_t { Null, Bool, Int, UInt, Double, Float, String, Array, Object };

/// A JSON object: members in order, repeated keys kept.
class Object {
 public:
  /// Appends a member after those already present and returns the object for chaining.
  Object& add(std::string_view key, Value value);
  /// The first member under `key`, or nullptr.
  const Value* find(std::string_view key) const;

  std::size_t size() const;
  bool empty() const;
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>& members() { return members_; }
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;

 private:
  std::vector<Member> members_;
};

/// One JSON value with the place where the reader finished it (no place when built in code).
class Value {
 public:
  /// null.
  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT: implicit, so builders can write add("Key", nullptr)
  Value(bool b) : data_(b) {}  // NOLINT
  /// Signed integers are kept as Int, unsigned ones as UInt.
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  Value(T n) {  // NOLINT
    if constexpr (std::is_signed_v<T>) {
      data_.template emplace<int64_t>(n);
    } else {
      data_.template emplace<uint64_t>(n);
    }
  }
  Value(double d) : data_(d) {}  // NOLINT
  /// A single-precision number: written widened on the wire, in its own digits when indented.
  Value(float f) : data_(f) {}  // NOLINT
  Value(std::string s) : data_(std::move(s)) {}  // NOLINT
  Value(std::string_view s) : data_(std::string(s)) {}  // NOLINT
  Value(const char* s) : data_(std::string(s)) {}  // NOLINT
  Value(Array a) : data_(std::move(a)) {}  // NOLINT
  Value(Object o) : data_(std::move(o)) {}  // NOLINT

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  /// Int, UInt, Double or Float.
  bool is_number() const;
  bool is_object() const { return kind() == Kind::Object; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_string() const { return kind() == Kind::String; }

  // Accessors for the held kind; the wrong kind throws std::bad_variant_access.
  bool as_bool() const { return std::get<bool>(data_); }
  int64_t as_int() const { return std::get<int64_t>(data_); }
  uint64_t as_uint() const { return std::get<uint64_t>(data_); }
  double as_double() const { return std::get<double>(data_); }
  float as_float() const { return std::get<float>(data_); }
  const std::string& as_string() const { return std::get<std::string>(data_); }
  const Array& as_array() const { return std::get<Array>(data_); }
  Array& as_array() { return std::get<Array>(data_); }
  const Object& as_object() const { return std::get<Object>(data_); }
  Object& as_object() { return std::get<Object>(data_); }

  /// Replaces the value with `x` in place: what `*this = Value(x)` does, without a temporary.
  template <class T>
    requires(std::same_as<T, bool> || std::same_as<T, int64_t> || std::same_as<T, uint64_t> ||
             std::same_as<T, double>)
  void assign(T x) {
    data_.template emplace<T>(x);
  }
  /// Replaces the value with an empty string in place and gives it, to be filled.
  std::string& assign_string() { return data_.template emplace<std::string>(); }
  /// Replaces the value with null.
  void assign_null() { data_.template emplace<std::monostate>(); }

  /// Where the reader finished this value (its last character); line 0 when built in code.
  Pos pos() const { return pos_; }
  void set_pos(Pos pos) { pos_ = pos; }

 private:
  // Alternative order is the order of Kind.
  std::variant<std::monostate, bool, int64_t, uint64_t, double, float, std::string, Array, Object>
      data_;
  Pos pos_{};
};

/// One member of an object; `key_pos` is where the reader finished the key.
struct Member {
  std::string key;
  Value value;
  Pos key_pos{};
};

/// One member of a flat object (json::read_flat_object): its key where it lies in the text,
/// and its scalar value.
struct FlatMember {
  std::string_view key;
  Value value;
};

// Defined here because they need Member complete.
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline std::vector<Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Member>::const_iterator Object::end() const { return members_.end(); }

}  // namespace kestrow::json
