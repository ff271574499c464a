#include "thread_util/thread_handle.h"

#include <pthread.h>

#include "base/log.h"

namespace kestrow::thread_util {

ThreadHandle::ThreadHandle()
    : running_(std::make_shared<std::atomic<bool>>(true)),
      stop_(std::make_shared<std::atomic<bool>>(false)) {}

ThreadHandle::ThreadHandle(std::shared_ptr<std::atomic<bool>> running,
                           std::shared_ptr<std::atomic<bool>> stop,
                           std::shared_ptr<const base::Waker> waker)
    : running_(std::move(running)),
      stop_(std::move(stop)),
      waker_(std::move(waker)),
      owner_(false) {}

ThreadHandle::ThreadHandle(ThreadHandle&& other) noexcept
    : running_(std::move(other.running_)),
      stop_(std::move(other.stop_)),
      waker_(std::move(other.waker_)),
      thread_(std::move(other.thread_)),
      owner_(std::exchange(other.owner_, false)) {}

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
  if (this != &other) {
    if (owner_) stop_sequence();
    running_ = std::move(other.running_);
    stop_ = std::move(other.stop_);
    waker_ = std::move(other.waker_);
    thread_ = std::move(other.thread_);
    owner_ = other.owner_;
    other.owner_ = false;  // a moved-from handle stops nothing
  }
  return *this;
}

ThreadHandle::~ThreadHandle() {
  if (owner_) stop_sequence();
}

ThreadHandle ThreadHandle::worker_copy() const { return ThreadHandle(running_, stop_, waker_); }

void ThreadHandle::set_handle(std::thread thread) {
  if (thread_.joinable()) thread_.detach();
  thread_ = std::move(thread);
}

void ThreadHandle::set_waker(std::shared_ptr<const base::Waker> waker) {
  waker_ = std::move(waker);
}

void ThreadHandle::join() {
  if (owner_) stop_sequence();
}

void ThreadHandle::detach() {
  if (!owner_) return;
  if (stop_) stop_->store(true, std::memory_order_relaxed);
  if (waker_) (void)waker_->wake();
  if (thread_.joinable()) thread_.detach();
}

void ThreadHandle::stop_sequence() noexcept {
  // A moved-from owner has no flags left; nothing of it to stop.
  if (stop_) stop_->store(true, std::memory_order_relaxed);
  if (waker_) (void)waker_->wake();
  if (!thread_.joinable()) return;
  std::thread worker = std::move(thread_);
  // The last owner can be released on the worker itself (a driver collected while its worker
  // logs); a thread cannot wait for its own end, so it runs on and sees the stop flag.
  if (worker.get_id() == std::this_thread::get_id()) {
    worker.detach();
    return;
  }
  try {
    worker.join();
  } catch (const std::system_error&) {
    worker.detach();
  }
}

namespace detail {

void start_thread(const std::string& name, const std::optional<ThreadConfig>& config) {
  // Named before anything else, so that every record the thread logs carries its name.
  (void)pthread_setname_np(pthread_self(), name.c_str());
  if (config) configure_this_thread_print_failure(*config);
}

void report_escaped_exception(const std::string& name, const char* what) {
  KLOG_ERROR(kLogTarget, "Thread ", name, " ended by an exception: ", what);
}

}  // namespace detail
}  // namespace kestrow::thread_util
