#pragma once
// What the runner thread of a TCP driver and the calling threads that read its socket share:
// who may read the socket now, and the connection's first failure. A calling thread that waits
// for a reply reads the socket itself while no other thread does, and keeps it claimed for a
// moment afterwards; so the thread that first meets the connection's end (a close, a reset, a
// failed write) is often not the runner. It records that end here, nobody overwrites it, and the
// runner ends with it. Framing, matching and flow control are each driver's own.

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "base/claim_timer.h"

namespace kestrow::base {

/// poll(2)'s time-out for what is left of a wait: whole milliseconds rounded up (a short rest
/// must not become a zero-time poll that spins), at most 100 ms, after which a waiting thread
/// looks at its slot and the flags again.
int poll_ms(std::chrono::steady_clock::duration left);

/// The lock of a connection's session. A thread that holds it through many rounds of work (a
/// runner reading a controller that sends without pause) lets the threads waiting for it in
/// between two rounds with make_way(), so that their time-outs, and Ctrl-C, still end their
/// calls however busy the connection is.
class SessionMutex {
 public:
  void lock() {
    if (mutex_.try_lock()) return;  // uncontended: nobody to let in, nothing to count
    asking_.fetch_add(1, std::memory_order_relaxed);
    mutex_.lock();
    asking_.fetch_sub(1, std::memory_order_relaxed);
  }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

  /// Lets go of `lock` for as long as other threads wait for it (at most about a millisecond),
  /// then takes it again; does nothing when nobody waits.
  void make_way(std::unique_lock<SessionMutex>& lock);

 private:
  std::mutex mutex_;
  std::atomic<int> asking_{0};
};

/// Who reads a connection's socket, and how the connection ended. Every member is used under
/// the session's SessionMutex.
template <class Error>
class ReaderHandOff {
 public:
  using Clock = std::chrono::steady_clock;

  // Who reads. The runner reads only while no calling thread reads or keeps the socket.

  bool caller_reads() const { return caller_reads_; }
  bool claimed() const { return claimed_; }
  bool runner_may_read() const { return !caller_reads_ && !claimed_; }
  /// A calling thread starts reading the socket itself (the claim it held is used up).
  void begin_caller_read() {
    caller_reads_ = true;
    claimed_ = false;
  }
  /// The calling thread stopped reading; a runner waiting in wait_for_caller goes on.
  void end_caller_read() {
    caller_reads_ = false;
    caller_left_.notify_all();
  }
  /// Waits, letting `lock` go meanwhile, until no calling thread reads the socket.
  void wait_for_caller(std::unique_lock<SessionMutex>& lock) {
    caller_left_.wait(lock, [&] { return !caller_reads_; });
  }
  /// Keeps the socket for the calling thread that just wrote or read (it most likely reads the
  /// next reply itself at once) until `timer` goes off, at most `grace` from now. False when the
  /// timer could not be set: then there is no claim.
  bool claim(ClaimTimer& timer, Clock::duration grace) {
    const auto until = timer.claim(grace);
    if (!until) return false;
    claim_deadline_ = *until;
    claimed_ = true;
    return true;
  }
  /// Ends the claim now, or only once its time is over when `now` is given.
  void drop_claim(std::optional<Clock::time_point> now = std::nullopt) {
    if (!now || *now >= claim_deadline_) claimed_ = false;
  }

  // How the connection ended. The first end met, by any thread, is the one kept.

  /// Records `error` as the connection's end unless one is recorded already, or the runner has
  /// finished (its own shutdown is no failure).
  void fail(Error error) {
    if (!failure_ && !ended_) failure_ = std::move(error);
  }
  /// A write met the connection's end with `code`: nothing more is written. A broken pipe says
  /// only that the connection is gone, not how (a close and a reset both give it once the other
  /// was told), so the read that follows tells; any other error is the end itself.
  void write_failed(int code, Error error) {
    writes_ended_ = true;
    if (code != EPIPE) fail(std::move(error));
  }
  /// A frame that does not decode: the byte stream is out of step, so nothing more is read from
  /// it (not even what came before an end), and `error` is the end unless one is recorded already.
  void lose_step(Error error) {
    in_step_ = false;
    fail(std::move(error));
  }
  /// Whether what the socket still holds may be read and handed out: no frame failed to decode.
  bool in_step() const { return in_step_; }
  bool failed() const { return failure_.has_value(); }
  bool writes_ended() const { return writes_ended_; }
  /// The runner has finished: what happens to the socket from now on records nothing.
  void end() { ended_ = true; }
  bool ended() const { return ended_; }
  const std::optional<Error>& failure() const { return failure_; }

 private:
  std::condition_variable_any caller_left_;
  bool caller_reads_ = false;
  bool claimed_ = false;
  Clock::time_point claim_deadline_{};
  bool writes_ended_ = false;
  bool ended_ = false;
  bool in_step_ = true;
  std::optional<Error> failure_;
};

}  // namespace kestrow::base
