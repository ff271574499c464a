#include "hmi/driver/runner.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <mutex>
#include <utility>

#include "base/channel.h"
#include "base/claim_timer.h"
#include "base/log.h"
#include "base/socket_session-inl.h"
#include "base/tcp_connect.h"
#include "hmi/proto/wire.h"
#include "thread_util/thread_error.h"
#include "thread_util/worker_poll.h"
#include "thread_util/worker_start.h"

namespace kestrow::hmi::driver {
namespace {

using Clock = std::chrono::steady_clock;
using base::IoError;
using proto::wire::MsgTyp;
using thread_util::GeneralThreadError;
using thread_util::ThreadErrorKind;

constexpr uint64_t kSocketToken = 0;
constexpr uint64_t kWakerToken = 1;
constexpr uint64_t kTimerToken = 2;
constexpr size_t kMaxEvents = 64;
// The most one receive takes.
constexpr size_t kReadChunk = 2048;
// Frames gathered into one write; a write of more would rarely be taken whole by the socket.
constexpr size_t kMaxGather = 64;
// The longest one blocking receive of a waiting thread lasts (the socket's receive time-out).
constexpr auto kReceiveSlice = std::chrono::microseconds(10000);

/// A request frame not yet completely written.
struct PendingWrite {
  proto::wire::EncodedFrame frame;
  OwedReply reply;
  uint8_t sequence;
  size_t written = 0;

  /// Adds what is left of the frame to `iov` (one or two pieces); gives how many were added.
  size_t gather(iovec* iov) {
    size_t pieces = 0;
    if (written < frame.head.size()) {
      iov[pieces++] = iovec{frame.head.data() + written, frame.head.size() - written};
    }
    const size_t payload_done = written > frame.head.size() ? written - frame.head.size() : 0;
    if (payload_done < frame.payload.size()) {
      iov[pieces++] = iovec{frame.payload.data() + payload_done, frame.payload.size() - payload_done};
    }
    return pieces;
  }
};

/// The frames waiting to be written, oldest first, in one vector whose room is kept: a steady
/// stream of requests queues them without allocating. Written frames are dropped from the
/// front in bulk, once they make up half of the vector.
class PendingQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  PendingWrite& front() { return items_[head_]; }
  void push_back(PendingWrite write) { items_.push_back(std::move(write)); }
  /// Drops the front frame. Its OwedReply was completed or moved on, so dropping it later
  /// completes nothing; its frame bytes go with it.
  void pop_front() {
    ++head_;
    if (head_ == items_.size()) {
      items_.clear();
      head_ = 0;
    } else if (head_ >= kCompactAt && 2 * head_ >= items_.size()) {
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
  }
  auto begin() { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
  auto end() { return items_.end(); }
  /// Destroys every frame still queued, oldest first (completing their requests with
  /// NotConnected).
  void clear() {
    items_.clear();
    head_ = 0;
  }
  void swap(PendingQueue& other) noexcept {
    items_.swap(other.items_);
    std::swap(head_, other.head_);
  }

 private:
  static constexpr size_t kCompactAt = 64;
  std::vector<PendingWrite> items_;
  size_t head_ = 0;
};

/// The replies nobody waited for, between two times the session lock is let go: logged once it
/// is, since a thread that holds the interpreter lock delivers its records at once, and Python
/// code must never run under the session lock. However fast they come, the first few are logged
/// one by one and the rest as one count, so that neither memory nor the log grows with them.
class Strays {
 public:
  void add(uint8_t key) {
    if (count_ < keys_.size()) keys_[count_] = key;
    ++count_;
  }
  /// Logs what was gathered (after the lock is let go) and starts again.
  void log(std::string_view target) {
    const size_t shown = std::min(count_, keys_.size());
    for (size_t i = 0; i < shown; ++i) {
      KLOG_ERROR(target, "HMI runner received response with no awaiting handle: seq ", keys_[i]);
    }
    if (count_ > shown) {
      KLOG_ERROR(target, "HMI runner received ", count_ - shown, " more responses with no awaiting handle");
    }
    count_ = 0;
  }
  bool empty() const { return count_ == 0; }

 private:
  std::array<uint8_t, 16> keys_{};
  size_t count_ = 0;
};

}  // namespace

struct Session::State : base::SocketSession<Session::State, HmiError> {
  State(base::Fd socket_, thread_util::WorkerPoll poll_, base::ClaimTimer claim_timer_,
        thread_util::ThreadHandle worker_)
      : SocketSession(std::move(socket_)), poll(std::move(poll_.poll)), worker(std::move(worker_)) {
    waker = std::move(poll_.waker);
    claim_timer.emplace(std::move(claim_timer_));
  }

