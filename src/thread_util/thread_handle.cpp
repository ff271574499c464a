#include "thread_util/thread_handle.h"

#include <pthread.h>

#include <new>

#include "base/log.h"

namespace kestrow::thread_util {
ThreadHandle::ThreadHandle()
    : running_(std::make_shared<std::atomic<bool>>(true)),
      stop_(std::make_shared<std::atomic<bool>>(false)) {}

ThreadHandle::ThreadHandle(std::shared_ptr<std::atomic<bool>> running,
                           std::shared_ptr<std::atomic<bool>> stop,
                           std::shared_ptr<const base::Waker> waker, base::ForkStamp stamp)
    : running_(std::move(running)),
      stop_(std::move(stop)),
      waker_(std::move(waker)),
      owner_(false),
      stamp_(stamp) {}

ThreadHandle::ThreadHandle(ThreadHandle&& other) noexcept
    : running_(std::move(other.running_)),
      stop_(std::move(other.stop_)),
      waker_(std::move(other.waker_)),
      thread_(std::move(other.thread_)),
      owner_(std::exchange(other.owner_, false)),
      stamp_(other.stamp_) {}

ThreadHandle& ThreadHandle::operator=(ThreadHandle&& other) noexcept {
  if (this != &other) {
    if (owner_) stop_sequence();
    running_ = std::move(other.running_);
    stop_ = std::move(other.stop_);
    waker_ = std::move(other.waker_);
    thread_ = std::move(other.thread_);
    owner_ = other.owner_;
    stamp_ = other.stamp_;
    other.owner_ = false;  // a moved-from handle stops nothing
  }
  return *this;
}

ThreadHandle::~ThreadHandle() {
  if (owner_) stop_sequence();
}

ThreadHandle ThreadHandle::worker_copy() const {
  return ThreadHandle(running_, stop_, waker_, stamp_);
}

void ThreadHandle::set_handle(std::thread thread) {
  if (thread_.joinable()) {
    try {
      if (inherited()) {
        abandon_thread();
      } else {
        thread_.detach();
      }
    } catch (const std::system_error& e) {
      KLOG_ERROR(kLogTarget, "Failed to detach a worker thread: ", e.what());
      abandon_thread();
    }
  }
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
  if (!signal_stop()) return;
  try {
    thread_.detach();
  } catch (const std::system_error& e) {
    KLOG_ERROR(kLogTarget, "Failed to detach a worker thread: ", e.what());
    abandon_thread();
  }
}

void ThreadHandle::abandon_thread() noexcept {
  // A joinable std::thread may be neither destroyed nor, for a thread that is not in this
  // process, detached. Building a fresh object in its place ends the old one's life without its
  // destructor, which leaves that thread exactly as it is (only its id is lost).
  if (thread_.joinable()) ::new (static_cast<void*>(&thread_)) std::thread();
}

bool ThreadHandle::signal_stop() noexcept {
  // A moved-from owner has no flags left; nothing of it to stop.
  if (stop_) stop_->store(true, std::memory_order_relaxed);
  // In a forked child the worker is the parent's: the waker's eventfd is shared with it, and
  // there is no thread here to join.
  if (inherited()) {
    abandon_thread();
    return false;
  }
  if (waker_) (void)waker_->wake();
  return thread_.joinable();
}

void ThreadHandle::stop_sequence() noexcept {
  if (!signal_stop()) return;
  // The last owner can be released on the worker itself (a driver collected while its worker
  // logs); a thread cannot wait for its own end, so it runs on and sees the stop flag.
  if (thread_.get_id() == std::this_thread::get_id()) {
    try {
      thread_.detach();
      return;
    } catch (const std::system_error& e) {
      KLOG_ERROR(kLogTarget, "Failed to detach a worker thread from itself: ", e.what());
      abandon_thread();
      return;
    }
  }
  try {
    thread_.join();
  } catch (const std::system_error& e) {
    // Joining again or detaching could fail the same way; the thread is left as it is.
    KLOG_ERROR(kLogTarget, "Failed to join a worker thread: ", e.what());
    abandon_thread();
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
