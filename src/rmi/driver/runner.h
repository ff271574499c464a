#pragma once
// The RMI runner: the background thread that alone owns a connection's socket. It writes request
// lines with at most buffer_cnt instructions unanswered (commands pass waiting instructions),
// reads the controller's reply lines and hands each reply to the request it answers.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/fd.h"
#include "base/result.h"
#include "rmi/driver/config.h"
#include "rmi/driver/handle.h"
#include "rmi/errors.h"
#include "thread_util/thread_config.h"
#include "thread_util/thread_handle.h"

namespace kestrow::rmi::driver {

/// Log target of the driver and its runner.
inline constexpr std::string_view kLogTarget = "kestrow::rmi::driver";
/// The runner thread's name (the system keeps its first 15 bytes).
inline constexpr std::string_view kRunnerThreadName = "fanuc-rmi-runner";

/// A request handed from the driver to the runner.
struct RunnerMessage {
  enum class Kind : uint8_t {
    Packet,      ///< an ordinary request, queued behind the others
    Disconnect,  ///< FRC_Disconnect: the runner ends once it is answered (or after the time-out)
  };
  Kind kind = Kind::Packet;
  std::string line;                      ///< compact JSON and CR LF, as written on the wire
  std::string_view packet_name;          ///< the reply must carry the same name
  std::optional<uint32_t> sequence_id;   ///< an instruction's number; its reply carries it too
  OwedReply reply;           ///< completed by the runner (Disconnected if dropped)
  bool put_first = false;                ///< Disconnect only: written before queued requests
  /// FRC_Initialize: the controller numbers instructions from 1 again after it, so it is written
  /// only after every instruction queued before it.
  bool restarts_numbering = false;
};

class Runner;

/// The driver's and its handles' way into a running connection. A thread that queues a request
/// writes it itself when nothing is queued ahead of it, and a thread that waits for a reply reads
/// the socket itself while no other thread does, so that the sequential road needs no hand-off
/// between threads; the runner thread does the rest.
class Session final : public ReplyPump {
 public:
  explicit Session(std::shared_ptr<Runner> runner);

  /// Queues a request; gives false (dropping it, which completes its handle with Disconnected)
  /// once the runner has ended.
  bool submit(RunnerMessage message);

  bool wait_for(const Cell& cell, std::chrono::steady_clock::duration slice) override;

 private:
  std::shared_ptr<Runner> runner_;
};

/// What RmiRunner::start hands back to the driver.
struct StartedRunner {
  std::thread thread;
  std::shared_ptr<const base::Waker> waker;
  std::shared_ptr<Session> session;
  /// Set when the runner's connection failed (closed by the controller, an I/O error); a runner
  /// asked to stop leaves it clear.
  std::shared_ptr<std::atomic<bool>> errored;
};

/// Starts the runner thread on a new (non-blocking) connection to `address`:`port`. Blocks until
/// the thread has set itself up; a set-up failure ends the thread and is reported as
/// RmiError::SendFailed ("receiving on a closed channel").
base::Result<StartedRunner, RmiError> start_runner(const IpAddress& address, uint16_t port,
                                                   thread_util::ThreadHandle worker, RmiDriverConfig config,
                                                   std::optional<thread_util::ThreadConfig> thread_config);

/// Opens a non-blocking TCP socket of the address's family and starts connecting it; the
/// connection completes in the background.
base::Result<base::Fd, base::IoError> open_tcp(const IpAddress& address, uint16_t port);

}  // namespace kestrow::rmi::driver
