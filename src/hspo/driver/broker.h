#pragma once
// The process-wide HSPO broker: one UDP socket and one thread ("hspo_server") that receive
// every controller's datagrams and hand each decoded packet to the receivers registered for
// the datagram's source address, keeping their connection state and extended clocks.
//
// Every function here locks the process-wide broker slot and may block (starting or joining
// the thread): call them without the interpreter lock.

#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/ip_address.h"
#include "base/result.h"
#include "hspo/driver/queue.h"
#include "hspo/errors.h"
#include "hspo/proto/packets.h"
#include "thread_util/thread_config.h"

namespace kestrow::hspo::driver {

/// Log target of the broker's records. Logging configurations select it by this name, so it
/// stays the protocol's name rather than following the namespace.
inline constexpr std::string_view kLogTarget = "kestrow::hspo";

/// An IPv4 or IPv6 address without port.
using IpAddress = base::IpAddress;

/// A parsed `listen_on`: a socket address of either family.
struct ListenAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
};

/// Parses "a.b.c.d:port" or "[ipv6%scope]:port" strictly (no white space, no leading zeros in
/// IPv4 octets); nullopt for anything else.
std::optional<ListenAddress> parse_listen_address(std::string_view text);

/// The controller clock extended to 64 bits and the system time of the last packet, always
/// written and read together. Only the broker thread writes. Readers take no lock: a child
/// forked while the broker held one would wait for it for ever.
class ClockPair {
 public:
  /// Adds `delta` to the extended clock and sets the system time (broker thread only).
  void advance(uint64_t delta, uint64_t system_micros);
  /// (hspo_clock_micros, system_time_micros), both of the same packet.
  std::pair<uint64_t, uint64_t> read() const;

 private:
  struct Values {
    std::atomic<uint64_t> hspo_clock_micros{0};
    std::atomic<uint64_t> system_time_micros{0};
  };
  // A write fills the slot that readers are not pointed at and then moves them over with one
  // store, so the current slot is always whole, also where a fork cut a write short. A reader
  // that sees the count move while it reads reads again.
  std::array<Values, 2> slots_;
  std::atomic<uint64_t> published_{0};  ///< writes completed; slots_[published_ % 2] is current
};

/// The broker's routing record of one receiver: owned by the broker thread once registered.
struct RobotSender {
  std::chrono::nanoseconds connection_timeout{};
  std::optional<std::chrono::steady_clock::time_point> last_packet_time;
  std::shared_ptr<std::atomic<bool>> connected;
  QueueSender<proto::TcpCartesianPositionPacket> tcp_sender;
  QueueSender<proto::JointAnglesPacket> joint_sender;
  QueueSender<proto::VariablesPacket> var_sender;
  std::shared_ptr<ClockPair> clock_pair;
  uint32_t last_clock = 0;
  IpAddress ip;

  /// Takes one packet that arrived at `arrival` (steady clock) and `system_micros` (microseconds
  /// since the Unix epoch): marks the record connected, extends its clock and queues a copy.
  void deliver(const proto::HspoPacket& packet, std::chrono::steady_clock::time_point arrival,
               uint64_t system_micros);
  /// Whether the receiver that registered this record is gone.
  bool receiver_gone() const;
};

/// Starts the broker on `address` unless one runs (then nothing changes). Fails when the thread
/// cannot be started or its set-up (poller, socket, bind, registration, waker) fails.
base::Result<void, HspoError> initialize_broker(const ListenAddress& address,
                                                std::optional<thread_util::ThreadConfig> config);

/// Empties the slot and tells the broker thread to stop when its current wait ends; with
/// `wait_for_thread`, waits for that.
void destroy_broker(bool wait_for_thread);

/// Whether the stored broker cannot work: only one inherited across fork, whose thread is the
/// parent's (a set-up failure stores none, and a set-up broker's loop has no error exit); false
/// without a broker.
bool has_broker_errored();

/// Hands `sender` to the running broker and wakes it. Fails without a broker or when its thread
/// is gone; `sender` is then dropped.
base::Result<void, HspoError> register_receiver(RobotSender sender);

}  // namespace kestrow::hspo::driver
