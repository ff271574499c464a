#include "hmi/driver/runner.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "base/channel.h"
#include "base/claim_timer.h"
#include "base/log.h"
#include "base/tcp_connect.h"
#include "hmi/proto/wire.h"
#include "thread_util/thread_error.h"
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
constexpr size_t kReadChunk = 2048;
// Frames gathered into one write; a write of more would rarely be taken whole by the socket.
constexpr size_t kMaxGather = 64;
// How long the socket stays kept for a thread that wrote a request or read its reply, should it
// not come (again) to read: a waiter comes within microseconds; a reply nobody waits for is read
// by the runner at most this much later.
constexpr auto kClaimGrace = std::chrono::milliseconds(2);
// The longest a waiting thread reads before it looks at its slot and the flags again.
constexpr auto kReaderSlice = std::chrono::milliseconds(100);
// The longest one blocking receive of a waiting thread lasts.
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

int poll_ms(Clock::duration left) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<int64_t>(ms, 0, kReaderSlice.count()));
}

}  // namespace

struct Session::State {
  State(base::Fd socket_, base::Epoll poll_, std::shared_ptr<const base::Waker> waker_, base::ClaimTimer claim_timer_,
        thread_util::ThreadHandle worker_)
      : socket(std::move(socket_)),
        poll(std::move(poll_)),
        waker(std::move(waker_)),
        claim_timer(std::move(claim_timer_)),
        worker(std::move(worker_)) {}

  std::optional<HmiError> read_available(bool drain);
  std::optional<HmiError> cut_frames();
  void dispatch(proto::wire::FrameCutter::Cut cut);
  std::optional<HmiError> write_step();
  void update_interest();
  bool claim();
  bool stop_flag() const { return worker.stop_flag()->load(std::memory_order_seq_cst); }
  bool idle() const { return pending.empty() && in_flight_count == 0; }
  bool may_read() const {
    return !ended && !reader_active && connected && !failure && !stop_message && !stop_flag() && !idle();
  }

  std::mutex mutex;
  std::condition_variable reader_left;
  base::Fd socket;
  base::Epoll poll;
  std::shared_ptr<const base::Waker> waker;
  base::ClaimTimer claim_timer;  // wakes the runner when a claim runs out
  thread_util::ThreadHandle worker;  // the runner's copy: the shared running and stop flags

  PendingQueue pending;
  // One slot per sequence byte: a byte is never reused while its request is unanswered, so a
  // reply can only ever complete the request that carried its byte.
  std::array<std::optional<OwedReply>, 256> in_flight;
  size_t in_flight_count = 0;
  proto::wire::FrameCutter cutter;
  uint32_t interest = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;  // as registered by the runner
  bool claimed = false;         // the socket is kept for the thread that last wrote or read
  Clock::time_point claim_deadline{};
  bool connected = false;       // the socket was writable once: the TCP connection is made
  bool write_blocked = false;   // the socket refused bytes; writing waits for writability
  bool reader_active = false;   // a waiting thread reads the socket; the runner does not
  bool stop_message = false;    // the owner asked for an end now
  bool ended = false;           // the runner has finished: nothing more is taken
  std::optional<HmiError> failure;  // found by a waiting thread; the runner ends with it
  // Sequence bytes of replies nobody waited for, logged once the lock is released: a thread that
  // holds the interpreter lock delivers its records at once, and Python code must never run
  // under this lock.
  std::vector<uint8_t> strays;
};

void log_strays(std::vector<uint8_t> keys);

/// Reads until the socket has nothing more (`drain`), or until a read comes back short, which
/// with edge-triggered readiness means the socket was empty at that moment; gives how the
/// connection ended, if it did.
std::optional<HmiError> Session::State::read_available(bool drain) {
  for (;;) {
    std::span<uint8_t> room = cutter.space(kReadChunk);
    const ssize_t n = base::retry_eintr([&] { return ::recv(socket.get(), room.data(), room.size(), MSG_DONTWAIT); });
    if (n == 0) return HmiError::not_connected();  // the controller closed the connection
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      return HmiError::io(IoError::last_os());
    }
    cutter.commit(static_cast<size_t>(n));
    if (auto failed = cut_frames()) return failed;
    if (static_cast<size_t>(n) < kReadChunk && !drain) return std::nullopt;
  }
}

