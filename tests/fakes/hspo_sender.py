"""A controller's side of HSPO for the tests: builds the three packet types and sends them over UDP
from a chosen loopback source address, since the broker routes by source address alone.

* `tcp(...)`, `joints(...)`, `variables(...)` build datagrams (big-endian, 14-byte header), any
  field chosen; `raw(type, length)` builds headers of any type and length for the fault cases;
* `Sender(source)` binds a UDP socket to `source` (a 127.0.0.M or ::1 address) and sends one
  datagram, a list of them, or a burst paced at a set rate, from its own thread if asked;
* `addresses()` gives this process a listen address and source addresses of its own, derived from
  the pid as the other fakes do, so parallel test runs never meet;
* `Traffic(site, source, rate)` keeps packets flowing from another process (which this one's
  interpreter cannot hold up) for the length of a `with` block.

Run it alone to push joint packets at a broker: `python hspo_sender.py 127.0.0.1:5000 127.0.0.7 250`;
a rate of 0 sends packets of all three types, one after the other, as fast as it can.
"""

from __future__ import annotations

import socket
import struct
import subprocess
import sys
import threading
import time

if __package__:
    from ._process import pid_net
else:  # run as a script
    from _process import pid_net

TCP, JOINTS, VARIABLES = 1, 4, 16
HEADER = struct.Struct(">IIIH")
TCP_BODY = struct.Struct(">H6fII")
JOINT_BODY = struct.Struct(">H9fII")
VAR_BODY = struct.Struct(">10f")


def header(clock: int = 0, kind: int = JOINTS, version: int = 1, index: int = 0) -> bytes:
    return HEADER.pack(version, index, clock & 0xFFFFFFFF, kind)


def tcp(clock=0, motion_group=1, pose=(0.0,) * 6, status=0, io=0, version=1, index=0) -> bytes:
    return header(clock, TCP, version, index) + TCP_BODY.pack(motion_group, *pose, status, io)


def joints(clock=0, motion_group=1, values=(0.0,) * 9, status=0, io=0, version=1, index=0) -> bytes:
    return header(clock, JOINTS, version, index) + JOINT_BODY.pack(motion_group, *values, status, io)


def variables(clock=0, data=(0.0,) * 10, version=1, index=0) -> bytes:
    return header(clock, VARIABLES, version, index) + VAR_BODY.pack(*data)


def raw(kind: int, length: int, clock: int = 0) -> bytes:
    """A header of type `kind` padded (or cut) to `length` bytes."""
    return (header(clock, kind) + bytes(max(0, length - HEADER.size)))[:length]


def addresses() -> tuple[str, list[str]]:
    """(listen host, source hosts) on loopback for this process. The third octet 250 is one the
    RMI fake's addresses never use."""
    net = f"{pid_net()}.250"
    return f"{net}.1", [f"{net}.{n}" for n in range(2, 12)]


def free_port(host: str) -> int:
    """A UDP port free on `host` right now (the broker reports no port of its own)."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_DGRAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Sender:
    """A UDP socket bound to one source address, sending to one broker."""

    def __init__(self, source: str, target: tuple[str, int]):
        family = socket.AF_INET6 if ":" in source else socket.AF_INET
        self.sock = socket.socket(family, socket.SOCK_DGRAM)
        self.sock.bind((source, 0))
        self.target = target
        self.sent = 0

    def send(self, *datagrams: bytes) -> None:
        for d in datagrams:
            self.sock.sendto(d, self.target)
            self.sent += 1

    def burst(self, datagrams, rate: float | None = None) -> None:
        """Sends every datagram, paced at `rate` per second (None: as fast as possible)."""
        start = time.perf_counter()
        for i, d in enumerate(datagrams):
            if rate:
                delay = start + i / rate - time.perf_counter()
                if delay > 0:
                    time.sleep(delay)
            self.send(d)

    def send_later(self, delay: float, *datagrams: bytes) -> threading.Thread:
        """Sends from a thread after `delay` seconds (for a datagram arriving during a wait)."""
        def run():
            time.sleep(delay)
            self.send(*datagrams)
        t = threading.Thread(target=run, daemon=True)
        t.start()
        return t

    def close(self) -> None:
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


if __name__ == "__main__":
    target_host, target_port = sys.argv[1].rsplit(":", 1)
    source = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.7"
    rate = float(sys.argv[3]) if len(sys.argv) > 3 else 250.0
    with Sender(source, (target_host.strip("[]"), int(target_port))) as sender:
        clock = 0
        # Made once: building packets would take most of the time of a flood.
        flood = [make(clock=c) for c in range(0, 64_000, 1000) for make in (joints, tcp, variables)]
        try:
            while True:
                if rate:
                    sender.send(joints(clock=clock))
                    clock = (clock + int(1e6 / rate)) & 0xFFFFFFFF
                    time.sleep(1 / rate)
                else:
                    sender.send(*flood)
        except KeyboardInterrupt:
            pass


class Site:
    """This process's broker address and source addresses: `listen_on` for initialize_broker and
    one Sender per source."""

    def __init__(self, host: str | None = None):
        default_host, self.sources = addresses()
        self.host = host or default_host
        self.port = free_port(self.host)
        self.listen_on = f"[{self.host}]:{self.port}" if ":" in self.host else f"{self.host}:{self.port}"
        self._senders: list[Sender] = []

    def sender(self, source: str | int = 0) -> Sender:
        """A sender from `source` (an address, or an index into this process's sources)."""
        s = Sender(self.sources[source] if isinstance(source, int) else source, (self.host, self.port))
        self._senders.append(s)
        return s

    def close(self) -> None:
        for s in self._senders:
            s.close()


class Traffic:
    """Packets sent to `site`'s broker from `source` (an index into its sources) by a process of
    their own while the `with` block runs: joint packets at `rate` per second, or all three types
    as fast as possible with a rate of 0. Everything sent has reached the broker's socket once
    the block has ended."""

    def __init__(self, site: Site, source: int, rate: float):
        self.args = [sys.executable, __file__, site.listen_on, site.sources[source], str(rate)]

    def __enter__(self):
        self.process = subprocess.Popen(self.args)
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(10)


def prime(receiver, sender: Sender, timeout: float = 5.0) -> None:
    """Sends variables packets of clock 0 until `receiver` gets one (the broker lists a new receiver
    when it next wakes, and drops what came before), then empties its variables queue. A clock of 0
    leaves a new receiver's extended clock at 0."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        sender.send(variables(clock=0))
        if receiver.wait_for_var_packet(0.02) is not None:
            time.sleep(0.01)  # an earlier priming packet may still be on its way
            receiver.clear_var_packet_buffer()
            return
    raise AssertionError("the broker never delivered to the receiver")
