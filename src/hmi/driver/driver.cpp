/*
 * Implements HmiDriver. connect() starts a runner thread and its session within one deadline,
 * stores the connection, then runs start_up(). start_up() sends INIT and a second start-up frame,
 * sends "CLRASG", and re-sends SETASG for every registered variable, each waited for through
 * wait_until. Every request goes through send_message(), which makes a fresh slot tied to the
 * session and submits the encoded frame. The read and write helpers plan the port access, take a
 * sequence number from the 8-bit counter and pair the slot with a caster. Connections end through
 * stop(), which disconnect() calls with a Stop message and release_connection() calls without one.
 */
#include "hmi/driver/driver.h"

#include <algorithm>

#include "base/log.h"
#include "hmi/proto/asg.h"

namespace kestrow::hmi::driver {
namespace {

using Clock = std::chrono::steady_clock;
using proto::ports::DataPortVariants;
namespace wire = proto::wire;

// wait_until never waits longer than this between calls to `interrupted`, so an interruption is
// noticed within about 100 ms.
constexpr auto kSlice = std::chrono::milliseconds(100);

/// Waits for `slot` until `deadline`, asking `interrupted` between slices; Timeout when it stays
/// empty, an Interrupted I/O error when abandoned.
base::Result<wire::Message, HmiError> wait_until(const HmiHandleGeneric& slot, Clock::time_point deadline,
                                                 const Interrupted& interrupted) {
  // Take a deadline 250 ms away: the slices are 100, 100 and 50 ms, and after the third the
  // deadline check gives Timeout. The slot is tested before the deadline, so a reply arriving in
  // the last slice still wins. An empty `interrupted` is never called.
  for (;;) {
    // Clamped to zero because the deadline may already have passed. A zero slice only reports
    // whether the slot is already set.
    const auto left = std::max(deadline - Clock::now(), Clock::duration::zero());
    // get() gives the stored reply, or the error the runner stored in the slot, unchanged.
    if (slot.wait_for(std::min<Clock::duration>(left, kSlice))) return slot.get();
    if (Clock::now() >= deadline) return HmiError::timeout();
    if (interrupted && interrupted()) return HmiError::io(base::IoError::from_kind(base::IoKind::Interrupted));
  }
}

/// Asks the runner to end and waits for it. A Stop message ends it at once (what it still owes
/// fails); without one it serves what it owes for its drain bound first. In a forked child the
/// runner does not exist and its session's locks may have been taken at the fork: the connection
/// is let go of untouched.
void stop(HmiConnection connection, bool send_stop) {
  if (connection.thread.inherited()) {
    // Destroying the ThreadHandle would stop and join a runner that exists only in the parent.
    // Leaking the connection on the heap keeps every destructor from running.
    new HmiConnection(std::move(connection));  // never released: nothing of it may run here
    return;
  }
  // disconnect() passes true; release_connection() and so the destructor pass false.
  if (send_stop) connection.session->stop();
  // The flag is stored before wake(), so the runner woken by it finds the flag already set.
  connection.thread.stop_flag()->store(true, std::memory_order_seq_cst);
  connection.session->wake();
  connection.thread.join();
}

}  // namespace

// Exchanging the source's connection for nullopt makes its destructor do nothing. The atomic
// counter cannot be moved, so its value is loaded and copied instead.
HmiDriver::HmiDriver(HmiDriver&& other) noexcept
    : address_(other.address_),
      connection_(std::exchange(other.connection_, std::nullopt)),
      registry_(std::move(other.registry_)),
      sequence_(other.sequence_.load(std::memory_order_relaxed)) {}

void HmiDriver::release_connection() {
  // The member is emptied before the blocking stop(), so the driver reads as unconnected while it
  // waits.
  if (auto connection = std::exchange(connection_, std::nullopt)) stop(std::move(*connection), false);
}

base::VoidResult<ConnectFailure> HmiDriver::connect(std::chrono::nanoseconds timeout,
                                                    std::optional<thread_util::ThreadConfig> thread_config,
                                                    const Interrupted& interrupted) {
  // Any held connection, even an errored or forked one, makes this a successful no-op.
  if (connection_) return {};
  // One deadline covers the TCP start and the whole start_up(), so `timeout` bounds the total.
  const auto deadline = Clock::now() + timeout;
  thread_util::ThreadHandle owner;
  auto started = start(address_, kSnpxPort, owner.worker_copy(), std::move(thread_config), timeout,
                               deadline, interrupted);
  if (!started) return std::move(started).error();
  owner.set_handle(std::move(started.value().thread));
  // After the reset, the counter is bumped once after each of INIT's and the second frame's
  // replies. "CLRASG" therefore takes sequence 2 and leaves the counter at 3.
  sequence_.store(0, std::memory_order_release);
  // Stored before start_up() because send_message() refuses to send unless is_connected().
  connection_.emplace(HmiConnection{std::move(owner), std::move(started.value().session),
                                    std::move(started.value().errored)});
  auto exchanged = start_up(deadline, interrupted);
  // The connection stays held after this failure.
  if (!exchanged) return ConnectFailure(std::move(exchanged).error());
  return {};
}

base::VoidResult<HmiError> HmiDriver::start_up(std::chrono::steady_clock::time_point deadline,
                                               const Interrupted& interrupted) {
  auto init = send_message(wire::init_request());
  if (!init) return std::move(init).error();
  auto ack = wait_until(init.value(), deadline, interrupted);
  if (!ack) return std::move(ack).error();
  // Bumped once the reply is in, before its content is checked.
  sequence_.fetch_add(1, std::memory_order_acq_rel);
  if (!wire::is_init_ack(ack.value())) return HmiError::other("Failed to receive ACK for INIT");

  auto second = send_message(wire::startup_request());
  if (!second) return std::move(second).error();
  auto answered = wait_until(second.value(), deadline, interrupted);
  if (!answered) return std::move(answered).error();
  sequence_.fetch_add(1, std::memory_order_acq_rel);

  // The controller keeps ASG assignments across connections; start from none.
  auto cleared = write("CLRASG");
  if (!cleared) return std::move(cleared).error();
  auto acknowledged = wait_until(cleared.value().handle, deadline, interrupted);
  if (!acknowledged) return std::move(acknowledged).error();

  // Variables registered before this connection are assigned again, in register order, so their
  // AsgInterface objects keep reading their own registers.
  std::vector<const proto::asg::AsgEntry*> entries;
  // The map's iteration order is unspecified; sorting by first_register restores the order of the
  // registers.
  for (const auto& [name, entry] : registry_) entries.push_back(entry.get());
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first_register < b->first_register; });
  for (const proto::asg::AsgEntry* e : entries) {
    // The time left is recomputed per entry. Once the deadline has passed it is zero, so each
    // SETASG gives Timeout unless its reply is already there.
    const auto left = std::max<std::chrono::nanoseconds>(deadline - Clock::now(), std::chrono::nanoseconds::zero());
    auto assigned = send_asg_cmd(e->first_register, e->size_words, e->name, e->multiplier, left, interrupted);
    // The first failure stops the loop; later entries stay unassigned.
    if (!assigned) return std::move(assigned).error();
  }
  return {};
}

