/*
 * Opens a non-blocking TCP socket and starts its connect, then lets a caller wait on it in bounded
 * poll slices. open_tcp picks IPv4 or IPv6 from the address's byte count and returns the
 * descriptor while the connect is still under way. await_connected polls for writability through
 * wait_ready, then reads SO_ERROR to learn how the connect ended; between slices the caller's
 * `interrupted` may abandon the wait.
 */
#include "base/tcp_connect.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrow::base {
namespace {

using Clock = std::chrono::steady_clock;
// The longest single poll, so `interrupted` is asked at least this often even when there is no
// deadline.
constexpr std::chrono::milliseconds kSlice(100);

}  // namespace

Result<Fd, IoError> open_tcp(std::span<const uint8_t> ip, uint16_t port) {
  if (ip.size() != 4 && ip.size() != 16) {
    return IoError::with_message(IoKind::InvalidInput, "an IP address has 4 or 16 bytes");
  }
  const bool v6 = ip.size() == 16;
  Fd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return IoError::last_os();
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (v6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(port);
    std::memcpy(&sa->sin6_addr, ip.data(), 16);
    length = sizeof *sa;
  } else {
    auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    std::memcpy(&sa->sin_addr, ip.data(), 4);
    length = sizeof *sa;
  }
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0) {
    // A connect cut short by a signal goes on in the background, like a non-blocking one; the
    // caller waits for the socket to become writable either way.
    if (errno != EINPROGRESS && errno != EINTR) return IoError::last_os();
  }
  return fd;
}

Result<bool, IoError> wait_ready(int fd, short events, std::optional<Clock::time_point> deadline,
                                 const Interrupted& interrupted) {
  for (;;) {
    std::chrono::milliseconds slice = kSlice;
    if (deadline) {
      const auto left = *deadline - Clock::now();
      if (left <= Clock::duration::zero()) return false;
      // Rounds the time left up: with 0.4 ms left, a floor would give a 0 ms poll that returns at
      // once and spins until the deadline, while ceil gives 1 ms.
      slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(left));
    }
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(slice.count()));
    if (n > 0) return true;
    // A timed-out slice and a poll cut short by a signal both go on to the interruption check,
    // then to a new slice sized from the deadline.
    if (n < 0 && errno != EINTR) return IoError::last_os();
    if (interrupted && interrupted()) return IoError::from_kind(IoKind::Interrupted);
  }
}

Result<bool, IoError> await_connected(int fd, Clock::time_point deadline, const Interrupted& interrupted) {
  auto ready = wait_ready(fd, POLLOUT, deadline, interrupted);
  if (!ready || !ready.value()) return ready;
  int so_error = 0;
  socklen_t length = sizeof so_error;
  // Writability only says the connect finished, not whether it worked; SO_ERROR holds its outcome,
  // 0 on success.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length) != 0) return IoError::last_os();
  if (so_error != 0) return IoError::from_os(so_error);
  return true;
}

}  // namespace kestrow::base
