#pragma once
// Opening TCP connections with a bounded wait. A controller that drops connection attempts
// would otherwise hold a blocking connect() for the kernel's two minutes of SYN retries.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "base/fd.h"
#include "base/io_error.h"
#include "base/result.h"

namespace kestrow::base {

/// Asked between the slices of a blocking wait; returning true abandons the wait.
using Interrupted = std::function<bool()>;

/// Opens a non-blocking, close-on-exec TCP socket for `ip` (4 bytes: IPv4, 16 bytes: IPv6) and
/// starts connecting it to `port`; the connection completes in the background.
Result<Fd, IoError> open_tcp(std::span<const uint8_t> ip, uint16_t port);

/// Waits until `fd` reports `events` (poll(2) flags) or `deadline` passes (nullopt: no deadline),
/// in slices of at most 100 ms between which `interrupted` (when set) is asked. Gives whether
/// the socket became ready; a failed poll or an abandoned wait (an Interrupted error) fails.
Result<bool, IoError> wait_ready(int fd, short events,
                                 std::optional<std::chrono::steady_clock::time_point> deadline,
                                 const Interrupted& interrupted = {});

/// Waits, as wait_ready does, until the connection started on `fd` by open_tcp is established.
/// Gives false when `deadline` passed first (the caller reports its own time-out), and the
/// connection's own error when it failed.
Result<bool, IoError> await_connected(int fd, std::chrono::steady_clock::time_point deadline,
                                      const Interrupted& interrupted = {});

}  // namespace kestrow::base