  // What the shared session asks of this driver (see base/socket_session.h).
  // Requests behind unanswered ones wait to go out in one write with those that follow them.
  static constexpr bool kBatchesWrites = true;
  static constexpr Clock::duration kBlockingReceive = kReceiveSlice;
  std::span<uint8_t> receive_room() { return cutter.space(kReadChunk); }
  bool take_received(size_t n) {
    cutter.commit(n);
    return cut_frames();
  }
  static HmiError closed_error() { return HmiError::not_connected(); }
  static HmiError io_error(IoError error) { return HmiError::io(std::move(error)); }
  bool owes_replies() const { return !idle(); }
  size_t replies_in_flight() const { return in_flight_count; }
  // Callers read their replies one after another (a pipelined read waits for the next at once).
  static bool claims_after_wait() { return true; }
  auto take_records() {
    return [strays = take_strays()]() mutable { strays.log(kRunnerLogTarget); };
  }
  bool connected() const { return socket_ready; }
  bool stopping() const { return stop_message.load(std::memory_order_seq_cst) || stop_flag(); }

  bool cut_frames();
  void dispatch(proto::wire::FrameCutter::Cut cut);
  void write_step();
  void update_interest();
  bool stop_flag() const { return worker.stop_flag()->load(std::memory_order_seq_cst); }
  bool idle() const { return pending.empty() && in_flight_count == 0; }
  /// Takes the replies nobody waited for out from under the lock, to be logged after it.
  Strays take_strays() { return std::exchange(strays, Strays{}); }

  base::Epoll poll;
  thread_util::ThreadHandle worker;  // the runner's copy: the shared running and stop flags

