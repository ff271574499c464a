#pragma once
// Bounds for timed waits on condition variables.

#include <chrono>

namespace kestrow::base {

/// `timeout` as nanoseconds, capped at a year so that "now + timeout" cannot overflow the clock
/// (a caller may pass duration::max() to mean "no limit").
template <class Rep, class Period>
std::chrono::nanoseconds capped_wait(std::chrono::duration<Rep, Period> timeout) {
  constexpr std::chrono::hours kLongest(24 * 365);
  if (timeout <= std::chrono::duration<Rep, Period>::zero()) {
    return std::chrono::nanoseconds::zero();
  }
  if (timeout >= kLongest) return kLongest;
  return std::chrono::ceil<std::chrono::nanoseconds>(timeout);
}

}  // namespace kestrow::base
