#include "base/fd.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

namespace kestrow::base {

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

void Fd::reset(int fd) noexcept {
  const int old = std::exchange(fd_, fd);
  // Linux releases the descriptor even when close() reports EINTR; retrying could close a
  // descriptor that another thread has just been given.
  if (old >= 0) ::close(old);
}

Result<void, IoError> set_nonblocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1) return IoError::last_os();
  const int wanted = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (wanted != flags && ::fcntl(fd, F_SETFL, wanted) == -1) return IoError::last_os();
  return {};
}

Result<void, IoError> set_nodelay(int fd, bool on) {
  const int value = on ? 1 : 0;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == -1) {
    return IoError::last_os();
  }
  return {};
}

Result<void, IoError> set_blocking_receive(int fd, std::chrono::microseconds limit) {
  const timeval tv{static_cast<time_t>(limit.count() / 1'000'000), static_cast<suseconds_t>(limit.count() % 1'000'000)};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == -1) return IoError::last_os();
  return set_nonblocking(fd, false);
}

namespace {

uint32_t epoll_flags(Interest interest) {
  uint32_t flags = EPOLLET;
  if ((static_cast<uint8_t>(interest) & static_cast<uint8_t>(Interest::Readable)) != 0) {
    flags |= EPOLLIN | EPOLLRDHUP;
  }
  if ((static_cast<uint8_t>(interest) & static_cast<uint8_t>(Interest::Writable)) != 0) {
    flags |= EPOLLOUT;
  }
  return flags;
}

// epoll_wait counts in whole milliseconds; rounding up keeps a short time-out from turning into
// a zero-time poll that would spin.
int timeout_ms(std::chrono::nanoseconds left) {
  if (left <= std::chrono::nanoseconds::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<int64_t>(ms, 1'000'000'000));
}

}  // namespace

Result<Epoll, IoError> Epoll::create() {
  const int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd == -1) return IoError::last_os();
  return Epoll(Fd(fd));
}

Result<void, IoError> Epoll::control(int op, int fd, Interest interest, uint64_t token) {
  epoll_event event{};
  event.events = epoll_flags(interest);
  event.data.u64 = token;
  if (::epoll_ctl(fd_.get(), op, fd, &event) == -1) return IoError::last_os();
  return {};
}

Result<void, IoError> Epoll::add(int fd, Interest interest, uint64_t token) {
  return control(EPOLL_CTL_ADD, fd, interest, token);
}

Result<void, IoError> Epoll::modify(int fd, Interest interest, uint64_t token) {
  return control(EPOLL_CTL_MOD, fd, interest, token);
}

Result<void, IoError> Epoll::remove(int fd) {
  if (::epoll_ctl(fd_.get(), EPOLL_CTL_DEL, fd, nullptr) == -1) return IoError::last_os();
  return {};
}

Result<size_t, IoError> Epoll::wait(std::span<PollEvent> events,
                                    std::optional<std::chrono::nanoseconds> timeout) {
  if (events.empty()) return IoError::with_message(IoKind::InvalidInput, "no room for events");
  constexpr size_t kBatch = 64;
  epoll_event raw[kBatch];
  const int capacity = static_cast<int>(std::min(events.size(), kBatch));
  using Clock = std::chrono::steady_clock;
  // Capped so that the deadline cannot overflow the clock; a year is as good as forever here.
  constexpr std::chrono::nanoseconds kLongest = std::chrono::hours(24 * 365);
  const bool bounded = timeout.has_value();
  const auto deadline = Clock::now() + (bounded ? std::min(*timeout, kLongest) : kLongest);
  for (;;) {
    const int ms = bounded ? timeout_ms(deadline - Clock::now()) : -1;
    const int n = ::epoll_wait(fd_.get(), raw, capacity, ms);
    if (n >= 0) {
      for (int i = 0; i < n; ++i) events[static_cast<size_t>(i)] = {raw[i].data.u64, raw[i].events};
      return static_cast<size_t>(n);
    }
    if (errno != EINTR) return IoError::last_os();
    // A signal cut the wait short: wait again for what is left of the time-out.
  }
}

Result<Waker, IoError> Waker::create() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd == -1) return IoError::last_os();
  return Waker(Fd(fd));
}

Result<void, IoError> Waker::wake() const {
  const uint64_t one = 1;
  const ssize_t n = retry_eintr([&] { return ::write(fd_.get(), &one, sizeof one); });
  // EAGAIN means the counter is full, which only happens when it is already readable.
  if (n == -1 && errno != EAGAIN) return IoError::last_os();
  return {};
}

void Waker::drain() const {
  uint64_t value = 0;
  // One read resets the counter; a further read fails with EAGAIN.
  while (retry_eintr([&] { return ::read(fd_.get(), &value, sizeof value); }) > 0) {
  }
}

}  // namespace kestrow::base
