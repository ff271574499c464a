#pragma once
// Owned file descriptors and the readiness primitives every worker thread waits on.

#include <sys/epoll.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "base/io_error.h"
#include "base/result.h"

namespace kestrow::base {

/// Runs `call` again while it fails with EINTR (-1 and errno == EINTR); returns its last result.
template <class F>
auto retry_eintr(F&& call) {
  for (;;) {
    auto result = call();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

/// Owns one file descriptor; move-only; closes it exactly once.
class Fd {
 public:
  Fd() noexcept = default;
  /// Takes ownership of `fd` (-1 means none).
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  /// The descriptor, or -1.
  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }
  /// Gives up ownership without closing.
  int release() noexcept { return std::exchange(fd_, -1); }
  /// Closes the held descriptor (if any) and takes `fd`.
  void reset(int fd = -1) noexcept;

 private:
  int fd_ = -1;
};

/// Switches O_NONBLOCK on or off.
Result<void, IoError> set_nonblocking(int fd, bool on = true);
/// Switches TCP_NODELAY on or off for a TCP socket.
Result<void, IoError> set_nodelay(int fd, bool on = true);
/// Makes a socket block, with a receive ending after `limit` at most (EAGAIN then): for a
/// socket whose other calls all pass MSG_DONTWAIT, and a reader that waits in the receive itself.
Result<void, IoError> set_blocking_receive(int fd, std::chrono::microseconds limit);

/// What a registration waits for.
/// None keeps the registration but reports nothing (but errors and hang-ups, as epoll always does).
enum class Interest : uint8_t { None = 0, Readable = 1, Writable = 2, Both = 3 };

/// One readiness report: the token given at registration and the raised epoll flags.
struct PollEvent {
  uint64_t token;
  uint32_t flags;
  bool readable() const { return (flags & (EPOLLIN | EPOLLPRI | EPOLLRDHUP)) != 0; }
  bool writable() const { return (flags & EPOLLOUT) != 0; }
  /// The peer closed its side (for reading) or the whole connection.
  bool hangup() const { return (flags & (EPOLLHUP | EPOLLRDHUP)) != 0; }
  bool error() const { return (flags & EPOLLERR) != 0; }
};

/// An epoll instance whose registrations are all edge-triggered.
class Epoll {
 public:
  /// Makes a new instance (close-on-exec).
  static Result<Epoll, IoError> create();

  /// Watches `fd` for `interest`, reporting `token`; edge-triggered, so read/write until EAGAIN.
  Result<void, IoError> add(int fd, Interest interest, uint64_t token);
  /// Changes the interest or token of a watched `fd`.
  Result<void, IoError> modify(int fd, Interest interest, uint64_t token);
  /// Stops watching `fd`.
  Result<void, IoError> remove(int fd);

  /// Waits until something is ready or `timeout` passes (nullopt: no limit), filling `events`;
  /// returns how many were filled (0 on time-out). Signals do not end the wait early.
  Result<size_t, IoError> wait(std::span<PollEvent> events,
                               std::optional<std::chrono::nanoseconds> timeout);

  int fd() const noexcept { return fd_.get(); }

 private:
  explicit Epoll(Fd fd) : fd_(std::move(fd)) {}
  Result<void, IoError> control(int op, int fd, Interest interest, uint64_t token);

  Fd fd_;
};

/// An eventfd that one thread fires to make another thread's Epoll::wait return.
class Waker {
 public:
  /// Makes a new, non-blocking eventfd.
  static Result<Waker, IoError> create();

  /// Makes the eventfd readable; an already fired waker stays fired.
  Result<void, IoError> wake() const;
  /// Consumes every pending wake-up, so that the next wake() raises a fresh edge.
  void drain() const;

  /// The descriptor to register (Interest::Readable) with an Epoll.
  int fd() const noexcept { return fd_.get(); }

 private:
  explicit Waker(Fd fd) : fd_(std::move(fd)) {}

  Fd fd_;
};

}  // namespace kestrow::base
