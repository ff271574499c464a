#include "rmi/driver/driver.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>

#include "base/log.h"
#include "base/tcp_connect.h"
#include "rmi/driver/framing.h"
#include "rmi/proto/commands.h"

namespace kestrow::rmi::driver {
namespace {

using base::IoError;
using Clock = std::chrono::steady_clock;
using proto::communication::FrcConnectResponse;

constexpr size_t kHandshakeReadSize = 4096;

RmiError io_failure(IoError error) { return RmiError::send_failed(std::move(error)); }

RmiError closed_channel() {
  return io_failure(IoError::with_message(base::IoKind::Other, "sending on a closed channel"));
}

/// The error of a socket wait that ran out of time: what a read past its socket time-out gives.
RmiError timed_out() { return io_failure(IoError::from_os(EAGAIN)); }

/// The handshake on the controller's port 16001: one FRC_Connect line out, one read back. The
/// socket's send and receive waits are bounded by the configured time-out, as socket time-outs
/// would bound them, but in slices so that the caller can be interrupted.
base::Result<FrcConnectResponse, RmiError> handshake(const RmiDriverConfig& config, const Interrupted& interrupted) {
  auto opened = open_tcp(config.address, kHandshakePort);
  if (!opened) return io_failure(std::move(opened).error());
  const base::Fd socket = std::move(opened).value();
  const int fd = socket.get();

  // A zero time-out would mean "wait for ever" to a socket, so it is refused outright.
  if (config.timeout.is_zero()) {
    return io_failure(IoError::with_message(base::IoKind::InvalidInput, "cannot set a 0 duration timeout"));
  }
  const auto timeout = config.timeout.as_duration();
  // A controller that drops the connection attempt must not hold connect() for the kernel's
  // two minutes of retries: establishing the connection gets one time-out, like a read.
  auto connected = base::await_connected(fd, Clock::now() + timeout, interrupted);
  if (!connected) return io_failure(std::move(connected).error());
  if (!connected.value()) return timed_out();
  if (auto nodelay = base::set_nodelay(fd); !nodelay) return io_failure(std::move(nodelay).error());

  SendPacket connect_packet = pack<SendPacket>(proto::communication::FrcConnect{});
  auto encoded = encode_request(connect_packet, Capabilities{}, {});
  if (!encoded) return std::move(encoded).error();
  const std::string& request = encoded.value().line;
  size_t written = 0;
  while (written < request.size()) {
    auto ready = base::wait_ready(fd, POLLOUT, Clock::now() + timeout, interrupted);
    if (!ready) return io_failure(std::move(ready).error());
    if (!ready.value()) return timed_out();
    const ssize_t n = base::retry_eintr(
        [&] { return ::send(fd, request.data() + written, request.size() - written, MSG_NOSIGNAL); });
    if (n < 0) {
      if (errno == EAGAIN) continue;
      return io_failure(IoError::last_os());
    }
    written += static_cast<size_t>(n);
  }

  // One read only: the controller sends its answer as one line at once.
  char buffer[kHandshakeReadSize] = {};
  ssize_t received = -1;
  const auto deadline = Clock::now() + timeout;
  while (received < 0) {
    auto ready = base::wait_ready(fd, POLLIN, deadline, interrupted);
    if (!ready) return io_failure(std::move(ready).error());
    if (!ready.value()) return timed_out();
    received = base::retry_eintr([&] { return ::recv(fd, buffer, sizeof buffer, 0); });
    if (received < 0 && errno != EAGAIN) return io_failure(IoError::last_os());
  }

  auto lines = split_lines(std::string_view(buffer, static_cast<size_t>(received)));
  if (!lines) return std::move(lines).error();
  KLOG_DEBUG(kLogTarget, "Connect response: ", lines.value().text());
  if (lines.value().size() != 1) {
    return RmiError::packet_structure("Expected single response from FRC_Connect, got: " + lines.value().debug());
  }
  auto reply = FrcConnectResponse::from_json(lines.value().lines().front());
  if (!reply) return RmiError::serialization(reply.error());
  if (reply.value().error_id != 0) return RmiError::fanuc(reply.value().error_id);
  const auto major = static_cast<uint8_t>(reply.value().major_version & 0xFF);
  if (major < config.expected_major_version) {
    return RmiError::initialize_failed("Robot major version " + std::to_string(major) + " is lower than expected " +
                                       std::to_string(config.expected_major_version));
  }
  return reply.value();
}

}  // namespace

base::Result<FrcConnectResponse, RmiError> RmiDriver::connect(std::optional<thread_util::ThreadConfig> thread_config,
                                                              const Interrupted& interrupted) {
  if (connection_) return RmiError::packet_structure("Driver already started");
  auto reply = handshake(config_, interrupted);
  if (!reply) return std::move(reply).error();

  thread_util::ThreadHandle owner;
  auto started = start_runner(config_.address, reply.value().port_number, owner.worker_copy(), config_,
                              std::move(thread_config));
  if (!started) return std::move(started).error();
  owner.set_handle(std::move(started.value().thread));
  owner.set_waker(std::move(started.value().waker));
  sequence_.store(0, std::memory_order_relaxed);
  connection_.emplace(
      RmiConnection{std::move(owner), std::move(started.value().session), std::move(started.value().errored)});
  major_version_ = static_cast<uint8_t>(reply.value().major_version & 0xFF);
  minor_version_ = static_cast<uint8_t>(reply.value().minor_version & 0xFF);
  return reply;
}

uint32_t RmiDriver::next_sequence_id() {
  uint32_t current = sequence_.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = current == UINT32_MAX ? 1 : current + 1;
  } while (!sequence_.compare_exchange_weak(current, next, std::memory_order_relaxed));
  return next;
}

