#include "rmi/driver/runner.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <span>
#include <utility>

#include "base/claim_timer.h"
#include "base/log.h"
#include "base/reader_hand_off.h"
#include "base/tcp_connect.h"
#include "rmi/driver/framing.h"
#include "rmi/proto/envelope.h"
#include "thread_util/thread_error.h"
#include "thread_util/worker_poll.h"
#include "thread_util/worker_start.h"

namespace kestrow::rmi::driver {
namespace {

using Clock = std::chrono::steady_clock;
using base::IoError;
using thread_util::GeneralThreadError;
using thread_util::ThreadErrorKind;

constexpr uint64_t kSocketToken = 0;
constexpr uint64_t kWakerToken = 1;
constexpr uint64_t kTimerToken = 2;
constexpr size_t kReadChunk = 8192;
// The most one thread reads in one go, holding the runner's lock, before the threads waiting for
// that lock have their turn: a controller that sends without pause must not hold them.
constexpr size_t kReadBudget = 64 * 1024;
// The most the runner still reads, once the connection has ended, of what came before the end.
constexpr size_t kLastReads = 16;
constexpr size_t kMaxEvents = 128;
// Lines gathered into one write at most.
constexpr size_t kMaxGather = 64;
// How long the socket stays kept for a thread that wrote a request with nothing else
// outstanding, should it not come to read the reply (see Runner::claim). A waiter comes within
// microseconds; one that does not only makes its reply wait this long for the runner.
constexpr auto kClaimGrace = std::chrono::milliseconds(2);
// A waiting thread first reads the socket in one blocking call, which ends after this long at
// most: a reply that comes within it costs one system call rather than a poll and a read; one
// that takes longer (a motion) is then waited for with poll. Only the connected socket blocks,
// and only for this call: every other read and write passes MSG_DONTWAIT.
constexpr auto kBlockingRead = std::chrono::microseconds(2000);

constexpr std::string_view kTerminate = "FRC_Terminate";
constexpr std::string_view kSystemFault = "FRC_SystemFault";

/// A request line not yet completely written.
struct PendingWrite {
  RunnerMessage message;
  size_t written = 0;
};

/// A request written and not yet answered.
struct InFlight {
  std::string_view packet_name;
  std::optional<uint32_t> sequence_id;
  OwedReply reply;
};

}  // namespace

/// The runner and the state of its connection: the lines still to write, the requests written
/// and not yet answered, and the socket they go through. The runner thread drives it; besides, a
/// thread that queues a request writes it itself when nothing is queued ahead of it, and a thread
/// that waits for a reply reads the socket itself while no other thread does (Session), so that
/// a request and its reply need no hand-off between threads. The runner sleeps until an event:
/// the connection completing, a reply that no waiting thread reads, room in a full socket, a
/// stop, or the end of a claim (see claim). Everything past set-up is guarded by `mutex_`, which
/// is never held while taking the interpreter lock.
class Runner : public std::enable_shared_from_this<Runner> {
 public:
  Runner(base::Fd socket, thread_util::ThreadHandle worker, RmiDriverConfig config,
         std::shared_ptr<std::atomic<bool>> errored)
      : socket_(std::move(socket)),
        worker_(std::move(worker)),
        config_(std::move(config)),
        errored_(std::move(errored)) {}

  /// What the set-up reports to start_runner.
  struct Handed {
    std::shared_ptr<const base::Waker> waker;
    std::shared_ptr<Runner> runner;
  };

  /// Makes the poller, the waker and the claim timer; reports the waker and the runner itself.
  base::Result<Handed, GeneralThreadError> set_up();
  void run();

  bool submit(RunnerMessage message);
  bool wait_for(const Cell& cell, Clock::duration slice);

 private:
  std::optional<RmiError> serve();
  std::optional<RmiError> outcome() const;
  bool read_available(bool drain = false);
  bool take(const char* bytes, ssize_t n, int error);
  void on_piece(const LineFramer::Piece& piece);
  void on_line(std::string_view bytes);
  void on_reply(std::string_view text);
  size_t match(std::string_view name, std::optional<uint32_t> sequence_id) const;
  void complete(size_t index, ResponseOrError value);
  bool has_room(const RunnerMessage& message) const;
  void admit();
  void write_step();
  void update_interest();
  void claim();
  bool may_read() const;
  bool runner_takes_over() const;
  void finish(std::optional<RmiError> failure);