/// Hands every whole frame received to its request; gives the decoding error that ends the
/// connection, if a frame has one.
std::optional<HmiError> Session::State::cut_frames() {
  while (auto cut = cutter.next()) {
    const bool nack = cut->header.msg_typ == static_cast<uint8_t>(MsgTyp::Nack);
    if (!cut->message && !nack) return std::move(cut->message).error();
    dispatch(std::move(*cut));
  }
  return std::nullopt;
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
  if (typ == MsgTyp::Status || typ == MsgTyp::ExtendedReply || typ == MsgTyp::Nack) strays.push_back(key);
}

void log_strays(std::vector<uint8_t> keys) {
  for (const uint8_t key : keys) {
    KLOG_ERROR(kRunnerLogTarget, "HMI runner received response with no awaiting handle: seq ", key);
  }
}

/// Writes queued frames, several in one call, until the queue is empty, the socket would block,
/// or the front frame's sequence byte is still owed a reply (it then waits for that reply, and
/// the frames behind it wait too, so requests go out in order).
std::optional<HmiError> Session::State::write_step() {
  if (!connected || write_blocked) return std::nullopt;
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
    if (frames == 0) return std::nullopt;
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = pieces;
    const ssize_t n = base::retry_eintr([&] { return ::sendmsg(socket.get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT); });
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        write_blocked = true;
        return std::nullopt;
      }
      const IoError error = IoError::last_os();
      // A frame cut off in the middle leaves the controller reading the next one from a wrong
      // offset: the connection cannot go on.
      if (pending.front().written > 0) return HmiError::io(error);
      pending.front().reply.complete(HmiError::io(error));
      pending.pop_front();
      continue;
    }
    if (n == 0) return HmiError::not_connected();
    size_t sent = static_cast<size_t>(n);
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
  return std::nullopt;
}

/// What the runner's poller watches of the socket: always the peer closing it; replies only while
/// no calling thread reads them or has the socket claimed; writability only until the connection
/// is made and while frames wait for room. So a connection whose replies the callers read does
/// not wake the runner, and an idle one wakes it only when something comes.
void Session::State::update_interest() {
  if (ended) return;
  uint32_t wanted = EPOLLRDHUP | EPOLLET;
  if (!reader_active && !claimed) wanted |= EPOLLIN;
  if (!connected || write_blocked) wanted |= EPOLLOUT;
  if (wanted == interest) return;
  // A change looks at readiness again: what became ready meanwhile is reported then, not lost.
  epoll_event event{};
  event.events = wanted;
  event.data.u64 = kSocketToken;
  if (::epoll_ctl(poll.fd(), EPOLL_CTL_MOD, socket.get(), &event) == 0) interest = wanted;
}

/// Keeps the socket from the runner for the calling thread that just wrote a request or read a
/// reply: it most likely waits for the next reply at once and reads it itself, and that reply
/// must not wake the runner first. Should no thread come to read, the claim runs out after
/// kClaimGrace, the timer wakes the runner, and it reads what came. Gives false when no timer
/// could be set (then there is no claim).
bool Session::State::claim() {
  const auto until = claim_timer.claim(kClaimGrace);
  if (!until) return false;
  claim_deadline = *until;
  claimed = true;
  return true;
}

Session::Session(std::unique_ptr<State> state) : state_(std::move(state)) {}

Session::~Session() = default;