base::VoidResult<HmiError> HmiDriver::disconnect() {
  // Taken out before stop() so the driver is unconnected even while stop() blocks.
  auto connection = std::exchange(connection_, std::nullopt);
  if (!connection) return HmiError::not_connected();
  stop(std::move(*connection), true);
  return {};
}

bool HmiDriver::forked() const { return connection_ && connection_->thread.inherited(); }

// False in a forked child, even while the parent's runner still runs.
bool HmiDriver::is_connected() const { return connection_ && !forked() && connection_->thread.is_running(); }

bool HmiDriver::has_connection_errored() const {
  // An inherited connection always counts as errored.
  return connection_ && (forked() || connection_->errored->load(std::memory_order_relaxed));
}

base::Result<HmiHandleGeneric, HmiError> HmiDriver::send_message(const wire::Message& message) {
  if (!is_connected()) return HmiError::not_connected();
  HmiHandleGeneric slot = HmiHandleGeneric::create(connection_->session);
  // Only the low byte is passed, so a header sequence of 0x1A2 is submitted as 0xA2.
  const auto sequence = static_cast<uint8_t>(message.header.sequence & 0xFF);
  // submit() returning false is reported as a BrokenPipe I/O error.
  if (!connection_->session->submit(wire::encode_frame(message), slot, sequence)) {
    return HmiError::io(base::IoError::with_message(base::IoKind::BrokenPipe, "sending on a closed channel"));
  }
  return slot;
}

