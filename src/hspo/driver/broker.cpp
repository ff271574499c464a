#include "hspo/driver/broker.h"

#include <arpa/inet.h>
#include <cxxabi.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/channel.h"
#include "base/fd.h"
#include "base/fork_stamp.h"
#include "base/log.h"
#include "thread_util/thread_error.h"
#include "thread_util/worker_start.h"

namespace kestrow::hspo::driver {
namespace {

using Clock = std::chrono::steady_clock;
using thread_util::GeneralThreadError;
using thread_util::ThreadErrorKind;
using Waker = std::shared_ptr<const base::Waker>;

constexpr std::string_view kThreadName = "hspo_server";
constexpr auto kLongestPoll = std::chrono::milliseconds(256);
// A wait of zero would turn the loop into a spin; epoll counts whole milliseconds anyway.
constexpr auto kShortestPoll = std::chrono::milliseconds(1);
constexpr size_t kDatagramBytes = 2048;
constexpr size_t kEventCapacity = 256;
// Datagrams taken per system call: a burst is read in a few calls instead of one per datagram.
constexpr size_t kBatch = 64;
// A larger kernel buffer rides out the scheduling stalls of a loaded machine (the default holds
// about 256 datagrams); the kernel cuts the request to what the system allows.
constexpr int kReceiveBufferBytes = 4 << 20;

// ---- listen_on ---------------------------------------------------------------------------------

bool is_digit(char c) { return c >= '0' && c <= '9'; }

/// All decimal digits, at least one, value at most `max` (leading zeros allowed).
std::optional<uint64_t> read_decimal(std::string_view s, uint64_t max) {
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > max) return std::nullopt;
  }
  return v;
}

/// Four decimal octets separated by dots, each 0 to 255 without leading zeros.
std::optional<in_addr> read_ipv4(std::string_view s) {
  std::array<uint8_t, 4> bytes{};
  for (size_t i = 0; i < 4; ++i) {
    const size_t dot = s.find('.');
    if ((i < 3) != (dot != std::string_view::npos)) return std::nullopt;
    const std::string_view octet = s.substr(0, dot);
    if (octet.size() > 3 || (octet.size() > 1 && octet[0] == '0')) return std::nullopt;
    const auto v = read_decimal(octet, 255);
    if (!v) return std::nullopt;
    bytes[i] = static_cast<uint8_t>(*v);
    s = i < 3 ? s.substr(dot + 1) : std::string_view();
  }
  in_addr out{};
  std::memcpy(&out, bytes.data(), 4);
  return out;
}

std::optional<ListenAddress> parse_v4(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto addr = read_ipv4(text.substr(0, colon));
  const auto port = read_decimal(text.substr(colon + 1), 65535);
  if (!addr || !port) return std::nullopt;
  ListenAddress out;
  auto* sin = reinterpret_cast<sockaddr_in*>(&out.storage);
  sin->sin_family = AF_INET;
  sin->sin_port = htons(static_cast<uint16_t>(*port));
  sin->sin_addr = *addr;
  out.length = sizeof(sockaddr_in);
  return out;
}

std::optional<ListenAddress> parse_v6(std::string_view text) {
  if (text.empty() || text.front() != '[') return std::nullopt;
  const size_t close = text.find(']');
  if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
  std::string_view inside = text.substr(1, close - 1);
  const auto port = read_decimal(text.substr(close + 2), 65535);
  if (!port) return std::nullopt;
  uint32_t scope = 0;
  if (const size_t percent = inside.find('%'); percent != std::string_view::npos) {
    const auto id = read_decimal(inside.substr(percent + 1), UINT32_MAX);
    if (!id) return std::nullopt;
    scope = static_cast<uint32_t>(*id);
    inside = inside.substr(0, percent);
  }
  if (inside.find('\0') != std::string_view::npos) return std::nullopt;
  ListenAddress out;
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
  if (::inet_pton(AF_INET6, std::string(inside).c_str(), &sin6->sin6_addr) != 1) return std::nullopt;
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(static_cast<uint16_t>(*port));
  sin6->sin6_flowinfo = 0;
  sin6->sin6_scope_id = scope;
  out.length = sizeof(sockaddr_in6);
  return out;
}

