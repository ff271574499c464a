#pragma once
// RmiError: every way an RMI call fails, with its fixed text. rmi/py/errors_py.h raises it in
// Python by the one rule of errors.def (kind → exception → text).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/io_error.h"
#include "json/error.h"
#include "rmi/proto/features.h"

namespace kestrow::rmi {

enum class RmiErrorKind : uint8_t {
#define RMI_ERROR(kind, exception, text) kind,
#include "rmi/errors.def"
#undef RMI_ERROR
};

/// A controller error id as received (non-zero); the ids in rmi/proto/error_ids.def have a text.
struct FanucErrorCode {
  uint32_t id = 0;

  /// The id's description ("Invalid UTool Number."), or "Unrecognized FANUC Error ID".
  std::string_view description() const;
  /// "{description} ({id})".
  std::string display() const;
};

/// Where a received line stopped being UTF-8: the length of its valid prefix, and the length of
/// the invalid sequence (none when the line ends inside a sequence). Keeps the line itself, for
/// the UnicodeDecodeError that reports it.
struct Utf8Error {
  std::string bytes;
  std::size_t valid_up_to = 0;
  std::optional<uint8_t> error_len;

  /// "invalid utf-8 sequence of {n} bytes from index {i}" or
  /// "incomplete utf-8 byte sequence from index {i}".
  std::string display() const;
};

/// The first UTF-8 fault of `bytes`, or nullopt when all of it is valid.
std::optional<Utf8Error> check_utf8(std::string_view bytes);

/// One RMI failure. Build it with the named constructors.
class RmiError {
 public:
  static RmiError serialization(const json::Error& error);
  /// A reply line longer than `limit` bytes, which is dropped unread.
  static RmiError overlong_line(std::size_t limit);
  static RmiError packet_structure(std::string text);
  static RmiError packet_type_mismatch() { return RmiError(RmiErrorKind::PacketTypeMismatch); }
  static RmiError not_fulfilled() { return RmiError(RmiErrorKind::NotFulfilled); }
  static RmiError timeout() { return RmiError(RmiErrorKind::Timeout); }
  static RmiError feature_gate(FeatureGateError error);
  static RmiError invalid_utf8(Utf8Error error);
  static RmiError fanuc(uint32_t error_id);
  static RmiError send_failed(base::IoError error);
  static RmiError disconnected() { return RmiError(RmiErrorKind::Disconnected); }
  static RmiError initialize_failed(std::string text);
  static RmiError system_fault() { return RmiError(RmiErrorKind::SystemFault); }

  RmiErrorKind kind() const { return kind_; }
  /// The full text, as logged and as raised in a RuntimeError.
  std::string display() const;

  /// The copy handed out for a stored error: the same, except that a send failure keeps only
  /// its I/O error's kind (and so displays the kind's description).
  RmiError clone() const;

  /// The payloads, for the kinds that carry them (nullptr otherwise).
  const Utf8Error* utf8() const { return std::get_if<Utf8Error>(&payload_); }
  const base::IoError* io() const { return std::get_if<base::IoError>(&payload_); }
  const FeatureGateError* gate() const { return std::get_if<FeatureGateError>(&payload_); }
  const FanucErrorCode* fanuc_code() const { return std::get_if<FanucErrorCode>(&payload_); }

 private:
  using Payload = std::variant<std::monostate, std::string, FeatureGateError, Utf8Error, FanucErrorCode, base::IoError>;
  explicit RmiError(RmiErrorKind kind, Payload payload = {}) : kind_(kind), payload_(std::move(payload)) {}

  RmiErrorKind kind_;
  Payload payload_;
};

}  // namespace kestrow::rmi
