"""Register reads over SNPX through the HMI driver, beside a plain Python SNPX client and a raw C++ one.

Every client talks to the same peer: a small C++ SNPX server that this script builds and starts,
which answers every frame at once (so the figures measure the clients, not the peer). The raw C++
client (blocking socket, one write per round and one read per round) is the floor: what the
machine itself costs. The plain Python client is what a program would write with nothing but the
socket and struct modules: one sendall for every request that fits in the window, then every
reply on hand taken per recv.

Each client runs in its own process; the runs are interleaved, their order rotated, and repeated.
For one read at a time and 32 reads in flight, of 1 and of 32 words, it prints per client the
medians over the runs of reads per second, p50 and p99 latency and CPU time per read (user +
system of the client's whole process, threads included), then per client the medians of the
per-run ratios client / plain. Ratios taken in one run hold whether the machine's idle CPUs wake
fast or slowly; absolute figures do not.

Several builds of the driver can be compared side by side in one run:

    python3 bench/hmi_reads.py --build before=/tmp/old-build --build after=/tmp/new-build

Run: PYTHONPATH=<build dir> python3 bench/hmi_reads.py [--count N] [--rounds R] [--build NAME=DIR ...]
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
from collections import deque

SNPX_PORT = 60008
FRAME = 56

NATIVE_SOURCE = r"""
// Two programs in one: "serve ADDR" answers SNPX frames at once (INIT with its acknowledgement, a
// register read with the words asked for, inside the frame up to three words and as an extended
// reply beyond, anything else with an empty status reply); "client ADDR COUNT WINDOW WORDS" is the
// raw C++ client, the floor of what the machine costs.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <vector>

static void put16(unsigned char* p, unsigned v) { p[0] = v & 0xFF; p[1] = (v >> 8) & 0xFF; }
static void put32(unsigned char* p, unsigned v) { put16(p, v & 0xFFFF); put16(p + 2, v >> 16); }
static unsigned get16(const unsigned char* p) { return p[0] | (p[1] << 8); }

static void reply_to(const unsigned char* f, std::string& out) {
  unsigned char r[56] = {};
  bool init = true;
  for (size_t i = 0; i < 56; ++i) init = init && f[i] == 0;
  if (init) {
    r[0] = 1;
    r[8] = 1;
    out.append(reinterpret_cast<const char*>(r), 56);
    return;
  }
  const unsigned seq = get16(f + 2);
  put16(r, 2);
  put16(r + 2, seq);
  r[30] = seq & 0xFF;
  std::string data;
  if (f[31] == 0xC0 && f[42] == 0x04 && f[43] == 0x08) {
    const unsigned address = get16(f + 44), count = get16(f + 46);
    for (unsigned i = 0; i < count; ++i) {
      const unsigned v = (address + i) & 0x7FFF;
      data.push_back(static_cast<char>(v & 0xFF));
      data.push_back(static_cast<char>(v >> 8));
    }
  }
  if (data.size() <= 6) {
    r[31] = 0xD4;
    std::memcpy(r + 44, data.data(), data.size());
    out.append(reinterpret_cast<const char*>(r), 56);
  } else {
    r[31] = 0x94;
    put16(r + 4, static_cast<unsigned>(data.size()));
    out.append(reinterpret_cast<const char*>(r), 56);
    out += data;
  }
}

static void serve(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string in, out;
  static thread_local char chunk[1 << 16];  // one per connection: each has its own thread
  for (;;) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    in.append(chunk, static_cast<size_t>(n));
    size_t at = 0;
    while (in.size() - at >= 56) {
      const unsigned char* f = reinterpret_cast<const unsigned char*>(in.data() + at);
      const size_t len = 56 + get16(f + 4);
      if (in.size() - at < len) break;
      reply_to(f, out);
      at += len;
    }
    in.erase(0, at);
    size_t sent = 0;
    while (sent < out.size()) {
      ssize_t m = send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
      if (m <= 0) { close(fd); return; }
      sent += static_cast<size_t>(m);
    }
    out.clear();
  }
  close(fd);
}

