// A controller stand-in that answers every RMI line at once, and a raw C++ client: the fast peer
// and the floor of the round-trip benchmark (bench/rmi_roundtrip.py builds and starts both).
//
//   rmi_peer serve ADDRESS                  handshake on ADDRESS:16001, sessions on a free port;
//                                           prints "ready" once both listen, runs until killed
//   rmi_peer client ADDRESS [CPU]           connects (pinned to CPU when given), prints "ready",
//                                           then for every "run N" line on stdin makes N sequential
//                                           FRC_GetStatus round trips and prints a JSON line of figures
//
// The server gives each session its own thread that blocks in recv() and answers every complete
// line of a read with one send(), so it adds a few microseconds to a round trip and nothing else.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

constexpr uint16_t kHandshakePort = 16001;

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::exit(2);
}

sockaddr_in address_of(const char* text, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, text, &sa.sin_addr) != 1) die("inet_pton");
  return sa;
}

int listen_on(const char* address, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa = address_of(address, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) die("bind");
  if (listen(fd, 64) != 0) die("listen");
  return fd;
}

uint16_t port_of(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

void send_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

/// The quoted value after `"key":` in `line`, or empty.
std::string_view text_member(std::string_view line, std::string_view key) {
  const std::string needle = "\"" + std::string(key) + "\":\"";
  const size_t at = line.find(needle);
  if (at == std::string_view::npos) return {};
  const size_t start = at + needle.size();
  const size_t end = line.find('"', start);
  return end == std::string_view::npos ? std::string_view{} : line.substr(start, end - start);
}

constexpr std::string_view kCartesian =
    R"("TimeTag":1,"Configuration":{"UToolNumber":1,"UFrameNumber":1,"Front":1,"Up":1,"Left":0,"Flip":0,)"
    R"("Turn4":0,"Turn5":0,"Turn6":0},"Position":{"X":100.5,"Y":-20.25,"Z":300.0,"W":180.0,"P":0.0,"R":90.0,)"
    R"("Ext1":0.0,"Ext2":0.0,"Ext3":0.0},"Group":1)";
constexpr std::string_view kStatus =
    R"("ServoReady":1,"TPMode":0,"RMIMotionStatus":0,"ProgramStatus":0,"SingleStepMode":0,"NumberUTool":10,)"
    R"("NumberUFrame":9)";

/// Appends the answer to one request line; gives false for FRC_Disconnect (answered, then close).
bool answer(std::string_view line, std::string& out) {
  if (auto name = text_member(line, "Instruction"); !name.empty()) {
    std::string_view id = "0";
    if (size_t at = line.find("\"SequenceID\":"); at != std::string_view::npos) {
      const size_t start = at + 13;
      size_t end = start;
      while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
      id = line.substr(start, end - start);
    }
    out.append(R"({"Instruction":")").append(name).append(R"(","ErrorID":0,"SequenceID":)").append(id).append("}\r\n");
    return true;
  }
  if (auto name = text_member(line, "Command"); !name.empty()) {
    out.append(R"({"Command":")").append(name).append(R"(","ErrorID":0)");
    if (name == "FRC_GetStatus") out.append(",").append(kStatus);
    if (name == "FRC_ReadCartesianPosition") out.append(",").append(kCartesian);
    out.append("}\r\n");
    return true;
  }
  const std::string_view name = text_member(line, "Communication");
  out.append(R"({"Communication":")").append(name).append(R"(","ErrorID":0})").append("\r\n");
  return name != "FRC_Disconnect";
}

void serve_session(int fd) {
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string pending;
  std::string out;
  std::vector<char> buffer(1 << 16);
  bool open = true;
  while (open) {
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    pending.append(buffer.data(), static_cast<size_t>(n));
    out.clear();
    size_t start = 0;
    for (size_t end; open && (end = pending.find("\r\n", start)) != std::string::npos; start = end + 2) {
      open = answer(std::string_view(pending).substr(start, end - start), out);
    }
    pending.erase(0, start);
    send_all(fd, out.data(), out.size());
  }
  close(fd);
}

int serve(const char* address) {
  const int handshake = listen_on(address, kHandshakePort);
  const int sessions = listen_on(address, 0);
  const std::string reply = R"({"Communication":"FRC_Connect","ErrorID":0,"PortNumber":)" +
                            std::to_string(port_of(sessions)) + R"(,"MajorVersion":7,"MinorVersion":3})" + "\r\n";
  std::thread([handshake, reply] {
    for (;;) {
      const int fd = accept4(handshake, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      char buffer[256];
      (void)recv(fd, buffer, sizeof buffer, 0);
      send_all(fd, reply.data(), reply.size());
      close(fd);
    }
  }).detach();
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    const int fd = accept4(sessions, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) std::thread(serve_session, fd).detach();
  }
}

int connect_to(const char* address, uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa = address_of(address, port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) die("connect");
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

/// `count` sequential FRC_GetStatus round trips; prints one JSON line of figures when `report`.
void round_trips(int fd, long count, bool report = true) {
  const std::string_view request = "{\"Command\":\"FRC_GetStatus\"}\r\n";
  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(count));
  char buffer[4096];
  using Clock = std::chrono::steady_clock;
  const double cpu0 = cpu_seconds();
  const auto start = Clock::now();
  for (long i = 0; i < count; ++i) {
    const auto t0 = Clock::now();
    send_all(fd, request.data(), request.size());
    size_t have = 0;
    for (;;) {
      const ssize_t n = recv(fd, buffer + have, sizeof buffer - have, 0);
      if (n <= 0) die("recv");
      have += static_cast<size_t>(n);
      if (have >= 2 && buffer[have - 2] == '\r' && buffer[have - 1] == '\n') break;
    }
    latencies.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu0;
  if (!report) return;
  std::sort(latencies.begin(), latencies.end());
  const auto at = [&](double q) { return latencies[std::min(latencies.size() - 1, size_t(q * latencies.size()))]; };
  std::printf("{\"rps\": %.1f, \"p50\": %.2f, \"p99\": %.2f, \"cpu_us\": %.3f}\n", double(count) / elapsed,
              at(0.5) * 1e6, at(0.99) * 1e6, cpu / double(count) * 1e6);
  std::fflush(stdout);
}

/// Connects (pinned to CPU `pin` unless it is negative), prints "ready", then runs a burst of
/// round trips for every "run N" line on stdin until "quit" or the end of input.
int client(const char* address, int pin) {
  if (pin >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(pin, &set);
    sched_setaffinity(0, sizeof set, &set);
  }
  uint16_t port = 0;
  {
    const int hs = connect_to(address, kHandshakePort);
    const std::string_view hello = "{\"Communication\":\"FRC_Connect\"}\r\n";
    send_all(hs, hello.data(), hello.size());
    char buffer[512] = {};
    (void)recv(hs, buffer, sizeof buffer - 1, 0);
    const char* at = std::strstr(buffer, "\"PortNumber\":");
    if (at == nullptr) die("handshake");
    port = static_cast<uint16_t>(std::atoi(at + 13));
    close(hs);
  }
  const int fd = connect_to(address, port);
  round_trips(fd, 200, false);  // warm-up
  std::printf("ready\n");
  std::fflush(stdout);
  char line[64];
  long count = 0;
  while (std::fgets(line, sizeof line, stdin) != nullptr && std::sscanf(line, "run %ld", &count) == 1) {
    round_trips(fd, count);
  }
  const std::string_view bye = "{\"Communication\":\"FRC_Disconnect\"}\r\n";
  send_all(fd, bye.data(), bye.size());
  char buffer[256];
  (void)recv(fd, buffer, sizeof buffer, 0);
  close(fd);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "serve") == 0) return serve(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "client") == 0) return client(argv[2], argc >= 4 ? std::atoi(argv[3]) : -1);
  std::fprintf(stderr, "usage: rmi_peer serve ADDRESS | rmi_peer client ADDRESS [CPU]\n");
  return 2;
}
