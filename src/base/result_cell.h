#pragma once
// A write-once slot that a worker thread fills and Python threads wait on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "base/wait_limit.h"

namespace kestrow::base {

/// Holds at most one value, set once; shared by std::shared_ptr between its writer and readers.
/// Once set, the value never changes, so readers may look at it without a lock.
template <class T>
class ResultCell {
 public:
  ResultCell() = default;
  ResultCell(const ResultCell&) = delete;
  ResultCell& operator=(const ResultCell&) = delete;

  /// Stores `value` and wakes every waiter; returns false (dropping `value`) if already set.
  bool set(T value) {
    {
      std::lock_guard lock(mutex_);
      if (set_.load(std::memory_order_relaxed)) return false;
      value_.emplace(std::move(value));
      set_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
    return true;
  }

  /// Whether a value is stored.
  bool is_set() const { return set_.load(std::memory_order_acquire); }

  /// Blocks until a value is stored.
  void wait() const {
    if (is_set()) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return set_.load(std::memory_order_relaxed); });
  }

  /// Watches for a value without sleeping, for up to `budget`; returns whether one is stored.
  /// A reply over a fast link arrives in tens of microseconds, sooner than a sleeping thread is
  /// woken again, so a short watch before a wait saves the wake-up.
  bool spin_for(std::chrono::steady_clock::duration budget) const {
    const auto until = std::chrono::steady_clock::now() + budget;
    do {
      for (int i = 0; i < 64; ++i) {
        if (is_set()) return true;
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
    } while (std::chrono::steady_clock::now() < until);
    return is_set();
  }

  /// Blocks up to `timeout`; returns whether a value is stored.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    if (is_set()) return true;
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, capped_wait(timeout),
                             [&] { return set_.load(std::memory_order_relaxed); });
  }

  /// A copy of the stored value, or nullopt when none is stored yet.
  std::optional<T> get() const {
    if (!is_set()) return std::nullopt;
    return *value_;
  }

  /// The stored value, or nullptr when none is stored yet; valid as long as the cell lives.
  const T* peek() const { return is_set() ? &*value_ : nullptr; }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::atomic<bool> set_{false};
  std::optional<T> value_;
};

}  // namespace kestrow::base
