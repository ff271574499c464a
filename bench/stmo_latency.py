"""Stream Motion reply latency: how long after a status packet leaves the controller its answering
set-point arrives, and how many cycles go unanswered.

A native controller (C++, compiled here) binds 127.0.0.N:60015, answers the version query and
command-position requests at once, and after the client's start packet sends a status packet
every 4 ms for `--secs` seconds from one thread while another receives the answers; both stamp
with the same monotonic clock. A cycle is missed when no set-point for its seq arrives before the
next status packet leaves.

Clients, each in its own process, interleaved and repeated in rotating order:
  driver/idle   StreamMotionDriver streaming a trajectory queued ahead; Python otherwise idle
  driver/busy   the same while another Python thread runs bytecode without pause
  driver/debug  loggers at DEBUG and nothing queued: every cycle a hold and a warning record
  python/raw    a plain Python socket loop answering each status (the simplest alternative)
  c++/raw       a C++ socket loop answering each status (the floor)

Prints per client the medians over runs of p50, p99 and max latency (us), missed cycles, client CPU
per cycle (us, getrusage; for driver/busy it includes the spinning thread) and the p99 ratio to the
C++ client. Tails on a shared, loaded machine measure its scheduler more than the clients.

Run: PYTHONPATH=<build dir> python3 bench/stmo_latency.py [--secs 10] [--repeat 1]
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
import threading
import time

PORT = 60015
PERIOD_NS = 4_000_000

PEER = r"""
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

static int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
static void put32(uint8_t* p, uint32_t v) { v = htonl(v); memcpy(p, &v, 4); }
static uint32_t get32(const uint8_t* p) { uint32_t v; memcpy(&v, p, 4); return ntohl(v); }

int main(int argc, char** argv) {
  const char* addr = argv[1];
  const int64_t secs = atoll(argv[2]);
  const int64_t period = atoll(argv[3]);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in me{};
  me.sin_family = AF_INET;
  me.sin_port = htons(60015);
  inet_pton(AF_INET, addr, &me.sin_addr);
  if (bind(fd, (sockaddr*)&me, sizeof me) != 0) { perror("bind"); return 1; }
  printf("ready\n");
  fflush(stdout);

  const size_t cycles = size_t(secs * 1000000000 / period);
  std::vector<int64_t> sent(cycles + 2, 0), answered(cycles + 2, 0);
  std::atomic<bool> started{false}, done{false};
  sockaddr_in client{};
  socklen_t client_len = sizeof client;
  size_t duplicates = 0;

  std::thread receiver([&] {
    uint8_t buf[2048];
    for (;;) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(fd, buf, sizeof buf, 0, (sockaddr*)&from, &len);
      const int64_t t = now_ns();
      if (n < 8) { if (done) return; continue; }
      const uint32_t type = get32(buf);
      if (type == 0 && !started) { client = from; client_len = len; started = true; }
      else if (type == 6) { uint8_t r[8]; put32(r, 6); put32(r + 4, 3); sendto(fd, r, 8, 0, (sockaddr*)&from, len); }
      else if (type == 4) { uint8_t r[84] = {}; put32(r, 4); put32(r + 4, 3); sendto(fd, r, 84, 0, (sockaddr*)&from, len); }
      else if ((type == 1 || type == 5) && n >= 12) {
        const uint32_t seq = get32(buf + 8);
        if (seq >= 1 && seq <= cycles) { if (answered[seq]) ++duplicates; else answered[seq] = t; }
      } else if (type == 2 && done) return;
    }
  });

  while (!started) usleep(100);
  uint8_t status[132] = {};
  put32(status, 0);
  put32(status + 4, 3);
  status[12] = 0x03;  // ready for commands, command received
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (size_t seq = 1; seq <= cycles; ++seq) {
    next.tv_nsec += period;
    while (next.tv_nsec >= 1000000000) { next.tv_nsec -= 1000000000; ++next.tv_sec; }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    put32(status + 8, uint32_t(seq));
    sent[seq] = now_ns();
    sendto(fd, status, sizeof status, 0, (sockaddr*)&client, client_len);
  }
  usleep(50000);
  done = true;
  std::vector<double> lat;
  size_t missed = 0;
  for (size_t seq = 1; seq <= cycles; ++seq) {
    const int64_t deadline = seq < cycles ? sent[seq + 1] : sent[seq] + period;
    if (!answered[seq] || answered[seq] > deadline) ++missed;
    if (answered[seq]) lat.push_back((answered[seq] - sent[seq]) / 1000.0);
  }
  std::sort(lat.begin(), lat.end());
  auto pct = [&](double f) { return lat.empty() ? -1.0 : lat[std::min(lat.size() - 1, size_t(f * lat.size()))]; };
  printf("{\"cycles\": %zu, \"answered\": %zu, \"missed\": %zu, \"duplicates\": %zu, \"p50\": %.1f, \"p99\": %.1f, "
         "\"max\": %.1f}\n", cycles, lat.size(), missed, duplicates, pct(0.5), pct(0.99), lat.empty() ? -1.0 : lat.back());
  fflush(stdout);
  shutdown(fd, SHUT_RDWR);
  close(fd);
  receiver.detach();
  return 0;
}
"""

RAW_CLIENT = r"""
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static void put32(uint8_t* p, uint32_t v) { v = htonl(v); memcpy(p, &v, 4); }
static uint32_t get32(const uint8_t* p) { uint32_t v; memcpy(&v, p, 4); return ntohl(v); }