// ---- the routing table ---------------------------------------------------------------------------

/// A source address as the routing table compares it: family and address bytes, port ignored.
struct SourceKey {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};
  bool operator==(const SourceKey&) const = default;
};

struct SourceKeyHash {
  size_t operator()(const SourceKey& k) const noexcept {
    uint64_t a = 0, b = 0;
    std::memcpy(&a, k.bytes.data(), 8);
    std::memcpy(&b, k.bytes.data() + 8, 8);
    return std::hash<uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ull) ^ static_cast<uint64_t>(k.v6));
  }
};

SourceKey key_of(const IpAddress& ip) { return SourceKey{ip.v6, ip.bytes}; }

/// An IPv4-mapped IPv6 source stays IPv6: it matches only an IPv6 registration.
std::optional<SourceKey> key_of(const sockaddr_storage& source) {
  SourceKey key;
  if (source.ss_family == AF_INET) {
    std::memcpy(key.bytes.data(), &reinterpret_cast<const sockaddr_in&>(source).sin_addr, 4);
    return key;
  }
  if (source.ss_family == AF_INET6) {
    key.v6 = true;
    std::memcpy(key.bytes.data(), &reinterpret_cast<const sockaddr_in6&>(source).sin6_addr, 16);
    return key;
  }
  return std::nullopt;
}

using RoutingTable = std::unordered_map<SourceKey, std::vector<RobotSender>, SourceKeyHash>;

/// Microseconds since the Unix epoch; 0 before it.
uint64_t system_time_micros() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// ---- the thread ----------------------------------------------------------------------------------

/// The receive buffers of one batch, made once.
struct Batch {
  std::vector<uint8_t> data = std::vector<uint8_t>(kBatch * kDatagramBytes, 0);
  std::array<sockaddr_storage, kBatch> sources{};
  std::array<iovec, kBatch> iov{};
  std::array<mmsghdr, kBatch> headers{};

  Batch() {
    for (size_t i = 0; i < kBatch; ++i) iov[i] = iovec{data.data() + i * kDatagramBytes, kDatagramBytes};
  }
  /// Readies the headers for the next call (the kernel overwrites the name lengths).
  void reset() {
    for (size_t i = 0; i < kBatch; ++i) {
      msghdr& h = headers[i].msg_hdr;
      h = msghdr{};
      h.msg_name = &sources[i];
      h.msg_namelen = sizeof(sockaddr_storage);
      h.msg_iov = &iov[i];
      h.msg_iovlen = 1;
    }
  }
};

/// What the broker thread's set-up opens: its poller, the bound socket and the waker that
/// registrations fire.
struct BrokerEndpoints {
  base::Epoll poll;
  base::Fd socket;
  Waker waker;
};

class BrokerLoop {
 public:
  BrokerLoop(BrokerEndpoints endpoints, base::Receiver<RobotSender> registrations,
             std::shared_ptr<std::atomic<bool>> stop)
      : poll_(std::move(endpoints.poll)),
        socket_(std::move(endpoints.socket)),
        waker_(std::move(endpoints.waker)),
        registrations_(std::move(registrations)),
        stop_(std::move(stop)),
        events_(kEventCapacity) {}

  /// Runs until the stop flag is seen after a wait; the routing table, and with it every
  /// receiver's sending ends, goes when the loop ends.
  void run() {
    for (;;) {
      const auto n = poll_.wait(events_, std::max<std::chrono::nanoseconds>(poll_timeout_, kShortestPoll));
      const size_t ready = n ? n.value() : 0;  // a failed wait counts as one without events
      if (stop_->load(std::memory_order_relaxed)) return;
      take_registrations();
      for (size_t i = 0; i < ready; ++i) {
        if (events_[i].token == 0 && events_[i].readable()) drain_socket();
        if (events_[i].token == 1) waker_->drain();
      }
      connection_pass();
      removal_pass();
    }
  }