static int serve_main(const char* address) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(60008);
  inet_pton(AF_INET, address, &a.sin_addr);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s, 16) != 0) {
    perror("bind");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    int c = accept(s, nullptr, nullptr);
    if (c < 0) continue;
    std::thread(serve, c).detach();
  }
}

struct Client {
  int fd;
  std::string buf;
  size_t at = 0;
  // The next whole frame's bytes, reading as needed.
  const unsigned char* next(size_t* len) {
    for (;;) {
      if (buf.size() - at >= 56) {
        const unsigned char* f = reinterpret_cast<const unsigned char*>(buf.data() + at);
        const size_t l = 56 + get16(f + 4);
        if (buf.size() - at >= l) {
          at += l;
          *len = l;
          return f;
        }
      }
      if (at > 0) { buf.erase(0, at); at = 0; }
      char chunk[1 << 16];
      ssize_t n = recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) { std::fprintf(stderr, "peer closed\n"); std::exit(1); }
      buf.append(chunk, static_cast<size_t>(n));
    }
  }
  bool has_frame() const {
    if (buf.size() - at < 56) return false;
    const unsigned char* f = reinterpret_cast<const unsigned char*>(buf.data() + at);
    return buf.size() - at >= 56 + get16(f + 4);
  }
};

static void read_frame(unsigned char* f, unsigned seq, unsigned address, unsigned words) {
  std::memset(f, 0, 56);
  put16(f, 2);
  put16(f + 2, seq);
  put32(f + 8, 0x200);
  put32(f + 16, 0x200);
  f[30] = seq & 0xFF;
  f[31] = 0xC0;
  put32(f + 36, 3600);
  f[40] = f[41] = 1;
  f[42] = 0x04;
  f[43] = 0x08;
  put16(f + 44, address);
  put16(f + 46, words);
}

static double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

static void run(Client& c, long count, unsigned window, unsigned words, std::vector<double>* latencies) {
  using Clock = std::chrono::steady_clock;
  std::deque<std::pair<unsigned, Clock::time_point>> out;
  long issued = 0, done = 0;
  std::string batch;
  while (done < count) {
    batch.clear();
    while (out.size() < window && issued < count) {
      unsigned char f[56];
      const unsigned seq = static_cast<unsigned>((issued + 2) % 256), address = static_cast<unsigned>(issued % 200);
      read_frame(f, seq, address, words);
      batch.append(reinterpret_cast<const char*>(f), 56);
      out.emplace_back(address, Clock::now());
      ++issued;
    }
    for (size_t sent = 0; sent < batch.size();) {
      ssize_t m = send(c.fd, batch.data() + sent, batch.size() - sent, MSG_NOSIGNAL);
      if (m <= 0) std::exit(1);
      sent += static_cast<size_t>(m);
    }
    do {
      size_t len;
      const unsigned char* r = c.next(&len);
      const unsigned char* data = len > 56 ? r + 56 : r + 44;
      if (get16(data) != out.front().first) { std::fprintf(stderr, "wrong reply\n"); std::exit(1); }
      if (latencies) latencies->push_back(std::chrono::duration<double>(Clock::now() - out.front().second).count());
      out.pop_front();
      ++done;
    } while (c.has_frame());
  }
}