  PendingQueue pending;
  // One slot per sequence byte: a byte is never reused while its request is unanswered, so a
  // reply can only ever complete the request that carried its byte.
  std::array<std::optional<OwedReply>, 256> in_flight;
  size_t in_flight_count = 0;
  proto::wire::FrameCutter cutter;
  uint32_t interest = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;  // as registered by the runner
  bool socket_ready = false;  // the socket was writable once: the TCP connection is made
  // The owner asked for an end now. Set without the lock, so that a disconnect never waits for
  // a runner busy with a controller that sends without pause.
  std::atomic<bool> stop_message = false;
  Strays strays;
};

/// Hands every whole frame received to its request; gives false when a frame could not be
/// decoded, which ends the connection (recorded in `turn`): the stream is out of step from there,
/// and nothing behind that frame is handed out.
bool Session::State::cut_frames() {
  while (auto cut = cutter.next()) {
    const bool nack = cut->header.msg_typ == static_cast<uint8_t>(MsgTyp::Nack);
    if (!cut->message && !nack) {
      turn.lose_step(std::move(cut->message).error());
      return false;
    }
    dispatch(std::move(*cut));
  }
  return true;
}

void Session::State::dispatch(proto::wire::FrameCutter::Cut cut) {
  const uint8_t key = static_cast<uint8_t>(cut.header.sequence & 0xFF);
  std::optional<OwedReply>& slot = in_flight[key];
  if (slot) {
    OwedReply owed = std::move(*slot);
    slot.reset();
    --in_flight_count;
    // An error reply (0xD1) refuses this one request; the connection goes on.
    if (cut.message) {
      owed.complete(std::move(cut.message).value());
    } else {
      owed.complete(std::move(cut.message).error());
    }
    return;
  }
  const auto typ = static_cast<MsgTyp>(cut.header.msg_typ);
  if (typ == MsgTyp::Status || typ == MsgTyp::ExtendedReply || typ == MsgTyp::Nack) strays.add(key);
}

/// Writes queued frames, several in one call, until the queue is empty, the socket would block,
/// or the front frame's sequence byte is still owed a reply (it then waits for that reply, and
/// the frames behind it wait too, so requests go out in order). A write that fails ends writing:
/// the front request fails with the write's error, the others stay owed until the runner ends.
void Session::State::write_step() {
  // Once the connection's end is known, a write could only meet it again.
  if (!socket_ready || write_blocked || turn.failed() || turn.writes_ended()) return;
  while (!pending.empty()) {
    std::array<iovec, 2 * kMaxGather> iov;
    std::bitset<256> batch;
    size_t frames = 0;
    size_t pieces = 0;
    for (PendingWrite& w : pending) {
      if (frames == kMaxGather || in_flight[w.sequence] || batch[w.sequence]) break;
      batch[w.sequence] = true;
      ++frames;
      pieces += w.gather(&iov[pieces]);
    }
    if (frames == 0) return;
    const auto n = write_gathered(std::span(iov.data(), pieces), [&](HmiError error) {
      pending.front().reply.complete(std::move(error));
      pending.pop_front();
    });
    if (!n) return;
    if (*n == 0) {
      turn.fail(HmiError::not_connected());
      return;
    }
    size_t sent = *n;
    while (sent > 0) {
      PendingWrite& front = pending.front();
      const size_t take = std::min(sent, front.frame.size() - front.written);
      front.written += take;
      sent -= take;
      if (front.written < front.frame.size()) break;
      // Filed only once its last byte is out: no reply can be matched to a frame not yet sent.
      in_flight[front.sequence].emplace(std::move(front.reply));
      ++in_flight_count;
      pending.pop_front();
    }
  }
}

/// What the runner's poller watches of the socket: always the peer closing it; replies only while
/// no calling thread reads them or has the socket claimed; writability only until the connection
/// is made and while frames wait for room. So a connection whose replies the callers read does
/// not wake the runner, and an idle one wakes it only when something comes.
void Session::State::update_interest() {
  if (turn.ended()) return;
  uint32_t wanted = EPOLLRDHUP | EPOLLET;
  if (turn.runner_may_read()) wanted |= EPOLLIN;
  if (!socket_ready || write_blocked) wanted |= EPOLLOUT;
  if (wanted == interest) return;
  // A change looks at readiness again: what became ready meanwhile is reported then, not lost.
  epoll_event event{};
  event.events = wanted;
  event.data.u64 = kSocketToken;
  if (::epoll_ctl(poll.fd(), EPOLL_CTL_MOD, socket.get(), &event) == 0) interest = wanted;
}

Session::Session(std::unique_ptr<State> state) : state_(std::move(state)) {}

Session::~Session() = default;

bool Session::submit(proto::wire::EncodedFrame frame, const HmiHandleGeneric& slot, uint8_t sequence) {
  State& s = *state_;
  bool wake_runner = false;
  Strays strays;
  {
    std::unique_lock lock(s.mutex);
    if (s.turn.ended()) return false;
    s.pending.push_back(PendingWrite{std::move(frame), OwedReply(slot), sequence});
    // The caller most likely waits for the reply next and reads it itself. Without a claim the
    // runner reads it, so it is read when it comes either way. A claim held already is left as
    // it is, so that a stream of requests reads no clock: the waits that read renew it, and
    // should it run out meanwhile the runner reads and writes in their place a little sooner.
    const bool claimed = !s.turn.caller_reads() && s.socket_ready && !s.stop_message.load() &&
                         (s.turn.claimed() || s.claim());
    // Behind requests still unanswered, the frame waits to go out in one write with those that
    // follow it: when a thread starts waiting, when a reply is read, or at the latest when the
    // claim runs out and the runner writes it. Otherwise it is written now. Whatever holds the
    // queue up (the connection still being made, a full socket, a sequence byte still owed)
    // raises the event on which the runner, or a waiting thread, writes on.
    if (!claimed || s.in_flight_count == 0) {
      s.write_step();
      // A write that met the connection's end leaves the telling to the runner.
      if (s.turn.failed() || s.turn.writes_ended()) {
        s.turn.drop_claim();
        wake_runner = true;
      }
    }
    s.update_interest();
    strays = s.take_strays();
  }
  if (wake_runner) wake();
  strays.log(kRunnerLogTarget);
  return true;
}

void Session::stop() {
  state_->stop_message.store(true, std::memory_order_seq_cst);
  wake();
}

void Session::wake() const { (void)state_->waker->wake(); }

bool Session::wait_for(const Cell& cell, Clock::duration slice) { return state_->wait_for(cell, slice); }

/// The runner thread's body.
class Runner {
 public:
  Runner(base::Fd socket, thread_util::ThreadHandle worker, std::shared_ptr<std::atomic<bool>> errored,
         std::chrono::nanoseconds drain_bound)
      : socket_(std::move(socket)), worker_(std::move(worker)), errored_(std::move(errored)), drain_bound_(drain_bound) {}

