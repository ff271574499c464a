#pragma once
// How a driver starts its worker thread (a runner, or the HSPO broker): spawn it with its name
// and scheduling, let it set itself up on its own thread, and wait for what the set-up hands back
// before the driver goes on.
//
// The worker is an owning pointer (`std::unique_ptr<W>` or `std::shared_ptr<W>`) to an object with
//   base::Result<Report, GeneralThreadError> set_up();   // on the new thread, before anything else
//   void run();                                          // only after a successful set-up
// `Report` is what the caller needs from the thread to use it (its waker, a session, ...). The set-up
// creates what must exist on the worker's side before the caller may go on (poller, waker, ...);
// run() is the thread's whole remaining life, including its own end-of-run logging and flags.
// Which error of its own each failure below becomes, and the record a failed set-up leaves, is
// each driver's choice, made where it calls start_worker.

#include <optional>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/channel.h"
#include "base/io_error.h"
#include "base/result.h"
#include "thread_util/thread_config.h"
#include "thread_util/thread_error.h"
#include "thread_util/thread_handle.h"

namespace kestrow::thread_util {

/// A worker thread that has set itself up, and what its set-up handed back.
template <class Report>
struct StartedWorker {
  std::thread thread;
  Report report;
};

/// The worker's set-up failed. The caller hears of it first: the thread releases what it made,
/// logs why and ends only afterwards.
struct SetUpFailed {
  /// "receiving on a closed channel": the words the drivers report this failure in.
  std::string_view text() const { return base::RecvError{}.text(); }
};

/// Why start_worker gave no worker: the system refused the thread (nothing ran), or its set-up failed.
using WorkerStartFailure = std::variant<base::IoError, SetUpFailed>;

/// What a worker's set-up hands back to the caller.
template <class Worker>
using WorkerReport = typename std::remove_cvref_t<decltype(std::declval<Worker&>()->set_up())>::value_type;

/// Starts a thread named `name` (cut to 15 bytes) that applies `config` to itself (a failure there
/// is logged and the thread goes on), runs `worker->set_up()` and hands its report over. Blocks
/// until then, without any timeout: the set-up takes no more than a few system calls. The caller
/// must not hold the interpreter lock, nor a lock the worker's set-up or logging takes.
///
/// When the set-up fails (or its report cannot be handed over, ChannelSend), the caller is let go
/// first; the thread then destroys the worker, so that its socket and poller are closed before
/// `log_set_up_failure(error)` writes the driver's record, and ends. Otherwise the thread goes on
/// with `worker->run()`. An exception escaping either is logged by spawn_named and ends the thread.
template <class Worker, class LogFailure>
base::Result<StartedWorker<WorkerReport<Worker>>, WorkerStartFailure> start_worker(
    std::string_view name, std::optional<ThreadConfig> config, Worker worker, LogFailure log_set_up_failure);

}  // namespace kestrow::thread_util

#include "thread_util/worker_start-inl.h"
