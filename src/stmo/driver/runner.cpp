#include "stmo/driver/runner.h"

#include <sched.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <string>
#include <utility>

#include "base/log.h"
#include "thread_util/thread_error.h"
#include "thread_util/worker_poll.h"
#include "thread_util/worker_start.h"

namespace kestrow::stmo::driver {
namespace {

using Clock = std::chrono::steady_clock;
using base::IoError;
using proto::MotionCommandPacket;
using proto::TxPackets;
using thread_util::GeneralThreadError;

constexpr uint64_t kSocketToken = 0;
constexpr uint64_t kWakerToken = 1;
constexpr size_t kMaxEvents = 64;
constexpr int kMaxPasses = 64;

// How long a send may keep retrying a socket that would block, per packet kind.
constexpr auto kControlBudget = std::chrono::milliseconds(24);  // start, version query, stop
constexpr auto kMotionBudget = std::chrono::milliseconds(6);    // set-points and holds
constexpr auto kPositionBudget = std::chrono::milliseconds(2);  // command-position requests
constexpr auto kRetryPause = std::chrono::microseconds(500);
// The controller is asked for its commanded position at most this often, once it has told its
// protocol version.
constexpr auto kPositionInterval = std::chrono::milliseconds(128);

using Budget = std::optional<Clock::duration>;

std::string bytes_text(const uint8_t* data, size_t n) {
  std::string out = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(data[i]);
  }
  return out + "]";
}

bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

class Runner {
 public:
  Runner(base::Fd socket, thread_util::ThreadHandle worker, base::Receiver<ToThreadMessage> messages,
         std::shared_ptr<RxMailbox> mailbox, std::shared_ptr<std::atomic<bool>> errored)
      : socket_(std::move(socket)),
        worker_(std::move(worker)),
        messages_(std::move(messages)),
        mailbox_(std::move(mailbox)),
        errored_(std::move(errored)),
        last_position_request_(Clock::now() - kPositionInterval) {}

  /// Makes the poller and the waker; reports the waker to the driver.
  base::Result<std::shared_ptr<const base::Waker>, GeneralThreadError> set_up();
  /// Serves until asked to stop, or until the poller fails (logged, and the error flag set).
  void run();

 private:
  enum class PassEnd { Drained, Stopped };

  /// Serves until asked to stop; gives the poller's failure when that ended it instead.
  std::optional<IoError> serve();

  void drain_messages();
  PassEnd receive_pass();
  void on_packet(proto::RxPackets packet);
  void on_status(const proto::RobotStatusPacket& status);
  std::optional<MotionCommandPacket> next_motion_command();
  void maybe_request_position();
  void shutdown(bool stop_requested);

  base::VoidResult<StreamMotionError> send(const TxPackets& packet, Budget budget, bool force_version_3 = false);
  base::VoidResult<StreamMotionError> retry_sending(size_t length, Clock::duration budget);

  base::Fd socket_;
  thread_util::ThreadHandle worker_;
  base::Receiver<ToThreadMessage> messages_;
  std::shared_ptr<RxMailbox> mailbox_;
  std::shared_ptr<std::atomic<bool>> errored_;
  std::optional<base::Epoll> poll_;
  std::shared_ptr<const base::Waker> waker_;

