#pragma once
// The Stream Motion driver: a thin owner of one runner thread. It opens the UDP socket, starts
// the runner, hands it messages and keeps the packets the runner forwards until Python asks for
// them. connect(), start(), disconnect(), wait_for_command_position() and
// fetch_movement_limits() block: callers holding the interpreter lock must release it around them.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/result.h"
#include "base/ip_address.h"
#include "stmo/driver/mailbox.h"
#include "stmo/driver/runner.h"
#include "stmo/errors.h"
#include "stmo/proto/limits.h"
#include "thread_util/thread_config.h"
#include "thread_util/thread_handle.h"

namespace kestrow::stmo::driver {

using IpAddress = base::IpAddress;

/// The controller's Stream Motion port.
inline constexpr uint16_t kControllerPort = 60015;
/// The local ports tried in turn, and the one taken when none of them is free.
inline constexpr uint16_t kFirstLocalPort = 57000;
inline constexpr uint16_t kLastLocalPort = 59999;
inline constexpr uint16_t kFallbackLocalPort = 60000;

/// Asked between the slices of a blocking call (at least every 100 ms); true abandons the call,
/// which then fails with StreamMotionError::Other.
using Interrupted = std::function<bool()>;

/// The driver's grip on one running connection.
struct StreamMotionConnection {
  thread_util::ThreadHandle thread;  ///< owner: destroying it stops and joins the runner
  base::Sender<ToThreadMessage> sender;
  std::shared_ptr<RxMailbox> mailbox;
  std::shared_ptr<std::atomic<bool>> errored;
  bool started = false;
};

/// Why connect() failed: the system refused the runner thread (an OSError to Python), or any
/// other failure.
using ConnectFailure = std::variant<base::IoError, StreamMotionError>;

class StreamMotionDriver {
 public:
  explicit StreamMotionDriver(IpAddress remote) : remote_(remote) {}
  StreamMotionDriver(StreamMotionDriver&&) = default;
  StreamMotionDriver& operator=(StreamMotionDriver&&) = delete;

  /// Opens the socket and starts the runner; nothing when a runner already serves.
  base::VoidResult<ConnectFailure> connect(std::optional<thread_util::ThreadConfig> thread_config);
  /// Sends the start packet and the version query, then waits until `deadline`, discarding
  /// every packet; succeeds when a version reply was among them.
  base::VoidResult<StreamMotionError> start(std::chrono::steady_clock::time_point deadline,
                                            const Interrupted& interrupted);
  /// Has the runner send the stop packet.
  void stop();
  /// Queues a Stop, joins the runner and empties the queues; the limits stay cached.
  void disconnect();

  /// Queues one set-point (copied).
  base::VoidResult<StreamMotionError> command_motion(const proto::MotionCommandPacket& motion);
  /// Queues set-points to go out one per status packet, in the order given.
  base::VoidResult<StreamMotionError> command_motion_batch(std::vector<proto::MotionCommandPacket> motions);

  /// Moves the packets the runner forwarded into the queues and trims them.
  void refresh();
  std::vector<proto::RobotStatusPacket> pull_states();
  std::vector<proto::CommandPositionResponsePacket> pull_command_positions();
  /// The oldest command position that arrives within `timeout_ms`, polled every millisecond.
  base::Result<std::optional<proto::CommandPositionResponsePacket>, StreamMotionError> wait_for_command_position(
      uint32_t timeout_ms, const Interrupted& interrupted);
  /// Requests every missing limit table until all 6 + `extra_axis` axes have arrived; cached for
  /// the life of the driver. Timeout when no new table has come for 5 s (the connection stays).
  base::Result<proto::JointMovementLimits, StreamMotionError> fetch_movement_limits(uint8_t extra_axis,
                                                                                   const Interrupted& interrupted);

  /// Takes the connection out (its destruction stops and joins the runner).
  std::optional<StreamMotionConnection> take_connection() { return std::exchange(connection_, std::nullopt); }

  bool has_connection() const { return connection_.has_value(); }
  bool is_connected() const { return live() != nullptr && live()->thread.is_running(); }
  bool is_started() const { return live() != nullptr && live()->started; }
  /// Also true in a forked child, where the parent's connection is lost to it.
  bool has_connection_errored() const {
    return connection_ && (live() == nullptr || connection_->errored->load(std::memory_order_acquire));
  }
  const IpAddress& remote() const { return remote_; }

 private:
  /// The connection, unless there is none or it belongs to the parent of this (forked) process,
  /// whose runner, channels and locks this process must not touch.
  StreamMotionConnection* live();
  const StreamMotionConnection* live() const;
  /// Drops the connection: stops and joins its runner, or, in a forked child, leaves it untouched.
  static void release(std::optional<StreamMotionConnection> connection);
  void send_packet(ToThreadMessage message);
  base::VoidResult<StreamMotionError> check_started() const;

  std::optional<StreamMotionConnection> connection_;
  RxQueues storage_;
  std::optional<proto::JointMovementLimits> limits_;
  IpAddress remote_;
};

/// Binds probe sockets to find the first free local port (TCP and UDP, IPv6 and IPv4 wildcard).
uint16_t pick_local_port();

}  // namespace kestrow::stmo::driver