 private:
  void take_registrations() {
    for (;;) {
      auto next = registrations_.try_recv();
      if (!next) return;
      RobotSender sender = std::move(next).value();
      poll_timeout_ = std::min(poll_timeout_, sender.connection_timeout);
      table_[key_of(sender.ip)].push_back(std::move(sender));
    }
  }

  void drain_socket() {
    for (;;) {
      batch_.reset();
      const int n = base::retry_eintr(
          [&] { return ::recvmmsg(socket_.get(), batch_.headers.data(), kBatch, MSG_DONTWAIT, nullptr); });
      if (n <= 0) return;  // would block, or failed: the error is dropped
      for (int i = 0; i < n; ++i) {
        const size_t len = std::min<size_t>(batch_.headers[i].msg_len, kDatagramBytes);
        route(std::span<const uint8_t>(batch_.data.data() + static_cast<size_t>(i) * kDatagramBytes, len),
              batch_.sources[static_cast<size_t>(i)]);
      }
      // A short batch means the kernel found the queue empty; a datagram arriving after that
      // raises a new edge, so the call that would only report EAGAIN is saved.
      if (static_cast<size_t>(n) < kBatch) return;
    }
  }

  void route(std::span<const uint8_t> datagram, const sockaddr_storage& source) {
    if (datagram.empty()) return;
    const auto key = key_of(source);
    if (!key) return;
    const auto found = table_.find(*key);
    if (found == table_.end() || found->second.empty()) return;
    const auto packet = proto::decode(datagram);
    if (!packet) return;
    const auto arrival = Clock::now();
    const uint64_t system_micros = system_time_micros();
    for (RobotSender& sender : found->second) sender.deliver(*packet, arrival, system_micros);
  }

  void connection_pass() {
    const auto now = Clock::now();
    for (auto& [key, senders] : table_) {
      for (RobotSender& s : senders) {
        bool connected = false;
        if (s.last_packet_time) {
          const auto elapsed = std::max(now - *s.last_packet_time, Clock::duration::zero());
          connected = elapsed <= s.connection_timeout;
          if (!connected) s.last_packet_time.reset();
        }
        s.connected->store(connected, std::memory_order_relaxed);
      }
    }
  }

  void removal_pass() {
    for (auto& [key, senders] : table_) {
      std::erase_if(senders, [](const RobotSender& s) { return s.receiver_gone(); });
    }
  }

  base::Epoll poll_;
  base::Fd socket_;
  Waker waker_;
  base::Receiver<RobotSender> registrations_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::vector<base::PollEvent> events_;
  Batch batch_;
  RoutingTable table_;
  std::chrono::nanoseconds poll_timeout_ = kLongestPoll;
};

/// Opens what the broker thread waits on. What it made is closed when it fails, before the
/// caller hears of the failure.
base::Result<BrokerEndpoints, GeneralThreadError> open_endpoints(const ListenAddress& address) {
  auto poll = base::Epoll::create();
  if (!poll) return GeneralThreadError(ThreadErrorKind::FailedToCreatePoll);
  base::Fd socket(::socket(address.family(), SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket) return GeneralThreadError(ThreadErrorKind::FailedSocketBinding);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    return GeneralThreadError(ThreadErrorKind::FailedSocketBinding);
  }
  (void)::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
  if (!poll->add(socket.get(), base::Interest::Readable, 0)) {
    return GeneralThreadError(ThreadErrorKind::FailedSocketRegistry);
  }
  auto made = base::Waker::create();
  if (!made) return GeneralThreadError(ThreadErrorKind::FailedWakerCreation);
  auto waker = std::make_shared<const base::Waker>(std::move(made).value());
  if (!poll->add(waker->fd(), base::Interest::Readable, 1)) {
    return GeneralThreadError(ThreadErrorKind::FailedWakerCreation);
  }
  return BrokerEndpoints{std::move(poll).value(), std::move(socket), std::move(waker)};
}