base::Result<PortRead, HmiError> HmiDriver::read_port(DataPortVariants kind, size_t index, size_t count) {
  auto plan = proto::ports::plan_read(kind, index, count);
  if (!plan) return std::move(plan).error();
  const proto::ports::ReadPlan& p = plan.value();
  auto slot = send_message(wire::read_request(next_sequence(), p.segment, p.address, p.count));
  if (!slot) return std::move(slot).error();
  return PortRead{std::move(slot).value(), p.first, static_cast<uint16_t>(count)};
}

base::Result<HmiHandle<std::vector<int16_t>>, HmiError> HmiDriver::read_array(size_t index, size_t count) {
  auto read = read_port(DataPortVariants::Register, index, count);
  if (!read) return std::move(read).error();
  // Registers are counted from 1, so index 1 stores 0. caster_words ignores this value and reads
  // only the count.
  return HmiHandle<std::vector<int16_t>>{std::move(read.value().handle), &caster_words,
                                         static_cast<uint16_t>(index - 1), static_cast<uint16_t>(count)};
}

base::Result<HmiHandle<Ack>, HmiError> HmiDriver::write_array_unsafe(DataPortVariants kind, size_t index,
                                                                                 proto::ports::PortValues values) {
  auto plan = proto::ports::plan_write(kind, index, values);
  if (!plan) return std::move(plan).error();
  proto::ports::WritePlan& p = plan.value();
  // Only logged; a payload above kInlineData bytes is still sent unchanged.
  if (p.data.size() > wire::kInlineData) {
    KLOG_DEBUG(wire::kLogTarget, "Extended write payload size: ", p.data.size(), " bytes");
  }
  auto slot = send_message(wire::write_request(next_sequence(), p.segment, p.address, p.count, std::move(p.data)));
  if (!slot) return std::move(slot).error();
  // caster_null ignores both numbers, so 0 and 0 are stored.
  return HmiHandle<Ack>{std::move(slot).value(), &caster_null, 0, 0};
}

base::Result<HmiHandle<Ack>, HmiError> HmiDriver::write(std::string text) {
  // Command strings always go to index 0 of the Command port.
  return write_array_unsafe(DataPortVariants::Command, 0, std::vector<std::string>{std::move(text)});
}

base::VoidResult<HmiError> HmiDriver::send_asg_cmd(uint16_t register_number, uint16_t size_words,
                                                   std::string_view name, float multiplier,
                                                   std::chrono::nanoseconds timeout, const Interrupted& interrupted) {
  std::string text = base::log::cat("SETASG ", register_number, " ", size_words, " ", name, " ", multiplier);
  KLOG_DEBUG(kDriverLogTarget, "Sending ASG command: ", text);
  auto handle = write(std::move(text));
  if (!handle) return std::move(handle).error();
  // The deadline starts when the command has been queued, not when send_asg_cmd was called.
  auto acknowledged = wait_until(handle.value().handle, Clock::now() + timeout, interrupted);
  if (!acknowledged) return std::move(acknowledged).error();
  return {};
}

}  // namespace kestrow::hmi::driver
