#pragma once
// A driver's grip on its worker thread, and the named spawn under every worker thread (drivers
// start theirs through start_worker, in worker_start.h).

#include <cxxabi.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/fd.h"
#include "base/fork_stamp.h"
#include "base/io_error.h"
#include "base/result.h"
#include "thread_util/thread_config.h"

namespace kestrow::thread_util {

/// Shared stop/running flags, the worker's waker and (for the owner) its thread.
/// The owner's handle stops and joins the worker when joined or destroyed; the worker's copy
/// (worker_copy) only shares the flags. Joining blocks: callers holding the interpreter lock
/// must release it around join() and around the owner's destruction.
///
/// A handle inherited across fork() belongs to the parent: the worker thread does not exist in
/// the child, so there the handle reports the worker as not running, and stopping it neither
/// wakes (the waker is shared with the parent's live worker) nor joins. No stop sequence throws:
/// a thread that cannot be joined or detached is logged and left alone.
class ThreadHandle {
 public:
  /// An owner handle: running true, stop false, no waker, no thread.
  ThreadHandle();
  /// Takes `other`'s place; `other` is left stopping nothing.
  ThreadHandle(ThreadHandle&& other) noexcept;
  /// Stops and joins the worker this handle owned, then takes `other`'s place.
  ThreadHandle& operator=(ThreadHandle&& other) noexcept;
  ThreadHandle(const ThreadHandle&) = delete;
  ThreadHandle& operator=(const ThreadHandle&) = delete;
  /// An owner runs the stop sequence; a copy only lets go of the flags.
  ~ThreadHandle();

  /// The worker's copy: shares the flags and the waker installed now; owns no thread.
  ThreadHandle worker_copy() const;
  /// Stores the started worker; a thread stored earlier is detached.
  void set_handle(std::thread thread);
  /// Installs the worker's waker, replacing any earlier one.
  void set_waker(std::shared_ptr<const base::Waker> waker);

  /// Stop sequence: set the stop flag, fire the waker (failures ignored), join the worker.
  /// On the worker's own thread the worker is detached instead. Only an owner does anything.
  void join();
  /// Stops without waiting: sets the stop flag, fires the waker and lets the worker end on its
  /// own (for a caller that gave up waiting). Only an owner does anything.
  void detach();

  bool is_owner() const { return owner_; }
  /// Whether the worker still serves its connection (never, in a child process after fork()).
  bool is_running() const { return running_->load(std::memory_order_acquire) && !inherited(); }
  /// Whether this process is a child forked after the handle was made: the worker is not here.
  bool inherited() const { return stamp_.forked(); }
  /// Called by the worker when its connection ends. Released, so that what the worker stored
  /// before (its errored flag) is seen by whoever sees it no longer running.
  void set_running(bool running) const { running_->store(running, std::memory_order_release); }
  /// Whether the owner asked the worker to end.
  bool stop_requested() const { return stop_->load(std::memory_order_relaxed); }
  /// Sets the stop flag (without waking or joining).
  void request_stop() const { stop_->store(true, std::memory_order_relaxed); }

  const std::shared_ptr<std::atomic<bool>>& running_flag() const { return running_; }
  const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_; }
  const std::shared_ptr<const base::Waker>& waker() const { return waker_; }
  /// Whether a started worker is stored (owner only).
  bool has_thread() const { return thread_.joinable(); }

 private:
  ThreadHandle(std::shared_ptr<std::atomic<bool>> running, std::shared_ptr<std::atomic<bool>> stop,
               std::shared_ptr<const base::Waker> waker, base::ForkStamp stamp);
  void stop_sequence() noexcept;
  /// Sets the stop flag and wakes the worker; gives whether there is a thread here to join or
  /// detach (none when moved from, already joined, or inherited across fork()).
  bool signal_stop() noexcept;
  /// Gives up the stored thread without joining or detaching it.
  void abandon_thread() noexcept;

  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<const base::Waker> waker_;
  std::thread thread_;
  bool owner_ = true;
  base::ForkStamp stamp_;  ///< the process the handle was made in
};

/// Longest thread name the system keeps (15 bytes and the terminating NUL).
inline constexpr size_t kMaxThreadNameBytes = 15;

namespace detail {
void start_thread(const std::string& name, const std::optional<ThreadConfig>& config);
void report_escaped_exception(const std::string& name, const char* what);
}  // namespace detail

/// Starts a thread named `name` (cut to 15 bytes) that first applies `config`, when given, to
/// itself and then runs `body`. An exception escaping `body` is logged and ends only the thread.
template <class F>
base::Result<std::thread, base::IoError> spawn_named(std::string_view name,
                                                     std::optional<ThreadConfig> config, F&& body) {
  std::string short_name(name.substr(0, kMaxThreadNameBytes));
  try {
    return std::thread([name = std::move(short_name), config,
                        body = std::forward<F>(body)]() mutable {
      detail::start_thread(name, config);
      try {
        body();
      } catch (abi::__forced_unwind&) {
        throw;
      } catch (const std::exception& e) {
        detail::report_escaped_exception(name, e.what());
      } catch (...) {
        detail::report_escaped_exception(name, "unknown exception");
      }
    });
  } catch (const std::system_error& e) {
    return base::IoError::from_os(e.code().value());
  }
}

}  // namespace kestrow::thread_util