int main(int argc, char** argv) {
  const double secs = atof(argv[2]);
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(60015);
  inet_pton(AF_INET, argv[1], &peer.sin_addr);
  connect(fd, (sockaddr*)&peer, sizeof peer);
  timeval tv{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  uint8_t start[8] = {0, 0, 0, 0, 0, 0, 0, 3}, query[8] = {0, 0, 0, 6, 0, 0, 0, 3};
  send(fd, start, 8, 0);
  send(fd, query, 8, 0);
  uint8_t buf[2048], cmd[104] = {};
  put32(cmd, 5);
  put32(cmd + 4, 3);
  cmd[18] = 1;
  cmd[26] = cmd[27] = 0xFF;
  cmd[28] = cmd[29] = cmd[30] = cmd[31] = 0x33;
  size_t cycles = 0;
  timespec t0, t;
  clock_gettime(CLOCK_MONOTONIC, &t0);
  for (;;) {
    clock_gettime(CLOCK_MONOTONIC, &t);
    if (t.tv_sec - t0.tv_sec + (t.tv_nsec - t0.tv_nsec) / 1e9 > secs) break;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n >= 132 && get32(buf) == 0 && (buf[12] & 1)) {
      memcpy(cmd + 8, buf + 8, 4);
      send(fd, cmd, sizeof cmd, 0);
      ++cycles;
    }
  }
  uint8_t stop[8] = {0, 0, 0, 2, 0, 0, 0, 3};
  send(fd, stop, 8, 0);
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  const double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
  printf("{\"cpu\": %.6f, \"cycles\": %zu}\n", cpu, cycles);
  return 0;
}
"""


def cpu_seconds() -> float:
    ru = resource.getrusage(resource.RUSAGE_SELF)
    return ru.ru_utime + ru.ru_stime


# --- clients (each runs in its own process) ------------------------------------------------------


def client_driver(addr: str, secs: float, mode: str) -> dict:
    import logging

    if mode == "debug":
        logging.basicConfig(level=logging.DEBUG, stream=open(os.devnull, "w"))
        logging.getLogger("kestrow").setLevel(logging.DEBUG)
    import math

    import _kestrow_core as core

    stmo = core.stmo
    spinning = True

    def spin():
        x = 0
        while spinning:
            x += 1

    busy = threading.Thread(target=spin, daemon=True) if mode == "busy" else None
    d = stmo.StreamMotionDriver(addr)
    d.connect()
    d.start(0.2)
    if busy:
        busy.start()
    cpu0, began = cpu_seconds(), time.monotonic()
    if mode != "debug":
        # The whole trajectory queued ahead, as a streaming program would keep it: a slow sine on J1.
        count = int(secs / 0.004) + 250
        points = [stmo.MotionCommandPacket.try_from_joints(core.JointFormat.FanucDeg, core.JointTemplate.SIX,
                                                           [10 * math.sin(i / 250), 0, 0, 0, -90, 0])
                  for i in range(count)]
        points[-1].set_last_command(True)
        d.command_motion_batch(points)
    while time.monotonic() - began < secs + 0.2:
        time.sleep(0.05)
        d.pull_states()
    d.disconnect()
    spinning = False
    return {"cpu": cpu_seconds() - cpu0}


def client_python(addr: str, secs: float, mode: str) -> dict:
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.connect((addr, PORT))
    sock.settimeout(0.1)
    sock.send(struct.pack(">II", 0, 3))
    sock.send(struct.pack(">II", 6, 3))
    head = struct.Struct(">IIIBBHHBBHHHHHH")
    joints = struct.pack(">9d", *([0.0] * 9))
    cpu0, began = cpu_seconds(), time.monotonic()
    while time.monotonic() - began < secs + 0.2:
        try:
            data = sock.recv(2048)
        except socket.timeout:
            continue
        if len(data) >= 132 and data[3] == 0 and data[12] & 1:
            seq = struct.unpack_from(">I", data, 8)[0]
            sock.send(head.pack(5, 3, seq, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0xFFFF, 0x3333, 0x3333) + joints)
    sock.send(struct.pack(">II", 2, 3))
    return {"cpu": cpu_seconds() - cpu0}


# --- the run -----------------------------------------------------------------------------------------


def compile_programs(work: str) -> tuple[str, str]:
    cxx = shutil.which("g++") or shutil.which("c++")
    if cxx is None:
        sys.exit("a C++ compiler is needed for the native controller")
    out = []
    for name, source in (("peer", PEER), ("raw", RAW_CLIENT)):
        path = os.path.join(work, name + ".cpp")
        with open(path, "w") as f:
            f.write(source)
        exe = os.path.join(work, name)
        subprocess.run([cxx, "-O2", "-std=c++20", "-pthread", path, "-o", exe], check=True)
        out.append(exe)
    return out[0], out[1]


def one_run(peer: str, raw: str, addr: str, secs: float, client: str) -> dict:
    controller = subprocess.Popen([peer, addr, str(int(secs)), str(PERIOD_NS)], stdout=subprocess.PIPE, text=True)
    assert controller.stdout.readline().strip() == "ready"
    if client == "c++/raw":
        cmd = [raw, addr, str(secs + 0.2)]
    else:
        kind, mode = client.split("/")
        cmd = [sys.executable, os.path.abspath(__file__), "--client", kind, "--mode", mode, "--addr", addr,
               "--secs", str(secs)]
    out = subprocess.run(cmd, capture_output=True, text=True, timeout=secs + 60)
    if out.returncode != 0:
        sys.exit(f"{client} failed: {out.stderr}")
    stats = json.loads(controller.stdout.readline())
    controller.wait(10)
    stats.update(json.loads(out.stdout.strip().splitlines()[-1]))
    stats["cpu_per_cycle_us"] = stats["cpu"] / max(1, stats["cycles"]) * 1e6
    return stats


CLIENTS = ["driver/idle", "driver/busy", "driver/debug", "python/raw", "c++/raw"]


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--secs", type=float, default=10.0)
    parser.add_argument("--repeat", type=int, default=1)
    parser.add_argument("--client")
    parser.add_argument("--mode")
    parser.add_argument("--addr")
    args = parser.parse_args()
    if args.client:
        fn = {"driver": client_driver, "python": client_python}[args.client]
        print(json.dumps(fn(args.addr, args.secs, args.mode)))
        return

    addr = f"127.{20 + os.getpid() % 200}.{os.getpid() // 200 % 250}.{2 + os.getpid() % 250}"
    runs: dict[str, list[dict]] = {c: [] for c in CLIENTS}
    with tempfile.TemporaryDirectory() as work:
        peer, raw = compile_programs(work)
        for r in range(args.repeat):
            order = CLIENTS[r % len(CLIENTS):] + CLIENTS[:r % len(CLIENTS)]
            for client in order:
                runs[client].append(one_run(peer, raw, addr, args.secs, client))
                s = runs[client][-1]
                print(f"  run {r + 1} {client:13s} p50 {s['p50']:8.1f} p99 {s['p99']:8.1f} max {s['max']:8.1f} "
                      f"missed {s['missed']}", file=sys.stderr)

    def med(client: str, key: str) -> float:
        return statistics.median(run[key] for run in runs[client])

    floor = med("c++/raw", "p99")
    print(f"Stream Motion reply latency, {PERIOD_NS / 1e6:g} ms period, {args.secs:g} s per run, "
          f"{args.repeat} run(s) per client, medians over runs (us)")
    print(f"{'client':14s}{'p50':>9s}{'p99':>9s}{'max':>10s}{'missed':>8s}{'cpu/cycle':>11s}{'p99 ratio':>11s}")
    for client in CLIENTS:
        print(f"{client:14s}{med(client, 'p50'):9.1f}{med(client, 'p99'):9.1f}{med(client, 'max'):10.1f}"
              f"{med(client, 'missed'):8.0f}{med(client, 'cpu_per_cycle_us'):11.1f}"
              f"{med(client, 'p99') / floor:11.2f}")


if __name__ == "__main__":
    main()
