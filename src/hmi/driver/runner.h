#pragma once
// The HMI runner: the background thread that serves one connection. It writes the queued request
// frames, cuts the controller's replies out of the byte stream and hands each to the request
// whose sequence byte it carries. The traffic itself (the queue, the requests in flight, the
// socket) is a Session that the calling threads use too: a request with nothing unanswered ahead
// of it is written by the thread that makes it, requests behind unanswered ones go out together
// in one write, and a thread waiting for a reply reads the socket itself while no other thread
// does, so that neither the sequential nor the pipelined road needs a hand-off between threads.
// A thread that wrote or read keeps the socket claimed for a moment; when nobody comes to read,
// a timer hands it back to the runner, which reads (and writes) what is left.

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

#include "base/fd.h"
#include "base/io_error.h"
#include "base/result.h"
#include "hmi/driver/handle.h"
#include "hmi/errors.h"
#include "hmi/proto/wire.h"
#include "base/ip_address.h"
#include "thread_util/thread_config.h"
#include "thread_util/thread_handle.h"

namespace kestrow::hmi::driver {

/// Log target of the runner.
inline constexpr std::string_view kRunnerLogTarget = "kestrow::hmi::runner";
/// The runner thread's name (the system keeps its first 15 bytes).
inline constexpr std::string_view kThreadName = "fanuc-hmi-runner";
/// The controller's SNPX port.
inline constexpr uint16_t kSnpxPort = 60008;

/// An IPv4 or IPv6 address without port (the same record the RMI driver uses).
using IpAddress = base::IpAddress;

class Runner;

/// The request and reply traffic of one connection. Every use is under one lock, which is never
/// held while taking the interpreter lock.
class Session final : public ReplyPump {
 public:
  ~Session();

  /// Queues an encoded request whose reply carries `sequence`; gives false once the connection
  /// has ended, leaving the slot as it was (the caller fails it). A request with nothing unanswered ahead
  /// of it is written at once by the calling thread; one behind unanswered requests goes out
  /// with those queued after it, within the claim's grace at the latest.
  bool submit(proto::wire::EncodedFrame frame, const HmiHandleGeneric& slot, uint8_t sequence);
  /// Asks the runner to end now: what is still owed fails with NotConnected. Takes no lock, so
  /// that it never waits for a runner busy reading.
  void stop();
  /// Makes the runner look at its flags (after the owner set the stop flag).
  void wake() const;

  bool wait_for(const Cell& cell, std::chrono::steady_clock::duration slice) override;

 private:
  friend class Runner;
  struct State;
  explicit Session(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// What start() hands back to the driver.
struct StartedRunner {
  std::thread thread;
  std::shared_ptr<Session> session;
  /// Set when the runner ends with an error; a runner asked to stop leaves it clear. (A runner
  /// that could not set itself up never hands it back: start() fails instead.)
  std::shared_ptr<std::atomic<bool>> errored;
};

/// Why start() failed: the operating system refused the connection or the thread (raised as the
/// matching OSError), or the thread could not set itself up or the wait was abandoned (an
/// HmiError).
using StartFailure = std::variant<base::IoError, HmiError>;

/// Opens a TCP connection to `address`:`port`, waiting for it until `connect_deadline` (then
/// Timeout; `interrupted` is asked every 100 ms and abandons the wait), and starts the runner
/// thread on it; blocks until the thread has set itself up. `drain_bound` is how long a runner
/// whose stop flag is set keeps waiting for replies still owed before it fails them.
base::Result<StartedRunner, StartFailure> start(const IpAddress& address, uint16_t port,
                                               thread_util::ThreadHandle worker,
                                               std::optional<thread_util::ThreadConfig> thread_config,
                                               std::chrono::nanoseconds drain_bound,
                                               std::chrono::steady_clock::time_point connect_deadline,
                                               const std::function<bool()>& interrupted);

}  // namespace kestrow::hmi::driver