  base::Result<std::shared_ptr<Session>, GeneralThreadError> set_up();
  void run() {
    serve();
    finish();
  }

 private:
  void serve();
  void finish();

  base::Fd socket_;  // until set_up hands it to the session
  thread_util::ThreadHandle worker_;
  std::shared_ptr<std::atomic<bool>> errored_;
  std::chrono::nanoseconds drain_bound_;
  std::shared_ptr<Session> session_;
  std::optional<Clock::time_point> drain_deadline_;
};

base::Result<std::shared_ptr<Session>, GeneralThreadError> Runner::set_up() {
  auto poll = thread_util::set_up_worker_poll(socket_.get(), base::Interest::Both, kSocketToken, kWakerToken);
  if (!poll) return std::move(poll).error();
  auto claim_timer = base::ClaimTimer::create();
  if (!claim_timer || !poll.value().poll.add(claim_timer.value().fd(), base::Interest::Readable, kTimerToken)) {
    return GeneralThreadError(ThreadErrorKind::FailedWakerCreation);
  }
  auto state = std::make_unique<Session::State>(std::move(socket_), std::move(poll).value(),
                                                std::move(claim_timer).value(), worker_.worker_copy());
  session_ = std::shared_ptr<Session>(new Session(std::move(state)));
  return session_;
}

/// Serves the connection until it ends (recorded in the session's `turn`) or the owner stops it.
void Runner::serve() {
  Session::State& s = *session_->state_;
  std::array<base::PollEvent, kMaxEvents> events;
  bool more = false;     // the last read stopped at its budget: bytes may be waiting unannounced
  bool closing = false;  // the peer closed its side: read to the end
  bool write_end_seen = false;
  for (;;) {
    std::optional<std::chrono::nanoseconds> timeout;  // none: sleep until something happens
    {
      std::lock_guard lock(s.mutex);
      if (s.turn.failed() || s.stop_message.load()) return;
      s.write_step();
      if (s.turn.failed()) return;
      // A write that met the connection's end: a read tells how it ended.
      if (s.turn.writes_ended() && !std::exchange(write_end_seen, true)) more = true;
      if (s.stop_flag()) {
        if (s.idle()) return;
        // The owner let go while requests are still owed: serve them for one time-out more, so
        // a reply that never comes cannot hold the owner's join for ever.
        const auto now = Clock::now();
        if (!drain_deadline_) drain_deadline_ = now + drain_bound_;
        if (now >= *drain_deadline_) return;
        timeout = *drain_deadline_ - now;
      }
      if (more) timeout = std::chrono::nanoseconds::zero();
      s.update_interest();
    }
    auto waited = s.poll.wait(events, timeout);
    std::unique_lock lock(s.mutex);
    if (!waited) {
      s.turn.fail(HmiError::io(std::move(waited).error()));
      return;
    }
    // A calling thread may have met the connection's end meanwhile: that is the end, and a read
    // now would only find what it left behind.
    if (s.turn.failed()) return;
    bool readable = false;
    for (size_t i = 0; i < waited.value(); ++i) {
      const base::PollEvent& event = events[i];
      if (event.token == kTimerToken) s.claim_timer->drain();
      // The eventfd is never read: each write raises a new edge, and the counter cannot fill.
      if (event.token != kSocketToken) continue;
      if (event.writable()) {
        if (!s.socket_ready) {
          // Writable for the first time: the connection is made, and writing may start.
          if (!base::set_nodelay(s.socket.get())) {
            s.turn.fail(HmiError::io(IoError::with_message(base::IoKind::Other, "Failed to set TCP_NODELAY")));
            return;
          }
          s.socket_ready = true;
        }
        s.write_blocked = false;
      }
      closing = closing || event.hangup() || event.error();
      readable = readable || event.readable();
    }
    // A claim ends when nobody came to read, or when the connection is about to end.
    s.turn.drop_claim(s.stop_flag() ? std::nullopt : std::optional(Clock::now()));
    // A closing peer is noticed at once. Otherwise the runner reads whenever no calling thread
    // reads or keeps the socket: a claim that just ran out may have left replies behind, which
    // raised no event while the runner did not watch for them.
    more = false;
    if (!s.turn.caller_reads() && (closing || readable || !s.turn.claimed())) more = s.read_available(closing);
    if (s.turn.failed()) return;
    Strays strays = s.take_strays();
    // Between two rounds of a controller that sends without pause, the callers waiting for the
    // lock go first.
    if (more) s.mutex.make_way(lock);
    lock.unlock();
    strays.log(kRunnerLogTarget);
  }
}

void Runner::finish() {
  Session::State& s = *session_->state_;
  std::array<std::optional<OwedReply>, 256> in_flight;
  PendingQueue pending;
  std::optional<HmiError> failure;
  Strays strays;
  {
    std::unique_lock lock(s.mutex);
    failure = s.end_run(lock, s.turn.failure(), *s.worker.running_flag(), *errored_);
    in_flight.swap(s.in_flight);
    s.in_flight_count = 0;
    pending.swap(s.pending);
    strays = s.take_strays();
  }
  strays.log(kRunnerLogTarget);
  // Every request still owed completes with NotConnected as it is released: those in flight
  // first, then those waiting to be written.
  for (auto& slot : in_flight) slot.reset();
  pending.clear();
  if (failure) KLOG_ERROR(kRunnerLogTarget, "HMI runner terminated with error: ", failure->display());
}

base::Result<StartedRunner, StartFailure> start(const IpAddress& address, uint16_t port,
                                               thread_util::ThreadHandle worker,
                                               std::optional<thread_util::ThreadConfig> thread_config,
                                               std::chrono::nanoseconds drain_bound,
                                               std::chrono::steady_clock::time_point connect_deadline,
                                               const std::function<bool()>& interrupted) {
  auto socket = base::open_tcp(std::span<const uint8_t>(address.bytes.data(), address.v6 ? 16 : 4), port);
  if (!socket) return StartFailure(std::move(socket).error());
  // An unreachable controller must not hold connect for the kernel's two minutes, and a refused
  // connection is told as such rather than as a request that was never answered.
  auto made = base::await_connected(socket.value().get(), connect_deadline, interrupted);
  if (!made) {
    if (made.error().kind() == base::IoKind::Interrupted) return StartFailure(HmiError::io(std::move(made).error()));
    return StartFailure(std::move(made).error());
  }
  if (!made.value()) return StartFailure(HmiError::timeout());
  // From here every call that must not block says so (MSG_DONTWAIT), and a thread waiting for its
  // reply may block in the receive itself, for at most the receive time-out at a time, after
  // which it looks at its deadline and the stop flags again.
  if (auto blocking = base::set_blocking_receive(socket.value().get(), kReceiveSlice); !blocking) {
    return StartFailure(std::move(blocking).error());
  }
  auto errored = std::make_shared<std::atomic<bool>>(false);
  auto started = thread_util::start_worker(
      kThreadName, std::move(thread_config),
      std::make_unique<Runner>(std::move(socket).value(), std::move(worker), errored, drain_bound),
      [](const GeneralThreadError& error) {
        KLOG_ERROR(kRunnerLogTarget, "HMI runner thread setup failed: ", error.debug());
      });
  if (!started) {
    if (auto* refused = std::get_if<IoError>(&started.error())) return StartFailure(std::move(*refused));
    const auto& set_up_failed = std::get<thread_util::SetUpFailed>(started.error());
    return StartFailure(HmiError::io(IoError::with_message(base::IoKind::Other, std::string(set_up_failed.text()))));
  }
  return StartedRunner{std::move(started.value().thread), std::move(started.value().report), std::move(errored)};
}

}  // namespace kestrow::hmi::driver
