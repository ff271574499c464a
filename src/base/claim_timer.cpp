/*
 * Arms and reads the one-shot claim timerfd: claim re-arms it only when its deadline lies less
 * than half a grace ahead, and drain consumes the expiry once the Epoll reports it readable.
 */
#include "base/claim_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>

namespace kestrow::base {

Result<ClaimTimer, IoError> ClaimTimer::create() {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd == -1) return IoError::last_os();
  return ClaimTimer(Fd(fd));
}

std::optional<ClaimTimer::Clock::time_point> ClaimTimer::claim(Clock::duration grace) {
  const auto now = Clock::now();
  // With a grace of 100 ms, a deadline 60 ms ahead is kept, and one 40 ms ahead is re-armed to 100
  // ms.
  if (deadline_ >= now + grace / 2) return deadline_;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(grace).count();
  itimerspec spec{};
  spec.it_value.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
  spec.it_value.tv_nsec = static_cast<long>(ns % 1'000'000'000);
  if (::timerfd_settime(fd_.get(), 0, &spec, nullptr) != 0) return std::nullopt;
  deadline_ = now + grace;
  return deadline_;
}

void ClaimTimer::drain() const {
  uint64_t expirations = 0;
  (void)retry_eintr([&] { return ::read(fd_.get(), &expirations, sizeof expirations); });
}

}  // namespace kestrow::base