  std::deque<MaybeMany> pending_;
  uint32_t version_ = 0;  // the controller's protocol version, 0 until it told us
  bool last_was_last_ = false;
  Clock::time_point last_position_request_;
  std::array<uint8_t, proto::kTxBufferSize> tx_{};
  std::array<uint8_t, proto::kRxBufferSize> rx_{};
};

base::Result<std::shared_ptr<const base::Waker>, GeneralThreadError> Runner::set_up() {
  auto ready = thread_util::set_up_worker_poll(socket_.get(), base::Interest::Readable, kSocketToken, kWakerToken);
  if (!ready) return std::move(ready).error();
  poll_.emplace(std::move(ready.value().poll));
  waker_ = std::move(ready.value().waker);
  worker_.set_waker(waker_);
  return waker_;
}

void Runner::run() {
  // A runner that lost its poller has lost the connection, though the exit is orderly.
  if (auto failed = serve()) {
    KLOG_ERROR(kLogTarget, "Stream motion thread error: ", GeneralThreadError(std::move(*failed)).debug());
    errored_->store(true, std::memory_order_release);
  }
}

std::optional<IoError> Runner::serve() {
  std::array<base::PollEvent, kMaxEvents> events;
  for (;;) {
    if (worker_.stop_requested()) {
      shutdown(true);
      return std::nullopt;
    }
    auto waited = poll_->wait(events, std::nullopt);
    if (!waited) {
      shutdown(false);
      return std::move(waited).error();
    }
    bool woken = false, readable = false;
    for (size_t i = 0; i < waited.value(); ++i) {
      woken |= events[i].token == kWakerToken;
      readable |= events[i].token == kSocketToken;
    }
    // Messages first: a set-point queued before a status packet arrived must answer it.
    if (woken) {
      // Read only so that the counter can never fill up; the wake-up itself is the message.
      waker_->drain();
      drain_messages();
    }
    if (readable) {
      // A pass cut short by an empty datagram or a receive error leaves the rest of the queue
      // without a new edge, so passes repeat until the socket has nothing more (a bounded number
      // of times, in case an error should repeat; the next datagram raises a new edge anyway).
      for (int pass = 0; pass < kMaxPasses && receive_pass() == PassEnd::Stopped; ++pass) maybe_request_position();
      maybe_request_position();
    }
  }
}

void Runner::drain_messages() {
  for (;;) {
    auto received = messages_.try_recv();
    if (!received) return;
    std::visit(
        [&](auto&& message) {
          using M = std::decay_t<decltype(message)>;
          if constexpr (std::is_same_v<M, MaybeMany>) {
            pending_.push_back(std::move(message));
          } else if constexpr (std::is_same_v<M, proto::Start>) {
            (void)send(proto::Start{}, kControlBudget, true);
            (void)send(proto::VersionQuery{}, kControlBudget, true);
          } else if constexpr (std::is_same_v<M, proto::Stop>) {
            (void)send(proto::Stop{}, kControlBudget);
          } else {
            (void)send(message, std::nullopt);
            KLOG_INFO(kLogTarget, "Sent ThresholdTableRequest");
          }
        },
        std::move(received).value());
  }
}

Runner::PassEnd Runner::receive_pass() {
  for (;;) {
    const ssize_t n = ::recv(socket_.get(), rx_.data(), rx_.size(), 0);
    if (n < 0) {
      const int error = errno;
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) return PassEnd::Drained;
      KLOG_ERROR(kLogTarget, "Error receiving packet: ", IoError::from_os(error).debug());
      return PassEnd::Stopped;
    }
    if (n == 0) {
      KLOG_WARN(kLogTarget, "Received empty packet");
      return PassEnd::Stopped;
    }
    const auto size = static_cast<size_t>(n);
    auto packet = proto::decode(std::span<const uint8_t>(rx_.data(), size));
    if (!packet) {
      KLOG_WARN(kLogTarget, "Received unknown packet: (", size, ") ", bytes_text(rx_.data(), size));
      continue;
    }
    on_packet(std::move(*packet));
  }
}

void Runner::on_packet(proto::RxPackets packet) {
  if (const auto* version = std::get_if<proto::Version>(&packet)) {
    version_ = version->version;
    mailbox_->put(std::move(packet));
    KLOG_INFO(kLogTarget, "Detected Stream Motion protocol version ", version_);
    return;
  }
  if (const auto* status = std::get_if<proto::RobotStatusPacket>(&packet)) {
    const proto::RobotStatusPacket copy = *status;
    mailbox_->put(std::move(packet));
    on_status(copy);
    return;
  }
  mailbox_->put(std::move(packet));
}

void Runner::on_status(const proto::RobotStatusPacket& status) {
  const proto::StatusBitfield bits{status.status};
  if (!bits.ready_for_commands()) return;
  // A set-point queued while this pass was running (its wake-up not yet seen) still answers
  // this status packet.
  drain_messages();
  if (auto command = next_motion_command()) {
    command->seq = status.seq;
    (void)send(*command, kMotionBudget);
    last_was_last_ = command->last_command;
    return;
  }
  if (!bits.command_received()) return;
  // The hold goes out before the warning: a log record costs time the cycle does not have.
  (void)send(MotionCommandPacket::from_status(status), kMotionBudget);
  if (!last_was_last_) {
    KLOG_WARN(kLogTarget, "Motion command queue empty, last command was not marked last. Sending hold command.");
  }
}

