#include "hmi/driver/runner.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <deque>
#include <utility>

#include "base/log.h"
#include "hmi/proto/wire.h"
#include "rmi/driver/runner.h"
#include "thread_util/thread_error.h"

namespace kestrow::hmi::runner {
namespace {

using Clock = std::chrono::steady_clock;
using base::IoError;
using hmi_handle::OwedReply;
using proto::wire::MsgTyp;
using thread_util::GeneralThreadError;
using thread_util::ThreadErrorKind;

constexpr uint64_t kSocketToken = 0;
constexpr uint64_t kWakerToken = 1;
constexpr size_t kMaxEvents = 64;
constexpr size_t kReadChunk = 2048;
// Frames gathered into one write; a write of more would rarely be taken whole by the socket.
constexpr size_t kMaxGather = 64;

/// A request frame not yet completely written.
struct PendingWrite {
  std::vector<uint8_t> frame;
  OwedReply reply;
  uint8_t sequence;
  size_t written = 0;
};

class Runner {
 public:
  Runner(base::Fd socket, thread_util::ThreadHandle worker, base::Receiver<RunnerMessage> receiver,
         std::shared_ptr<std::atomic<bool>> errored, std::chrono::nanoseconds drain_bound)
      : socket_(std::move(socket)),
        worker_(std::move(worker)),
        receiver_(std::move(receiver)),
        errored_(std::move(errored)),
        drain_bound_(drain_bound) {}

  base::VoidResult<GeneralThreadError> set_up(base::Sender<std::shared_ptr<const Doorbell>>& hand_off);
  void run() { finish(serve()); }

 private:
  std::optional<HmiError> serve();
  std::optional<HmiError> read_available(bool drain);
  void dispatch(proto::wire::FrameCutter::Cut cut);
  bool take_messages();
  std::optional<HmiError> write_step();
  bool stop_flag() const { return worker_.stop_flag()->load(std::memory_order_seq_cst); }
  bool idle() const { return pending_.empty() && in_flight_count_ == 0; }
  void finish(std::optional<HmiError> failure);

  base::Fd socket_;
  thread_util::ThreadHandle worker_;
  base::Receiver<RunnerMessage> receiver_;
  std::shared_ptr<std::atomic<bool>> errored_;
  std::chrono::nanoseconds drain_bound_;

