/*
 * Runs one stream-motion UDP session with a controller. connect picks a local port that is free
 * for TCP and UDP on IPv4 and IPv6, opens a connected non-blocking socket and starts a runner
 * thread. After that, the driver's calls post messages to the runner through a channel and wake
 * it. refresh is the single place where received packets move from the shared mailbox into the
 * storage_ queues, and the pull_ and wait_ calls consume only from storage_. start must succeed
 * before motion commands or limit fetches. fetch_movement_limits keeps requesting threshold tables
 * until every axis has all three limit types, then caches the result in limits_.
 */
#include "stmo/driver/driver.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

#include "base/fd.h"
#include "base/log.h"

namespace kestrow::stmo::driver {
namespace {

using base::IoError;
using Clock = std::chrono::steady_clock;
using proto::MotionCommandPacket;

// Every long wait is cut into slices of at most this length, so an interrupted callback is asked
// at least every 100 ms.
constexpr auto kSlice = std::chrono::milliseconds(100);

// fetch_movement_limits' pacing: the controller answers limit requests slowly and drops those
// that come too close together.
constexpr size_t kBaseAxes = 6;
// Up to three extra axes on top of the six base ones, so the received marks are sized for nine
// axes.
constexpr uint8_t kMaxExtraAxes = 3;
constexpr uint32_t kLimitTypes = 3;  // velocity, acceleration, jerk
constexpr auto kRequestPause = std::chrono::milliseconds(24);
// With six axes a full sweep is 18 requests 24 ms apart, about 432 ms. By the next loop pass the
// 48 ms interval has therefore always passed, and each pass resends whatever is still missing.
constexpr auto kSweepInterval = std::chrono::milliseconds(48);
constexpr auto kPassPause = std::chrono::milliseconds(25);
// A controller that answers the start but never the limit requests would otherwise hold the
// caller for ever, and no other thread can end the call (it holds the driver's borrow). Five
// seconds are about seven sweeps without a single new table.
constexpr auto kLimitsGiveUp = std::chrono::seconds(5);
// wait_for_command_position checks storage every millisecond but asks interrupted only every
// kSlice.
constexpr auto kPositionPoll = std::chrono::milliseconds(1);

/// A socket address for `address`:`port` (the wildcard when `address` is null), of its family.
socklen_t socket_address(const IpAddress* address, bool v6, uint16_t port, sockaddr_storage& storage) {
  // storage is zeroed first, so a null address leaves the family's wildcard address and unused
  // bytes stay zero.
  storage = {};
  if (v6) {
    auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
    sa->sin6_family = AF_INET6;
    sa->sin6_port = htons(port);
    if (address != nullptr) std::memcpy(&sa->sin6_addr, address->bytes.data(), 16);
    // The length returned is that of the family's own struct, which bind and connect need, rather
    // than sizeof storage.
    return sizeof *sa;
  }
  auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
  sa->sin_family = AF_INET;
  sa->sin_port = htons(port);
  if (address != nullptr) std::memcpy(&sa->sin_addr, address->bytes.data(), 4);
  return sizeof *sa;
}

/// Whether a socket of this kind can be bound to the wildcard address and `port` right now.
bool probe(int type, bool v6, uint16_t port) {
  base::Fd fd(::socket(v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_storage storage;
  const socklen_t length = socket_address(nullptr, v6, port, storage);
  // bind fails when the port is already taken for this family and socket type; the port then
  // counts as busy.
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0) return false;
  socklen_t got = sizeof storage;
  return ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &got) == 0;
}

/// The UDP socket of a connection: bound to the wildcard of the controller's family on
/// `local_port`, connected to the controller, non-blocking.
base::Result<base::Fd, IoError> open_socket(const IpAddress& remote, uint16_t local_port) {
  // The socket's family follows remote.v6, so an IPv6 controller gets an IPv6 socket bound on the
  // IPv6 wildcard.
  base::Fd fd(::socket(remote.v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd) return IoError::last_os();
  sockaddr_storage storage;
  socklen_t length = socket_address(nullptr, remote.v6, local_port, storage);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&storage), length) != 0) return IoError::last_os();
  // storage is reused for the controller's address on kControllerPort. Connecting a UDP socket
  // fixes its peer, so the runner can use plain send and recv.
  length = socket_address(&remote, remote.v6, kControllerPort, storage);
  if (base::retry_eintr([&] { return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&storage), length); }) !=
      0) {
    return IoError::last_os();
  }
  if (auto nonblocking = base::set_nonblocking(fd.get()); !nonblocking) return std::move(nonblocking).error();
  return fd;
}