/// The broker thread as start_worker runs it: the set-up opens the endpoints and reports the
/// waker, run() loops until the stop flag. An exception anywhere in the thread only raises
/// `panicked` (which destroy_broker reports), and leaves no record of its own.
class BrokerThread {
 public:
  BrokerThread(ListenAddress address, base::Receiver<RobotSender> registrations,
               std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> panicked)
      : address_(address),
        registrations_(std::move(registrations)),
        stop_(std::move(stop)),
        panicked_(std::move(panicked)) {}

  base::Result<Waker, GeneralThreadError> set_up() {
    try {
      auto opened = open_endpoints(address_);
      if (!opened) return std::move(opened).error();
      Waker waker = opened.value().waker;
      endpoints_.emplace(std::move(opened).value());
      return waker;
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      // The caller sees the failed set-up; the failure record stays away (see initialize_broker).
      panicked_->store(true, std::memory_order_relaxed);
      return GeneralThreadError(ThreadErrorKind::Custom);
    }
  }

  void run() {
    try {
      // The loop's buffers are made here, on the thread that uses them.
      BrokerLoop loop(std::move(*endpoints_), std::move(registrations_), std::move(stop_));
      endpoints_.reset();
      loop.run();
    } catch (abi::__forced_unwind&) {
      throw;
    } catch (...) {
      panicked_->store(true, std::memory_order_relaxed);
    }
  }

 private:
  ListenAddress address_;
  base::Receiver<RobotSender> registrations_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<std::atomic<bool>> panicked_;
  std::optional<BrokerEndpoints> endpoints_;
};

// ---- the process-wide slot -------------------------------------------------------------------------

struct Broker {
  base::Sender<RobotSender> registration_sender;
  Waker waker;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<std::atomic<bool>> panicked;
  std::thread thread;
  base::ForkStamp stamp;  ///< the process the thread runs in
};

struct Slot {
  std::mutex mutex;
  std::optional<Broker> broker;
};

Slot* g_slot = nullptr;

// A fork copies the slot's lock as it is: taken, if another thread was starting or stopping the
// broker at that moment, and then never released in the child. Forking therefore waits for the
// slot, and both processes release it afterwards.
void lock_slot_for_fork() { g_slot->mutex.lock(); }
void unlock_slot_after_fork() { g_slot->mutex.unlock(); }

Slot& slot() {
  static Slot* s = [] {
    g_slot = new Slot();  // lives as long as the process: the thread may outlive statics
    ::pthread_atfork(&lock_slot_for_fork, &unlock_slot_after_fork, &unlock_slot_after_fork);
    return g_slot;
  }();
  return *s;
}

/// Lets go of a thread that this process cannot join (it belongs to the parent of a fork).
void abandon(std::thread thread) { new std::thread(std::move(thread)); }

}  // namespace

std::optional<ListenAddress> parse_listen_address(std::string_view text) {
  if (auto v4 = parse_v4(text)) return v4;
  return parse_v6(text);
}

void RobotSender::deliver(const proto::HspoPacket& packet, Clock::time_point arrival, uint64_t system_micros) {
  last_packet_time = arrival;
  connected->store(true, std::memory_order_relaxed);
  // A lower clock than the last one counts as one wrap of the controller's 32-bit clock.
  const uint32_t c = proto::clock_of(packet);
  const uint64_t delta = static_cast<uint32_t>(c - last_clock);
  last_clock = c;
  clock_pair->advance(delta, system_micros);
  std::visit(
      [&](const auto& p) {
        using P = std::remove_cvref_t<decltype(p)>;
        if constexpr (std::is_same_v<P, proto::TcpCartesianPositionPacket>) tcp_sender.offer(p);
        if constexpr (std::is_same_v<P, proto::JointAnglesPacket>) joint_sender.offer(p);
        if constexpr (std::is_same_v<P, proto::VariablesPacket>) var_sender.offer(p);
      },
      packet);
}