bool Session::submit(proto::wire::EncodedFrame frame, const HmiHandleGeneric& slot, uint8_t sequence) {
  State& s = *state_;
  bool wake_runner = false;
  std::vector<uint8_t> strays;
  {
    std::lock_guard lock(s.mutex);
    if (s.ended) return false;
    s.pending.push_back(PendingWrite{std::move(frame), OwedReply(slot), sequence});
    // The caller most likely waits for the reply next and reads it itself. Without a claim the
    // runner reads it, so it is read when it comes either way. A claim held already is left as
    // it is, so that a stream of requests reads no clock: the waits that read renew it, and
    // should it run out meanwhile the runner reads and writes in their place a little sooner.
    const bool claimed = !s.reader_active && s.connected && !s.stop_message && (s.claimed || s.claim());
    // Behind requests still unanswered, the frame waits to go out in one write with those that
    // follow it: when a thread starts waiting, when a reply is read, or at the latest when the
    // claim runs out and the runner writes it. Otherwise it is written now. Whatever holds the
    // queue up (the connection still being made, a full socket, a sequence byte still owed)
    // raises the event on which the runner, or a waiting thread, writes on.
    if (!claimed || s.in_flight_count == 0) {
      if (auto failed = s.write_step()) {
        s.failure = std::move(failed);
        wake_runner = true;
      }
    }
    s.update_interest();
    strays.swap(s.strays);
  }
  if (wake_runner) (void)s.waker->wake();
  log_strays(std::move(strays));
  return true;
}

void Session::stop() {
  {
    std::lock_guard lock(state_->mutex);
    state_->stop_message = true;
  }
  wake();
}

void Session::wake() const { (void)state_->waker->wake(); }