static int client_main(const char* address, long count, unsigned window, unsigned words) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(60008);
  inet_pton(AF_INET, address, &a.sin_addr);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) { perror("connect"); return 1; }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Client c{fd};
  unsigned char f[56] = {};
  send(fd, f, 56, 0);
  size_t len;
  c.next(&len);
  run(c, std::min(count, 500L), window, words, nullptr);  // warm up
  std::vector<double> latencies;
  latencies.reserve(static_cast<size_t>(count));
  const double cpu0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  run(c, count, window, words, &latencies);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpu_seconds() - cpu0;
  std::sort(latencies.begin(), latencies.end());
  std::printf("{\"rps\": %f, \"p50\": %f, \"p99\": %f, \"cpu_us\": %f}\n", count / elapsed,
              latencies[latencies.size() / 2] * 1e6, latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)] * 1e6,
              cpu / count * 1e6);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "serve") == 0) return serve_main(argv[2]);
  if (argc == 6 && std::strcmp(argv[1], "client") == 0) {
    return client_main(argv[2], std::atol(argv[3]), static_cast<unsigned>(std::atoi(argv[4])),
                       static_cast<unsigned>(std::atoi(argv[5])));
  }
  std::fprintf(stderr, "usage: serve ADDR | client ADDR COUNT WINDOW WORDS\n");
  return 2;
}
"""


def expected(address: int, words: int):
    """What the peer answers to a read of `words` registers from `address` (counted from 0)."""
    values = [(address + i) & 0x7FFF for i in range(words)]
    return values[0] if words == 1 else values


# --- the Python clients (each run in its own process) ----------------------------------------------

def read_frame(seq: int, address: int, words: int) -> bytes:
    """A register read, as the plain client builds it."""
    frame = bytearray(FRAME)
    struct.pack_into("<HH", frame, 0, 2, seq)
    struct.pack_into("<I", frame, 8, 0x200)
    struct.pack_into("<I", frame, 16, 0x200)
    frame[30], frame[31] = seq, 0xC0
    struct.pack_into("<I", frame, 36, 3600)
    frame[40] = frame[41] = 1
    frame[42], frame[43] = 0x04, 0x08
    struct.pack_into("<HH", frame, 44, address, words)
    return bytes(frame)


def run_plain(address: str, count: int, window: int, words: int) -> tuple[list[float], int]:
    """One sendall for every request that fits in the window, then every reply on hand per recv."""
    sock = socket.create_connection((address, SNPX_PORT))
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.sendall(bytes(FRAME))
    buf = b""
    while len(buf) < FRAME:
        buf += sock.recv(65536)
    buf = buf[FRAME:]
    word_format = "<h" if words == 1 else f"<{words}h"
    table = [expected(a, words) for a in range(200)]
    out = deque()
    latencies = []
    wrong = issued = 0
    while len(latencies) < count:
        frames = []
        while len(out) + len(frames) < window and issued < count:
            frames.append(read_frame((issued + 2) % 256, issued % 200, words))
            out.append(time.perf_counter())
            issued += 1
        if frames:
            sock.sendall(b"".join(frames))
        buf += sock.recv(65536)
        at = 0
        while len(buf) - at >= FRAME:
            length = FRAME + struct.unpack_from("<H", buf, at + 4)[0]
            if len(buf) - at < length:
                break
            data_at = at + (FRAME if length > FRAME else 44)
            value = struct.unpack_from(word_format, buf, data_at)
            if (value[0] if words == 1 else list(value)) != table[len(latencies) % 200]:
                wrong += 1
            latencies.append(time.perf_counter() - out.popleft())
            at += length
        buf = buf[at:]
    sock.close()
    return latencies, wrong


def run_driver(address: str, count: int, window: int, words: int) -> tuple[list[float], int]:
    """Reads as a program would issue them: keep `window` handles out, wait for the oldest."""
    from _kestrow_core import hmi

    driver = hmi.HmiDriver(address)
    driver.connect(timeout_secs=5)
    table = [expected(a, words) for a in range(200)]
    out = deque()
    latencies = []
    wrong = issued = 0
    while len(latencies) < count:
        while len(out) < window and issued < count:
            out.append((time.perf_counter(), driver.read(hmi.Register, issued % 200 + 1, words)))
            issued += 1
        sent_at, handle = out.popleft()
        if handle.wait() != table[len(latencies) % 200]:
            wrong += 1
        latencies.append(time.perf_counter() - sent_at)
    driver.disconnect()
    return latencies, wrong


def client_main(kind: str, address: str, count: int, window: int, words: int) -> None:
    run = run_driver if kind == "driver" else run_plain
    run(address, min(count, 500), window, words)  # warm up
    before = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    latencies, wrong = run(address, count, window, words)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF)
    assert wrong == 0, f"{wrong} replies went to the wrong read"
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    ordered = sorted(latencies)
    print(json.dumps({"rps": count / elapsed, "p50": statistics.median(ordered) * 1e6,
                      "p99": ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))] * 1e6,
                      "cpu_us": cpu / count * 1e6}))


# --- the orchestration ------------------------------------------------------------------------------

def build_native(work: str) -> str:
    cxx = shutil.which("g++") or shutil.which("c++")
    if cxx is None:
        sys.exit("a C++ compiler is needed to build the peer")
    source = os.path.join(work, "snpx_native.cpp")
    exe = os.path.join(work, "snpx_native")
    with open(source, "w") as f:
        f.write(NATIVE_SOURCE)
    subprocess.run([cxx, "-O2", "-std=c++17", "-pthread", source, "-o", exe], check=True)
    return exe


def run_client(command: list[str], env: dict | None = None) -> dict:
    out = subprocess.run(command, check=True, capture_output=True, text=True, timeout=600, env=env)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=20000, help="reads per run")
    parser.add_argument("--rounds", type=int, default=5, help="runs of each client per case")
    parser.add_argument("--build", action="append", default=[], metavar="NAME=DIR",
                        help="a driver build to measure (default: the one on PYTHONPATH, named driver)")
    parser.add_argument("--case", action="append", default=[], metavar="WINDOW/WORDS",
                        help="only these cases (default: 1/1 1/32 32/1 32/32)")
    parser.add_argument("--client", choices=["driver", "plain"], help=argparse.SUPPRESS)
    parser.add_argument("--address", help=argparse.SUPPRESS)
    parser.add_argument("--window", type=int, default=1, help=argparse.SUPPRESS)
    parser.add_argument("--words", type=int, default=1, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.client:
        client_main(args.client, args.address, args.count, args.window, args.words)
        return

    builds = dict(b.split("=", 1) for b in args.build) or {"driver": os.environ.get("PYTHONPATH", "")}
    cases = [tuple(int(x) for x in c.split("/")) for c in args.case] or [(1, 1), (1, 32), (32, 1), (32, 32)]
    address = f"127.{20 + os.getpid() % 200}.250.{2 + os.getpid() % 250}"
    with tempfile.TemporaryDirectory() as work:
        native = build_native(work)
        peer = subprocess.Popen([native, "serve", address], stdout=subprocess.PIPE, text=True)
        try:
            if peer.stdout.readline().strip() != "ready":
                sys.exit("the peer did not start")
            print(f"SNPX register reads, {args.count} per run, {args.rounds} runs per client and case, "
                  f"peer on {address}")
            print(f"{'in flight':>9} {'words':>5} {'client':10} {'reads/s':>10} {'p50 us':>8} {'p99 us':>8} "
                  f"{'cpu us/read':>12}   {'reads/s':>8} {'cpu/read':>8}  (ratios to plain)")
            for window, words in cases:
                def command(kind: str) -> tuple[list[str], dict | None]:
                    if kind == "native":
                        return [native, "client", address, str(args.count), str(window), str(words)], None
                    env = None
                    if kind != "plain":
                        env = dict(os.environ, PYTHONPATH=builds[kind])
                    return ([sys.executable, os.path.abspath(__file__), "--client",
                             "plain" if kind == "plain" else "driver", "--address", address,
                             "--count", str(args.count), "--window", str(window), "--words", str(words)], env)

                kinds = ["native", "plain", *builds]
                runs = {k: [] for k in kinds}
                for r in range(args.rounds):
                    order = kinds[r % len(kinds):] + kinds[:r % len(kinds)]
                    for kind in order:
                        runs[kind].append(run_client(*command(kind)))
                for kind in kinds:
                    med = {k: statistics.median(run[k] for run in runs[kind]) for k in ("rps", "p50", "p99", "cpu_us")}
                    ratio = {k: statistics.median(c[k] / p[k] for c, p in zip(runs[kind], runs["plain"]))
                             for k in ("rps", "cpu_us")}
                    print(f"{window:>9} {words:>5} {kind:10} {med['rps']:10.0f} {med['p50']:8.1f} {med['p99']:8.1f} "
                          f"{med['cpu_us']:12.2f}   {ratio['rps']:7.2f}x {ratio['cpu_us']:7.2f}x", flush=True)
        finally:
            peer.kill()
            peer.wait()


if __name__ == "__main__":
    main()
