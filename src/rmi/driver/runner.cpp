#include "rmi/driver/runner.h"

#include <netinet/in.h>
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
#include "base/socket_session-inl.h"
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
// The most one receive takes.
constexpr size_t kReadChunk = 8192;
constexpr size_t kMaxEvents = 128;
// Lines gathered into one write at most.
constexpr size_t kMaxGather = 64;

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
/// stop, or the end of a claim (see claim). Everything past set-up is guarded by `mutex`, which
/// is never held while taking the interpreter lock.
class Runner : public std::enable_shared_from_this<Runner>, public base::SocketSession<Runner, RmiError> {
 public:
  Runner(base::Fd socket, thread_util::ThreadHandle worker, RmiDriverConfig config,
         std::shared_ptr<std::atomic<bool>> errored)
      : SocketSession(std::move(socket)),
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

 private:
  friend class base::SocketSession<Runner, RmiError>;

  // What the shared session asks of this driver (see base/socket_session.h).
  // Writes are not held back to go out together: a request with nothing ahead of it is written by
  // the thread that makes it.
  static constexpr bool kBatchesWrites = false;
  // A waiting thread first reads the socket in one blocking call, which ends after this long at
  // most: a reply that comes within it costs one system call rather than a poll and a read; one
  // that takes longer (a motion) is then waited for with poll. Only the connected socket blocks,
  // and only for this call: every other read and write passes MSG_DONTWAIT.
  static constexpr auto kBlockingReceive = std::chrono::microseconds(2000);
  std::span<uint8_t> receive_room() { return received_; }
  bool take_received(size_t n);
  static RmiError closed_error() { return RmiError::disconnected(); }
  static RmiError io_error(IoError error) { return RmiError::send_failed(std::move(error)); }
  bool connected() const { return no_delay_; }
  bool owes_replies() const { return !in_flight_.empty() || !pending_.empty(); }
  bool stopping() const { return disconnect_queued_ || worker_.stop_requested(); }
  // A reply still owed once the waiting thread has its own is most likely an instruction's,
  // which comes when its motion ends: the runner, not a claim, watches for it.
  bool claims_after_wait() const { return in_flight_.empty() && pending_.empty(); }
  static auto take_records() {
    return [] {};
  }

  std::optional<RmiError> serve();
  std::optional<RmiError> outcome() const;
  void on_piece(const LineFramer::Piece& piece);
  void on_line(std::string_view bytes);
  void on_reply(std::string_view text);
  size_t match(std::string_view name, std::optional<uint32_t> sequence_id) const;
  void complete(size_t index, ResponseOrError value);
  bool has_room(const RunnerMessage& message) const;
  void admit();
  void write_step();
  void update_interest();
  void finish(std::optional<RmiError> failure);

  thread_util::ThreadHandle worker_;
  const RmiDriverConfig config_;
  std::shared_ptr<std::atomic<bool>> errored_;

  std::optional<base::Epoll> poll_;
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
  bool drop_rest_ = false;  // the rest of this read has no request to answer
  std::array<uint8_t, kReadChunk> received_;  // what a receive brings, until the framer took it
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
  auto ready = thread_util::set_up_worker_poll(socket.get(), base::Interest::Both, kSocketToken, kWakerToken);
  if (!ready) return std::move(ready).error();
  poll_.emplace(std::move(ready.value().poll));
  waker = std::move(ready.value().waker);
  auto timer = base::ClaimTimer::create();
  if (!timer || !poll_->add(timer.value().fd(), base::Interest::Readable, kTimerToken)) {
    return GeneralThreadError(ThreadErrorKind::FailedWakerCreation);
  }
  claim_timer.emplace(std::move(timer).value());
  return Handed{waker, shared_from_this()};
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
        waker->drain();
      } else if (events[i].token == kTimerToken) {
        claim_timer->drain();
      }
    }

    std::unique_lock lock(mutex);
    if (!waited) turn.fail(RmiError::send_failed(std::move(waited).error()));
    // A thread that read or wrote the socket may have met the connection's end meanwhile: that
    // is the end, and a read now would only find what it left behind.
    if (turn.failed()) return outcome();
    if (writable && !no_delay_) {
      // Writable for the first time: the connection is complete, and writing may start.
      if (!base::set_nodelay(socket.get())) {
        return RmiError::send_failed(IoError::with_message(base::IoKind::Other, "Failed to set TCP_NODELAY"));
      }
      if (auto blocking = base::set_blocking_receive(socket.get(), kBlockingReceive); !blocking) {
        return RmiError::send_failed(std::move(blocking).error());
      }
      no_delay_ = true;
    }
    if (!no_delay_ && Clock::now() >= connect_deadline_) {
      // The same error as a handshake that runs out of time.
      return RmiError::send_failed(IoError::from_os(EAGAIN));
    }
    // A claim ends when nobody came to read, or when the connection is about to end.
    turn.drop_claim(stopping() ? std::nullopt : std::optional(Clock::now()));
    // A wake-up without a socket event reads too: a waiting thread that let go of the socket
    // may have left bytes behind.
    const bool read = (waited.value() > 0 || more) && !turn.caller_reads();
    more = read && read_available(closing);
    if (turn.failed()) return outcome();
    write_step();
    if (turn.failed()) return outcome();
    // A write that met the connection's end: a read tells how it ended.
    if (turn.writes_ended() && !std::exchange(write_end_seen, true)) more = true;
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
    if (more) mutex.make_way(lock);
  }
}

