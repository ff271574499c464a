#include "hspo/driver/receiver.h"

namespace kestrow::hspo::driver {

base::Result<HspoReceiver, HspoError> HspoReceiver::try_new(const IpAddress& ip, uint64_t packet_buffer_size,
                                                            std::chrono::nanoseconds connection_timeout) {
  const auto capacity = static_cast<size_t>(packet_buffer_size);
  auto [tcp_sender, tcp_receiver] = make_queue<proto::TcpCartesianPositionPacket>(capacity);
  auto [joint_sender, joint_receiver] = make_queue<proto::JointAnglesPacket>(capacity);
  auto [var_sender, var_receiver] = make_queue<proto::VariablesPacket>(capacity);
  auto connected = std::make_shared<std::atomic<bool>>(false);
  auto clock_pair = std::make_shared<ClockPair>();
  RobotSender sender{connection_timeout, std::nullopt, connected, std::move(tcp_sender), std::move(joint_sender),
                     std::move(var_sender), clock_pair, 0, ip};
  if (auto registered = register_receiver(std::move(sender)); !registered) return registered.error();
  HspoReceiver receiver(std::move(connected), std::move(clock_pair),
                        Queues(std::move(tcp_receiver), std::move(joint_receiver), std::move(var_receiver)));
  return receiver;
}

HspoReceiver::~HspoReceiver() {
  // In a forked child the broker thread does not exist, and it may have held a queue's lock at
  // the moment of the fork: let go of the queues without touching them.
  if (connected_ && orphaned_by_fork()) {
    std::apply([](auto&... q) { (q.abandon(), ...); }, queues_);
  }
}

bool HspoReceiver::is_connected() const {
  if (orphaned_by_fork()) return false;
  return connected_->load(std::memory_order_relaxed);
}

// In a forked child these are the values of the last packet before the fork, as for a receiver
// whose broker has gone.
uint64_t HspoReceiver::clock_micros() const { return clock_pair_->read().first; }

std::pair<uint64_t, uint64_t> HspoReceiver::clock_pair_micros() const { return clock_pair_->read(); }

}  // namespace kestrow::hspo::driver