std::optional<MotionCommandPacket> Runner::next_motion_command() {
  while (!pending_.empty()) {
    MaybeMany& front = pending_.front();
    if (auto* one = std::get_if<MotionCommandPacket>(&front)) {
      MotionCommandPacket command = *one;
      pending_.pop_front();
      return command;
    }
    auto& many = std::get<std::vector<MotionCommandPacket>>(front);
    if (!many.empty()) {
      MotionCommandPacket command = many.back();
      many.pop_back();
      return command;
    }
    pending_.pop_front();
  }
  return std::nullopt;
}

void Runner::maybe_request_position() {
  if (version_ == 0) return;
  const auto now = Clock::now();
  if (now - last_position_request_ < kPositionInterval) return;
  (void)send(proto::CommandPositionRequest{}, kPositionBudget);
  last_position_request_ = now;
}

base::VoidResult<StreamMotionError> Runner::send(const TxPackets& packet, Budget budget, bool force_version_3) {
  auto encoded = proto::encode_into(packet, force_version_3 ? proto::kClientVersion : version_, tx_);
  if (!encoded) return std::move(encoded).error();
  const size_t length = encoded.value();
  if (base::retry_eintr([&] { return ::send(socket_.get(), tx_.data(), length, MSG_NOSIGNAL); }) >= 0) return {};
  const int error = errno;
  if (!would_block(error)) return StreamMotionError::from_io_error(IoError::from_os(error));
  if (!budget) return StreamMotionError::timeout();
  return retry_sending(length, *budget);
}

base::VoidResult<StreamMotionError> Runner::retry_sending(size_t length, Clock::duration budget) {
  const auto start = Clock::now();
  for (;;) {
    if (Clock::now() - start >= budget) return StreamMotionError::timeout();
    if (base::retry_eintr([&] { return ::send(socket_.get(), tx_.data(), length, MSG_NOSIGNAL); }) >= 0) return {};
    const int error = errno;
    if (!would_block(error)) {
      IoError io = IoError::from_os(error);
      KLOG_ERROR(kLogTarget, "Error sending packet: ", io.debug());
      return StreamMotionError::from_io_error(std::move(io));
    }
    const auto resume = Clock::now() + kRetryPause;
    while (Clock::now() < resume) sched_yield();
  }
}

void Runner::shutdown(bool stop_requested) {
  if (stop_requested) {
    // The driver queues its Stop just before it raises the flag, possibly while a pass was
    // running: look once more, so the controller always hears it. Queued motion is dropped.
    for (;;) {
      auto received = messages_.try_recv();
      if (!received) break;
      if (std::holds_alternative<proto::Stop>(received.value())) (void)send(proto::Stop{}, kControlBudget);
    }
    KLOG_INFO(kLogTarget, "StreamMotionContext exited");
  } else if (version_ != 0) {
    if (auto sent = send(proto::Stop{}, kControlBudget); !sent) {
      KLOG_ERROR(kLogTarget, "Error sending stop packet during shutdown: ", sent.error().debug());
    }
    KLOG_INFO(kLogTarget, "StreamMotionContext exited");
  } else {
    KLOG_INFO(kLogTarget, "StreamMotionContext exiting (never started)");
  }
  worker_.set_running(false);
}

}  // namespace

base::Result<StartedRunner, StartFailure> start_runner(base::Fd socket, thread_util::ThreadHandle worker,
                                                       base::Receiver<ToThreadMessage> messages,
                                                       std::shared_ptr<RxMailbox> mailbox,
                                                       std::shared_ptr<std::atomic<bool>> errored,
                                                       std::optional<thread_util::ThreadConfig> thread_config) {
  auto started = thread_util::start_worker(
      kRunnerThreadName, std::move(thread_config),
      std::make_unique<Runner>(std::move(socket), std::move(worker), std::move(messages), std::move(mailbox),
                               std::move(errored)),
      [](const GeneralThreadError& error) {
        KLOG_ERROR(kLogTarget, "Stream motion thread error: ", error.debug());
      });
  if (!started) {
    if (auto* refused = std::get_if<IoError>(&started.error())) return StartFailure(std::move(*refused));
    return StartFailure(StreamMotionError::not_connected());
  }
  return StartedRunner{std::move(started.value().thread), std::move(started.value().report)};
}

}  // namespace kestrow::stmo::driver
