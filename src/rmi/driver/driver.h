#pragma once
// The RMI driver: the FRC_Connect handshake on port 16001, then a runner thread on the port the
// controller names; requests become lines for the runner, each with a handle for its reply.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "base/result.h"
#include "base/tcp_connect.h"
#include "rmi/driver/config.h"
#include "rmi/driver/handle.h"
#include "rmi/driver/runner.h"
#include "rmi/errors.h"
#include "rmi/proto/envelope.h"
#include "thread_util/thread_config.h"
#include "thread_util/thread_handle.h"

namespace kestrow::rmi::driver {

/// The controller's fixed handshake port.
inline constexpr uint16_t kHandshakePort = 16001;

/// Asked at least every 100 ms while connect() blocks; returning true abandons the call.
using Interrupted = base::Interrupted;

/// The driver's grip on one running connection.
struct RmiConnection {
  thread_util::ThreadHandle thread;  ///< owner: destroying it stops and joins the runner
  std::shared_ptr<Session> session;  ///< where requests are queued
  std::shared_ptr<std::atomic<bool>> errored;
};

/// One controller's RMI driver. connect() and disconnect() block, and destroying a connected
/// driver joins its runner: callers holding the interpreter lock must release it around them.
class RmiDriver {
 public:
  explicit RmiDriver(RmiDriverConfig config) : config_(std::move(config)) {}
  RmiDriver(RmiDriver&& other) noexcept
      : config_(std::move(other.config_)),
        connection_(std::exchange(other.connection_, std::nullopt)),
        major_version_(other.major_version_),
        minor_version_(other.minor_version_),
        sequence_(other.sequence_.load(std::memory_order_relaxed)) {}
  RmiDriver& operator=(RmiDriver&&) = delete;

  const RmiDriverConfig& config() const { return config_; }

  /// Runs the handshake and starts the runner. An abandoned call (see Interrupted) fails with
  /// an Interrupted I/O error.
  base::Result<proto::communication::FrcConnectResponse, RmiError> connect(
      std::optional<thread_util::ThreadConfig> thread_config, const Interrupted& interrupted);

  /// Numbers, checks, serialises and queues a packet; the handle receives the reply.
  base::Result<RequestHandle, RmiError> send(SendPacket packet);

  /// Sends FRC_Disconnect, waits for the runner to end and leaves the driver unconnected,
  /// whatever happens. The handle holds the controller's answer, or Disconnected. When
  /// `interrupted` abandons the wait, the runner is left to end on its own.
  base::Result<RequestHandle, RmiError> disconnect(const Interrupted& interrupted = {});

  /// Takes the connection out (its destruction stops and joins the runner). A connection
  /// inherited across fork() is let go here without being touched, and nothing is given.
  std::optional<RmiConnection> take_connection();

  bool is_connected() const;
  bool has_connection_errored() const;
  /// The controller's (major, minor) version, low 8 bits each, while connected.
  std::optional<std::pair<uint8_t, uint8_t>> version() const;

 private:
  /// The next instruction number: 1, 2, ... 4294967295, then 1 again (never 0).
  uint32_t next_sequence_id();

  RmiDriverConfig config_;
  std::optional<RmiConnection> connection_;
  uint8_t major_version_ = 0;
  uint8_t minor_version_ = 0;
  std::atomic<uint32_t> sequence_{0};
};

}  // namespace kestrow::rmi::driver
