#pragma once
// The connection a TCP driver's runner thread shares with the calling threads, and what they all
// do with it alike: the socket, the session lock and the reader hand-off; the budgeted read; the
// wait of a calling thread that reads the socket itself; the test for when the runner takes over;
// and the end of a run. A driver derives from SocketSession (naming itself as `Driver`) and gives
// only what is its own: cutting the byte stream into replies and matching them, writing and flow
// control, when it is stopping, and its error values. Definitions: socket_session-inl.h.
//
// What the driver gives, each called with the session lock held:
//   std::span<uint8_t> receive_room()   where the next receive goes (its size: one read's most)
//   bool take_received(size_t n)        takes `n` bytes received there; false when a reply did
//                                       not decode (after turn.lose_step)
//   static Error closed_error()         the controller closed the connection
//   static Error io_error(IoError)      a read or a write failed
//   void write_step()                   writes what is queued, as far as the socket takes it
//   void update_interest()              tells the runner's poller what to watch
//   bool connected() const              the connection is made: writing may start
//   bool owes_replies() const           requests are written or queued and not yet answered
//   bool stopping() const               the owner asked the connection to end
//   bool claims_after_wait() const      whether a thread that got its reply keeps the socket
//   auto take_records()                 a callable run after the lock is let go (records)
//   static constexpr bool kBatchesWrites
//                                       requests behind unanswered ones wait to go out together
//                                       (then also: size_t replies_in_flight() const)
//   static constexpr Clock::duration kBlockingReceive
//                                       the socket's receive time-out

#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

#include "base/claim_timer.h"
#include "base/fd.h"
#include "base/reader_hand_off.h"

namespace kestrow::base {

/// How long the socket stays kept for a thread that wrote a request or read a reply, should it
/// not come (again) to read: a waiter comes within microseconds; a reply nobody waits for is read
/// by the runner at most this much later.
inline constexpr auto kClaimGrace = std::chrono::milliseconds(2);
/// The most one thread reads in one go, holding the session lock, before the threads waiting for
/// that lock have their turn: a controller that sends without pause must not hold them.
inline constexpr size_t kReadBudget = 64 * 1024;
/// The most the runner still reads, once the connection has ended, of what came before the end.
inline constexpr size_t kLastReads = 16;

/// One TCP connection's shared state (every member is used under `mutex`) and the reading and
/// ending common to every driver.
template <class Driver, class Error>
class SocketSession {
 public:
  using Clock = std::chrono::steady_clock;

  explicit SocketSession(Fd socket_) : socket(std::move(socket_)) {}

  /// Reads until a read comes back short (with edge-triggered readiness, the socket was empty at
  /// that moment) or, with `drain`, until the socket's end; or until kReadBudget bytes were read,
  /// giving true then: more may be waiting, and no event will say so. How the connection ended,
  /// if it did, is recorded in `turn`.
  bool read_available(bool drain);

  /// Writes `parts` in one call; gives the bytes the socket took, or nullopt when it took none:
  /// it is full (then `write_blocked`), or the write met the connection's end. In that last case
  /// nothing more is written (`turn`), and `fail_front(Error)` fails the request being written
  /// with the write's error: cut off in the middle, it would leave the controller reading what
  /// follows from a wrong place.
  template <class FailFront>
  std::optional<size_t> write_gathered(std::span<iovec> parts, FailFront&& fail_front);

  /// Waits up to `slice` for `cell` to be filled, reading the socket itself while no other thread
  /// does, so that a reply needs no hand-off between threads; gives whether the cell is filled.
  /// Takes the session lock: never call it holding the interpreter lock.
  template <class Cell>
  bool wait_for(const Cell& cell, Clock::duration slice);

  /// Whether a thread that read or wrote the socket must leave the rest to the runner: the
  /// connection ended, a write met its end, or the connection is about to end.
  bool runner_takes_over() const {
    return turn.ended() || turn.failed() || turn.writes_ended() || driver().stopping();
  }
  /// Whether a waiting thread may read the socket itself.
  bool may_read() const {
    return !turn.caller_reads() && !runner_takes_over() && driver().connected() && driver().owes_replies();
  }
  /// Keeps the socket for the calling thread that just wrote or read, for kClaimGrace at most;
  /// false when the claim timer could not be set (then there is no claim).
  bool claim() { return turn.claim(*claim_timer, kClaimGrace); }

  /// Ends the run, holding `lock`: nothing is recorded from here; the socket is shut down (so that
  /// the controller sees the end at once, whoever else holds the descriptor: a forked child); a
  /// calling thread still reading is waited for; after a connection's end, what came before it
  /// is still read and handed out (never from a stream out of step); the flags are set, errored
  /// before running, so that a thread that sees the connection gone also sees why; the socket is
  /// closed. Gives the failure the run ended with: `failure`, or a failed shutdown.
  std::optional<Error> end_run(std::unique_lock<SessionMutex>& lock, std::optional<Error> failure,
                               std::atomic<bool>& running, std::atomic<bool>& errored);

  Fd socket;
  SessionMutex mutex;
  /// Who reads the socket now, and how the connection ended; `turn.end()` once the run has
  /// ended: nothing is queued or read any more.
  ReaderHandOff<Error> turn;
  std::shared_ptr<const Waker> waker;  ///< wakes the runner
  std::optional<ClaimTimer> claim_timer;  ///< wakes the runner when a claim runs out
  bool write_blocked = false;  ///< the socket refused bytes: writing waits for writability

 private:
  Driver& driver() { return static_cast<Driver&>(*this); }
  const Driver& driver() const { return static_cast<const Driver&>(*this); }
  /// Takes the outcome of one receive: `n` bytes in the driver's room, or the receive's `error`
  /// when n < 0. Gives whether reading may go on (false: the socket was empty, or the connection
  /// ended or fell out of step, which `turn` then records).
  bool take(ssize_t n, int error);
};

}  // namespace kestrow::base