void ClockPair::advance(uint64_t delta, uint64_t system_micros) {
  const uint64_t n = published_.load(std::memory_order_relaxed);  // this thread is the only writer
  const Values& current = slots_[n % 2];
  Values& next = slots_[(n + 1) % 2];
  // A reader that sees any of the stores below also sees the count of the previous write, which
  // it compares with the count it started from.
  std::atomic_thread_fence(std::memory_order_release);
  next.hspo_clock_micros.store(current.hspo_clock_micros.load(std::memory_order_relaxed) + delta,
                               std::memory_order_relaxed);
  next.system_time_micros.store(system_micros, std::memory_order_relaxed);
  published_.store(n + 1, std::memory_order_release);
}

std::pair<uint64_t, uint64_t> ClockPair::read() const {
  for (;;) {
    const uint64_t n = published_.load(std::memory_order_acquire);
    const Values& current = slots_[n % 2];
    const uint64_t hspo_micros = current.hspo_clock_micros.load(std::memory_order_relaxed);
    const uint64_t system_micros = current.system_time_micros.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    // The slot is written again only two writes later: unchanged count, untouched slot.
    if (published_.load(std::memory_order_relaxed) == n) return {hspo_micros, system_micros};
  }
}

bool RobotSender::receiver_gone() const {
  return tcp_sender.receiver_gone() && joint_sender.receiver_gone() && var_sender.receiver_gone();
}

base::Result<void, HspoError> initialize_broker(const ListenAddress& address,
                                                std::optional<thread_util::ThreadConfig> config) {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.broker) return {};
  auto [registration_sender, registration_receiver] = base::channel<RobotSender>();
  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto panicked = std::make_shared<std::atomic<bool>>(false);
  auto started = thread_util::start_worker(
      kThreadName, std::move(config),
      std::make_unique<BrokerThread>(address, std::move(registration_receiver), stop_flag, panicked),
      // A failed set-up leaves the slot empty, so no broker keeps a flag of it: only the record.
      [panicked](const GeneralThreadError& error) {
        if (panicked->load(std::memory_order_relaxed)) return;  // an exception: no record
        KLOG_ERROR(kLogTarget, "HSPO broker thread exited with error: ", error.display());
      });
  if (!started) return HspoError::BrokerNotInitialized;
  s.broker.emplace(Broker{std::move(registration_sender), std::move(started.value().report), std::move(stop_flag),
                          std::move(panicked), std::move(started.value().thread)});
  return {};
}

void destroy_broker(bool wait_for_thread) {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.broker) return;
  Broker broker = std::move(*s.broker);
  s.broker.reset();
  // The thread sees the flag when its current wait ends, at most one poll time-out from now.
  broker.stop_flag->store(true, std::memory_order_relaxed);
  if (broker.stamp.forked()) {
    abandon(std::move(broker.thread));  // the parent's thread does not exist here
    return;
  }
  if (!wait_for_thread || broker.thread.get_id() == std::this_thread::get_id()) {
    broker.thread.detach();
    return;
  }
  try {
    broker.thread.join();
  } catch (const std::system_error& e) {
    KLOG_ERROR(kLogTarget, "Failed to join the HSPO broker thread: ", e.what());
    broker.thread.detach();
    return;
  }
  if (broker.panicked->load(std::memory_order_relaxed)) {
    KLOG_ERROR(kLogTarget, "HSPO broker thread was panicked: Any { .. }");
  }
}

bool has_broker_errored() {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.broker) return false;
  // A stored broker has set itself up, and its loop then ends only when told to (a failed wait
  // counts as one without events), so no error of the thread's own shows here; an exception
  // raises `panicked`, which destroy_broker reports. A broker inherited across fork has no
  // thread here: it reports itself failed.
  return s.broker->stamp.forked();
}

base::Result<void, HspoError> register_receiver(RobotSender sender) {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  if (!s.broker || s.broker->stamp.forked()) return HspoError::BrokerNotInitialized;
  if (!s.broker->registration_sender.send(std::move(sender))) return HspoError::BrokerNotInitialized;
  (void)s.broker->waker->wake();
  return {};
}

}  // namespace kestrow::hspo::driver