  std::optional<base::Epoll> poll_;
  std::shared_ptr<const Doorbell> doorbell_;
  std::deque<PendingWrite> pending_;
  // One slot per sequence byte: a byte is never reused while its request is unanswered, so a
  // reply can only ever complete the request that carried its byte.
  std::array<std::optional<OwedReply>, 256> in_flight_;
  size_t in_flight_count_ = 0;
  proto::wire::FrameCutter cutter_;
  bool socket_ready_ = false;
  bool stop_message_ = false;
  std::optional<Clock::time_point> drain_deadline_;
};

base::VoidResult<GeneralThreadError> Runner::set_up(base::Sender<std::shared_ptr<const Doorbell>>& hand_off) {
  auto poll = base::Epoll::create();
  if (!poll) return GeneralThreadError(ThreadErrorKind::FailedToCreatePoll);
  poll_.emplace(std::move(poll).value());
  if (!poll_->add(socket_.get(), base::Interest::Both, kSocketToken)) {
    return GeneralThreadError(ThreadErrorKind::FailedSocketRegistry);
  }
  auto waker = base::Waker::create();
  if (!waker || !poll_->add(waker.value().fd(), base::Interest::Readable, kWakerToken)) {
    return GeneralThreadError(ThreadErrorKind::FailedWakerCreation);
  }
  doorbell_ = std::make_shared<const Doorbell>(std::move(waker).value());
  if (!hand_off.send(doorbell_)) return GeneralThreadError(ThreadErrorKind::ChannelSend);
  return {};
}

std::optional<HmiError> Runner::serve() {
  std::array<base::PollEvent, kMaxEvents> events;
  for (;;) {
    take_messages();
    if (stop_message_) return std::nullopt;
    if (auto failed = write_step()) return failed;

    std::optional<std::chrono::nanoseconds> timeout;  // none: sleep until something happens
    if (stop_flag()) {
      if (idle()) return std::nullopt;
      // The owner let go while requests are still owed: serve them for one time-out more, so a
      // reply that never comes cannot hold the owner's join for ever.
      const auto now = Clock::now();
      if (!drain_deadline_) drain_deadline_ = now + drain_bound_;
      if (now >= *drain_deadline_) return std::nullopt;
      timeout = *drain_deadline_ - now;
    }

    // Announce the sleep, then look once more: whatever a sender queued before it saw the
    // announcement is found here, and whatever it queues after rings the doorbell.
    doorbell_->going_to_sleep();
    if (take_messages() || (stop_flag() && !drain_deadline_)) {
      doorbell_->awake();
      continue;
    }
    auto waited = poll_->wait(events, timeout);
    doorbell_->awake();
    if (!waited) return HmiError::io(std::move(waited).error());
    for (size_t i = 0; i < waited.value(); ++i) {
      const base::PollEvent& event = events[i];
      // The eventfd is never read: each write raises a new edge, and the counter cannot fill.
      if (event.token != kSocketToken) continue;
      if (event.writable() && !socket_ready_) {
        // Writable for the first time: the connection is made, and writing may start.
        if (!base::set_nodelay(socket_.get())) {
          return HmiError::io(IoError::with_message(base::IoKind::Other, "Failed to set TCP_NODELAY"));
        }
        socket_ready_ = true;
      }
      if (event.readable() || event.error()) {
        if (auto ended = read_available(event.hangup() || event.error())) return ended;
      }
    }
  }
}

/// Reads until the socket has nothing more (`drain`), or until a read comes back short, which
/// with edge-triggered readiness means the socket was empty at that moment; gives how the
/// connection ended, if it did.
std::optional<HmiError> Runner::read_available(bool drain) {
  for (;;) {
    std::span<uint8_t> room = cutter_.space(kReadChunk);
    const ssize_t n = base::retry_eintr([&] { return ::recv(socket_.get(), room.data(), room.size(), 0); });
    if (n == 0) return HmiError::not_connected();  // the controller closed the connection
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      return HmiError::io(IoError::last_os());
    }
    cutter_.commit(static_cast<size_t>(n));
    while (auto cut = cutter_.next()) {
      const bool nack = cut->header.msg_typ == static_cast<uint8_t>(MsgTyp::Nack);
      if (!cut->message && !nack) return std::move(cut->message).error();
      dispatch(std::move(*cut));
    }
    if (static_cast<size_t>(n) < kReadChunk && !drain) return std::nullopt;
  }
}

void Runner::dispatch(proto::wire::FrameCutter::Cut cut) {
  const uint8_t key = static_cast<uint8_t>(cut.header.sequence & 0xFF);
  std::optional<OwedReply>& slot = in_flight_[key];
  if (slot) {
    OwedReply owed = std::move(*slot);
    slot.reset();
    --in_flight_count_;
    // An error reply (0xD1) refuses this one request; the connection goes on.
    if (cut.message) {
      owed.complete(std::move(cut.message).value());
    } else {
      owed.complete(std::move(cut.message).error());
    }
    return;
  }
  const auto typ = static_cast<MsgTyp>(cut.header.msg_typ);
  if (typ == MsgTyp::Status || typ == MsgTyp::ExtendedReply || typ == MsgTyp::Nack) {
    KLOG_ERROR(kLogTarget, "HMI runner received response with no awaiting handle: seq ", key);
  }
}

/// Moves every queued request to the write queue; a Stop ends the runner. Gives whether anything
/// was taken.
bool Runner::take_messages() {
  bool took = false;
  while (!stop_message_) {
    auto received = receiver_.try_recv();
    if (!received) break;
    took = true;
    RunnerMessage& message = received.value();
    if (message.kind == RunnerMessage::Kind::Stop) {
      stop_message_ = true;
      break;
    }
    pending_.push_back(PendingWrite{std::move(message.frame), std::move(*message.reply), message.sequence});
  }
  return took;
}

/// Writes queued frames, several in one call, until the queue is empty, the socket would block,
/// or the front frame's sequence byte is still owed a reply (it then waits for that reply, and
/// the frames behind it wait too, so requests go out in order).
std::optional<HmiError> Runner::write_step() {
  if (!socket_ready_) return std::nullopt;
  while (!pending_.empty()) {
    std::array<iovec, kMaxGather> iov;
    std::array<bool, 256> batch{};
    size_t frames = 0;
    for (PendingWrite& w : pending_) {
      if (frames == kMaxGather || in_flight_[w.sequence] || batch[w.sequence]) break;
      batch[w.sequence] = true;
      iov[frames++] = iovec{w.frame.data() + w.written, w.frame.size() - w.written};
    }
    if (frames == 0) return std::nullopt;
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = frames;
    const ssize_t n = base::retry_eintr([&] { return ::sendmsg(socket_.get(), &msg, MSG_NOSIGNAL); });
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      const IoError error = IoError::last_os();
      // A frame cut off in the middle leaves the controller reading the next one from a wrong
      // offset: the connection cannot go on.
      if (pending_.front().written > 0) return HmiError::io(error);
      pending_.front().reply.complete(HmiError::io(error));
      pending_.pop_front();
      continue;
    }
    if (n == 0) return HmiError::not_connected();
    size_t sent = static_cast<size_t>(n);
    while (sent > 0) {
      PendingWrite& front = pending_.front();
      const size_t take = std::min(sent, front.frame.size() - front.written);
      front.written += take;
      sent -= take;
      if (front.written < front.frame.size()) break;
      // Filed only once its last byte is out: no reply can be matched to a frame not yet sent.
      in_flight_[front.sequence].emplace(std::move(front.reply));
      ++in_flight_count_;
      pending_.pop_front();
    }
  }
  return std::nullopt;
}

