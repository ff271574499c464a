#pragma once
// StreamMotionError: every way a Stream Motion call fails. stmo/py/errors_py.h raises it in Python
// by the one rule of errors.def (kind → exception → text).

#include <cstdint>
#include <string>
#include <variant>

#include "base/io_error.h"

namespace kestrow::stmo {

enum class StreamMotionErrorKind : uint8_t {
#define STMO_ERROR(kind, exception, text) kind,
#include "stmo/errors.def"
#undef STMO_ERROR
};

/// One Stream Motion failure. Build it with the named constructors.
class StreamMotionError {
 public:
  static StreamMotionError timeout() { return StreamMotionError(StreamMotionErrorKind::Timeout); }
  static StreamMotionError not_connected() { return StreamMotionError(StreamMotionErrorKind::NotConnected); }
  static StreamMotionError not_started() { return StreamMotionError(StreamMotionErrorKind::NotStarted); }
  /// A timed-out I/O error becomes Timeout (the I/O error is let go); any other one Io.
  static StreamMotionError from_io_error(base::IoError error);
  /// A joint list of `len` values where more were needed.
  static StreamMotionError joint_data_too_small(uint64_t len);
  static StreamMotionError invalid_joint_count(uint8_t count);
  /// The encoder's output did not fit; `inner` is its own description.
  static StreamMotionError encoding(std::string inner);
  static StreamMotionError decoding(std::string inner);
  static StreamMotionError other(std::string text);

  StreamMotionErrorKind kind() const { return kind_; }
  /// The I/O error of an Io failure (nullptr otherwise).
  const base::IoError* io() const { return std::get_if<base::IoError>(&payload_); }

  /// "Not connected", "I/O Error: ...", "Invalid Joint Count: 12", ...
  std::string display() const;
  /// "NotConnected", "Io(Os { ... })", "InvalidJointCount(12)", "Other(\"text\")", ...
  std::string debug() const;

 private:
  using Payload = std::variant<std::monostate, base::IoError, uint64_t, std::string>;
  explicit StreamMotionError(StreamMotionErrorKind kind, Payload payload = {})
      : kind_(kind), payload_(std::move(payload)) {}

  StreamMotionErrorKind kind_;
  Payload payload_;
};

}  // namespace kestrow::stmo
