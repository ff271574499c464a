#pragma once
// Blocking waits that never hold the interpreter lock and stay interruptible by Ctrl-C.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>

#include "bind/errors.h"
#include "bind/ref.h"

namespace kestrow::bind {

enum class WaitResult { Done, TimedOut, Error };

/// A `timeout_secs` argument as a wait, rounded to the nanosecond and cut to `longest_secs`;
/// nullopt with ValueError set for a negative, NaN, infinite or too large number.
inline std::optional<std::chrono::nanoseconds> timeout_secs_arg(double secs, double longest_secs) {
  if (!(secs >= 0.0) || !std::isfinite(secs) || secs >= 18446744073709551616.0) {
    raise(PyExc_ValueError, "timeout_secs must be a finite number of seconds, 0 or more, below 2^64");
    return std::nullopt;
  }
  return std::chrono::nanoseconds(static_cast<int64_t>(std::llround(std::min(secs, longest_secs) * 1e9)));
}

inline constexpr std::chrono::milliseconds kWaitSlice{100};

/// Calls `wait_for(slice)` (which returns true once the awaited thing happened) with the GIL
/// released, in slices of at most 100 ms; between slices it retakes the GIL and runs the signal
/// handlers, so a KeyboardInterrupt ends the wait with WaitResult::Error (exception set). Without
/// a `timeout` (nullopt) the wait has no end but that. Modelled on CPython's own lock
/// acquisition: try, release, recompute the remaining time.
template <class WaitFor>
WaitResult wait_released(WaitFor&& wait_for, std::optional<std::chrono::steady_clock::duration> timeout) {
  using Clock = std::chrono::steady_clock;
  const bool bounded = timeout.has_value();
  const auto deadline = bounded ? Clock::now() + *timeout : Clock::time_point::max();
  for (;;) {
    Clock::duration slice = kWaitSlice;
    if (bounded) slice = std::min(slice, std::max<Clock::duration>(deadline - Clock::now(), Clock::duration::zero()));
    bool done;
    {
      GilRelease released;
      done = wait_for(slice);
    }
    if (done) return WaitResult::Done;
    if (PyErr_CheckSignals() != 0) return WaitResult::Error;
    if (bounded && Clock::now() >= deadline) return WaitResult::TimedOut;
  }
}

/// For a blocking call running without the interpreter lock, between its slices: takes the lock,
/// runs the signal handlers and says whether one raised (the exception is then set).
inline bool signalled() {
  GilAcquire gil;
  return PyErr_CheckSignals() != 0;
}

}  // namespace kestrow::bind
