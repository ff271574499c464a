#pragma once
// HmiError: every way an HMI call fails, with its fixed text. hmi/py/errors_py.h raises it in
// Python by the one rule of errors.def (kind → exception → text).

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/io_error.h"

namespace kestrow::hmi {

enum class HmiErrorKind : uint8_t {
#define HMI_ERROR(kind, exception, text) kind,
#include "hmi/errors.def"
#undef HMI_ERROR
};

/// One HMI failure. Build it with the named constructors.
class HmiError {
 public:
  static HmiError timeout() { return HmiError(HmiErrorKind::Timeout); }
  static HmiError not_connected() { return HmiError(HmiErrorKind::NotConnected); }
  static HmiError not_started() { return HmiError(HmiErrorKind::NotStarted); }
  static HmiError invalid_int_size() { return HmiError(HmiErrorKind::InvalidIntSize); }
  static HmiError zero_index() { return HmiError(HmiErrorKind::ZeroIndex); }
  static HmiError malformed_response() { return HmiError(HmiErrorKind::MalformedResponse); }
  static HmiError not_fulfilled() { return HmiError(HmiErrorKind::NotFulfilled); }
  /// An I/O failure; one of the timed-out kind is a plain Timeout (its text is not kept).
  static HmiError io(base::IoError error);
  /// The frame codec could not write or read a frame; `description` says why.
  static HmiError encoding(std::string description);
  static HmiError decoding(std::string description);
  static HmiError unexpected_sequence(uint8_t sequence);
  static HmiError other(std::string text);

  HmiErrorKind kind() const { return kind_; }
  /// The text of the kind with its payload filled in ("I/O Error: ...", "Zero Index").
  std::string display() const;
  /// The held I/O error, for Io (nullptr otherwise).
  const base::IoError* io_error() const { return std::get_if<base::IoError>(&payload_); }

  /// The independent copy handed to each of several waiters: an I/O error keeps its kind and
  /// text but no longer its error number; a codec error becomes a CodecError with the same
  /// description (it then displays with the codec's name in front).
  HmiError clone() const;

 private:
  using Payload = std::variant<std::monostate, std::string, base::IoError, uint8_t>;
  explicit HmiError(HmiErrorKind kind, Payload payload = {}) : kind_(kind), payload_(std::move(payload)) {}

  HmiErrorKind kind_;
  Payload payload_;
};

}  // namespace kestrow::hmi
