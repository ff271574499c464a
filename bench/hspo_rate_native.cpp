// Native peers of bench/hspo_rate.py: a sender that never limits the rate (sendmmsg, paced in
// batches) and the simplest receiver (recvmmsg, counting the joint packets): the floor.
//
//   hspo_rate_native send <dst-host> <dst-port> <src-host> <rate> <count>
//       prints "sent <n> <seconds>"
//   hspo_rate_native recv <host> <port> <idle-ms> <rcvbuf-bytes>
//       prints "ready", then, once no datagram came for idle-ms after the first one,
//       "received <n> <cpu-seconds>"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr size_t kBatch = 32;
constexpr size_t kJointBytes = 60;

sockaddr_in address(const char* host, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, host, &a.sin_addr) != 1) {
    std::fprintf(stderr, "bad address %s\n", host);
    std::exit(2);
  }
  return a;
}

void put32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

int send_main(const char* dst, int port, const char* src, double rate, long count) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in from = address(src, 0);
  sockaddr_in to = address(dst, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    std::perror("bind");
    return 1;
  }
  std::vector<uint8_t> data(kBatch * kJointBytes, 0);
  mmsghdr msgs[kBatch]{};
  iovec iov[kBatch]{};
  for (size_t i = 0; i < kBatch; ++i) {
    uint8_t* p = &data[i * kJointBytes];
    put32(p, 1);   // version
    p[13] = 4;     // type: joint angles
    iov[i] = {p, kJointBytes};
    msgs[i].msg_hdr.msg_name = &to;
    msgs[i].msg_hdr.msg_namelen = sizeof to;
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  // A controller sends one datagram at a time; only high rates are sent in batches, so that the
  // pacing stays within what one thread can time (at most 5000 calls a second).
  const long batch = std::clamp(long(rate / 5000), 1L, long(kBatch));
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  long sent = 0;
  while (sent < count) {
    const size_t n = size_t(std::min<long>(batch, count - sent));
    for (size_t i = 0; i < n; ++i) {
      uint8_t* p = &data[i * kJointBytes];
      put32(p + 4, uint32_t(sent + long(i)));             // index: the sequence number
      put32(p + 8, uint32_t((sent + long(i)) * 1000));    // clock
    }
    const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(sent) / rate));
    while (Clock::now() < due) {
      const auto left = due - Clock::now();
      if (left > std::chrono::microseconds(200)) std::this_thread::sleep_for(left - std::chrono::microseconds(100));
    }
    const int done = sendmmsg(fd, msgs, unsigned(n), 0);
    if (done < 0) {
      std::perror("sendmmsg");
      return 1;
    }
    sent += done;
  }
  std::printf("sent %ld %.6f\n", sent, std::chrono::duration<double>(Clock::now() - start).count());
  return 0;
}

int recv_main(const char* host, int port, int idle_ms, int rcvbuf) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at = address(host, port);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  if (bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    std::perror("bind");
    return 1;
  }
  std::vector<uint8_t> data(kBatch * 2048);
  mmsghdr msgs[kBatch]{};
  iovec iov[kBatch]{};
  sockaddr_storage from[kBatch]{};
  timeval tv{idle_ms / 1000, (idle_ms % 1000) * 1000};
  std::printf("ready\n");
  std::fflush(stdout);
  const double cpu0 = cpu_seconds();
  long received = 0;
  bool started = false;
  for (;;) {
    for (size_t i = 0; i < kBatch; ++i) {
      iov[i] = {&data[i * 2048], 2048};
      msgs[i].msg_hdr = msghdr{};
      msgs[i].msg_hdr.msg_name = &from[i];
      msgs[i].msg_hdr.msg_namelen = sizeof from[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    const int n = recvmmsg(fd, msgs, kBatch, MSG_WAITFORONE, nullptr);
    if (n < 0) break;
    // Blocks without limit until the first datagram, then at most idle-ms.
    if (!started) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    started = true;
    for (int i = 0; i < n; ++i) {
      const uint8_t* p = &data[size_t(i) * 2048];
      if (msgs[i].msg_len >= kJointBytes && p[12] == 0 && p[13] == 4) ++received;
    }
  }
  std::printf("received %ld %.6f\n", received, cpu_seconds() - cpu0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 7 && std::strcmp(argv[1], "send") == 0) {
    return send_main(argv[2], std::atoi(argv[3]), argv[4], std::atof(argv[5]), std::atol(argv[6]));
  }
  if (argc == 6 && std::strcmp(argv[1], "recv") == 0) {
    return recv_main(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  }
  std::fprintf(stderr, "usage: see the head of this file\n");
  return 2;
}
