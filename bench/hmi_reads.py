"""Register reads over SNPX through the HMI driver, beside a plain Python SNPX client doing the same.

Both talk to the same peer: a small C++ SNPX server that this script builds and starts, which
answers every frame at once (so the figures measure the clients, not the peer). Each client runs
in its own process; the runs are interleaved, their order rotated, and repeated. For 1 and 32
reads in flight it prints, per client, the medians over the runs of reads per second, p50 and p99
latency and CPU time per read (user + system of the client's whole process, threads included),
then the medians of the per-run ratios driver / plain.

Run: PYTHONPATH=<build dir> python3 bench/hmi_reads.py [--count N] [--rounds R]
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

SNPX_PORT = 60008

PEER_SOURCE = r"""
// Answers SNPX frames at once: INIT with its acknowledgement, everything else with a status reply
// carrying the request's sequence number and six data bytes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

static void serve(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  std::string in, out;
  char chunk[65536];
  for (;;) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    in.append(chunk, static_cast<size_t>(n));
    size_t at = 0;
    while (in.size() - at >= 56) {
      const unsigned char* f = reinterpret_cast<const unsigned char*>(in.data() + at);
      const size_t len = 56 + (f[4] | (f[5] << 8));
      if (in.size() - at < len) break;
      unsigned char r[56] = {};
      bool init = true;
      for (size_t i = 0; i < 56; ++i) init = init && f[i] == 0;
      if (init) {
        r[0] = 1;
        r[8] = 1;
      } else {
        r[0] = 2;
        r[2] = f[2];
        r[3] = f[3];
        r[30] = f[2];
        r[31] = 0xD4;
        r[44] = f[44];  // the data: the low byte of the address read
        r[45] = 0;
      }
      out.append(reinterpret_cast<const char*>(r), 56);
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

int main(int argc, char** argv) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(60008);
  inet_pton(AF_INET, argv[1], &a.sin_addr);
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
"""


# --- the clients (each run in its own process) --------------------------------------------------

def read_frame(seq: int, address: int) -> bytes:
    """A read of one register word, as the plain client builds it."""
    frame = bytearray(56)
    struct.pack_into("<HH", frame, 0, 2, seq)
    struct.pack_into("<I", frame, 8, 0x200)
    struct.pack_into("<I", frame, 16, 0x200)
    frame[30], frame[31] = seq, 0xC0
    struct.pack_into("<I", frame, 36, 3600)
    frame[40] = frame[41] = 1
    frame[42], frame[43] = 0x04, 0x08
    struct.pack_into("<HH", frame, 44, address, 1)
    return bytes(frame)


class PlainClient:
    """What a program would write with nothing but the socket and struct modules."""

    def __init__(self, address: str):
        self.sock = socket.create_connection((address, SNPX_PORT))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        self.sock.sendall(bytes(56))
        self.next_frame()
        startup = bytearray(read_frame(1, 0))
        startup[0], startup[42], startup[43] = 8, 0x4F, 0x01
        struct.pack_into("<I", startup, 8, 0x100)
        struct.pack_into("<I", startup, 16, 0x100)
        self.sock.sendall(bytes(startup))
        self.next_frame()

    def next_frame(self) -> bytes:
        while len(self.buf) < 56:
            self.buf += self.sock.recv(65536)
        frame, self.buf = self.buf[:56], self.buf[56:]
        return frame


def run_plain(address: str, count: int, window: int) -> tuple[list[float], list[int]]:
    client = PlainClient(address)
    sent_at = {}
    latencies, values = [], []
    issued = 0
    while len(latencies) < count:
        while issued - len(latencies) < window and issued < count:
            seq = (issued + 2) % 256
            sent_at[seq] = time.perf_counter()
            client.sock.sendall(read_frame(seq, issued % 200))
            issued += 1
        frame = client.next_frame()
        seq = frame[2]
        latencies.append(time.perf_counter() - sent_at.pop(seq))
        values.append(struct.unpack_from("<h", frame, 44)[0])
    client.sock.close()
    return latencies, values


def run_driver(address: str, count: int, window: int) -> tuple[list[float], list[int]]:
    from _kestrow_core import hmi

    driver = hmi.HmiDriver(address)
    driver.connect(timeout_secs=5)
    handles, sent_at, latencies, values = [], [], [], []
    while len(latencies) < count:
        while len(handles) - len(latencies) < window and len(handles) < count:
            sent_at.append(time.perf_counter())
            handles.append(driver.read(hmi.Register, len(handles) % 200 + 1))
        values.append(handles[len(latencies)].wait())
        latencies.append(time.perf_counter() - sent_at[len(latencies)])
    driver.disconnect()
    return latencies, values


def client_main(kind: str, address: str, count: int, window: int) -> None:
    run = run_driver if kind == "driver" else run_plain
    run(address, min(count, 500), window)  # warm up
    before = resource.getrusage(resource.RUSAGE_SELF)
    start = time.perf_counter()
    latencies, values = run(address, count, window)
    elapsed = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_SELF)
    assert values == [(i % 200) & 0xFF for i in range(count)], "a reply went to the wrong read"
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    ordered = sorted(latencies)
    print(json.dumps({"rps": count / elapsed, "p50": statistics.median(ordered) * 1e6,
                      "p99": ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))] * 1e6,
                      "cpu_us": cpu / count * 1e6}))


# --- the orchestration ----------------------------------------------------------------------------

def build_peer(work: str) -> str:
    cxx = shutil.which("g++") or shutil.which("c++")
    if cxx is None:
        sys.exit("a C++ compiler is needed to build the peer")
    source = os.path.join(work, "snpx_peer.cpp")
    exe = os.path.join(work, "snpx_peer")
    with open(source, "w") as f:
        f.write(PEER_SOURCE)
    subprocess.run([cxx, "-O2", "-std=c++17", "-pthread", source, "-o", exe], check=True)
    return exe


def run_client(kind: str, address: str, count: int, window: int) -> dict:
    out = subprocess.run([sys.executable, os.path.abspath(__file__), "--client", kind, "--address", address,
                          "--count", str(count), "--window", str(window)],
                         check=True, capture_output=True, text=True, timeout=600)
    return json.loads(out.stdout.strip().splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=20000, help="reads per run")
    parser.add_argument("--rounds", type=int, default=5, help="runs of each client per window")
    parser.add_argument("--client", choices=["driver", "plain"], help=argparse.SUPPRESS)
    parser.add_argument("--address", help=argparse.SUPPRESS)
    parser.add_argument("--window", type=int, default=1, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.client:
        client_main(args.client, args.address, args.count, args.window)
        return

    address = f"127.{20 + os.getpid() % 200}.250.{2 + os.getpid() % 250}"
    with tempfile.TemporaryDirectory() as work:
        peer = subprocess.Popen([build_peer(work), address], stdout=subprocess.PIPE, text=True)
        try:
            if peer.stdout.readline().strip() != "ready":
                sys.exit("the peer did not start")
            print(f"SNPX register reads, {args.count} per run, {args.rounds} runs per client, peer on {address}")
            print(f"{'window':>6} {'client':8} {'reads/s':>10} {'p50 us':>8} {'p99 us':>8} {'cpu us/read':>12}")
            for window in (1, 32):
                runs = {"plain": [], "driver": []}
                for r in range(args.rounds):
                    order = ("plain", "driver") if r % 2 == 0 else ("driver", "plain")
                    for kind in order:
                        runs[kind].append(run_client(kind, address, args.count, window))
                for kind in ("plain", "driver"):
                    med = {k: statistics.median(run[k] for run in runs[kind]) for k in ("rps", "p50", "p99", "cpu_us")}
                    print(f"{window:>6} {kind:8} {med['rps']:10.0f} {med['p50']:8.1f} {med['p99']:8.1f} "
                          f"{med['cpu_us']:12.2f}")
                ratio = {k: statistics.median(d[k] / p[k] for d, p in zip(runs["driver"], runs["plain"]))
                         for k in ("rps", "p50", "p99", "cpu_us")}
                print(f"{window:>6} {'ratio':8} {ratio['rps']:9.2f}x {ratio['p50']:7.2f}x {ratio['p99']:7.2f}x "
                      f"{ratio['cpu_us']:11.2f}x   (driver / plain, median of per-run ratios)")
        finally:
            peer.kill()
            peer.wait()


if __name__ == "__main__":
    main()
