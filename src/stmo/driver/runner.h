#pragma once
// The Stream Motion runner: the background thread that alone owns the UDP socket. It answers
// every status packet that asks for a command with the next queued set-point (or a hold at the
// current joint position when nothing is queued), sends what the driver asks for, and hands every
// decoded packet to the driver's mailbox.

#include <atomic>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/fd.h"
#include "base/io_error.h"
#include "base/result.h"
#include "stmo/driver/mailbox.h"
#include "stmo/errors.h"
#include "stmo/proto/packets.h"
#include "thread_util/thread_config.h"
#include "thread_util/thread_handle.h"

namespace kestrow::stmo::driver {

/// Log target of the driver and its runner.
inline constexpr std::string_view kLogTarget = "kestrow::stmo::driver";
/// The runner thread's name (the system keeps its first 15 bytes).
inline constexpr std::string_view kRunnerThreadName = "fanuc-stmo-runner";

/// One queued set-point, or a batch held in reverse order (the one to send first is last).
using MaybeMany = std::variant<proto::MotionCommandPacket, std::vector<proto::MotionCommandPacket>>;

/// What the driver asks of the runner: queue motion, send the start packet and the version
/// query, send the stop packet, or request one limit table.
using ToThreadMessage = std::variant<MaybeMany, proto::Start, proto::Stop, proto::ThresholdTableRequest>;

/// What start_runner hands back once the thread has set itself up.
struct StartedRunner {
  std::thread thread;
  std::shared_ptr<const base::Waker> waker;
};

/// Why start_runner failed: the system refused the thread, or the thread's set-up failed
/// (NotConnected; the caller is let go first, and the thread logs why and ends afterwards, so
/// the record may arrive after start_runner has returned).
using StartFailure = std::variant<base::IoError, StreamMotionError>;

/// Starts the runner on `socket` (connected, non-blocking) and blocks until it has set itself
/// up; `worker` is the thread's copy of the driver's handle. The runner sets `errored` when it
/// loses its poller.
base::Result<StartedRunner, StartFailure> start_runner(base::Fd socket, thread_util::ThreadHandle worker,
                                                       base::Receiver<ToThreadMessage> messages,
                                                       std::shared_ptr<RxMailbox> mailbox,
                                                       std::shared_ptr<std::atomic<bool>> errored,
                                                       std::optional<thread_util::ThreadConfig> thread_config);

}  // namespace kestrow::stmo::driver