bool Session::wait_for(const Cell& cell, Clock::duration slice) {
  if (cell.is_set()) return true;
  State& s = *state_;
  const auto deadline = Clock::now() + slice;
  std::unique_lock lock(s.mutex);
  if (!s.may_read()) {
    lock.unlock();
    return cell.wait_for(slice);
  }
  // This thread reads the replies until its own is in (or the slice is over); meanwhile the
  // runner is not woken by them.
  s.reader_active = true;
  s.claimed = false;
  bool wake_runner = false;
  s.update_interest();
  // With several requests out, replies to earlier ones are usually in already: read them first.
  // Should this thread's reply be among them, the requests that wait to be written wait on for
  // more to join them; otherwise they go out now, before this thread waits.
  std::optional<HmiError> failed;
  if (s.in_flight_count > 1) failed = s.read_available(false);
  if (!failed && !cell.is_set()) failed = s.write_step();
  if (failed) {
    s.failure = std::move(failed);
    wake_runner = true;
  }
  bool first_round = true;  // the slice has only just begun: no need to read the clock yet
  while (!wake_runner && !cell.is_set()) {
    const auto left = first_round ? slice : deadline - Clock::now();
    first_round = false;
    if (left <= Clock::duration::zero()) break;
    if (!s.write_blocked) {
      // Nothing to write: wait in the receive itself (bounded by the socket's receive time-out),
      // which saves the readiness call. Only this thread touches the receive buffer meanwhile.
      std::span<uint8_t> room = s.cutter.space(kReadChunk);
      lock.unlock();
      const ssize_t got = ::recv(s.socket.get(), room.data(), room.size(), 0);
      const int recv_errno = errno;
      lock.lock();
      if (s.ended || s.stop_message || s.stop_flag()) {
        wake_runner = true;  // the runner takes the socket back
        break;
      }
      if (got > 0) {
        s.cutter.commit(static_cast<size_t>(got));
        failed = s.cut_frames();
        if (!failed && static_cast<size_t>(got) == kReadChunk) failed = s.read_available(false);
      } else if (got == 0) {
        failed = HmiError::not_connected();  // the controller closed the connection
      } else if (recv_errno != EAGAIN && recv_errno != EWOULDBLOCK && recv_errno != EINTR) {
        failed = HmiError::io(IoError::from_os(recv_errno));
      }
      if (!failed) failed = s.write_step();
      if (failed) {
        s.failure = std::move(failed);
        wake_runner = true;
        break;
      }
      continue;
    }
    // The socket is full: wait for room to write as well as for replies.
    pollfd ready{s.socket.get(), POLLIN | POLLOUT, 0};
    lock.unlock();
    const int n = ::poll(&ready, 1, poll_ms(left));
    const int poll_errno = errno;
    lock.lock();
    if (s.ended || s.stop_message || s.stop_flag() || (n < 0 && poll_errno != EINTR)) {
      wake_runner = true;  // the runner takes the socket back
      break;
    }
    if (n <= 0) continue;
    if ((ready.revents & POLLOUT) != 0) s.write_blocked = false;
    if ((ready.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      failed = s.read_available((ready.revents & (POLLHUP | POLLERR)) != 0);
    }
    if (!failed) failed = s.write_step();
    if (failed) {
      s.failure = std::move(failed);
      wake_runner = true;
      break;
    }
  }
  s.reader_active = false;
  // The socket stays kept a while for this thread, which most likely comes back at once for the
  // next reply; if it does not, the claim runs out and the runner reads what comes. Without a
  // claim, the runner watches the socket from now on.
  if (!wake_runner) (void)s.claim();
  s.update_interest();
  s.reader_left.notify_all();
  std::vector<uint8_t> strays;
  strays.swap(s.strays);
  lock.unlock();
  if (wake_runner) wake();
  log_strays(std::move(strays));
  if (cell.is_set()) return true;
  const auto left = deadline - Clock::now();
  return left > Clock::duration::zero() ? cell.wait_for(left) : false;
}

/// The runner thread's body.
class Runner {
 public:
  Runner(base::Fd socket, thread_util::ThreadHandle worker, std::shared_ptr<std::atomic<bool>> errored,
         std::chrono::nanoseconds drain_bound)
      : socket_(std::move(socket)), worker_(std::move(worker)), errored_(std::move(errored)), drain_bound_(drain_bound) {}

  base::Result<std::shared_ptr<Session>, GeneralThreadError> set_up();
  void run() { finish(serve()); }

 private:
  std::optional<HmiError> serve();
  void finish(std::optional<HmiError> failure);

  base::Fd socket_;  // until set_up hands it to the session
  thread_util::ThreadHandle worker_;
  std::shared_ptr<std::atomic<bool>> errored_;
  std::chrono::nanoseconds drain_bound_;
  std::shared_ptr<Session> session_;
  std::optional<Clock::time_point> drain_deadline_;
};

base::Result<std::shared_ptr<Session>, GeneralThreadError> Runner::set_up() {
  auto poll = base::Epoll::create();
  if (!poll) return GeneralThreadError(ThreadErrorKind::FailedToCreatePoll);
  if (!poll.value().add(socket_.get(), base::Interest::Both, kSocketToken)) {
    return GeneralThreadError(ThreadErrorKind::FailedSocketRegistry);
  }
  auto waker = base::Waker::create();
  if (!waker || !poll.value().add(waker.value().fd(), base::Interest::Readable, kWakerToken)) {
    return GeneralThreadError(ThreadErrorKind::FailedWakerCreation);
  }
  auto claim_timer = base::ClaimTimer::create();
  if (!claim_timer || !poll.value().add(claim_timer.value().fd(), base::Interest::Readable, kTimerToken)) {
    return GeneralThreadError(ThreadErrorKind::FailedWakerCreation);
  }
  auto state = std::make_unique<Session::State>(std::move(socket_), std::move(poll).value(),
                                                std::make_shared<const base::Waker>(std::move(waker).value()),
                                                std::move(claim_timer).value(), worker_.worker_copy());
  session_ = std::shared_ptr<Session>(new Session(std::move(state)));
  return session_;
}

std::optional<HmiError> Runner::serve() {
  Session::State& s = *session_->state_;
  std::array<base::PollEvent, kMaxEvents> events;
  for (;;) {
    std::optional<std::chrono::nanoseconds> timeout;  // none: sleep until something happens
    {
      std::lock_guard lock(s.mutex);
      if (s.failure) return std::exchange(s.failure, std::nullopt);
      if (s.stop_message) return std::nullopt;
      if (auto failed = s.write_step()) return failed;
      if (s.stop_flag()) {
        if (s.idle()) return std::nullopt;
        // The owner let go while requests are still owed: serve them for one time-out more, so
        // a reply that never comes cannot hold the owner's join for ever.
        const auto now = Clock::now();
        if (!drain_deadline_) drain_deadline_ = now + drain_bound_;
        if (now >= *drain_deadline_) return std::nullopt;
        timeout = *drain_deadline_ - now;
      }
      s.update_interest();
    }
    auto waited = s.poll.wait(events, timeout);
    if (!waited) return HmiError::io(std::move(waited).error());
    std::vector<uint8_t> strays;
    std::unique_lock lock(s.mutex);
    struct LogAfter {  // the records of this round go out once the lock is released
      std::unique_lock<std::mutex>& lock;
      std::vector<uint8_t>& strays;
      std::vector<uint8_t>& pending;
      ~LogAfter() {
        strays.swap(pending);
        if (lock.owns_lock()) lock.unlock();
        log_strays(std::move(strays));
      }
    } log_after{lock, strays, s.strays};
    bool closing = false;
    bool readable = false;
    for (size_t i = 0; i < waited.value(); ++i) {
      const base::PollEvent& event = events[i];
      if (event.token == kTimerToken) s.claim_timer.drain();
      // The eventfd is never read: each write raises a new edge, and the counter cannot fill.
      if (event.token != kSocketToken) continue;
      if (event.writable()) {
        if (!s.connected) {
          // Writable for the first time: the connection is made, and writing may start.
          if (!base::set_nodelay(s.socket.get())) {
            return HmiError::io(IoError::with_message(base::IoKind::Other, "Failed to set TCP_NODELAY"));
          }
          s.connected = true;
        }
        s.write_blocked = false;
      }
      closing = closing || event.hangup() || event.error();
      readable = readable || event.readable();
    }
    // A claim ends when nobody came to read, or when the connection is about to end.
    if (s.claimed && (Clock::now() >= s.claim_deadline || s.stop_flag())) s.claimed = false;
    // A closing peer is noticed at once. Otherwise the runner reads whenever no calling thread
    // reads or keeps the socket: a claim that just ran out may have left replies behind, which
    // raised no event while the runner did not watch for them.
    if (!s.reader_active && (closing || readable || !s.claimed)) {
      if (auto ended = s.read_available(closing)) return ended;
    }
  }
}

void Runner::finish(std::optional<HmiError> failure) {
  Session::State& s = *session_->state_;
  std::array<std::optional<OwedReply>, 256> in_flight;
  PendingQueue pending;
  {
    std::unique_lock lock(s.mutex);
    s.ended = true;
    if (s.reader_active) {
      // A waiting thread polls the socket: end its wait at once, and close only after it left.
      (void)::shutdown(s.socket.get(), SHUT_RDWR);
      s.reader_left.wait(lock, [&] { return !s.reader_active; });
    }
    // The flags first: whoever a completed request wakes must already see the connection gone.
    s.worker.set_running(false);
    if (failure) errored_->store(true, std::memory_order_relaxed);
    in_flight.swap(s.in_flight);
    s.in_flight_count = 0;
    pending.swap(s.pending);
    s.socket.reset();
  }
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
      [errored](const GeneralThreadError& error) {
        KLOG_ERROR(kRunnerLogTarget, "HMI runner thread setup failed: ", error.debug());
        errored->store(true, std::memory_order_relaxed);
      });
  if (!started) {
    if (auto* refused = std::get_if<IoError>(&started.error())) return StartFailure(std::move(*refused));
    const auto& set_up_failed = std::get<thread_util::SetUpFailed>(started.error());
    return StartFailure(HmiError::io(IoError::with_message(base::IoKind::Other, std::string(set_up_failed.text()))));
  }
  return StartedRunner{std::move(started.value().thread), std::move(started.value().report), std::move(errored)};
}

}  // namespace kestrow::hmi::driver
