#pragma once
// Definitions of SocketSession's members; included by the drivers' runner sources only.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/io_error.h"
#include "base/socket_session.h"

namespace kestrow::base {

template <class Driver, class Error>
bool SocketSession<Driver, Error>::take(ssize_t n, int error) {
  if (n == 0) {
    turn.fail(Driver::closed_error());  // the controller closed the connection
    return false;
  }
  if (n < 0) {
    if (error != EAGAIN && error != EWOULDBLOCK && error != EINTR) turn.fail(Driver::io_error(IoError::from_os(error)));
    return false;
  }
  return driver().take_received(static_cast<size_t>(n));
}

template <class Driver, class Error>
bool SocketSession<Driver, Error>::read_available(bool drain) {
  for (size_t budget = kReadBudget;;) {
    const std::span<uint8_t> room = driver().receive_room();
    const ssize_t n = retry_eintr([&] { return ::recv(socket.get(), room.data(), room.size(), MSG_DONTWAIT); });
    if (!take(n, errno)) return false;
    // A short read emptied the socket; asking again would only hear EAGAIN, unless the peer has
    // closed it: its end raises no new event once it was reported with the last bytes.
    if (static_cast<size_t>(n) < room.size() && !drain) return false;
    budget -= std::min(budget, static_cast<size_t>(n));
    if (budget == 0) return true;
  }
}

template <class Driver, class Error>
template <class FailFront>
std::optional<size_t> SocketSession<Driver, Error>::write_gathered(std::span<iovec> parts, FailFront&& fail_front) {
  msghdr header{};
  header.msg_iov = parts.data();
  header.msg_iovlen = parts.size();
  const ssize_t n = retry_eintr([&] { return ::sendmsg(socket.get(), &header, MSG_NOSIGNAL | MSG_DONTWAIT); });
  if (n >= 0) return static_cast<size_t>(n);
  const int code = errno;
  if (code == EAGAIN || code == EWOULDBLOCK) {
    write_blocked = true;
    return std::nullopt;
  }
  const IoError error = IoError::from_os(code);
  fail_front(Driver::io_error(error));
  turn.write_failed(code, Driver::io_error(error));
  return std::nullopt;
}

template <class Driver, class Error>
template <class Cell>
bool SocketSession<Driver, Error>::wait_for(const Cell& cell, Clock::duration slice) {
  if (cell.is_set()) return true;
  const auto deadline = Clock::now() + slice;
  std::unique_lock lock(mutex);
  if (!may_read()) {
    lock.unlock();
    return cell.wait_for(slice);
  }
  // This thread reads the replies until its own is in (or the slice is over); meanwhile the
  // runner is not woken by them.
  turn.begin_caller_read();
  driver().update_interest();
  if constexpr (Driver::kBatchesWrites) {
    // With several requests out, replies to earlier ones are usually in already: read them first.
    // Should this thread's reply be among them, the requests that wait to be written wait on for
    // more to join them; otherwise they go out now, before this thread waits.
    if (driver().replies_in_flight() > 1) (void)read_available(false);
    if (!turn.failed() && !cell.is_set()) driver().write_step();
  }
  bool wake_runner = runner_takes_over();
  bool signalled = false;
  // Each wait starts in one blocking receive: a reply that comes within the socket's receive
  // time-out costs one system call rather than a poll and a read. After a receive that timed out
  // (a long wait: a motion), poll sleeps through the rest; a blocking read cannot also watch for
  // room to write.
  bool receive = true;
  bool first_round = true;  // the slice has only just begun: no need to read the clock yet
  while (!wake_runner && !cell.is_set()) {
    const auto left = first_round ? slice : deadline - Clock::now();
    first_round = false;
    if (left <= Clock::duration::zero()) break;
    bool more = false;  // the read stopped at its budget: the controller sends without pause
    if (receive && !write_blocked && left >= Driver::kBlockingReceive) {
      // Only this thread touches the receive room meanwhile: nobody else reads while it does.
      const std::span<uint8_t> room = driver().receive_room();
      lock.unlock();
      const ssize_t n = ::recv(socket.get(), room.data(), room.size(), 0);
      const int receive_errno = errno;
      lock.lock();
      // What was received is taken before anything else is looked at: it is no longer in the
      // socket, and the replies in it are owed to their requests even when a stop is under way.
      more = take(n, receive_errno) && static_cast<size_t>(n) == room.size() && read_available(false);
      if (n < 0 && receive_errno == EINTR) {
        signalled = true;  // the slice ends here, so that the caller runs its handler (Ctrl-C) at once
        break;
      }
      if (n < 0) receive = false;
    } else {
      pollfd ready{socket.get(), static_cast<short>(POLLIN | (write_blocked ? POLLOUT : 0)), 0};
      lock.unlock();
      const int n = ::poll(&ready, 1, poll_ms(left));
      const int poll_errno = errno;
      lock.lock();
      if (n < 0 && poll_errno != EINTR) {
        wake_runner = true;  // the socket needs a look: the runner's work
        break;
      }
      if (n < 0) {
        signalled = true;
        break;
      }
      if (n > 0) {
        if ((ready.revents & POLLOUT) != 0) write_blocked = false;
        if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          more = read_available((ready.revents & (POLLHUP | POLLERR)) != 0);
          receive = true;  // replies come one after another: the next most likely soon
        }
      }
    }
    if (!turn.failed()) driver().write_step();
    wake_runner = runner_takes_over();
    if (more && !wake_runner && !cell.is_set()) mutex.make_way(lock);
  }
  turn.end_caller_read();
  // The socket stays kept a while for this thread, which most likely comes back at once (see the
  // driver's claims_after_wait); if it does not, the claim runs out and the runner reads what
  // comes. Without a claim, the runner watches the socket from now on.
  if (!wake_runner && !runner_takes_over() && driver().claims_after_wait()) (void)claim();
  driver().update_interest();
  auto records = driver().take_records();
  lock.unlock();
  if (wake_runner) (void)waker->wake();
  records();
  if (cell.is_set()) return true;
  if (signalled) return false;
  const auto left = deadline - Clock::now();
  return left > Clock::duration::zero() ? cell.wait_for(left) : false;
}

template <class Driver, class Error>
std::optional<Error> SocketSession<Driver, Error>::end_run(std::unique_lock<SessionMutex>& lock,
                                                           std::optional<Error> failure, std::atomic<bool>& running,
                                                           std::atomic<bool>& errored) {
  // From here nothing is recorded: the shutdown below is no failure of the connection.
  turn.end();
  if (::shutdown(socket.get(), SHUT_RDWR) != 0 && errno != ENOTCONN && !failure) {
    failure = Driver::io_error(IoError::last_os());
  }
  // The shutdown ends a waiting thread's read of the socket; the socket is closed only once that
  // thread has let go of it (having delivered what it read).
  turn.wait_for_caller(lock);
  // The thread that met the end may not have read what came before it: those replies still
  // reach their requests (the socket gives them before its end). After a reply that did not
  // decode, nothing that follows it in the stream can be trusted to be what it seems.
  if (failure) {
    for (size_t i = 0; i < kLastReads && turn.in_step() && read_available(true); ++i) {
    }
  }
  // The flags first: whoever a completed request wakes must already see the connection gone.
  if (failure) errored.store(true, std::memory_order_relaxed);
  running.store(false, std::memory_order_release);
  socket.reset();
  return failure;
}

}  // namespace kestrow::base
