#include "rmi/driver/runner.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <span>
#include <deque>
#include <utility>

#include "base/log.h"
#include "base/tcp_connect.h"
#include "rmi/driver/framing.h"
#include "rmi/proto/envelope.h"
#include "thread_util/thread_error.h"
#include "thread_util/worker_poll.h"

namespace kestrow::rmi::driver {
namespace {

using Clock = std::chrono::steady_clock;
using base::IoError;
using thread_util::GeneralThreadError;
using thread_util::ThreadErrorKind;

constexpr uint64_t kSocketToken = 0;
constexpr uint64_t kWakerToken = 1;
constexpr size_t kReadChunk = 8192;
constexpr size_t kMaxEvents = 128;
// How long a wait lasts with nothing to write, and with lines waiting for the socket or for a
// free slot.
constexpr auto kIdleWait = std::chrono::milliseconds(8);
constexpr auto kBusyWait = std::chrono::milliseconds(96);
// After an event the runner keeps polling without sleeping for this long: on a busy connection
// the next request or reply follows within microseconds, far sooner than a sleeping thread is
// woken again. An idle connection costs nothing once the window has passed.
constexpr auto kSpinWindow = std::chrono::microseconds(100);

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

class Runner {
 public:
  Runner(base::Fd socket, thread_util::ThreadHandle worker, base::Receiver<RunnerMessage> receiver,
         RmiDriverConfig config, std::shared_ptr<std::atomic<bool>> errored)
      : socket_(std::move(socket)),
        worker_(std::move(worker)),
        receiver_(std::move(receiver)),
        config_(std::move(config)),
        errored_(std::move(errored)) {}

  base::VoidResult<GeneralThreadError> set_up(base::Sender<std::shared_ptr<const base::Waker>>& hand_off);
  void run();

 private:
  std::optional<RmiError> serve();
  std::optional<RmiError> read_available();
  void on_piece(const LineFramer::Piece& piece);
  void on_line(std::string_view bytes);
  void on_reply(std::string_view text);
  size_t match(std::string_view name, std::optional<uint32_t> sequence_id) const;
  void complete(size_t index, ResponseOrError value);
  void take_messages();
  bool disconnect_pending() const;
  void write_step();
  void finish(std::optional<RmiError> failure);

  base::Fd socket_;
  thread_util::ThreadHandle worker_;
  base::Receiver<RunnerMessage> receiver_;
  RmiDriverConfig config_;
  std::shared_ptr<std::atomic<bool>> errored_;

  std::optional<base::Epoll> poll_;
  std::shared_ptr<const base::Waker> waker_;
  std::deque<PendingWrite> pending_;
  std::deque<InFlight> in_flight_;
  LineFramer framer_;
  bool no_delay_ = false;
  bool drop_rest_ = false;  // the rest of this read has no request to answer
  // Once the disconnect line is out, the runner writes nothing more and waits (up to the
  // configured time-out) for its answer.
  std::optional<RequestHandle> disconnect_sent_;
  Clock::time_point disconnect_deadline_{};
  std::optional<Clock::time_point> stop_deadline_;
  // A controller that never completes the connection ends the runner after one time-out.
  Clock::time_point connect_deadline_{};
};

base::VoidResult<GeneralThreadError> Runner::set_up(base::Sender<std::shared_ptr<const base::Waker>>& hand_off) {
  auto ready = thread_util::set_up_worker_poll(socket_.get(), base::Interest::Both, kSocketToken, kWakerToken, hand_off);
  if (!ready) return std::move(ready).error();
  poll_.emplace(std::move(ready.value().poll));
  waker_ = std::move(ready.value().waker);
  return {};
}

void Runner::run() { finish(serve()); }

std::optional<RmiError> Runner::serve() {
  std::array<base::PollEvent, kMaxEvents> events;
  Clock::time_point spin_until{};
  connect_deadline_ = Clock::now() + config_.timeout.as_duration();
  for (;;) {
    const std::chrono::nanoseconds timeout = Clock::now() < spin_until ? std::chrono::nanoseconds::zero()
                                             : pending_.empty()         ? std::chrono::nanoseconds(kIdleWait)
                                                                        : std::chrono::nanoseconds(kBusyWait);
    auto waited = poll_->wait(events, timeout);
    if (!waited) return RmiError::send_failed(std::move(waited).error());
    if (waited.value() > 0) spin_until = Clock::now() + kSpinWindow;
    for (size_t i = 0; i < waited.value(); ++i) {
      const base::PollEvent& event = events[i];
      if (event.token == kSocketToken) {
        if (event.writable() && !no_delay_) {
          // Writable for the first time: the connection is complete, and writing may start.
          if (!base::set_nodelay(socket_.get())) {
            return RmiError::send_failed(IoError::with_message(base::IoKind::Other, "Failed to set TCP_NODELAY"));
          }
          no_delay_ = true;
        }
        if (auto ended = read_available()) {
          // After the disconnect, the controller closing its side is the expected end.
          if (disconnect_sent_) return std::nullopt;
          return ended;
        }
      } else if (event.token == kWakerToken) {
        waker_->drain();
      } else {
        continue;
      }
      take_messages();
      write_step();
    }

    if (disconnect_sent_) {
      if (disconnect_sent_->is_set() || Clock::now() >= disconnect_deadline_) return std::nullopt;
      continue;
    }
    if (!no_delay_ && Clock::now() >= connect_deadline_) {
      // The same error as a handshake that runs out of time.
      return RmiError::send_failed(IoError::from_os(EAGAIN));
    }
    if (worker_.stop_requested()) {
      take_messages();
      if (!disconnect_pending()) return std::nullopt;
      // The disconnect line still waits for the socket; give it one time-out, so that a
      // connection that never completes cannot hold the stop forever.
      const auto now = Clock::now();
      if (!stop_deadline_) stop_deadline_ = now + config_.timeout.as_duration();
      if (now >= *stop_deadline_) return std::nullopt;
    }
  }
}

/// Reads until the socket has nothing more; gives how the connection ended, if it did.
std::optional<RmiError> Runner::read_available() {
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = base::retry_eintr([&] { return ::recv(socket_.get(), buffer, sizeof buffer, 0); });
    if (n == 0) return RmiError::disconnected();  // the controller closed the connection
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      return RmiError::send_failed(IoError::last_os());
    }
    drop_rest_ = false;
    for (const LineFramer::Piece& piece : framer_.feed(std::string_view(buffer, static_cast<size_t>(n)))) {
      on_piece(piece);
    }
  }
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
  entry.reply.complete(std::move(value));
}

