#pragma once
// The HMI runner: the background thread that alone owns a connection's socket. It writes the
// queued request frames, cuts the controller's replies out of the byte stream and hands each to
// the request whose sequence byte it carries.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/fd.h"
#include "base/io_error.h"
#include "base/result.h"
#include "hmi/driver/handle.h"
#include "hmi/mod/errors.h"
#include "rmi/driver/config.h"
#include "thread_util/thread_config.h"
#include "thread_util/thread_handle.h"

namespace kestrow::hmi::runner {

/// Log target of the runner.
inline constexpr std::string_view kLogTarget = "kestrow::hmi::runner";
/// The runner thread's name (the system keeps its first 15 bytes).
inline constexpr std::string_view kThreadName = "fanuc-hmi-runner";
/// The controller's SNPX port.
inline constexpr uint16_t kSnpxPort = 60008;

/// An IPv4 or IPv6 address without port (the same record the RMI driver uses).
using IpAddress = rmi::driver::IpAddress;

/// What the driver hands the runner.
struct RunnerMessage {
  enum class Kind : uint8_t { Request, Stop };
  Kind kind = Kind::Request;
  std::vector<uint8_t> frame;                    ///< the encoded request (Request only)
  std::optional<hmi_handle::OwedReply> reply;    ///< completed by the runner (Request only)
  uint8_t sequence = 0;                          ///< the byte the reply will carry

  static RunnerMessage request(std::vector<uint8_t> frame, hmi_handle::HmiHandleGeneric slot, uint8_t sequence) {
    return RunnerMessage{Kind::Request, std::move(frame), hmi_handle::OwedReply(std::move(slot)), sequence};
  }
  static RunnerMessage stop() { return RunnerMessage{Kind::Stop, {}, std::nullopt, 0}; }
};

/// The runner's wake-up handle. Ringing it writes the eventfd only while the runner sleeps (or is
/// about to): a busy runner looks at its channel and flags anyway before it sleeps again, so the
/// write, and the wake-up it costs, would be wasted.
class Doorbell {
 public:
  explicit Doorbell(base::Waker waker) : waker_(std::move(waker)) {}

  /// Makes the runner look at its channel and flags; call after queueing or setting a flag.
  void ring() const {
    if (sleeping_.exchange(false, std::memory_order_seq_cst)) (void)waker_.wake();
  }

  // The runner's side: announce the sleep, look once more at what could have arrived, then sleep.
  void going_to_sleep() const { sleeping_.store(true, std::memory_order_seq_cst); }
  void awake() const { sleeping_.store(false, std::memory_order_relaxed); }
  int fd() const { return waker_.fd(); }

 private:
  base::Waker waker_;
  mutable std::atomic<bool> sleeping_{false};
};

/// What start() hands back to the driver.
struct StartedRunner {
  std::thread thread;
  std::shared_ptr<const Doorbell> doorbell;
  /// Set when the runner ends with an error (or could not set itself up); a runner asked to stop
  /// leaves it clear.
  std::shared_ptr<std::atomic<bool>> errored;
};

/// Why start() failed: the operating system refused the connection or the thread (raised as the
/// matching OSError), or the thread could not set itself up (an HmiError).
using StartFailure = std::variant<base::IoError, HmiError>;

/// Opens a TCP connection to `address`:`port`, waiting for it until `connect_deadline` (then
/// Timeout; `interrupted` is asked every 100 ms and abandons the wait), and starts the runner
/// thread on it; blocks until the thread has set itself up. `drain_bound` is how long a runner
/// whose stop flag is set keeps waiting for replies still owed before it fails them.
base::Result<StartedRunner, StartFailure> start(const IpAddress& address, uint16_t port,
                                               thread_util::ThreadHandle worker,
                                               base::Receiver<RunnerMessage> receiver,
                                               std::optional<thread_util::ThreadConfig> thread_config,
                                               std::chrono::nanoseconds drain_bound,
                                               std::chrono::steady_clock::time_point connect_deadline,
                                               const std::function<bool()>& interrupted);

}  // namespace kestrow::hmi::runner