void Runner::finish(std::optional<HmiError> failure) {
  // The flags first: whoever a completed request wakes must already see the connection gone.
  worker_.set_running(false);
  if (failure) errored_->store(true, std::memory_order_relaxed);
  // Every request still owed completes with NotConnected as it is released: those in flight,
  // then those waiting to be written, then those still in the channel, which closing it also
  // shuts to later senders.
  for (auto& slot : in_flight_) slot.reset();
  in_flight_count_ = 0;
  pending_.clear();
  receiver_.close();
  if (failure) KLOG_ERROR(kLogTarget, "HMI runner terminated with error: ", failure->display());
}

/// Waits until the connection of `fd` is made or refused, or `deadline` passes (Timeout), asking
/// `interrupted` between slices of at most 100 ms.
base::VoidResult<StartFailure> await_connection(int fd, Clock::time_point deadline,
                                                const std::function<bool()>& interrupted) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const auto slice = std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 100);
    pollfd p{fd, POLLOUT, 0};
    const int n = ::poll(&p, 1, static_cast<int>(slice));
    if (n > 0) break;
    if (n < 0 && errno != EINTR) return StartFailure(IoError::last_os());
    if (Clock::now() >= deadline) return StartFailure(HmiError::timeout());
    if (interrupted && interrupted()) return StartFailure(HmiError::io(IoError::from_kind(base::IoKind::Interrupted)));
  }
  int so_error = 0;
  socklen_t length = sizeof so_error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length) != 0) return StartFailure(IoError::last_os());
  if (so_error != 0) return StartFailure(IoError::from_os(so_error));
  return {};
}

}  // namespace

base::Result<StartedRunner, StartFailure> start(const IpAddress& address, uint16_t port,
                                               thread_util::ThreadHandle worker,
                                               base::Receiver<RunnerMessage> receiver,
                                               std::optional<thread_util::ThreadConfig> thread_config,
                                               std::chrono::nanoseconds drain_bound,
                                               std::chrono::steady_clock::time_point connect_deadline,
                                               const std::function<bool()>& interrupted) {
  auto socket = rmi::driver::open_tcp(address, port, true);
  if (!socket) return StartFailure(std::move(socket).error());
  // An unreachable controller must not hold connect for the kernel's two minutes, and a refused
  // connection is told as such rather than as a request that was never answered.
  if (auto made = await_connection(socket.value().get(), connect_deadline, interrupted); !made) {
    return std::move(made).error();
  }
  auto [hand_off, handed] = base::channel<std::shared_ptr<const Doorbell>>();
  auto errored = std::make_shared<std::atomic<bool>>(false);
  auto runner = std::make_unique<Runner>(std::move(socket).value(), std::move(worker), std::move(receiver), errored,
                                         drain_bound);
  auto thread = thread_util::spawn_named(
      kThreadName, std::move(thread_config),
      [runner = std::move(runner), hand_off = std::move(hand_off), errored]() mutable {
        auto set_up = runner->set_up(hand_off);
        {
          // Nothing more to hand over; after a failed set-up, this is what start() sees.
          auto done = std::move(hand_off);
        }
        if (!set_up) {
          runner.reset();  // closes the socket and releases the channel
          KLOG_ERROR(kLogTarget, "HMI runner thread setup failed: ", set_up.error().debug());
          errored->store(true, std::memory_order_relaxed);
          return;
        }
        runner->run();
      });
  if (!thread) return StartFailure(std::move(thread).error());
  auto doorbell = handed.recv();
  if (!doorbell) {
    thread.value().detach();
    return StartFailure(HmiError::io(IoError::with_message(base::IoKind::Other, std::string(doorbell.error().text()))));
  }
  return StartedRunner{std::move(thread).value(), std::move(doorbell).value(), std::move(errored)};
}

}  // namespace kestrow::hmi::runner
