#pragma once
// The receiving side of one controller's packets: three queues filled by the broker thread,
// the connection flag and the extended clock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <tuple>
#include <utility>

#include "base/fork_stamp.h"
#include "base/result.h"
#include "hspo/driver/broker.h"
#include "hspo/driver/queue.h"
#include "hspo/proto/packets.h"

namespace kestrow::hspo::driver {

class HspoReceiver {
 public:
  /// Registers a receiver for packets from `ip` with the running broker. Each queue keeps at
  /// most `packet_buffer_size` packets; the receiver counts as connected while packets arrive
  /// less than `connection_timeout` apart.
  static base::Result<HspoReceiver, HspoError> try_new(const IpAddress& ip, uint64_t packet_buffer_size,
                                                       std::chrono::nanoseconds connection_timeout);

  HspoReceiver(HspoReceiver&&) noexcept = default;
  HspoReceiver& operator=(HspoReceiver&&) noexcept = delete;
  ~HspoReceiver();

  /// Whether a packet arrived within the connection time-out (false in a forked child).
  bool is_connected() const;
  /// The controller clock extended across its wraps, in microseconds.
  uint64_t clock_micros() const;
  /// The extended clock and the system time (microseconds since the epoch) of the last packet.
  std::pair<uint64_t, uint64_t> clock_pair_micros() const;

  /// The queue of packets of type P; none in a forked child, which sees it as closed and empty:
  /// nobody fills it there, and the parent's broker may have held its lock at the fork.
  template <class P>
  QueueReceiver<P>* queue() {
    if (orphaned_by_fork()) return nullptr;
    return &std::get<QueueReceiver<P>>(queues_);
  }

  /// Whether this object was inherited across fork (nobody fills its queues any more).
  bool orphaned_by_fork() const { return stamp_.forked(); }

 private:
  using Queues = std::tuple<QueueReceiver<proto::TcpCartesianPositionPacket>,
                            QueueReceiver<proto::JointAnglesPacket>, QueueReceiver<proto::VariablesPacket>>;

  HspoReceiver(std::shared_ptr<std::atomic<bool>> connected, std::shared_ptr<ClockPair> clock_pair, Queues queues)
      : connected_(std::move(connected)), clock_pair_(std::move(clock_pair)), queues_(std::move(queues)) {}

  std::shared_ptr<std::atomic<bool>> connected_;
  std::shared_ptr<ClockPair> clock_pair_;
  Queues queues_;
  base::ForkStamp stamp_;  ///< the process whose broker fills the queues
};

}  // namespace kestrow::hspo::driver
