"""RMI round trips through the driver, beside a plain Python client and a raw C++ client.

The peer is bench/rmi_peer.cpp (built here with g++), a native stand-in controller that answers
each line within microseconds, so the figures show the clients, not the peer. Every client runs
in its own process, connected once per case; the clients then take turns, one short burst each
(their order rotating from one round to the next), for many rounds, so that neighbouring bursts
see the same state of a shared machine. Each figure printed is the median over a client's
bursts, and a ratio is the median of the ratios between the bursts of one round. CPU is
getrusage of the client process over the measured loop, all of its threads included.

Cases:
  sequential   FRC_GetStatus, one at a time: requests/s, p50/p99 latency, CPU per request
  one cpu      the same with the client process pinned to one processor
  paced        one FRC_GetStatus per millisecond: CPU share of one core, p50/p99
  pipelined    FRC_LinearMotion instructions, 8 unanswered (buffer_cnt 8): requests/s, CPU
  busy         the same while another Python thread runs bytecode without pause
  idle         connected and idle: wake-ups of the client's background threads per second

Run: PYTHONPATH=<build dir> python3 bench/rmi_roundtrip.py [--quick] [--repeat N] [--cases C,...]
     [--baseline <build dir of an earlier version>]
"""

from __future__ import annotations

import argparse
import json
import os
import resource
import socket
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
HANDSHAKE_PORT = 16001
WINDOW = 8
STATUS = b'{"Command":"FRC_GetStatus"}\r\n'

CLIENTS = {
    "sequential": ("driver", "plain", "raw"),
    "one cpu": ("driver", "plain", "raw"),
    "paced": ("driver", "plain"),
    "pipelined": ("driver", "plain"),
    "busy": ("driver", "plain"),
    "idle": ("driver", "plain"),
}


# ---- measuring, inside one client process --------------------------------------------------------

