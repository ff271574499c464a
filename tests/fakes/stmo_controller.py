"""A scripted fake of a FANUC controller's Stream Motion side, for the driver tests.

The controller runs in a child process (a test process that holds the interpreter lock cannot
starve it), bound to its own loopback address 127.x.y.z on the fixed port 60015. It

* records every datagram it receives with its arrival time (so tests can assert on the wire),
  and for a motion command the status packet it answers;
* answers the version query with a configurable version (after a delay, never, or with extra
  bytes), the command-position request with a fixed position, and limit-table requests from a
  table (a request can be left unanswered, answered twice, or answered for another axis, and
  all of them can be ignored);
* after a start packet, streams status packets to the client every `period` seconds (4 ms by
  default), or, with `period=None`, only when a test calls `send_status`;
* sends raw datagrams on demand (short, long, unknown type), or falls silent (`set_silent`).

The parent talks to the child through `StmoFake`, which forwards method calls over a pipe.
Run it alone with `python stmo_controller.py 127.0.0.9` to get a controller that streams.
"""

from __future__ import annotations

import functools
import socket
import struct
import sys
import threading
import time

if __package__:
    from ._process import ProcessFake, run_standalone, serve
else:  # run as a script
    from _process import ProcessFake, run_standalone, serve

PORT = 60015

STATUS = struct.Struct(">IIIBBHHHI9f9f9f")  # 132 bytes
COMMAND_SINGLE = struct.Struct(">IIIBBHHBBHHHH9f")  # 64 bytes
COMMAND_DOUBLE = struct.Struct(">IIIBBHHBBHHHHHH9d")  # 104 bytes
POSITION = struct.Struct(">III9f9f")  # 84 bytes
TABLE = struct.Struct(">IIIIII20f20f")  # 184 bytes
assert (STATUS.size, COMMAND_SINGLE.size, COMMAND_DOUBLE.size, POSITION.size, TABLE.size) == (132, 64, 104, 84, 184)


def status_packet(seq: int, bits: int = 0x03, joints=(0.0,) * 9, pose=(0.0,) * 9, current=(0.0,) * 9,
                  time_stamp: int = 0, read_io=(0, 0, 0, 0)) -> bytes:
    return STATUS.pack(0, 3, seq, bits, *read_io, time_stamp, *pose, *joints, *current)


def position_packet(timestamp: int, position=(0.0,) * 9, joints=(0.0,) * 9) -> bytes:
    return POSITION.pack(4, 3, timestamp, *position, *joints)


def table_value(axis: int, limit_type: int, k: int, payload: int) -> float:
    """The entries the fake's tables hold: tell axis, kind, speed entry and table apart."""
    return axis * 1000.0 + limit_type * 100.0 + k + payload * 0.5


def table_packet(axis: int, limit_type: int, vmax: int = 2000) -> bytes:
    no = [table_value(axis, limit_type, k, 0) for k in range(20)]
    mx = [table_value(axis, limit_type, k, 1) for k in range(20)]
    return TABLE.pack(3, 3, axis, limit_type, vmax, 0, *no, *mx)


def decode_command(data: bytes) -> dict:
    """The fields of a motion command (type 1 or 5)."""
    if len(data) == COMMAND_DOUBLE.size and data[3] == 5:
        f = COMMAND_DOUBLE.unpack(data)
        reserved, joints = f[12:15], f[15:]
    else:
        f = COMMAND_SINGLE.unpack(data[:COMMAND_SINGLE.size])
        reserved, joints = (f[12],), f[13:]
    return {"seq": f[2], "last": f[3], "read_io": f[4:7], "joint_format": f[7], "write_io": f[8:12],
            "reserved": reserved, "joints": list(joints)}