/// Sleeps `duration`, asking `interrupted` at least every 100 ms; false when it abandoned.
bool pause(Clock::duration duration, const Interrupted& interrupted) {
  // Example: 24 ms is one 24 ms sleep and one check; 250 ms is sleeps of 100, 100 and 50 ms.
  // Interrupted is asked after each sleep, the last one included.
  const auto until = Clock::now() + duration;
  for (;;) {
    const auto now = Clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, kSlice));  // resumes after signals
    if (interrupted && interrupted()) return false;
  }
}

StreamMotionError abandoned() { return StreamMotionError::other("interrupted"); }

template <class T>
std::vector<T> take_all(std::deque<T>& queue) {
  // The elements are moved out first and the queue is cleared afterwards, so the moved-from husks
  // do not stay behind.
  std::vector<T> out(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()));
  queue.clear();
  return out;
}

}  // namespace

uint16_t pick_local_port() {
  // port is 32-bit so the loop ends even if kLastLocalPort is 65535.
  for (uint32_t port = kFirstLocalPort; port <= kLastLocalPort; ++port) {
    const auto p = static_cast<uint16_t>(port);
    // The first port that binds for TCP and UDP on both families wins. If none does,
    // kFallbackLocalPort is returned without being probed.
    if (probe(SOCK_STREAM, true, p) && probe(SOCK_STREAM, false, p) && probe(SOCK_DGRAM, true, p) &&
        probe(SOCK_DGRAM, false, p)) {
      return p;
    }
  }
  return kFallbackLocalPort;
}

base::VoidResult<ConnectFailure> StreamMotionDriver::connect(std::optional<thread_util::ThreadConfig> thread_config) {
  // An existing live connection is kept; the call returns success without opening anything.
  if (is_connected()) return {};
  auto socket = open_socket(remote_, pick_local_port());
  if (!socket) return ConnectFailure(StreamMotionError::from_io_error(std::move(socket).error()));

  auto [sender, receiver] = base::channel<ToThreadMessage>();
  auto mailbox = RxMailbox::create();
  thread_util::ThreadHandle owner;
  // The errored flag is shared between the runner and the connection record.
  auto errored = std::make_shared<std::atomic<bool>>(false);
  auto started = start_runner(std::move(socket).value(), owner.worker_copy(), std::move(receiver), mailbox, errored,
                              std::move(thread_config));
  if (!started) {
    // The failure is a variant; whichever alternative it holds becomes the ConnectFailure.
    return std::visit([](auto&& failure) { return ConnectFailure(std::move(failure)); }, std::move(started).error());
  }
  // The waker is what send_packet uses to rouse the runner after queueing a message.
  owner.set_waker(std::move(started.value().waker));
  owner.set_handle(std::move(started.value().thread));
  // Only now does an earlier record (whose runner had ended) go; dropping it joins that thread.
  release(take_connection());
  // started begins false; only start() sets it, once a packet has arrived.
  connection_.emplace(StreamMotionConnection{std::move(owner), std::move(sender), std::move(mailbox),
                                             std::move(errored), false});
  return {};
}

StreamMotionConnection* StreamMotionDriver::live() {
  // A record whose thread is inherited does not count as live, so sends, refreshes and started
  // checks treat the driver as unconnected.
  return connection_ && !connection_->thread.inherited() ? &*connection_ : nullptr;
}

const StreamMotionConnection* StreamMotionDriver::live() const {
  return connection_ && !connection_->thread.inherited() ? &*connection_ : nullptr;
}

void StreamMotionDriver::release(std::optional<StreamMotionConnection> connection) {
  if (!connection) return;
  if (connection->thread.inherited()) {
    new StreamMotionConnection(std::move(*connection));  // never released: nothing of it may run here
    return;
  }
  // Queued without a wake-up: the join below wakes the runner, which sends it on its way out.
  (void)connection->sender.send(proto::Stop{});
  connection->thread.join();
}

