#include "base/reader_hand_off.h"

#include <algorithm>
#include <cstdint>
#include <thread>

namespace kestrow::base {

int poll_ms(std::chrono::steady_clock::duration left) {
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<int64_t>(ms, 100));
}

void SessionMutex::make_way(std::unique_lock<SessionMutex>& lock) {
  if (asking_.load(std::memory_order_relaxed) == 0) return;
  lock.unlock();
  // A thread woken for the lock needs a moment to be scheduled; without this pause the holder,
  // already running, would take the lock straight back.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
  while (asking_.load(std::memory_order_relaxed) > 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  lock.lock();
}

}  // namespace kestrow::base
