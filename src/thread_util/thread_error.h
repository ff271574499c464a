#pragma once
// The error a worker thread's set-up or loop ends with.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/io_error.h"

namespace kestrow::thread_util {

/// The kinds of GeneralThreadError, in tag order (0 to 7).
enum class ThreadErrorKind : uint8_t {
#define THREAD_ERROR(kind, text, payload) kind,
#include "thread_util/thread_error.def"
#undef THREAD_ERROR
};

/// A worker's failure. Only Io carries data; no worker has a custom error of its own, so Custom
/// always holds the empty NoCustomError.
class GeneralThreadError {
 public:
  /// A failure without payload (any kind but Io).
  GeneralThreadError(ThreadErrorKind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  /// An I/O failure.
  GeneralThreadError(base::IoError io)  // NOLINT: implicit on purpose
      : kind_(ThreadErrorKind::Io), io_(std::move(io)) {}

  ThreadErrorKind kind() const { return kind_; }
  /// The I/O error of an Io failure.
  const std::optional<base::IoError>& io() const { return io_; }

  /// "IO error: ...", "Failed to create poll instance", ...
  std::string display() const;
  /// "Io(Os { ... })", "FailedToCreatePoll", "ChannelRecv(Disconnected)", "Custom(NoCustomError)".
  std::string debug() const;

 private:
  ThreadErrorKind kind_;
  std::optional<base::IoError> io_;
};

/// The variant name of a kind ("FailedToCreatePoll").
std::string_view thread_error_kind_name(ThreadErrorKind kind);

}  // namespace kestrow::thread_util