  base::Fd socket_;
  thread_util::ThreadHandle worker_;
  const RmiDriverConfig config_;
  std::shared_ptr<std::atomic<bool>> errored_;

  std::optional<base::Epoll> poll_;
  std::shared_ptr<const base::Waker> waker_;
  std::optional<base::ClaimTimer> claim_timer_;  // wakes the runner when a claim runs out

  base::SessionMutex mutex_;
  // Lines to write, in order; only the front may be partly written. Whatever is here goes out as
  // soon as the socket takes it.
  std::deque<PendingWrite> pending_;
  // Instructions waiting for room in the controller's motion buffer, in order, and what must stay
  // behind them: an FRC_Initialize queued after them, and every request queued after that.
  std::deque<PendingWrite> waiting_;
  size_t waiting_commands_ = 0;  // the requests in waiting_ that are no instructions
  size_t instructions_out_ = 0;  // instructions in pending_ or in flight: at most buffer_cnt
  std::deque<InFlight> in_flight_;
  LineFramer framer_;
  base::Interest interest_ = base::Interest::Both;
  bool no_delay_ = false;
  bool drop_rest_ = false;      // the rest of this read has no request to answer
  bool write_blocked_ = false;  // the last write found the socket full
  // Who reads the socket now (a waiting thread, the thread that wrote the last request keeping
  // it claimed, or the runner), and how the connection ended; `turn_.end()` once the runner has
  // ended: nothing is queued or read any more.
  base::ReaderHandOff<RmiError> turn_;
  bool disconnect_queued_ = false;
  // Once the disconnect line is out, the runner writes nothing more and waits (up to the
  // configured time-out) for its answer.
  std::optional<RequestHandle> disconnect_sent_;
  Clock::time_point disconnect_deadline_{};
  std::optional<Clock::time_point> stop_deadline_;
  // A controller that never completes the connection ends the runner after one time-out.
  Clock::time_point connect_deadline_{};
};

base::Result<Runner::Handed, GeneralThreadError> Runner::set_up() {
  auto ready = thread_util::set_up_worker_poll(socket_.get(), base::Interest::Both, kSocketToken, kWakerToken);
  if (!ready) return std::move(ready).error();
  poll_.emplace(std::move(ready.value().poll));
  waker_ = std::move(ready.value().waker);
  auto timer = base::ClaimTimer::create();
  if (!timer || !poll_->add(timer.value().fd(), base::Interest::Readable, kTimerToken)) {
    return GeneralThreadError(ThreadErrorKind::FailedWakerCreation);
  }
  claim_timer_.emplace(std::move(timer).value());
  return Handed{waker_, shared_from_this()};
}

void Runner::run() { finish(serve()); }

std::optional<RmiError> Runner::serve() {
  std::array<base::PollEvent, kMaxEvents> events;
  std::optional<std::chrono::nanoseconds> timeout;  // none: sleep until an event
  connect_deadline_ = Clock::now() + config_.timeout.as_duration();
  timeout = config_.timeout.as_duration();
  bool more = false;  // the last read stopped at its budget: bytes may be waiting unannounced
  bool write_end_seen = false;
  bool closing = false;  // the peer closed its side: a short read does not empty the socket
  for (;;) {
    auto waited = poll_->wait(events, more ? std::optional(std::chrono::nanoseconds::zero()) : timeout);
    bool writable = false;
    for (size_t i = 0; waited && i < waited.value(); ++i) {
      if (events[i].token == kSocketToken) {
        writable = writable || events[i].writable();
        closing = closing || events[i].hangup() || events[i].error();
      } else if (events[i].token == kWakerToken) {
        waker_->drain();
      } else if (events[i].token == kTimerToken) {
        claim_timer_->drain();
      }
    }

    std::unique_lock lock(mutex_);
    if (!waited) turn_.fail(RmiError::send_failed(std::move(waited).error()));
    // A thread that read or wrote the socket may have met the connection's end meanwhile: that
    // is the end, and a read now would only find what it left behind.
    if (turn_.failed()) return outcome();
    if (writable && !no_delay_) {
      // Writable for the first time: the connection is complete, and writing may start.
      if (!base::set_nodelay(socket_.get())) {
        return RmiError::send_failed(IoError::with_message(base::IoKind::Other, "Failed to set TCP_NODELAY"));
      }
      if (auto blocking = base::set_blocking_receive(socket_.get(), kBlockingRead); !blocking) {
        return RmiError::send_failed(std::move(blocking).error());
      }
      no_delay_ = true;
    }
    if (!no_delay_ && Clock::now() >= connect_deadline_) {
      // The same error as a handshake that runs out of time.
      return RmiError::send_failed(IoError::from_os(EAGAIN));
    }
    // A claim ends when nobody came to read, or when the connection is about to end.
    const bool ending = disconnect_queued_ || worker_.stop_requested();
    turn_.drop_claim(ending ? std::nullopt : std::optional(Clock::now()));
    // A wake-up without a socket event reads too: a waiting thread that let go of the socket
    // may have left bytes behind.
    const bool read = (waited.value() > 0 || more) && !turn_.caller_reads();
    more = read && read_available(closing);
    if (turn_.failed()) return outcome();
    write_step();
    if (turn_.failed()) return outcome();
    // A write that met the connection's end: a read tells how it ended.
    if (turn_.writes_ended() && !std::exchange(write_end_seen, true)) more = true;
    update_interest();

    timeout.reset();
    const auto now = Clock::now();
    if (disconnect_sent_) {
      if (disconnect_sent_->is_set() || now >= disconnect_deadline_) return std::nullopt;
      timeout = disconnect_deadline_ - now;
    } else if (worker_.stop_requested()) {
      if (!disconnect_queued_) return std::nullopt;
      // The disconnect line still waits for the socket; give it one time-out, so that a
      // connection that never completes cannot hold the stop forever.
      if (!stop_deadline_) stop_deadline_ = now + config_.timeout.as_duration();
      if (now >= *stop_deadline_) return std::nullopt;
      timeout = *stop_deadline_ - now;
    }
    if (!no_delay_) {
      const std::chrono::nanoseconds connecting = connect_deadline_ - now;
      timeout = timeout ? std::min(*timeout, connecting) : connecting;
    }
    // Between two rounds of a controller that sends without pause, the callers waiting for the
    // lock go first.
    if (more) mutex_.make_way(lock);
  }
}

/// How the connection's recorded end ends the runner: after the disconnect, the controller
/// closing its side is the expected end.
std::optional<RmiError> Runner::outcome() const {
  if (disconnect_sent_) return std::nullopt;
  return turn_.failure();
}

/// Reads until a read comes back short (with edge-triggered readiness, the socket was empty at
/// that moment) or, with `drain`, until the socket's end; or until kReadBudget bytes were read,
/// giving true then: more may be waiting, and no event will say so. How the connection ended, if
/// it did, is recorded in `turn_`.
bool Runner::read_available(bool drain) {
  char buffer[kReadChunk];
  for (size_t budget = kReadBudget;;) {
    const ssize_t n = base::retry_eintr([&] { return ::recv(socket_.get(), buffer, sizeof buffer, MSG_DONTWAIT); });
    if (!take(buffer, n, errno)) return false;
    // A short read emptied the socket; asking again would only hear EAGAIN, unless the peer has
    // closed it: its end raises no new event once it was reported with the last bytes.
    if (n < static_cast<ssize_t>(sizeof buffer) && !drain) return false;
    budget -= std::min(budget, static_cast<size_t>(n));
    if (budget == 0) return true;
  }
}

/// Takes the outcome of one read of the socket: `n` bytes of `bytes`, or the read's `error`
/// when n < 0; gives false when the connection ended (recorded in `turn_`).
bool Runner::take(const char* bytes, ssize_t n, int error) {
  if (n == 0) {
    turn_.fail(RmiError::disconnected());  // the controller closed the connection
    return false;
  }
  if (n < 0) {
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return true;
    turn_.fail(RmiError::send_failed(IoError::from_os(error)));
    return false;
  }
  drop_rest_ = false;
  framer_.feed(std::string_view(bytes, static_cast<size_t>(n)), [this](const LineFramer::Piece& piece) { on_piece(piece); });
  return true;
}

void Runner::on_piece(const LineFramer::Piece& piece) {
  if (piece.kind == LineFramer::Piece::Kind::Overlong) {
    KLOG_WARN(kLogTarget, "Failed to read RMI response: a line exceeded ", LineFramer::kMaxPending,
              " bytes and was dropped");
    if (!in_flight_.empty()) {
      complete(0, RmiError::overlong_line(LineFramer::kMaxPending));
    }
    return;
  }
  if (drop_rest_) return;
  on_line(piece.bytes);
}

void Runner::on_line(std::string_view bytes) {
  if (auto fault = check_utf8(bytes)) {
    RmiError error = RmiError::invalid_utf8(std::move(*fault));
    KLOG_WARN(kLogTarget, "Failed to read RMI response: ", error.display());
    // The line answers some request even though it cannot be read; failing the oldest keeps
    // that request from holding an in-flight slot for good.
    if (!in_flight_.empty()) complete(0, std::move(error));
    return;
  }
  const std::string_view text = trim_unicode_space(bytes);
  if (text.empty()) return;
  KLOG_DEBUG(kLogTarget, "RMI Runner received response:\n", text);
  if (in_flight_.empty()) {
    KLOG_WARN(kLogTarget, "No response handle to match incoming response: ", text);
    drop_rest_ = true;
    return;
  }
  on_reply(text);
}

void Runner::on_reply(std::string_view text) {
  auto reply = read_reply_line(text);
  if (!reply) {
    // An unreadable reply fails the request it names, else the oldest.
    UnreadReply& unread = reply.error();
    complete(unread.packet_name ? match(*unread.packet_name, std::nullopt) : 0, std::move(unread.error));
    return;
  }
  ResponsePacket& packet = reply.value();
  const std::string_view name = packet_name(packet);
  if (name == kTerminate || name == kSystemFault) {
    complete(0, RmiError::system_fault());
    return;
  }
  const size_t index = match(name, sequence_id(packet));
  if (const uint32_t id = error_id(packet); id != 0) {
    complete(index, RmiError::fanuc(id));
  } else if (in_flight_[index].packet_name == name) {
    complete(index, std::move(packet));
  } else {
    complete(index, RmiError::packet_type_mismatch());
  }
}

size_t Runner::match(std::string_view name, std::optional<uint32_t> sequence_id) const {
  // The controller answers commands at once but instructions only when they finish, so replies
  // come out of order: a reply belongs to the oldest request of its name (and, for an
  // instruction, of its number when a request with that number is waiting). Only a reply that
  // fits no request goes to the oldest, which it then fails.
  const bool numbered =
      sequence_id && std::any_of(in_flight_.begin(), in_flight_.end(),
                                 [&](const InFlight& e) { return e.sequence_id == sequence_id; });
  for (size_t i = 0; i < in_flight_.size(); ++i) {
    const InFlight& e = in_flight_[i];
    if (e.packet_name == name && (!numbered || e.sequence_id == sequence_id)) return i;
  }
  return 0;
}

void Runner::complete(size_t index, ResponseOrError value) {
  InFlight entry = std::move(in_flight_[index]);
  in_flight_.erase(in_flight_.begin() + static_cast<std::ptrdiff_t>(index));
  if (entry.sequence_id) --instructions_out_;
  entry.reply.complete(std::move(value));
}

/// Whether `message` finds room: buffer_cnt bounds only the instructions, which fill the
/// controller's motion buffer. A command takes no place, so that an FRC_Abort, FRC_Pause or
/// FRC_Continue never waits for the motions it is meant to stop or resume.
bool Runner::has_room(const RunnerMessage& message) const {
  return !message.sequence_id || instructions_out_ < config_.buffer_cnt;
}

/// Moves to the write queue what may go now of the requests waiting for room, in their order.
void Runner::admit() {
  while (!waiting_.empty() && has_room(waiting_.front().message)) {
    PendingWrite& front = waiting_.front();
    if (front.message.sequence_id) {
      ++instructions_out_;
    } else {
      --waiting_commands_;
    }
    pending_.push_back(std::move(front));
    waiting_.pop_front();
  }
}

void Runner::write_step() {
  // Once the connection's end is known, a write could only meet it again.
  if (!no_delay_ || disconnect_sent_ || turn_.ended() || turn_.failed() || turn_.writes_ended()) return;
  write_blocked_ = false;
  for (;;) {
    admit();
    if (pending_.empty()) return;
    // Every line queued, in one system call.
    std::array<iovec, kMaxGather> parts;
    size_t count = 0;
    for (PendingWrite& w : pending_) {
      if (count == parts.size()) break;
      // Nothing is written after the disconnect.
      const bool disconnect = w.message.kind == RunnerMessage::Kind::Disconnect;
      std::string& line = w.message.line;
      parts[count++] = iovec{line.data() + w.written, line.size() - w.written};
      if (disconnect) break;
    }
    msghdr header{};
    header.msg_iov = parts.data();
    header.msg_iovlen = count;
    const ssize_t n = base::retry_eintr([&] { return ::sendmsg(socket_.get(), &header, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (n < 0) {
      const int code = errno;
      if (code == EAGAIN || code == EWOULDBLOCK) {
        write_blocked_ = true;
        return;
      }
      // The connection is gone: the first of these requests fails with the write's error, and
      // nothing more goes out; the others stay owed until the runner ends.
      const IoError error = IoError::from_os(code);
      if (pending_.front().message.sequence_id) --instructions_out_;
      pending_.front().message.reply.complete(RmiError::send_failed(error));
      pending_.pop_front();
      turn_.write_failed(code, RmiError::send_failed(error));
      return;
    }
    for (size_t left = static_cast<size_t>(n); left > 0;) {
      PendingWrite& front = pending_.front();
      const size_t rest = front.message.line.size() - front.written;
      if (left < rest) {
        front.written += left;
        break;
      }
      left -= rest;
      const bool disconnect = front.message.kind == RunnerMessage::Kind::Disconnect;
      in_flight_.push_back(InFlight{front.message.packet_name, front.message.sequence_id, std::move(front.message.reply)});
      pending_.pop_front();
      if (disconnect) {
        disconnect_sent_ = in_flight_.back().reply.handle();
        disconnect_deadline_ = Clock::now() + config_.timeout.as_duration();
        worker_.set_running(false);
        KLOG_INFO(kLogTarget, "Disconnect sent, terminating runner");
        return;
      }
    }
  }
}

/// What the runner's poller reports of the socket: nothing while a waiting thread reads it;
/// writability only until the connection is complete and while lines wait for room in the
/// socket. So an idle connection, or one whose replies a waiting thread reads, never wakes the
/// runner.
void Runner::update_interest() {
  if (turn_.ended()) return;
  const base::Interest wanted = !turn_.runner_may_read()        ? base::Interest::None
                                : (!no_delay_ || write_blocked_) ? base::Interest::Both
                                                                : base::Interest::Readable;
  if (wanted == interest_) return;
  // A change re-checks readiness: what became ready meanwhile is reported then, not lost.
  if (poll_->modify(socket_.get(), wanted, kSocketToken)) interest_ = wanted;
}

/// Keeps the socket from the runner for the thread about to write a request with nothing else
/// outstanding: that thread most likely waits for the reply at once and reads it itself, and
/// the reply must not wake the runner first. Should no thread come to read, the claim runs out
/// after kClaimGrace and the runner reads the reply.
void Runner::claim() {
  // A timer already set to go off at least half a grace from now serves this claim too; without
  // a timer there is no claim.
  if (turn_.claim(*claim_timer_, kClaimGrace)) update_interest();
}

/// Whether a waiting thread may read the socket itself.
bool Runner::may_read() const {
  return !turn_.ended() && !turn_.caller_reads() && no_delay_ && !turn_.failed() && !turn_.writes_ended() &&
         !disconnect_queued_ && !disconnect_sent_ && !worker_.stop_requested() &&
         (!in_flight_.empty() || !pending_.empty());
}

/// Whether a thread that read or wrote the socket must leave the rest to the runner: the
/// connection ended, a write met its end, or the connection is about to end.
bool Runner::runner_takes_over() const {
  return turn_.ended() || turn_.failed() || turn_.writes_ended() || disconnect_queued_ || worker_.stop_requested();
}

bool Runner::submit(RunnerMessage message) {
  std::unique_lock lock(mutex_);
  if (turn_.ended()) return false;
  if (message.kind == RunnerMessage::Kind::Disconnect) {
    disconnect_queued_ = true;
    auto at = pending_.end();
    if (message.put_first) {
      // Ahead of every queued request, but never into the middle of a line partly written.
      at = pending_.begin();
      if (at != pending_.end() && at->written > 0) ++at;
    }
    pending_.insert(at, PendingWrite{std::move(message)});
    return true;
  }
  // Instructions keep their order, and so do the other requests; a command passes instructions
  // waiting for room, but an FRC_Initialize stays behind them: an instruction numbered before it
  // must not reach the controller after the numbering has started again.
  const bool instruction = message.sequence_id.has_value();
  const bool behind = (instruction || message.restarts_numbering) ? !waiting_.empty() : waiting_commands_ > 0;
  if (behind || !has_room(message)) {
    // A reply that frees room lets it go on (see admit).
    if (!instruction) ++waiting_commands_;
    waiting_.push_back(PendingWrite{std::move(message)});
    return true;
  }
  if (instruction) ++instructions_out_;
  pending_.push_back(PendingWrite{std::move(message)});
  // Nothing ahead of it: the caller writes the line itself. Otherwise whatever holds the queue
  // up (the connection still completing, a full socket) raises the event on which the runner,
  // or a thread reading replies, writes the queue on.
  if (pending_.size() == 1 && !write_blocked_) {
    if (in_flight_.empty() && no_delay_ && !turn_.caller_reads() && !disconnect_sent_ && !turn_.claimed()) claim();
    write_step();
    // The line waits for the socket, or the write met the connection's end: the runner's work.
    if (!pending_.empty() || turn_.writes_ended() || turn_.failed()) turn_.drop_claim();
    update_interest();
    if (turn_.writes_ended() || turn_.failed()) {
      lock.unlock();
      (void)waker_->wake();
    }
  }
  return true;
}

bool Runner::wait_for(const Cell& cell, Clock::duration slice) {
  if (cell.is_set()) return true;
  const auto deadline = Clock::now() + slice;
  std::unique_lock lock(mutex_);
  if (!may_read()) {
    lock.unlock();
    return cell.wait_for(slice);
  }
  // This thread reads the replies until its own is in (or the slice is over); meanwhile the
  // runner is not woken by them.
  turn_.begin_caller_read();
  update_interest();
  bool wake_runner = false;
  bool signalled = false;
  bool read_first = !write_blocked_;  // a blocking read cannot also watch for room to write
  while (!cell.is_set()) {
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) break;
    if (std::exchange(read_first, false) && left >= kBlockingRead) {
      char buffer[kReadChunk];
      lock.unlock();
      const ssize_t n = ::recv(socket_.get(), buffer, sizeof buffer, 0);
      const int read_errno = errno;
      lock.lock();
      if (n < 0 && read_errno == EINTR) {
        signalled = true;  // as below: the caller runs its signal handlers at once
        break;
      }
      // Bytes read are taken before anything else is looked at: they are no longer in the socket.
      // A read that stops at its budget: the controller sends without pause.
      const bool more = take(buffer, n, read_errno) && n == static_cast<ssize_t>(sizeof buffer) && read_available();
      if (!turn_.failed()) write_step();
      if (runner_takes_over()) {
        wake_runner = true;
        break;
      }
      if (more) mutex_.make_way(lock);
      continue;
    }
    pollfd ready{socket_.get(), static_cast<short>(POLLIN | (write_blocked_ ? POLLOUT : 0)), 0};
    lock.unlock();
    const int n = ::poll(&ready, 1, base::poll_ms(left));
    const int poll_errno = errno;
    lock.lock();
    if (runner_takes_over() || (n < 0 && poll_errno != EINTR)) {
      wake_runner = true;  // the connection ends, or the socket needs a look: the runner's work
      break;
    }
    if (n < 0) {
      // A signal: the slice ends here, so that the caller runs its handler (Ctrl-C) at once.
      signalled = true;
      break;
    }
    if (n == 0) continue;
    const bool more = read_available();
    if (!turn_.failed()) write_step();
    if (runner_takes_over()) {
      wake_runner = true;
      break;
    }
    if (more) mutex_.make_way(lock);
  }
  turn_.end_caller_read();
  // All answered: the socket stays kept a while longer, as the next request most likely follows
  // at once, and then neither needs to tell the poller; if none comes, the claim runs out and
  // the runner watches the idle connection again.
  if (!wake_runner && in_flight_.empty() && pending_.empty() && !runner_takes_over()) claim();
  update_interest();
  lock.unlock();
  if (wake_runner) (void)waker_->wake();
  if (cell.is_set() || signalled) return cell.is_set();
  const auto left = deadline - Clock::now();
  return left > Clock::duration::zero() ? cell.wait_for(left) : false;
}

void Runner::finish(std::optional<RmiError> failure) {
  std::deque<PendingWrite> pending;
  std::deque<PendingWrite> waiting;
  std::deque<InFlight> in_flight;
  std::unique_lock lock(mutex_);
  // From here nothing is recorded: the shutdown below is no failure of the connection.
  turn_.end();
  if (::shutdown(socket_.get(), SHUT_RDWR) != 0 && errno != ENOTCONN && !failure) {
    failure = RmiError::send_failed(IoError::last_os());
  }
  // The shutdown ends a waiting thread's read of the socket; the socket is closed only once that
  // thread has let go of it (having delivered what it read).
  turn_.wait_for_caller(lock);
  // The thread that met the end may not have read what came before it: those replies still
  // reach their requests (the socket gives them before its end).
  if (failure) {
    for (size_t i = 0; i < kLastReads && read_available(true); ++i) {
    }
  }
  // The flags first: whoever a completed handle wakes must already see the connection gone.
  worker_.set_running(false);
  if (failure) errored_->store(true, std::memory_order_relaxed);
  if (failure) {
    KLOG_WARN(kLogTarget, "RMI Runner encountered an error: ", failure->display());
  } else {
    KLOG_INFO(kLogTarget, "RMI Runner thread terminating");
  }
  // A request queued from now on comes back to its sender; the unwritten and the unanswered ones
  // are completed with RmiError::Disconnected as they are released, after the lock.
  pending.swap(pending_);
  waiting.swap(waiting_);
  in_flight.swap(in_flight_);
  waiting_commands_ = instructions_out_ = 0;
  socket_.reset();
  lock.unlock();
}

Session::Session(std::shared_ptr<Runner> runner) : runner_(std::move(runner)) {}

bool Session::submit(RunnerMessage message) { return runner_->submit(std::move(message)); }

bool Session::wait_for(const Cell& cell, std::chrono::steady_clock::duration slice) {
  return runner_->wait_for(cell, slice);
}

base::Result<base::Fd, IoError> open_tcp(const IpAddress& address, uint16_t port) {
  return base::open_tcp(std::span<const uint8_t>(address.bytes.data(), address.v6 ? 16 : 4), port);
}

base::Result<StartedRunner, RmiError> start_runner(const IpAddress& address, uint16_t port,
                                                   thread_util::ThreadHandle worker, RmiDriverConfig config,
                                                   std::optional<thread_util::ThreadConfig> thread_config) {
  auto socket = open_tcp(address, port);
  if (!socket) return RmiError::send_failed(std::move(socket).error());
  auto errored = std::make_shared<std::atomic<bool>>(false);
  auto started = thread_util::start_worker(
      kRunnerThreadName, std::move(thread_config),
      std::make_shared<Runner>(std::move(socket).value(), std::move(worker), std::move(config), errored),
      [](const GeneralThreadError& error) {
        KLOG_ERROR(kLogTarget, "RMI runner thread setup failed: ", error.debug());
      });
  if (!started) {
    if (auto* refused = std::get_if<IoError>(&started.error())) return RmiError::send_failed(std::move(*refused));
    const auto& set_up_failed = std::get<thread_util::SetUpFailed>(started.error());
    return RmiError::send_failed(IoError::with_message(base::IoKind::Other, std::string(set_up_failed.text())));
  }
  auto& [waker, runner] = started.value().report;
  return StartedRunner{std::move(started.value().thread), std::move(waker), std::make_shared<Session>(std::move(runner)),
                       std::move(errored)};
}

}  // namespace kestrow::rmi::driver