class Controller:
    def __init__(self, address: str):
        self.address = address
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, PORT))
        self.lock = threading.Lock()
        self.records: list[dict] = []
        self.status_sent: dict[int, float] = {}
        self.peer = None
        self.seq = 0
        self.streaming = threading.Event()
        self.running = True
        self.reset()
        threading.Thread(target=self._receive, daemon=True).start()
        threading.Thread(target=self._stream, daemon=True).start()

    def reset(self) -> None:
        """Back to a healthy controller that streams every 4 ms after a start; nothing recorded."""
        self.streaming.clear()
        self.version = 3
        self.version_delay = 0.0
        self.version_reply = True
        self.version_extra = b""
        self.period: float | None = 0.004
        self.bits = 0x01
        self.joints = [0.0] * 9
        self.answer_positions = True
        self.answer_tables = True
        self.position_timestamp = 0
        self.silent = False
        self.vmax = 2000
        self.lose_every = 0
        self.table_actions: dict[tuple[int, int], str] = {}
        with self.lock:
            self.records.clear()
            self.status_sent.clear()

    # --- configuration -------------------------------------------------------------------------

    def info(self) -> dict:
        return {"address": self.address, "port": PORT}

    def configure(self, **settings) -> None:
        """Sets any of: version, version_delay, version_reply, version_extra, period, bits, joints,
        answer_positions, answer_tables, position_timestamp, vmax, lose_every (every n-th status packet is
        numbered but never sent, as if the network lost it)."""
        with self.lock:
            for key, value in settings.items():
                if not hasattr(self, key):
                    raise AttributeError(key)
                setattr(self, key, value)

    def set_table_action(self, axis: int, limit_type: int, action: str) -> None:
        """"answer" (default), "silent", "twice", "axis:N" (answer the first request as axis N) or
        "drop:N" (leave the first N requests unanswered)."""
        with self.lock:
            self.table_actions[(axis, limit_type)] = action

    def set_silent(self, silent: bool) -> None:
        """A silent controller neither streams nor answers anything."""
        self.silent = silent

    # --- traffic -------------------------------------------------------------------------------

    def send_status(self, bits: int | None = None, joints=None, count: int = 1, gap: float = 0.0) -> list[int]:
        """Sends `count` status packets now (for tests that step the exchange); gives their seqs."""
        seqs = []
        for i in range(count):
            if i and gap:
                time.sleep(gap)
            seqs.append(self._send_status(bits, joints))
        return seqs

    def send_raw(self, data: bytes) -> None:
        self.sock.sendto(bytes(data), self.peer)

    # --- what was received -----------------------------------------------------------------------

    def received(self, packet_type: int | None = None) -> list[dict]:
        with self.lock:
            return [r for r in self.records if packet_type is None or r["type"] == packet_type]

    def wait_received(self, packet_type: int, count: int, timeout: float = 5.0) -> list[dict]:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            got = self.received(packet_type)
            if len(got) >= count:
                return got
            time.sleep(0.002)
        return self.received(packet_type)

    def sent_seqs(self) -> list[int]:
        """The seqs of the status packets that went out (lost ones left out), oldest first."""
        with self.lock:
            return sorted(self.status_sent)

    def commands(self) -> list[dict]:
        with self.lock:
            return [r for r in self.records if r["type"] in (1, 5)]

    def clear(self) -> None:
        with self.lock:
            self.records.clear()

    def stop(self) -> None:
        self.running = False
        self.streaming.clear()
        self.sock.close()

    # --- inside -------------------------------------------------------------------------------

    def _send_status(self, bits=None, joints=None) -> int:
        with self.lock:
            self.seq += 1
            seq = self.seq
            packet = status_packet(seq, self.bits if bits is None else bits, self.joints if joints is None else joints,
                                   time_stamp=seq * 4)
            lost = self.lose_every and seq % self.lose_every == 0
            if not lost:
                self.status_sent[seq] = time.monotonic()
            if len(self.status_sent) > 100000:
                self.status_sent.pop(next(iter(self.status_sent)))
        if self.peer is not None and not lost:
            self.sock.sendto(packet, self.peer)
        return seq

    def _stream(self) -> None:
        next_at = time.monotonic()
        while self.running:
            if not self.streaming.wait(0.1):
                next_at = time.monotonic()
                continue
            period = self.period
            if period is None or self.silent:
                time.sleep(0.01)
                next_at = time.monotonic()
                continue
            self._send_status()
            next_at += period
            delay = next_at - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            else:
                next_at = time.monotonic()

    def _receive(self) -> None:
        while self.running:
            try:
                data, source = self.sock.recvfrom(4096)
            except OSError:
                return
            now = time.monotonic()
            kind = struct.unpack(">I", data[:4])[0] if len(data) >= 4 else None
            record = {"t": now, "type": kind, "len": len(data), "data": data, "port": source[1],
                      "version": struct.unpack(">I", data[4:8])[0] if len(data) >= 8 else None}
            if kind in (1, 5):
                record.update(decode_command(data))
                with self.lock:
                    record["status_t"] = self.status_sent.get(record["seq"])
            elif kind == 3 and len(data) >= 16:
                record["axis"], record["limit_type"] = struct.unpack(">II", data[8:16])
            with self.lock:
                self.records.append(record)
            if self.silent:
                continue
            self.peer = source
            if kind == 0:
                self.streaming.set()
            elif kind == 6 and self.version_reply:
                reply = struct.pack(">II", 6, self.version) + self.version_extra
                if self.version_delay:
                    threading.Timer(self.version_delay, self.sock.sendto, (reply, source)).start()
                else:
                    self.sock.sendto(reply, source)
            elif kind == 4 and self.answer_positions:
                self.position_timestamp += 1
                self.sock.sendto(position_packet(self.position_timestamp, joints=self.joints), source)
            elif kind == 3 and "axis" in record and self.answer_tables:
                self._answer_table(record["axis"], record["limit_type"], source)

    def _answer_table(self, axis: int, limit_type: int, source) -> None:
        action = self.table_actions.get((axis, limit_type), "answer")
        if action == "silent":
            return
        if action.startswith("drop:"):
            left = int(action[5:])
            with self.lock:
                self.table_actions[(axis, limit_type)] = f"drop:{left - 1}" if left > 1 else "answer"
            return
        if action.startswith("axis:"):
            with self.lock:
                self.table_actions.pop((axis, limit_type), None)
            axis = int(action[5:])
        packet = table_packet(axis, limit_type, self.vmax)
        for _ in range(2 if action == "twice" else 1):
            self.sock.sendto(packet, source)


class StmoFake(ProcessFake):
    """Starts a fake Stream Motion controller in a child process; methods are forwarded to it."""

    def __init__(self, address: str | None = None):
        super().__init__(functools.partial(serve, factory=Controller), address)


if __name__ == "__main__":
    ctl = Controller(sys.argv[1] if len(sys.argv) > 1 else "127.0.0.9")
    run_standalone(ctl, f"fake Stream Motion controller on {ctl.address}:{PORT}")