base::VoidResult<StreamMotionError> StreamMotionDriver::start(Clock::time_point deadline,
                                                              const Interrupted& interrupted) {
  StreamMotionConnection* connection = live();
  if (connection == nullptr) return StreamMotionError::not_connected();
  // Start goes out before the wait, so the controller's answer arrives in the mailbox during it.
  send_packet(proto::Start{});
  // Everything that arrives until the deadline is discarded; only whether the controller told
  // its version matters. The call always lasts until the deadline.
  bool version_seen = false;
  RxQueues discarded;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) break;
    // Each wait lasts at most 100 ms, so interrupted is asked that often even though the call runs
    // to the deadline.
    connection->mailbox->wait_for(std::min<Clock::duration>(deadline - now, kSlice));
    // take_into returns how many packets it moved; any packet at all counts as the version being
    // seen.
    if (connection->mailbox->take_into(discarded) > 0) version_seen = true;
    discarded.clear();
    if (interrupted && interrupted()) return abandoned();
  }
  // A last drain after the deadline catches packets that arrived during the final wait.
  if (connection->mailbox->take_into(discarded) > 0) version_seen = true;
  // Nothing arrived at all, so started stays false.
  if (!version_seen) return StreamMotionError::timeout();
  connection->started = true;
  return {};
}

void StreamMotionDriver::stop() {
  // send_packet does nothing without a live connection, so stop is harmless when unconnected.
  send_packet(proto::Stop{});
  refresh();
}

void StreamMotionDriver::disconnect() {
  release(take_connection());
  // storage_ is emptied too, so packets from the ended session cannot be pulled afterwards.
  storage_.clear();
}

void StreamMotionDriver::send_packet(ToThreadMessage message) {
  StreamMotionConnection* connection = live();
  if (connection == nullptr) return;
  // A failed send is only logged; the wake-up is still attempted.
  if (!connection->sender.send(std::move(message))) {
    KLOG_ERROR(kLogTarget, "Error sending packet to thread: SendError(..)");
  }
  if (const auto& waker = connection->thread.waker()) (void)waker->wake();
}

void StreamMotionDriver::refresh() {
  StreamMotionConnection* connection = live();
  if (connection == nullptr) return;
  (void)connection->mailbox->take_into(storage_);
  storage_.trim();
}

base::VoidResult<StreamMotionError> StreamMotionDriver::check_started() const {
  if (live() == nullptr) return StreamMotionError::not_connected();
  // Checks connection before started, so an unconnected driver reports not_connected even if it
  // was once started.
  if (!live()->started) return StreamMotionError::not_started();
  return {};
}

base::VoidResult<StreamMotionError> StreamMotionDriver::command_motion(const MotionCommandPacket& motion) {
  if (auto ok = check_started(); !ok) return ok;
  send_packet(MaybeMany(motion));
  refresh();
  return {};
}

base::VoidResult<StreamMotionError> StreamMotionDriver::command_motion_batch(std::vector<MotionCommandPacket> motions) {
  if (auto ok = check_started(); !ok) return ok;
  // An empty batch succeeds without sending or refreshing.
  if (motions.empty()) return {};
  if (motions.size() == 1) {
    send_packet(MaybeMany(motions.front()));
  } else {
    // The runner takes a batch from its end.
    std::reverse(motions.begin(), motions.end());
    send_packet(MaybeMany(std::move(motions)));
  }
  // Sending is followed by a refresh so replies already received are moved into storage_.
  refresh();
  return {};
}

std::vector<proto::RobotStatusPacket> StreamMotionDriver::pull_states() {
  refresh();
  // Every status packet collected so far is returned and removed.
  return take_all(storage_.states);
}

std::vector<proto::CommandPositionResponsePacket> StreamMotionDriver::pull_command_positions() {
  refresh();
  return take_all(storage_.command_positions);
}

base::Result<std::optional<proto::CommandPositionResponsePacket>, StreamMotionError>
StreamMotionDriver::wait_for_command_position(uint32_t timeout_ms, const Interrupted& interrupted) {
  const auto start = Clock::now();
  const auto limit = std::chrono::milliseconds(timeout_ms);
  auto next_check = start + kSlice;
  for (;;) {
    const auto now = Clock::now();
    // A timeout yields an empty optional, not an error; with timeout_ms 0 the call returns at once
    // without refreshing.
    if (now - start >= limit) return std::optional<proto::CommandPositionResponsePacket>{};
    refresh();
    if (!storage_.command_positions.empty()) {
      // Only the front entry is taken; any others stay for later calls.
      auto oldest = std::move(storage_.command_positions.front());
      storage_.command_positions.pop_front();
      return std::optional(std::move(oldest));
    }
    std::this_thread::sleep_for(kPositionPoll);
    if (Clock::now() >= next_check) {
      next_check += kSlice;
      if (interrupted && interrupted()) return abandoned();
    }
  }
}

