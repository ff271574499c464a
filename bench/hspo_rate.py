"""HSPO receive rate: how many joint packets per second one receiver, and 2 or 10 receivers of the
same controller, take without loss, and what each packet costs in CPU.

Three receivers, each in its own process, get the same paced stream from a native sender
(sendmmsg, so the sender is never the limit; one datagram per call up to 5000 a second, as a
controller sends them, in batches above that) on loopback:
  * native floor: a C++ recvmmsg loop that only counts (bench/hspo_rate_native.cpp);
  * plain Python: socket.recvfrom_into and struct.unpack_from per datagram, appending the decoded
    tuple to one list per receiver (the fan-out a program would write by hand);
  * the library: initialize_broker and N HspoReceivers for the sender's address, Python taking
    every packet as objects (wait_for_joint_packet, then recv_all_joint_packets).
Every receiver asks the kernel for the same 4 MiB receive buffer. Rates and receivers are
interleaved (the order rotates every repeat); each cell prints the median over the repeats of the
loss and of the CPU seconds per datagram (getrusage of the receiving process, from ready to done),
and the ratios to the plain receiver and to the floor.

Run: PYTHONPATH=<build dir> python3 bench/hspo_rate.py [--rates 10000,50000,...] [--repeats 3]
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

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))

from fakes import hspo_sender as hs  # noqa: E402

RCVBUF = 4 << 20
IDLE_SECS = 0.5
JOINT = struct.Struct(">IIIHH9fII")


def cpu_seconds() -> float:
    ru = resource.getrusage(resource.RUSAGE_SELF)
    return ru.ru_utime + ru.ru_stime


# ---- receiver processes ------------------------------------------------------------------------

def run_plain(host: str, port: int, fanout: int) -> dict:
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, RCVBUF)
    sock.bind((host, port))
    buf = bytearray(2048)
    queues = [[] for _ in range(fanout)]
    counts = [0] * fanout
    print("ready", flush=True)
    n, _ = sock.recvfrom_into(buf)
    cpu0 = cpu_seconds()
    sock.settimeout(IDLE_SECS)
    while True:
        if n >= JOINT.size and buf[12] == 0 and buf[13] == 4:
            packet = JOINT.unpack_from(buf)
            for i, q in enumerate(queues):
                q.append(packet)
                if len(q) >= 1024:  # the program consumes what it was given
                    counts[i] += len(q)
                    q.clear()
        try:
            n, _ = sock.recvfrom_into(buf)
        except socket.timeout:
            break
    for i, q in enumerate(queues):
        counts[i] += len(q)
    return {"cpu": cpu_seconds() - cpu0, "counts": counts}


def run_library(host: str, port: int, fanout: int, source: str) -> dict:
    from _kestrow_core import hspo

    hspo.initialize_broker(f"{host}:{port}")
    receivers = [hspo.HspoReceiver(source, packet_buffer_size=1 << 22, connection_timeout_secs=1.0)
                 for _ in range(fanout)]
    counts = [0] * fanout
    time.sleep(0.05)  # the broker lists the receivers when it next wakes
    print("ready", flush=True)
    first = receivers[0].wait_for_joint_packet(60.0)
    cpu0 = cpu_seconds()
    counts[0] = 1 if first is not None else 0
    while True:
        p = receivers[0].wait_for_joint_packet(IDLE_SECS)
        if p is None:
            break
        counts[0] += 1
        for i, r in enumerate(receivers):
            counts[i] += len(r.recv_all_joint_packets())
    cpu = cpu_seconds() - cpu0
    hspo.destroy_broker()
    return {"cpu": cpu, "counts": counts}


# ---- the parent ----------------------------------------------------------------------------------

def build_native(work: str) -> str:
    exe = os.path.join(work, "hspo_rate_native")
    cxx = shutil.which("g++") or shutil.which("c++")
    subprocess.run([cxx, "-O2", "-std=c++20", "-o", exe, os.path.join(HERE, "hspo_rate_native.cpp")], check=True)
    return exe


def start_receiver(kind: str, host: str, port: int, fanout: int, source: str, native: str) -> subprocess.Popen:
    if kind == "native":
        cmd = [native, "recv", host, str(port), str(int(IDLE_SECS * 1000)), str(RCVBUF)]
    else:
        cmd = [sys.executable, os.path.abspath(__file__), "--role", kind, "--host", host, "--port", str(port),
               "--fanout", str(fanout), "--source", source]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True, env=dict(os.environ))
    line = proc.stdout.readline()
    if line.strip() != "ready":
        proc.kill()
        raise RuntimeError(f"{kind} receiver did not start: {line!r}")
    return proc


def one_run(kind: str, fanout: int, rate: int, count: int, native: str) -> dict:
    host, sources = hs.addresses()
    source = sources[0]
    port = hs.free_port(host)
    receiver = start_receiver(kind, host, port, fanout, source, native)
    sent_line = subprocess.run([native, "send", host, str(port), source, str(rate), str(count)],
                               capture_output=True, text=True, check=True, timeout=600).stdout.split()
    out, _ = receiver.communicate(timeout=600)
    if kind == "native":
        _, received, cpu = out.split()
        counts, cpu = [int(received)], float(cpu)
    else:
        result = json.loads(out.strip().splitlines()[-1])
        counts, cpu = result["counts"], result["cpu"]
    sent = int(sent_line[1])
    worst = min(counts)
    return {"loss": (sent - worst) / sent, "cpu_per_packet": cpu / max(1, max(counts)),
            "achieved": sent / float(sent_line[2])}


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--role", choices=["plain", "library"])
    parser.add_argument("--host")
    parser.add_argument("--port", type=int)
    parser.add_argument("--fanout", type=int, default=1)
    parser.add_argument("--source")
    parser.add_argument("--rates", default="1000,10000,50000,100000,200000,400000")
    parser.add_argument("--fanouts", default="1,2,10")
    parser.add_argument("--seconds", type=float, default=0.5, help="length of each stream")
    parser.add_argument("--repeats", type=int, default=3)
    args = parser.parse_args()

    if args.role == "plain":
        print(json.dumps(run_plain(args.host, args.port, args.fanout)), flush=True)
        return
    if args.role == "library":
        print(json.dumps(run_library(args.host, args.port, args.fanout, args.source)), flush=True)
        return

    rates = [int(r) for r in args.rates.split(",")]
    fanouts = [int(f) for f in args.fanouts.split(",")]
    kinds = [("native", 1)] + [(k, f) for f in fanouts for k in ("plain", "library")]
    results: dict[tuple, list[dict]] = {}
    with tempfile.TemporaryDirectory() as work:
        native = build_native(work)
        for repeat in range(args.repeats):
            for rate in rates:
                shift = (repeat + rates.index(rate)) % len(kinds)
                for kind, fanout in kinds[shift:] + kinds[:shift]:
                    run = one_run(kind, fanout, rate, int(rate * args.seconds), native)
                    results.setdefault((kind, fanout, rate), []).append(run)
                    print(f"  repeat {repeat + 1}: {kind:7} x{fanout:<2} at {rate:>7}/s: loss {run['loss']:7.3%}, "
                          f"{run['cpu_per_packet'] * 1e6:6.2f} us CPU/packet", file=sys.stderr, flush=True)

    def med(kind, fanout, rate, key):
        return statistics.median(r[key] for r in results[(kind, fanout, rate)])

    print(f"\nJoint packets from one source, {args.seconds} s per stream, medians of {args.repeats} repeats")
    print(f"{'receiver':18} {'rate/s':>8} {'sent/s':>9} {'loss':>8} {'CPU us/pkt':>11} {'vs plain':>9} {'vs floor':>9}")
    for fanout in fanouts:
        for rate in rates:
            floor_cpu = med("native", 1, rate, "cpu_per_packet")
            plain_cpu = med("plain", fanout, rate, "cpu_per_packet")
            for kind in (("native",) if fanout == fanouts[0] else ()) + ("plain", "library"):
                f = 1 if kind == "native" else fanout
                cpu = med(kind, f, rate, "cpu_per_packet")
                name = "native floor" if kind == "native" else f"{kind} x{f}"
                print(f"{name:18} {rate:8d} {med(kind, f, rate, 'achieved'):9.0f} {med(kind, f, rate, 'loss'):8.3%} "
                      f"{cpu * 1e6:11.2f} {cpu / plain_cpu:8.2f}x {cpu / floor_cpu:8.2f}x")
        print()
    print("Highest rate without loss (median loss 0):")
    for kind, fanout in kinds:
        clean = [r for r in rates if med(kind, fanout, r, "loss") == 0.0]
        name = "native floor" if kind == "native" else f"{kind} x{fanout}"
        print(f"  {name:18} {max(clean) if clean else 'none of the rates'}")


if __name__ == "__main__":
    main()
