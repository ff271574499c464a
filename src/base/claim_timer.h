#pragma once
// The timer that ends a claim: a worker thread leaves its socket to the calling thread that just
// wrote a request or read a reply (it most likely reads the next reply itself at once), and takes
// the socket back when the timer goes off should that thread not come.

#include <chrono>
#include <optional>

#include "base/fd.h"
#include "base/io_error.h"
#include "base/result.h"

namespace kestrow::base {

/// A one-shot timerfd (non-blocking, close-on-exec) for a worker's Epoll, kept far enough ahead
/// for the claims made on it; re-armed about once per half grace on a busy connection, not once
/// per request.
class ClaimTimer {
 public:
  using Clock = std::chrono::steady_clock;

  static Result<ClaimTimer, IoError> create();

  /// The instant a claim made now ends: the timer's, when it goes off at least half `grace` from
  /// now; else the timer is set to go off `grace` from now. nullopt when it could not be set.
  std::optional<Clock::time_point> claim(Clock::duration grace);
  /// Consumes the timer's expiry, after the Epoll reported it readable.
  void drain() const;

  /// The descriptor to register (Interest::Readable) with an Epoll.
  int fd() const noexcept { return fd_.get(); }

 private:
  explicit ClaimTimer(Fd fd) : fd_(std::move(fd)) {}

  Fd fd_;
  Clock::time_point deadline_{};  // when the timer goes off, if armed
};

}  // namespace kestrow::base
