#pragma once
// The HMI driver core: one controller's SNPX connection (a runner thread and the session it serves),
// the 8-bit request counter, and the requests built on them: data-port reads and writes,
// command strings and the connection's start-up exchange.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/result.h"
#include "hmi/driver/handle.h"
#include "hmi/driver/runner.h"
#include "hmi/errors.h"
#include "hmi/proto/ports.h"
#include "hmi/proto/wire.h"
#include "thread_util/thread_config.h"
#include "thread_util/thread_handle.h"

namespace kestrow::hmi::proto::asg {
struct AsgEntry;  // the ASG variables' registration record
}

namespace kestrow::hmi::driver {

/// Log target of the driver core.
inline constexpr std::string_view kDriverLogTarget = "kestrow::hmi";

/// Asked at least every 100 ms while connect() blocks; returning true abandons the wait.
using Interrupted = std::function<bool()>;

/// The driver's grip on one running connection.
struct HmiConnection {
  thread_util::ThreadHandle thread;  ///< owner: destroying it stops and joins the runner
  std::shared_ptr<Session> session;
  std::shared_ptr<std::atomic<bool>> errored;
};

/// Why connect() failed: see StartFailure; a failure after the runner started is an
/// HmiError.
using ConnectFailure = StartFailure;

/// A read and where its caster finds the values: bit kinds pass the first wanted bit's position
/// in the first byte read and the count, word kinds 0 and the count.
struct PortRead {
  HmiHandleGeneric handle;
  uint16_t first;
  uint16_t count;
};

/// One controller's HMI driver. connect(), disconnect() and destroying a connected driver block:
/// callers holding the interpreter lock must release it around them.
class HmiDriver {
 public:
  explicit HmiDriver(IpAddress address) : address_(address) {}
  HmiDriver(HmiDriver&& other) noexcept;
  HmiDriver& operator=(HmiDriver&&) = delete;
  /// Lets go of the connection: the runner serves what it still owes for one time-out, then
  /// ends; waits for it.
  ~HmiDriver() { release_connection(); }
  /// What the destructor does, for a caller that must release the interpreter lock around it.
  void release_connection();

  const IpAddress& address() const { return address_; }

  /// Makes the TCP connection, starts the runner and runs the start-up exchange (INIT, the second
  /// start-up frame, "CLRASG"), all within `timeout`. Does nothing when a connection is held. A failure of the
  /// exchange leaves the connection in place (disconnect() before trying again).
  base::VoidResult<ConnectFailure> connect(std::chrono::nanoseconds timeout,
                                          std::optional<thread_util::ThreadConfig> thread_config,
                                          const Interrupted& interrupted);
  /// Stops the runner, waits for it to end and leaves the driver unconnected; NotConnected when
  /// no connection is held.
  base::VoidResult<HmiError> disconnect();

  bool is_connected() const;
  bool has_connection_errored() const;

  /// Queues one request whose sequence number is set; the slot receives the reply.
  base::Result<HmiHandleGeneric, HmiError> send_message(const proto::wire::Message& message);
  /// The next sequence number (0 to 255, then 0 again).
  uint8_t next_sequence() { return sequence_.fetch_add(1, std::memory_order_acq_rel); }

  /// Reads `count` values of a data port from `index` (the request alone; no caster chosen).
  base::Result<PortRead, HmiError> read_port(proto::ports::DataPortVariants kind, size_t index, size_t count);
  /// Reads `count` 16-bit words of the registers from register `index` (counted from 1).
  base::Result<HmiHandle<std::vector<int16_t>>, HmiError> read_array(size_t index, size_t count);
  /// Writes `values` (of the kind's element) to a data port from `index`.
  base::Result<HmiHandle<Ack>, HmiError> write_array_unsafe(
      proto::ports::DataPortVariants kind, size_t index, proto::ports::PortValues values);
  /// Writes one command string.
  base::Result<HmiHandle<Ack>, HmiError> write(std::string text);
  /// Sends "SETASG {register} {size_words} {name} {multiplier}" and waits up to `timeout` for the
  /// controller's acknowledgement (blocks: release the interpreter lock around it).
  base::VoidResult<HmiError> send_asg_cmd(uint16_t register_number, uint16_t size_words, std::string_view name,
                                          float multiplier, std::chrono::nanoseconds timeout,
                                          const Interrupted& interrupted = {});

  /// The registered ASG variables by name; kept across connects.
  std::unordered_map<std::string, std::shared_ptr<const proto::asg::AsgEntry>>& asg_registry() { return registry_; }

 private:
  /// A connection inherited across fork(): its runner lives in the parent only.
  bool forked() const;
  base::VoidResult<HmiError> start_up(std::chrono::steady_clock::time_point deadline, const Interrupted& interrupted);

  IpAddress address_;
  std::optional<HmiConnection> connection_;
  std::unordered_map<std::string, std::shared_ptr<const proto::asg::AsgEntry>> registry_;
  std::atomic<uint8_t> sequence_{0};
};

}  // namespace kestrow::hmi::driver