def cpu_seconds() -> float:
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def figures(latencies: list[float], elapsed: float, cpu: float) -> dict:
    ordered = sorted(latencies)
    return {"rps": len(ordered) / elapsed, "p50": ordered[len(ordered) // 2] * 1e6,
            "p99": ordered[min(len(ordered) - 1, int(0.99 * len(ordered)))] * 1e6,
            "cpu_us": cpu / len(ordered) * 1e6, "cpu_pct": cpu / elapsed * 100}


def background_switches() -> int:
    """Context switches so far of every thread of this process but the calling one."""
    total = 0
    me = threading.get_native_id()
    for tid in os.listdir("/proc/self/task"):
        if int(tid) == me:
            continue
        try:
            with open(f"/proc/self/task/{tid}/status") as f:
                for line in f:
                    if "ctxt_switches" in line:
                        total += int(line.split()[1])
        except FileNotFoundError:
            pass
    return total


class Plain:
    """What a program would write with nothing but the socket and json modules."""

    def __init__(self, address: str):
        with socket.create_connection((address, HANDSHAKE_PORT)) as hs:
            hs.sendall(b'{"Communication":"FRC_Connect"}\r\n')
            port = json.loads(hs.recv(4096))["PortNumber"]
        self.sock = socket.create_connection((address, port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        self.sequence = 0

    def reply(self) -> dict:
        while b"\r\n" not in self.buf:
            self.buf += self.sock.recv(65536)
        line, self.buf = self.buf.split(b"\r\n", 1)
        return json.loads(line)

    def status(self) -> dict:
        self.sock.sendall(STATUS)
        return self.reply()

    def motion_line(self, cfg: dict, pos: dict) -> bytes:
        self.sequence += 1
        return (json.dumps({"Instruction": "FRC_LinearMotion", "SequenceID": self.sequence, "Configuration": cfg,
                            "Position": pos, "SpeedType": "mmSec", "Speed": 200, "TermType": "CNT",
                            "TermValue": 50}, separators=(",", ":")) + "\r\n").encode()

    def pipelined(self, count: int) -> tuple[list[float], float, float]:
        self.sock.sendall(b'{"Command":"FRC_ReadCartesianPosition","Group":1}\r\n')
        cart = self.reply()
        cfg, pos = cart["Configuration"], cart["Position"]
        sent_at: list[float] = []
        latencies: list[float] = []
        cpu0, start = cpu_seconds(), time.perf_counter()
        while len(latencies) < count:
            while len(sent_at) - len(latencies) < WINDOW and len(sent_at) < count:
                sent_at.append(time.perf_counter())
                self.sock.sendall(self.motion_line(cfg, pos))
            answer = self.reply()
            if answer["ErrorID"] != 0:
                raise RuntimeError(answer)
            latencies.append(time.perf_counter() - sent_at[len(latencies)])
        return latencies, time.perf_counter() - start, cpu_seconds() - cpu0

    def close(self) -> None:
        self.sock.sendall(b'{"Communication":"FRC_Disconnect"}\r\n')
        self.reply()
        self.sock.close()


class Driver:
    def __init__(self, address: str):
        from _kestrow_core import rmi
        self.rmi = rmi
        self.driver = rmi.RmiDriver(rmi.RmiDriverConfig(address, buffer_cnt=WINDOW))
        self.driver.connect()
        self.packet = rmi.FrcGetStatus()

    def status(self):
        return self.driver.send(self.packet).wait()

    def pipelined(self, count: int) -> tuple[list[float], float, float]:
        rmi = self.rmi
        cart = self.driver.send(rmi.FrcReadCartesianPosition()).wait()
        motion = rmi.FrcLinearMotion(cart.config, cart.pos, rmi.SpeedType.MMSec, 200, rmi.TermType.CNT, 50)
        handles, sent_at, latencies = [], [], []
        cpu0, start = cpu_seconds(), time.perf_counter()
        # Up to twice the window handed over: the driver holds the rest until slots free.
        while len(latencies) < count:
            while len(handles) - len(latencies) < 2 * WINDOW and len(handles) < count:
                sent_at.append(time.perf_counter())
                handles.append(self.driver.send(motion))
            handles[len(latencies)].wait()
            latencies.append(time.perf_counter() - sent_at[len(latencies)])
        return latencies, time.perf_counter() - start, cpu_seconds() - cpu0

    def close(self) -> None:
        self.driver.disconnect().wait()


def sequential(client, count: int) -> dict:
    latencies = []
    cpu0, start = cpu_seconds(), time.perf_counter()
    for _ in range(count):
        t0 = time.perf_counter()
        client.status()
        latencies.append(time.perf_counter() - t0)
    return figures(latencies, time.perf_counter() - start, cpu_seconds() - cpu0)


def paced(client, count: int) -> dict:
    latencies = []
    cpu0, start = cpu_seconds(), time.perf_counter()
    for i in range(count):
        left = start + i * 1e-3 - time.perf_counter()
        if left > 0:
            time.sleep(left)
        t0 = time.perf_counter()
        client.status()
        latencies.append(time.perf_counter() - t0)
    return figures(latencies, time.perf_counter() - start, cpu_seconds() - cpu0)


def busy_python(stop: threading.Event) -> None:
    n = 0
    while not stop.is_set():
        for _ in range(1000):
            n += 1


def idle(client, seconds: float) -> dict:
    time.sleep(0.05)
    switches0, cpu0, start = background_switches(), cpu_seconds(), time.perf_counter()
    time.sleep(seconds)
    elapsed = time.perf_counter() - start
    return {"wakeups": (background_switches() - switches0) / elapsed, "cpu_pct": (cpu_seconds() - cpu0) / elapsed * 100}


def measure(client, case: str, count: int) -> dict:
    if case in ("sequential", "one cpu"):
        return sequential(client, count)
    if case == "paced":
        return paced(client, count)
    if case == "idle":
        return idle(client, count / 1000)
    stop = threading.Event()
    busy = threading.Thread(target=busy_python, args=(stop,))
    if case == "busy":
        busy.start()
    try:
        return figures(*client.pipelined(count))
    finally:
        stop.set()
        if case == "busy":
            busy.join()


def serve_client(kind: str, case: str, address: str, cpu: int) -> None:
    """A client process: connects, warms up, prints "ready", then measures a burst of the case
    for every "run N" line on stdin (one JSON line each) until "quit"."""
    if case == "one cpu":
        os.sched_setaffinity(0, {cpu})
    client = Driver(address) if kind == "driver" else Plain(address)
    try:
        if case != "idle":
            measure(client, case, 200)
        print("ready", flush=True)
        for line in sys.stdin:
            words = line.split()
            if words[:1] != ["run"]:
                break
            print(json.dumps(measure(client, case, int(words[1]))), flush=True)
    finally:
        client.close()


# ---- orchestration -------------------------------------------------------------------------------

def build_peer(out_dir: str) -> str:
    binary = os.path.join(out_dir, "rmi_peer")
    source = os.path.join(HERE, "rmi_peer.cpp")
    if not os.path.exists(binary) or os.path.getmtime(binary) < os.path.getmtime(source):
        subprocess.run(["g++", "-std=c++20", "-O2", "-pthread", "-o", binary, source], check=True)
    return binary


def peer_address() -> str:
    return f"127.{20 + os.getpid() % 200}.{(os.getpid() // 200) % 250}.{200 + os.getpid() % 50}"


class ClientProcess:
    """One client in its own process, measuring a burst whenever asked."""

    def __init__(self, peer: str, kind: str, case: str, address: str, cpu: int, baseline: str | None):
        env = None
        if kind == "raw":
            cmd = [peer, "client", address] + ([str(cpu)] if case == "one cpu" else [])
        else:
            cmd = [sys.executable, os.path.abspath(__file__), "--client", "plain" if kind == "plain" else "driver",
                   "--case", case, "--address", address, "--cpu", str(cpu)]
            if kind == "before":
                env = dict(os.environ, PYTHONPATH=baseline)
        self.name = f"{kind} {case}"
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
        if self.proc.stdout.readline().strip() != "ready":
            raise RuntimeError(f"{self.name}: client did not start")

    def run(self, count: int) -> dict:
        self.proc.stdin.write(f"run {count}\n")
        self.proc.stdin.flush()
        line = self.proc.stdout.readline()
        if not line:
            raise RuntimeError(f"{self.name}: client failed")
        return json.loads(line)

    def close(self) -> None:
        try:
            self.proc.stdin.write("quit\n")
            self.proc.stdin.close()
            self.proc.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()


def median(values: list[float]) -> float:
    return statistics.median(values) if values else float("nan")


def report(results: dict, repeat: int, kinds: tuple[str, ...]) -> None:
    def cell(case, kind, key):
        runs = results.get((case, kind), [])
        return median([r[key] for r in runs]) if runs else None

    def ratio(case, kind, base, key):
        a, b = results.get((case, kind), []), results.get((case, base), [])
        ratios = [x[key] / y[key] for x, y in zip(a, b) if y[key] > 0]
        return median(ratios) if ratios else None

    rows = [
        ("sequential", "rps", "req/s", "{:.0f}"), ("sequential", "p50", "p50 us", "{:.1f}"),
        ("sequential", "p99", "p99 us", "{:.1f}"), ("sequential", "cpu_us", "CPU us/request", "{:.1f}"),
        ("one cpu", "rps", "req/s", "{:.0f}"), ("one cpu", "p50", "p50 us", "{:.1f}"),
        ("paced", "cpu_pct", "CPU % of a core", "{:.1f}"), ("paced", "p50", "p50 us", "{:.1f}"),
        ("paced", "p99", "p99 us", "{:.1f}"),
        ("pipelined", "rps", "req/s", "{:.0f}"), ("pipelined", "cpu_us", "CPU us/request", "{:.1f}"),
        ("busy", "rps", "req/s", "{:.0f}"),
        ("idle", "wakeups", "background wake-ups/s", "{:.1f}"), ("idle", "cpu_pct", "CPU %", "{:.2f}"),
    ]
    pairs = [(a, b) for a in ("driver", "before") if a in kinds for b in ("plain", "raw")]
    columns = [k for k in ("driver", "before", "plain", "raw") if k in kinds]
    names = {"driver": "driver", "before": "before", "plain": "plain", "raw": "raw C++"}
    fmt = "{:<11} {:<22}" + " {:>9}" * len(columns) + " {:>13}" * len(pairs)
    print(f"medians of {repeat} bursts; ratios are medians of the ratios between neighbouring bursts")
    print(fmt.format("case", "figure", *(names[k] for k in columns), *(f"{a}/{b}" for a, b in pairs)))
    for case, key, label, f in rows:
        if not any((case, k) in results for k in columns):
            continue
        shown = [f.format(v) if (v := cell(case, kind, key)) is not None else "" for kind in columns]
        ratios = [f"{r:.2f}x" if (r := ratio(case, a, b, key)) else "" for a, b in pairs]
        print(fmt.format(case, label, *shown, *ratios))


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="shorter and fewer bursts")
    parser.add_argument("--repeat", type=int, help="bursts per client (default 20, 8 with --quick)")
    parser.add_argument("--cases", help="comma-separated subset of: " + ", ".join(CLIENTS))
    parser.add_argument("--json", help="also write every run's figures to this file")
    parser.add_argument("--baseline", help="a build directory of another version of the module, run as "
                                           "client 'before' beside the current one")
    parser.add_argument("--client", help=argparse.SUPPRESS)
    parser.add_argument("--case", help=argparse.SUPPRESS)
    parser.add_argument("--address", help=argparse.SUPPRESS)
    parser.add_argument("--cpu", type=int, default=0, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.client:
        serve_client(args.client, args.case, args.address, args.cpu)
        return

    scale = 0.25 if args.quick else 1.0
    repeat = args.repeat or (8 if args.quick else 20)
    # One burst per client and repetition; each client process lives through all its bursts, so
    # that neighbouring bursts of the clients see the same state of a shared machine.
    counts = {"sequential": 2000, "one cpu": 1000, "paced": 200, "pipelined": 4000, "busy": 4000, "idle": 500}
    counts = {k: max(100, int(v * scale)) if k not in ("paced", "idle") else v for k, v in counts.items()}
    cases = [c.strip() for c in args.cases.split(",")] if args.cases else list(CLIENTS)
    cpu = max(os.sched_getaffinity(0))
    build_dir = os.environ.get("RMI_BENCH_DIR", "/tmp")
    peer = build_peer(build_dir)
    address = peer_address()
    server = subprocess.Popen([peer, "serve", address], stdout=subprocess.PIPE, text=True)
    results: dict = {}
    try:
        if server.stdout.readline().strip() != "ready":
            raise RuntimeError("peer did not start")
        t0 = time.time()
        for case in cases:
            kinds = CLIENTS[case] + (("before",) if args.baseline else ())
            clients = {kind: ClientProcess(peer, kind, case, address, cpu, args.baseline) for kind in kinds}
            try:
                for rep in range(repeat):
                    shift = rep % len(kinds)
                    for kind in kinds[shift:] + kinds[:shift]:
                        results.setdefault((case, kind), []).append(clients[kind].run(counts[case]))
            finally:
                for client in clients.values():
                    client.close()
        print(f"peer {address}, {time.time() - t0:.0f} s, {repeat} bursts per client of {counts}, "
              f"one-cpu runs on CPU {cpu}")
    finally:
        server.kill()
        server.wait()
    report(results, repeat, ("driver", "plain", "raw") + (("before",) if args.baseline else ()))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({f"{c}|{k}": v for (c, k), v in results.items()}, f, indent=1)


if __name__ == "__main__":
    main()