/// How the connection's recorded end ends the runner: after the disconnect, the controller
/// closing its side is the expected end.
std::optional<RmiError> Runner::outcome() const {
  if (disconnect_sent_) return std::nullopt;
  return turn.failure();
}

/// Hands the bytes a receive brought to the framer; every line they complete is answered.
bool Runner::take_received(size_t n) {
  drop_rest_ = false;
  framer_.feed(std::string_view(reinterpret_cast<const char*>(received_.data()), n),
               [this](const LineFramer::Piece& piece) { on_piece(piece); });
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
  if (!no_delay_ || disconnect_sent_ || turn.ended() || turn.failed() || turn.writes_ended()) return;
  write_blocked = false;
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
    // The first of these requests fails with the write's error when the connection is gone; the
    // others stay owed until the runner ends.
    const auto n = write_gathered(std::span(parts.data(), count), [&](RmiError error) {
      if (pending_.front().message.sequence_id) --instructions_out_;
      pending_.front().message.reply.complete(std::move(error));
      pending_.pop_front();
    });
    if (!n) return;
    for (size_t left = *n; left > 0;) {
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
  if (turn.ended()) return;
  const base::Interest wanted = !turn.runner_may_read()        ? base::Interest::None
                                : (!no_delay_ || write_blocked) ? base::Interest::Both
                                                                : base::Interest::Readable;
  if (wanted == interest_) return;
  // A change re-checks readiness: what became ready meanwhile is reported then, not lost.
  if (poll_->modify(socket.get(), wanted, kSocketToken)) interest_ = wanted;
}

bool Runner::submit(RunnerMessage message) {
  std::unique_lock lock(mutex);
  if (turn.ended()) return false;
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
  if (pending_.size() == 1 && !write_blocked) {
    // With nothing else outstanding, the writing thread most likely waits for the reply at once
    // and reads it itself: the reply must not wake the runner first, so the poller stops watching
    // before the line goes out. Should no thread come to read, the claim runs out and the runner
    // reads the reply. (A timer already set to go off at least half a grace from now serves this
    // claim too.)
    if (in_flight_.empty() && no_delay_ && !turn.caller_reads() && !disconnect_sent_ && !turn.claimed() && claim()) {
      update_interest();
    }
    write_step();
    // The line waits for the socket, or the write met the connection's end: the runner's work.
    if (!pending_.empty() || turn.writes_ended() || turn.failed()) turn.drop_claim();
    update_interest();
    if (turn.writes_ended() || turn.failed()) {
      lock.unlock();
      (void)waker->wake();
    }
  }
  return true;
}

void Runner::finish(std::optional<RmiError> failure) {
  std::deque<PendingWrite> pending;
  std::deque<PendingWrite> waiting;
  std::deque<InFlight> in_flight;
  std::unique_lock lock(mutex);
  failure = end_run(lock, std::move(failure), *worker_.running_flag(), *errored_);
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
