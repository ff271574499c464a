#pragma once
// What the runner hands the driver: every packet it decodes, kept per kind and bounded to the
// newest ones the driver would keep anyway (50 status packets, 10 command positions, 25 limit
// tables), so a program that stops pulling does not make it grow.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "stmo/proto/packets.h"

namespace kestrow::stmo::driver {

inline constexpr size_t kKeptStates = 50;
inline constexpr size_t kKeptCommandPositions = 10;
inline constexpr size_t kKeptLimitTables = 25;

/// The three queues of packets, oldest first.
struct RxQueues {
  std::deque<proto::RobotStatusPacket> states;
  std::deque<proto::CommandPositionResponsePacket> command_positions;
  std::deque<proto::ThresholdTableResponsePacket> limit_tables;

  /// Drops the oldest entries above the kept counts.
  void trim();
  void clear();
};

/// The packet hand-over, shared by the runner (which puts) and the driver (which takes).
class RxMailbox {
 public:
  /// A new mailbox, both ends open.
  static std::shared_ptr<RxMailbox> create() { return std::make_shared<RxMailbox>(); }

  /// Runner side: files one decoded packet (never blocks for long, never fails).
  void put(proto::RxPackets packet);
  /// Moves everything waiting into `into` (appended by kind); gives how many version replies
  /// were among them.
  size_t take_into(RxQueues& into);
  /// Waits up to `timeout` until something is waiting; gives whether it is.
  bool wait_for(std::chrono::nanoseconds timeout);

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  RxQueues queues_;
  size_t versions_ = 0;
};

}  // namespace kestrow::stmo::driver