base::Result<proto::JointMovementLimits, StreamMotionError> StreamMotionDriver::fetch_movement_limits(
    uint8_t extra_axis, const Interrupted& interrupted) {
  if (!is_connected()) return StreamMotionError::not_connected();
  if (!live()->started) return StreamMotionError::not_started();
  // A cached result is returned before extra_axis is checked, so a later call with any extra_axis
  // gets the first call's limits.
  if (limits_) return *limits_;
  // Example: extra_axis 4 fails, and the error names 9 as the joint count allowed.
  if (extra_axis > kMaxExtraAxes) return StreamMotionError::joint_data_too_small(kBaseAxes + kMaxExtraAxes);

  const size_t count = kBaseAxes + extra_axis;
  std::array<std::array<bool, kLimitTypes>, kBaseAxes + kMaxExtraAxes> received{};
  proto::JointMovementLimits result;
  // last_sweep starts 50 ms in the past, beyond the 48 ms interval, so the first pass sends
  // requests at once.
  auto last_sweep = Clock::now() - std::chrono::milliseconds(50);
  // The five-second give-up counts from the call's start and restarts each time a new table is
  // accepted.
  auto last_accepted = Clock::now();
  const auto complete = [&] {
    for (size_t a = 0; a < count; ++a) {
      for (bool mark : received[a]) {
        if (!mark) return false;
      }
    }
    return true;
  };

  for (;;) {
    if (complete()) {
      // The connection is checked again before caching, so a session that ended during the last
      // pass caches nothing.
      if (!is_connected()) return StreamMotionError::not_connected();
      limits_ = result;
      return result;
    }
    if (!is_connected()) return StreamMotionError::not_connected();
    // The tables gathered so far go with `result`; the cache stays as it was.
    if (Clock::now() - last_accepted >= kLimitsGiveUp) return StreamMotionError::timeout();
    if (Clock::now() - last_sweep >= kSweepInterval) {
      // Axes are numbered from 1 in requests and tables, while received is indexed from 0.
      for (uint32_t axis = 1; axis <= count; ++axis) {
        for (uint32_t type = 0; type < kLimitTypes; ++type) {
          if (received[axis - 1][type]) continue;
          send_packet(proto::ThresholdTableRequest{axis, type});
          if (!pause(kRequestPause, interrupted)) return abandoned();
        }
      }
      last_sweep = Clock::now();
    }
    refresh();
    for (const proto::ThresholdTableResponsePacket& table : take_all(storage_.limit_tables)) {
      KLOG_DEBUG(kLogTarget, "Received movement limit: axis ", table.axis, ", type ", table.limit_type, ", vmax ",
                 table.vmax);
      // Tables with a type of 3 or more, axis 0, or an axis beyond count are dropped; with count
      // 6, a table for axis 7 is ignored.
      if (table.limit_type >= kLimitTypes || table.axis == 0 || table.axis > count) continue;
      bool& mark = received[table.axis - 1][table.limit_type];
      // Duplicate tables are ignored, so the first accepted one for an axis and type wins.
      if (mark) continue;
      // vmax is taken from the first accepted table that carries a nonzero value.
      if (result.vmax == 0) result.vmax = table.vmax;
      auto& slot = result.joints[table.axis - 1];
      if (!slot) slot.emplace();
      proto::AxisMotionConstraint& constraint =
          table.limit_type == 0 ? slot->velocity : table.limit_type == 1 ? slot->acceleration : slot->jerk;
      constraint.no_payload = table.no_payload;
      constraint.max_payload = table.max_payload;
      mark = true;
      last_accepted = Clock::now();
    }
    // Each pass ends with a 25 ms pause, which is also where interrupted is asked between sweeps.
    if (!pause(kPassPause, interrupted)) return abandoned();
  }
}

}  // namespace kestrow::stmo::driver
