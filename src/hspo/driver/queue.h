#pragma once
// The bounded queue between the broker thread and one receiver: the broker offers packets
// without ever blocking, dropping the oldest when the queue is full; the receiver takes them,
// waiting if it likes.
//
// The bound is a limit, not a reservation: the queue holds only what is in it. A packet that
// arrives while a receiver waits on an empty queue is handed to that wait alone and never joins
// the queue, so the queue holds at most its capacity of packets that no wait has claimed, and
// a wait that ends leaves nothing behind. A queue of capacity 0 thus keeps nothing: a packet
// reaches it only while a receiver is waiting.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "base/wait_limit.h"

namespace kestrow::hspo::driver {

namespace detail {
/// One wait on an empty queue, living in the waiting thread's frame. Only touched under the
/// queue's lock.
template <class T>
struct WaitSlot {
  std::condition_variable ready;
  std::optional<T> packet;  ///< handed over by the broker; this wait's alone
};

template <class T>
struct QueueState {
  std::mutex mutex;
  std::deque<T> items;                 ///< unclaimed packets, oldest first, at most `capacity`
  std::vector<WaitSlot<T>*> waiting;   ///< waits still without a packet, oldest first
  size_t capacity = 0;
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

  /// Hands `value` to the oldest wait without a packet, or else adds it to the queue, a full
  /// queue first losing its oldest entry. Dropped when the receiver is gone or nothing can be
  /// kept (capacity 0 and nobody waiting).
  void offer(T value) {
    std::optional<T> displaced;  // destroyed after the lock is released
    std::lock_guard lock(state_->mutex);
    if (!state_->receiver_alive) return;
    // Waits sleep only on an empty queue, so a waiting one means nothing older is queued.
    if (!state_->waiting.empty()) {
      detail::WaitSlot<T>* slot = state_->waiting.front();
      state_->waiting.erase(state_->waiting.begin());
      slot->packet.emplace(std::move(value));
      // Under the lock: once it is released the wait may end and its slot be gone.
      slot->ready.notify_one();
      return;
    }
    if (state_->capacity == 0) return;
    if (state_->items.size() >= state_->capacity) {
      displaced.emplace(std::move(state_->items.front()));
      state_->items.pop_front();
    }
    state_->items.push_back(std::move(value));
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
      for (detail::WaitSlot<T>* slot : state_->waiting) slot->ready.notify_one();
    }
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
    return pop_from(*state_, out);
  }

  /// Takes every value without waiting, oldest first.
  std::deque<T> take_all() {
    std::deque<T> out;
    std::lock_guard lock(state_->mutex);
    out.swap(state_->items);
    return out;
  }

  /// One wait for a value, in as many slices as the caller likes. Between slices it stays in
  /// line: a packet that arrives then is kept for it, and goes to it at the next slice or at
  /// finish(); a wait destroyed before that drops it.
  class Wait {
   public:
    explicit Wait(detail::QueueState<T>& state) : state_(state) {}
    ~Wait() {
      if (!in_line_) return;
      std::lock_guard lock(state_.mutex);
      leave_line();
    }
    Wait(const Wait&) = delete;
    Wait& operator=(const Wait&) = delete;

    /// Waits up to `slice` for a value; Empty when the slice ended without one (the wait stays
    /// in line), Value or Closed when the wait is over.
    template <class Rep, class Period>
    Take take_for(std::chrono::duration<Rep, Period> slice, std::optional<T>& out) {
      std::unique_lock lock(state_.mutex);
      if (!in_line_) {
        const Take now = QueueReceiver::pop_from(state_, out);
        if (now != Take::Empty) return now;
        state_.waiting.push_back(&slot_);
        in_line_ = true;
      }
      slot_.ready.wait_for(lock, base::capped_wait(slice),
                           [&] { return slot_.packet.has_value() || !state_.sender_alive; });
      if (!slot_.packet && state_.sender_alive) return Take::Empty;
      return leave_line(out);
    }

    /// Ends the wait: gives the value kept for it since its last slice, if one came.
    Take finish(std::optional<T>& out) {
      if (!in_line_) return Take::Empty;
      std::lock_guard lock(state_.mutex);
      return leave_line(out);
    }

   private:
    /// Leaves the line (under the lock) and drops what was kept.
    void leave_line() {
      std::optional<T> dropped;
      (void)leave_line(dropped);
    }
    /// Leaves the line (under the lock), giving what was kept for this wait.
    Take leave_line(std::optional<T>& out) {
      in_line_ = false;
      if (slot_.packet) {  // the broker has taken it out of the line already
        out = std::move(slot_.packet);
        slot_.packet.reset();
        return Take::Value;
      }
      std::erase(state_.waiting, &slot_);
      return state_.sender_alive ? Take::Empty : Take::Closed;
    }

    detail::QueueState<T>& state_;
    detail::WaitSlot<T> slot_;
    bool in_line_ = false;  ///< whether the slot is in the queue's line or holds a packet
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

}  // namespace kestrow::hspo::driver