void Runner::take_messages() {
  for (;;) {
    auto received = receiver_.try_recv();
    if (!received) return;
    RunnerMessage& message = received.value();
    if (message.kind == RunnerMessage::Kind::Disconnect && message.put_first) {
      // Ahead of every queued request, but never into the middle of a line partly written.
      auto at = pending_.begin();
      if (at != pending_.end() && at->written > 0) ++at;
      pending_.insert(at, PendingWrite{std::move(message)});
    } else {
      pending_.push_back(PendingWrite{std::move(message)});
    }
  }
}

bool Runner::disconnect_pending() const {
  return std::any_of(pending_.begin(), pending_.end(),
                     [](const PendingWrite& w) { return w.message.kind == RunnerMessage::Kind::Disconnect; });
}

void Runner::write_step() {
  if (!no_delay_ || disconnect_sent_) return;
  while (!pending_.empty()) {
    PendingWrite& front = pending_.front();
    const bool disconnect = front.message.kind == RunnerMessage::Kind::Disconnect;
    // The disconnect is never answered in time if it must wait for a slot that only answers
    // free, so it alone passes the limit.
    if (!disconnect && in_flight_.size() >= config_.buffer_cnt) return;
    const std::string& line = front.message.line;
    const ssize_t n = base::retry_eintr([&] {
      return ::send(socket_.get(), line.data() + front.written, line.size() - front.written, MSG_NOSIGNAL);
    });
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // This request alone fails; whether the connection itself is lost, the next read tells.
      front.message.reply.complete(RmiError::send_failed(IoError::last_os()));
      pending_.pop_front();
      continue;
    }
    front.written += static_cast<size_t>(n);
    if (front.written < line.size()) continue;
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

void Runner::finish(std::optional<RmiError> failure) {
  if (!failure && ::shutdown(socket_.get(), SHUT_RDWR) != 0 && errno != ENOTCONN) {
    failure = RmiError::send_failed(IoError::last_os());
  }
  // The flags first: whoever a completed handle wakes must already see the connection gone.
  worker_.set_running(false);
  if (failure) errored_->store(true, std::memory_order_relaxed);
  if (failure) {
    KLOG_WARN(kLogTarget, "RMI Runner encountered an error: ", failure->display());
  } else {
    KLOG_INFO(kLogTarget, "RMI Runner thread terminating");
  }
  // Closing the channel first means a message sent from now on comes back to its sender; those
  // still queued, the unwritten and the unanswered requests are then completed with
  // RmiError::Disconnected as they are released.
  receiver_.close();
  pending_.clear();
  in_flight_.clear();
}

}  // namespace

base::Result<base::Fd, IoError> open_tcp(const IpAddress& address, uint16_t port) {
  return base::open_tcp(std::span<const uint8_t>(address.bytes.data(), address.v6 ? 16 : 4), port);
}

base::Result<StartedRunner, RmiError> start_runner(const IpAddress& address, uint16_t port,
                                                   thread_util::ThreadHandle worker,
                                                   base::Receiver<RunnerMessage> receiver, RmiDriverConfig config,
                                                   std::optional<thread_util::ThreadConfig> thread_config) {
  auto socket = open_tcp(address, port);
  if (!socket) return RmiError::send_failed(std::move(socket).error());
  auto [hand_off, handed] = base::channel<std::shared_ptr<const base::Waker>>();
  auto errored = std::make_shared<std::atomic<bool>>(false);
  auto runner = std::make_unique<Runner>(std::move(socket).value(), std::move(worker), std::move(receiver),
                                         std::move(config), errored);
  auto thread = thread_util::spawn_named(
      kRunnerThreadName, std::move(thread_config),
      [runner = std::move(runner), hand_off = std::move(hand_off), errored]() mutable {
        auto set_up = runner->set_up(hand_off);
        if (!set_up) {
          KLOG_ERROR(kLogTarget, "RMI runner thread setup failed: ", set_up.error().debug());
          errored->store(true, std::memory_order_relaxed);
        }
        {
          // Nothing more to hand over; after a failed set-up, this is what start_runner sees.
          auto done = std::move(hand_off);
        }
        if (set_up) runner->run();
      });
  if (!thread) return RmiError::send_failed(std::move(thread).error());
  auto waker = handed.recv();
  if (!waker) {
    thread.value().detach();
    return RmiError::send_failed(IoError::with_message(base::IoKind::Other, std::string(waker.error().text())));
  }
  return StartedRunner{std::move(thread).value(), std::move(waker).value(), std::move(errored)};
}

}  // namespace kestrow::rmi::driver
