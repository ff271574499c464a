#pragma once
// A write-once slot that a worker thread fills and Python threads wait on.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "base/wait_limit.h"

namespace kestrow::base {

/// Holds at most one value, set once; shared by std::shared_ptr between its writer and readers.
/// Once set, the value never changes, so readers may look at it without a lock. Setting costs
/// no lock and no system call while nobody sleeps on the cell.
template <class T>
class ResultCell {
 public:
  ResultCell() = default;
  ResultCell(const ResultCell&) = delete;
  ResultCell& operator=(const ResultCell&) = delete;

  /// Stores `value` and wakes every waiter; returns false (dropping `value`) if already set.
  bool set(T value) {
    uint8_t empty = kEmpty;
    if (!state_.compare_exchange_strong(empty, kWriting, std::memory_order_acquire)) return false;
    value_.emplace(std::move(value));
    // Either a waiter registered before this store (and is seen below), or it sees the value
    // when it tests the cell under the lock.
    state_.store(kSet, std::memory_order_seq_cst);
    if (waiters_.load(std::memory_order_seq_cst) != 0) {
      { std::lock_guard lock(mutex_); }  // a waiter between its test and its sleep gets there first
      changed_.notify_all();
    }
    return true;
  }

  /// Whether a value is stored.
  bool is_set() const { return state_.load(std::memory_order_acquire) == kSet; }

  /// Blocks up to `timeout`; returns whether a value is stored.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    if (is_set()) return true;
    waiters_.fetch_add(1, std::memory_order_seq_cst);
    bool done;
    {
      std::unique_lock lock(mutex_);
      done = changed_.wait_for(lock, capped_wait(timeout),
                               [&] { return state_.load(std::memory_order_seq_cst) == kSet; });
    }
    waiters_.fetch_sub(1, std::memory_order_relaxed);
    return done;
  }

  /// A copy of the stored value, or nullopt when none is stored yet.
  std::optional<T> get() const {
    if (!is_set()) return std::nullopt;
    return *value_;
  }

  /// The stored value, or nullptr when none is stored yet; valid as long as the cell lives.
  const T* peek() const { return is_set() ? &*value_ : nullptr; }

 private:
  static constexpr uint8_t kEmpty = 0;
  static constexpr uint8_t kWriting = 1;  // a writer won the cell and is storing its value
  static constexpr uint8_t kSet = 2;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  mutable std::atomic<uint32_t> waiters_{0};
  std::atomic<uint8_t> state_{kEmpty};
  std::optional<T> value_;
};

}  // namespace kestrow::base
