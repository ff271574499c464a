#pragma once
// The bounded queue between the broker thread and one receiver: the broker offers packets
// without ever blocking, dropping the oldest when the queue is full; the receiver takes them,
// waiting if it likes.
//
// The bound is a limit, not a reservation: the queue holds only what is in it. A queue of
// capacity 0 keeps nothing; a packet reaches it only while a receiver is waiting, and then
// goes to that receiver.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/wait_limit.h"

namespace kestrow::hspo {

namespace detail {
template <class T>
struct QueueState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> items;
  size_t capacity = 0;
  size_t waiting = 0;  ///< receivers inside a wait, each owed room for one packet
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class QueueReceiver;

/// The broker's end: offers packets, never blocks. Destroying it closes the queue, so that
/// waits end once it is empty.
template <class T>
class QueueSender {
 public:
  QueueSender(QueueSender&&) noexcept = default;
  QueueSender& operator=(QueueSender&&) noexcept = default;
  ~QueueSender() { close(); }

  /// Adds `value`; a full queue first loses its oldest entry. Dropped when the receiver is gone
  /// or nothing can be kept (capacity 0 and nobody waiting).
  void offer(T value) {
    std::optional<T> displaced;  // destroyed after the lock is released
    bool wake;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return;
      const size_t room = std::max(state_->capacity, state_->waiting);
      if (room == 0) return;
      if (state_->items.size() >= room) {
        displaced.emplace(std::move(state_->items.front()));
        state_->items.pop_front();
      }
      state_->items.push_back(std::move(value));
      // A waiter sleeps only on an empty queue, so the packets beyond the number of waiters
      // find every waiter already woken: a burst costs one wake-up, not one per packet.
      wake = state_->items.size() <= state_->waiting;
    }
    if (wake) state_->ready.notify_one();
  }

  /// True once the receiving end is gone.
  bool receiver_gone() const {
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue(size_t capacity);

  explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_alive = false;
    }
    state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

/// What a take gave: a value, or nothing because the queue is empty or closed and empty.
enum class Take : uint8_t { Value, Empty, Closed };

/// The receiver's end.
template <class T>
class QueueReceiver {
 public:
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&&) noexcept = default;
  ~QueueReceiver() { close(); }

  /// Takes the oldest value without waiting.
  Take try_take(std::optional<T>& out) {
    std::lock_guard lock(state_->mutex);
    return pop(out);
  }

  /// Takes every value without waiting, oldest first.
  std::deque<T> take_all() {
    std::deque<T> out;
    std::lock_guard lock(state_->mutex);
    out.swap(state_->items);
    return out;
  }

  /// A registered wait: while it lives, a queue of capacity 0 keeps one packet for it.
  class Wait {
   public:
    explicit Wait(detail::QueueState<T>& state) : state_(state) {
      std::lock_guard lock(state_.mutex);
      ++state_.waiting;
    }
    ~Wait() {
      std::lock_guard lock(state_.mutex);
      --state_.waiting;
    }
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;

    /// Waits up to `slice` for a value; Empty when the slice ended without one.
    template <class Rep, class Period>
    Take take_for(std::chrono::duration<Rep, Period> slice, std::optional<T>& out) {
      std::unique_lock lock(state_.mutex);
      state_.ready.wait_for(lock, base::capped_wait(slice),
                            [&] { return !state_.items.empty() || !state_.sender_alive; });
      return QueueReceiver::pop_from(state_, out);
    }

   private:
    detail::QueueState<T>& state_;
  };

  /// Starts a wait (see Wait).
  Wait wait() { return Wait(*state_); }

  /// Lets go of the queue without locking it (in a forked child, where the broker thread that
  /// might hold the lock does not exist). The broker never learns that this end is gone.
  void abandon() {
    new std::shared_ptr<detail::QueueState<T>>(std::move(state_));  // leaked on purpose
  }

 private:
  template <class U>
  friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue(size_t capacity);

  explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

  static Take pop_from(detail::QueueState<T>& state, std::optional<T>& out) {
    if (!state.items.empty()) {
      out.emplace(std::move(state.items.front()));
      state.items.pop_front();
      return Take::Value;
    }
    return state.sender_alive ? Take::Empty : Take::Closed;
  }
  Take pop(std::optional<T>& out) { return pop_from(*state_, out); }

  void close() {
    if (!state_) return;
    std::deque<T> left;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      left.swap(state_->items);
    }
    state_.reset();
  }

  std::shared_ptr<detail::QueueState<T>> state_;
};

/// A new queue holding at most `capacity` values.
template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue(size_t capacity) {
  auto state = std::make_shared<detail::QueueState<T>>();
  state->capacity = capacity;
  return {QueueSender<T>(state), QueueReceiver<T>(std::move(state))};
}

}  // namespace kestrow::hspo
