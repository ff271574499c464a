#pragma once
// Multi-producer, single-consumer channels between Python threads and worker threads.
//
// Any number of Senders (copyable) feed one Receiver (move-only). Once the Receiver is gone,
// every send fails and hands the value back; once every Sender is gone and the queue is empty,
// every receive fails. A bounded channel either refuses a value when full or drops its oldest.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/wait_limit.h"

namespace kestrow::base {

/// Why a send failed.
enum class SendFailure : uint8_t { Disconnected, Full };

/// A failed send, carrying back the value that was not sent.
template <class T>
struct SendError {
  T value;
  SendFailure reason = SendFailure::Disconnected;
  /// "sending on a closed channel" or "sending on a full channel".
  std::string_view text() const {
    return reason == SendFailure::Full ? "sending on a full channel"
                                       : "sending on a closed channel";
  }
};

/// A blocking receive failed: every sender is gone and nothing is left.
struct RecvError {
  std::string_view text() const { return "receiving on a closed channel"; }
};

/// Why a non-blocking receive gave nothing.
enum class TryRecvError : uint8_t { Empty, Disconnected };
/// Why a timed receive gave nothing.
enum class RecvTimeoutError : uint8_t { Timeout, Disconnected };

/// What a bounded channel does with a value that finds it full.
enum class Overflow : uint8_t { Refuse, DropOldest };

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  size_t senders = 1;
  bool receiver_alive = true;
  std::optional<size_t> capacity;
  Overflow overflow = Overflow::Refuse;
};

}  // namespace detail

template <class T>
class Receiver;

/// The sending end; copies share the channel.
template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { drop(); }

  /// Queues `value`; fails (giving it back) when the receiver is gone or a refusing bound is hit.
  Result<void, SendError<T>> send(T value) {
    if (!state_) return SendError<T>{std::move(value), SendFailure::Disconnected};
    std::optional<T> displaced;  // destroyed after the lock is released
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return SendError<T>{std::move(value), SendFailure::Disconnected};
      if (state_->capacity && state_->queue.size() >= *state_->capacity) {
        if (state_->overflow == Overflow::Refuse || *state_->capacity == 0) {
          return SendError<T>{std::move(value), SendFailure::Full};
        }
        displaced.emplace(std::move(state_->queue.front()));
        state_->queue.pop_front();
      }
      state_->queue.push_back(std::move(value));
    }
    state_->ready.notify_one();
    return {};
  }

  /// True once the receiver is gone (a later send fails).
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::optional<size_t>, Overflow);

  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  void drop() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

/// The receiving end; one per channel.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  /// Takes the oldest value without waiting.
  Result<T, TryRecvError> try_recv() {
    if (!state_) return TryRecvError::Disconnected;
    std::lock_guard lock(state_->mutex);
    if (!state_->queue.empty()) return pop();
    return state_->senders == 0 ? TryRecvError::Disconnected : TryRecvError::Empty;
  }

  /// Waits for the oldest value; fails once every sender is gone and nothing is left.
  Result<T, RecvError> recv() {
    if (!state_) return RecvError{};
    std::unique_lock lock(state_->mutex);
    state_->ready.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (!state_->queue.empty()) return pop();
    return RecvError{};
  }

  /// Waits up to `timeout` for the oldest value.
  template <class Rep, class Period>
  Result<T, RecvTimeoutError> recv_timeout(std::chrono::duration<Rep, Period> timeout) {
    if (!state_) return RecvTimeoutError::Disconnected;
    std::unique_lock lock(state_->mutex);
    const bool woke = state_->ready.wait_for(
        lock, capped_wait(timeout), [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (!state_->queue.empty()) return pop();
    return woke ? RecvTimeoutError::Disconnected : RecvTimeoutError::Timeout;
  }

  /// Closes the channel: later sends fail. Values still queued are released (outside the lock).
  void close() {
    if (!state_) return;
    std::deque<T> left;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      left.swap(state_->queue);
    }
    state_.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::optional<size_t>, Overflow);

  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  T pop() {
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::optional<size_t> capacity, Overflow overflow) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  state->overflow = overflow;
  return {Sender<T>(state), Receiver<T>(state)};
}

/// A channel without a bound.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  return make_channel<T>(std::nullopt, Overflow::Refuse);
}

/// A channel holding at most `capacity` values; `overflow` says what a send into a full one does.
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(size_t capacity, Overflow overflow) {
  return make_channel<T>(capacity, overflow);
}

}  // namespace kestrow::base