base::Result<RequestHandle, RmiError> RmiDriver::send(SendPacket packet) {
  if (!connection_ || !connection_->thread.is_running()) return RmiError::disconnected();
  auto request = encode_request(packet, Capabilities{major_version_, config_.software_options},
                                [this] { return next_sequence_id(); });
  if (!request) return std::move(request).error();
  KLOG_DEBUG(kLogTarget, "Sending packet to runner: ", text_form(packet).value_or(std::string()));

  auto handle = RequestHandle::create(request.value().packet_name, connection_->session);
  const bool initialize = rmi::unwrap<proto::commands::FrcInitialize>(packet) != nullptr;
  RunnerMessage message{RunnerMessage::Kind::Packet, std::move(request.value().line), request.value().packet_name,
                        request.value().sequence_id, OwedReply(handle)};
  message.restarts_numbering = initialize;
  if (!connection_->session->submit(std::move(message))) return closed_channel();
  if (initialize) {
    // The controller numbers instructions from 1 again after every FRC_Initialize.
    sequence_.store(0, std::memory_order_relaxed);
  }
  return handle;
}

std::optional<RmiConnection> RmiDriver::take_connection() {
  std::optional<RmiConnection> connection = std::exchange(connection_, std::nullopt);
  if (connection && connection->thread.inherited()) {
    // In a forked child the runner is the parent's, and the channel's lock may have been held
    // by it at the fork and so stay locked here for good: nothing of the connection is touched,
    // its memory is simply kept.
    static_cast<void>(new RmiConnection(std::move(*connection)));
    return std::nullopt;
  }
  return connection;
}

base::Result<RequestHandle, RmiError> RmiDriver::disconnect(const Interrupted& interrupted) {
  // An inherited connection counts as lost: disconnecting it fails as on a closed channel.
  const bool inherited = connection_ && connection_->thread.inherited();
  std::optional<RmiConnection> connection = take_connection();
  if (inherited) return closed_channel();
  if (!connection) return RmiError::disconnected();
  SendPacket packet = pack<SendPacket>(proto::communication::FrcDisconnect{});
  auto request = encode_request(packet, Capabilities{}, {});
  if (!request) return std::move(request).error();
  auto handle = RequestHandle::create(request.value().packet_name);
  RunnerMessage message{RunnerMessage::Kind::Disconnect, std::move(request.value().line), request.value().packet_name,
                        std::nullopt, OwedReply(handle), true};
  // On failure the connection is released here too, which stops and joins the runner.
  if (!connection->session->submit(std::move(message))) return closed_channel();
  // Ask the runner to end (it still writes the disconnect and awaits its answer), then wait for it
  // to settle the disconnect handle, which can take up to twice the time-out, in slices so
  // Ctrl-C keeps working; an abandoned wait leaves the runner to end by itself.
  connection->thread.request_stop();
  if (const auto& waker = connection->thread.waker()) (void)waker->wake();
  while (!handle.cell()->wait_for(std::chrono::milliseconds(100))) {
    if (interrupted && interrupted()) {
      connection->thread.detach();
      return handle;
    }
  }
  connection->thread.join();
  return handle;
}

bool RmiDriver::is_connected() const { return connection_ && connection_->thread.is_running(); }

bool RmiDriver::has_connection_errored() const {
  return connection_ &&
         (connection_->errored->load(std::memory_order_relaxed) || connection_->thread.inherited());
}

std::optional<std::pair<uint8_t, uint8_t>> RmiDriver::version() const {
  if (!connection_) return std::nullopt;
  return std::pair{major_version_, minor_version_};
}

}  // namespace kestrow::rmi::driver
