"""RMI round trips through the driver, beside a plain Python socket client doing the same exchange.

Both talk to the same controller, the fake controller's fast mode (a child process that answers
every line at once), so each figure reads as a ratio to the simplest client. Prints requests per
second and the median and 99th percentile round-trip time of FRC_GetStatus, one request at a time,
and the throughput with up to `buffer_cnt` requests in flight; then the same figures for numbered
FRC_WaitTime instructions with `buffer_cnt` 1 and 8.

Run: PYTHONPATH=<build dir> python3 bench/rmi_roundtrip.py [--count N]
"""

from __future__ import annotations

import argparse
import json
import os
import socket
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))

from _kestrow_core import rmi  # noqa: E402
from fakes.rmi_controller import HANDSHAKE_PORT, RmiFake  # noqa: E402

REQUEST = b'{"Command":"FRC_GetStatus"}\r\n'


def percentile(sorted_values: list[float], fraction: float) -> float:
    return sorted_values[min(len(sorted_values) - 1, int(fraction * len(sorted_values)))]


def summary(name: str, latencies: list[float], elapsed: float) -> dict:
    ordered = sorted(latencies)
    return {"name": name, "rps": len(latencies) / elapsed, "p50": statistics.median(ordered) * 1e6,
            "p99": percentile(ordered, 0.99) * 1e6}


class PlainClient:
    """What a program would write with nothing but the socket module."""

    def __init__(self, address: str):
        with socket.create_connection((address, HANDSHAKE_PORT)) as hs:
            hs.sendall(b'{"Communication":"FRC_Connect"}\r\n')
            port = json.loads(hs.recv(4096))["PortNumber"]
        self.sock = socket.create_connection((address, port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""

    def read_reply(self) -> dict:
        while b"\r\n" not in self.buf:
            self.buf += self.sock.recv(65536)
        line, self.buf = self.buf.split(b"\r\n", 1)
        return json.loads(line)

    def close(self) -> None:
        self.sock.sendall(b'{"Communication":"FRC_Disconnect"}\r\n')
        self.read_reply()
        self.sock.close()


def plain_sequential(address: str, count: int) -> dict:
    client = PlainClient(address)
    latencies = []
    start = time.perf_counter()
    for _ in range(count):
        t0 = time.perf_counter()
        client.sock.sendall(REQUEST)
        client.read_reply()
        latencies.append(time.perf_counter() - t0)
    elapsed = time.perf_counter() - start
    client.close()
    return summary("plain socket, sequential", latencies, elapsed)


def plain_pipelined(address: str, count: int, window: int, request=lambda n: REQUEST,
                    label: str | None = None) -> dict:
    """A plain client with at most `window` requests unanswered; `request(n)` is the n-th line."""
    client = PlainClient(address)
    sent_at: list[float] = []
    latencies = []
    start = time.perf_counter()
    while len(latencies) < count:
        while len(sent_at) - len(latencies) < window and len(sent_at) < count:
            sent_at.append(time.perf_counter())
            client.sock.sendall(request(len(sent_at)))
        client.read_reply()
        latencies.append(time.perf_counter() - sent_at[len(latencies)])
    elapsed = time.perf_counter() - start
    client.close()
    return summary(label or f"plain socket, {window} in flight", latencies, elapsed)


def driver_sequential(address: str, count: int) -> dict:
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(address))
    driver.connect()
    packet = rmi.FrcGetStatus()
    latencies = []
    start = time.perf_counter()
    for _ in range(count):
        t0 = time.perf_counter()
        driver.send(packet).wait()
        latencies.append(time.perf_counter() - t0)
    elapsed = time.perf_counter() - start
    driver.disconnect().wait()
    return summary("RmiDriver, sequential", latencies, elapsed)


def driver_pipelined(address: str, count: int, window: int, packet=None, label: str | None = None) -> dict:
    """The driver with `buffer_cnt` = `window`, sending `packet` (FRC_GetStatus by default)."""
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(address, buffer_cnt=window))
    driver.connect()
    packet = packet if packet is not None else rmi.FrcGetStatus()
    handles, sent_at, latencies = [], [], []
    start = time.perf_counter()
    # Keep twice the window queued, so the runner always has a line ready when a slot frees.
    while len(latencies) < count:
        while len(handles) - len(latencies) < 2 * window and len(handles) < count:
            sent_at.append(time.perf_counter())
            handles.append(driver.send(packet))
        handles[len(latencies)].wait()
        latencies.append(time.perf_counter() - sent_at[len(latencies)])
    elapsed = time.perf_counter() - start
    driver.disconnect().wait()
    return summary(label or f"RmiDriver, {window} in flight", latencies, elapsed)


def plain_instructions(address: str, count: int, window: int) -> dict:
    """A plain client sending numbered instructions, at most `window` unanswered at a time."""
    return plain_pipelined(
        address, count, window,
        lambda n: b'{"Instruction":"FRC_WaitTime","SequenceID":%d,"Time":0.0}\r\n' % n,
        f"plain socket, {window} in flight")


def driver_instructions(address: str, count: int, window: int) -> dict:
    """The driver numbering and pipelining instructions, with `buffer_cnt` = `window`."""
    return driver_pipelined(address, count, window, rmi.FrcWaitTime(0.0), f"RmiDriver, buffer_cnt {window}")


def print_table(title: str, rows: list[dict]) -> None:
    """Rows in pairs (plain client, driver), each pair followed by its ratios."""
    print(title)
    print(f"{'client':32} {'req/s':>10} {'p50 us':>9} {'p99 us':>9}")
    for row in rows:
        print(f"{row['name']:32} {row['rps']:10.0f} {row['p50']:9.1f} {row['p99']:9.1f}")
    for plain, ours in zip(rows[0::2], rows[1::2]):
        print(f"ratio {ours['name']} / {plain['name']}: throughput {ours['rps'] / plain['rps']:.2f}x, "
              f"p50 latency {ours['p50'] / plain['p50']:.2f}x, p99 latency {ours['p99'] / plain['p99']:.2f}x")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--count", type=int, default=5000, help="requests per measurement")
    parser.add_argument("--window", type=int, default=8, help="requests in flight when pipelined")
    args = parser.parse_args()

    with RmiFake(fast=True) as fake:
        # Warm up both paths (connections, caches of the fake's answers).
        plain_sequential(fake.address, 200)
        driver_sequential(fake.address, 200)
        rows = [plain_sequential(fake.address, args.count), driver_sequential(fake.address, args.count),
                plain_pipelined(fake.address, args.count, args.window),
                driver_pipelined(fake.address, args.count, args.window)]
        instruction_rows = []
        for window in (1, 8):
            instruction_rows += [plain_instructions(fake.address, args.count, window),
                                 driver_instructions(fake.address, args.count, window)]

    print_table(f"FRC_GetStatus round trips, {args.count} per row, fake controller on {fake.address}", rows)
    print()
    print_table(f"FRC_WaitTime instructions, numbered and pipelined, {args.count} per row", instruction_rows)

if __name__ == "__main__":
    main()
