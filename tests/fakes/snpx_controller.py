"""A scripted fake of a FANUC controller's SNPX (HMI) side, for the driver tests.

The controller runs in a child process (a test process that holds its interpreter cannot starve
it), bound to its own loopback address on the fixed port 60008, with a simulated memory: 16-bit
words for the register, group and analog segments, bits for the I/O segments, and the command
strings it was sent. It answers the start-up exchange, reads (inside the frame when the data fit in
six bytes, as an extended reply otherwise) and writes (which it applies to its memory).

* every frame it receives is recorded, so tests can assert on the wire;
* `script(*actions)` replaces the default answer of the next requests, one action each (a wrong
  INIT acknowledgement, an error reply 0xD1, raw bytes, bytes split across writes, silence,
  closing, a reset, an answer followed by either, a flood of bytes);
* `hold()` keeps every answer back until `release()`;
* `send_raw(...)` writes unsolicited bytes at any time.

The parent talks to the child through `SnpxFake`, which forwards method calls over a pipe.
"""

from __future__ import annotations

import functools
import socket
import struct
import sys
import threading
import time
from collections import deque

if __package__:
    from ._actions import (answer_then, auto, chunks, close, followed_by, hang_up,  # noqa: F401 (for the tests)
                           on_nth, perform, raw, reset, silent)
    from ._net import accept_loop, listen_on, received
    from ._process import ProcessFake, run_standalone, serve
else:  # run as a script
    from _actions import (answer_then, auto, chunks, close, followed_by, hang_up,  # noqa: F401
                          on_nth, perform, raw, reset, silent)
    from _net import accept_loop, listen_on, received
    from _process import ProcessFake, run_standalone, serve

SNPX_PORT = 60008
FRAME = 56

WORD_SEGMENTS = (0x08, 0x0A, 0x0C)
BIT_SEGMENTS = (0x46, 0x48)
COMMAND_SEGMENT = 0x38


# --- frames ----------------------------------------------------------------------------------

def header(seq: int, msg: int, payload_len: int = 0, packet_type: int = 2) -> bytearray:
    """A reply frame's 56 bytes: only the fields a client looks at are set."""
    out = bytearray(FRAME)
    struct.pack_into("<HHH", out, 0, packet_type, seq, payload_len)
    out[30] = seq & 0xFF
    out[31] = msg
    return out


def status(seq: int, data: bytes = b"") -> bytes:
    """A 0xD4 reply with up to six data bytes at offset 44."""
    out = header(seq, 0xD4)
    out[44:44 + len(data)] = data
    return bytes(out)


def extended_reply(seq: int, payload: bytes) -> bytes:
    return bytes(header(seq, 0x94, len(payload))) + payload


def nack(seq: int) -> bytes:
    return bytes(header(seq, 0xD1))


INIT_ACK = bytes(struct.pack("<H", 1) + bytes(6) + struct.pack("<I", 1) + bytes(FRAME - 12))


def parse(frame: bytes) -> dict:
    """The fields of a request frame."""
    packet_type, seq, payload_len = struct.unpack_from("<HHH", frame, 0)
    msg = frame[31]
    if msg == 0x80:
        service, segment, address, count = frame[50], frame[51], *struct.unpack_from("<HH", frame, 52)
        data = frame[FRAME:FRAME + payload_len]
    else:
        service, segment, address, count = frame[42], frame[43], *struct.unpack_from("<HH", frame, 44)
        data = frame[48:54]
    return {"packet_type": packet_type, "seq": seq, "msg": msg, "service": service, "segment": segment,
            "address": address, "count": count, "data": bytes(data), "frame": bytes(frame)}


# --- actions a script can give instead of the default answer -----------------------------------

def split_frames(buf: bytes) -> tuple[list[bytes], bytes]:
    """The whole frames at the start of `buf`, and the bytes left over (a frame not yet whole)."""
    frames = []
    while len(buf) >= FRAME:
        length = FRAME + struct.unpack_from("<H", buf, 4)[0]
        if len(buf) < length:
            break
        frames.append(buf[:length])
        buf = buf[length:]
    return frames, buf


def split(at: int, gap: float = 0.05) -> dict:
    """The default answer, cut into two writes after byte `at`."""
    return {"kind": "split", "at": at, "gap": gap}


def error_reply() -> dict:
    """Refuse the request with an error frame (message type 0xD1) carrying its sequence."""
    return {"kind": "nack"}


def delayed(seconds: float, action: dict | None = None) -> dict:
    """Carry out `action` (the default answer when None) after `seconds`."""
    return dict(action or auto(), delay=seconds)


# --- the controller (runs in the child process) ------------------------------------------------

class Controller:
    """The fake's state and threads; every public method is callable from the parent."""

    def __init__(self, address: str):
        self.address = address
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self.words = {seg: [0] * 65536 for seg in WORD_SEGMENTS}
        self.bits = {seg: bytearray(65536 // 8) for seg in BIT_SEGMENTS}
        self.commands: list[str] = []
        self.asg: dict[str, tuple[int, int]] = {}
        self.vars: dict[str, bytes] = {}
        self._frames: list[dict] = []
        self._scripts: deque = deque()
        self._held: list | None = None
        self._conn: socket.socket | None = None
        self._connections = 0
        self._eof = False
        self._pause_until = 0.0
        self._listener = listen_on(address, SNPX_PORT)
        threading.Thread(target=accept_loop, args=(self._listener, self._accepted, self._serve),
                         daemon=True).start()

    def info(self) -> dict:
        return {"address": self.address, "port": SNPX_PORT}

    # -- configuration ----------------------------------------------------------------------

    def set_words(self, segment: int, address: int, values: list[int]) -> None:
        with self._lock:
            for i, v in enumerate(values):
                self.words[segment][address + i] = v & 0xFFFF

    def set_bits(self, segment: int, address: int, values: list[bool]) -> None:
        with self._lock:
            for i, v in enumerate(values):
                self._put_bit(segment, address + i, v)

    def get_words(self, segment: int, address: int, count: int) -> list[int]:
        with self._lock:
            return self.words[segment][address:address + count]

    def get_bits(self, segment: int, address: int, count: int) -> list[bool]:
        with self._lock:
            return [self._bit(segment, address + i) for i in range(count)]

    def script(self, *actions: dict) -> None:
        """The next requests get these actions, one each, instead of the default answer."""
        with self._lock:
            self._scripts.extend(actions)

    def hold(self) -> None:
        """Keep every answer back (in order) until release()."""
        with self._lock:
            if self._held is None:
                self._held = []

    def release(self, gap: float = 0.0) -> int:
        """Sends every held answer, `gap` seconds apart, and stops holding; returns how many were
        sent."""
        with self._lock:
            held, self._held = self._held or [], None
            conn = self._conn
        for i, action in enumerate(held):
            if i and gap:
                time.sleep(gap)
            perform(conn, action)
        return len(held)

    def pause_reading(self, seconds: float) -> None:
        """Stops reading the connection for `seconds`, so that the client's writes back up."""
        with self._lock:
            self._pause_until = time.monotonic() + seconds

    def send_raw(self, data: bytes) -> None:
        with self._lock:
            conn = self._wait_conn()
        perform(conn, raw(data))

    def drop(self, hard: bool = False, action: dict | None = None) -> None:
        """Closes the connection now (with a reset when `hard`, or as `action` says: `hang_up()`)."""
        with self._lock:
            conn = self._wait_conn()
        perform(conn, action or (reset() if hard else close()))

    # -- observations -----------------------------------------------------------------------

    def frames(self) -> list[dict]:
        with self._lock:
            return list(self._frames)

    def wait_frames(self, count: int, timeout: float = 5.0) -> list[dict]:
        """Waits until at least `count` frames arrived (or `timeout`); returns them all."""
        with self._lock:
            self._changed.wait_for(lambda: len(self._frames) >= count, timeout)
            return list(self._frames)

    def wait_eof(self, timeout: float = 5.0) -> bool:
        with self._lock:
            return self._changed.wait_for(lambda: self._eof, timeout)

    def stats(self) -> dict:
        with self._lock:
            return {"connections": self._connections, "eof": self._eof, "held": len(self._held or []),
                    "commands": list(self.commands)}

    def reset_state(self) -> None:
        """Back to a healthy controller: default answers, memory cleared, nothing held or recorded."""
        with self._lock:
            self.words = {seg: [0] * 65536 for seg in WORD_SEGMENTS}
            self.bits = {seg: bytearray(65536 // 8) for seg in BIT_SEGMENTS}
            self._scripts.clear()
            self._held = None
            self._frames.clear()
            self.commands.clear()
            self.asg.clear()
            self.vars.clear()
            self._eof = False

    def stop(self) -> None:
        for s in (self._listener, self._conn):
            if s is not None:
                try:
                    s.close()
                except OSError:
                    pass

    # -- serving ----------------------------------------------------------------------------

    def _wait_conn(self, timeout: float = 5.0):
        self._changed.wait_for(lambda: self._conn is not None, timeout)
        return self._conn

    def _accepted(self, conn: socket.socket) -> None:
        with self._lock:
            self._conn = conn
            self._connections += 1
            self._eof = False
            self._changed.notify_all()

    def _pause(self) -> None:
        with self._lock:
            pause = self._pause_until - time.monotonic()
        if pause > 0:
            time.sleep(pause)

    def _serve(self, conn: socket.socket) -> None:
        buf = b""
        for data in received(conn, self._pause):
            frames, buf = split_frames(buf + data)
            for frame in frames:
                self._on_frame(conn, frame)
        with self._lock:
            if self._conn is conn:
                self._eof = True
            self._changed.notify_all()
        conn.close()  # the client has gone (or the connection failed): nothing more to say

    def _on_frame(self, conn: socket.socket, frame: bytes) -> None:
        request = parse(frame)
        with self._lock:
            self._frames.append(request)
            self._changed.notify_all()
            action = self._scripts.popleft() if self._scripts else auto()
            delay = action.get("delay")
            if action["kind"] in ("auto", "split"):
                answer = self._answer(request)
                if action["kind"] == "split":
                    at = action["at"]
                    action = chunks(answer[:at], answer[at:], gap=action["gap"])
                else:
                    action = followed_by(raw(answer), action)
            elif action["kind"] == "nack":
                action = raw(nack(request["seq"]))
            if action["kind"] == "silent":
                return
            if self._held is not None:
                self._held.append(action)
                return
        if delay:
            threading.Timer(delay, perform, args=(conn, action)).start()
        else:
            perform(conn, action)

    def _answer(self, r: dict) -> bytes:
        """The reply of a healthy controller (lock held); applies writes to the memory."""
        if r["frame"] == bytes(FRAME):
            return INIT_ACK
        seq, seg = r["seq"], r["segment"]
        if r["packet_type"] == 8:
            return status(seq)
        if r["service"] == 0x04:
            if seg in WORD_SEGMENTS:
                words = self.words[seg][r["address"]:r["address"] + r["count"]]
                data = struct.pack(f"<{len(words)}H", *words)
            elif seg in BIT_SEGMENTS:
                first = r["address"] // 8
                data = bytes(self.bits[seg][first:first + (r["count"] + 7) // 8])
            else:
                data = b""
            return status(seq, data) if len(data) <= 6 else extended_reply(seq, data)
        if r["service"] == 0x07:
            n, data = r["count"], r["data"]
            if seg in WORD_SEGMENTS:
                self.words[seg][r["address"]:r["address"] + n] = struct.unpack_from(f"<{n}H", data)
                if seg == 0x08:  # a write to an assigned block changes the variable itself
                    for name, (register, size) in self.asg.items():
                        self.vars[name] = struct.pack(f"<{size}H", *self.words[0x08][register - 1:register - 1 + size])
            elif seg in BIT_SEGMENTS:
                e = r["address"] % 8
                for k in range(n):
                    bit = (data[(e + k) // 8] >> ((e + k) % 8)) & 1
                    self._put_bit(seg, r["address"] + k, bool(bit))
            elif seg == COMMAND_SEGMENT:
                texts = data[:n].decode("utf-8", "replace").split("\r")
                self.commands.extend(texts)
                for text in texts:
                    self._asg_command(text)
            return status(seq)
        return status(seq)

    # -- ASG variables: "SETASG register size name multiplier" mirrors a variable into the
    # registers from `register` (counted from 1); "CLRASG" drops every assignment. A variable's
    # value lives by name and is copied into its block when it is assigned and when it is set.

    def _asg_command(self, text: str) -> None:
        parts = text.split(" ")
        if parts[0] == "CLRASG":
            self.asg.clear()
        elif parts[0] == "SETASG" and len(parts) == 5:
            register, size = int(parts[1]), int(parts[2])
            self.asg[parts[3]] = (register, size)
            self._mirror(parts[3])

    def _mirror(self, name: str) -> None:
        if name in self.asg and name in self.vars:
            register, size = self.asg[name]
            data = self.vars[name][:2 * size].ljust(2 * size, b"\0")
            self.words[0x08][register - 1:register - 1 + size] = list(struct.unpack(f"<{size}H", data))

    def set_var(self, name: str, data: bytes) -> None:
        """The controller's value of variable `name` (its bytes as the registers hold them)."""
        with self._lock:
            self.vars[name] = bytes(data)
            self._mirror(name)

    def get_var(self, name: str) -> bytes:
        """The bytes of the block `name` is assigned to."""
        with self._lock:
            register, size = self.asg[name]
            return struct.pack(f"<{size}H", *self.words[0x08][register - 1:register - 1 + size])

    def assignments(self) -> dict:
        with self._lock:
            return dict(self.asg)

    def _bit(self, seg: int, address: int) -> bool:
        return bool((self.bits[seg][address // 8] >> (address % 8)) & 1)

    def _put_bit(self, seg: int, address: int, value: bool) -> None:
        mask = 1 << (address % 8)
        if value:
            self.bits[seg][address // 8] |= mask
        else:
            self.bits[seg][address // 8] &= ~mask & 0xFF



# --- the parent's side -------------------------------------------------------------------------

class SnpxFake(ProcessFake):
    """Starts a fake controller in a child process; methods are forwarded to its Controller."""

    def __init__(self, address: str | None = None):
        super().__init__(functools.partial(serve, factory=Controller), address)


if __name__ == "__main__":
    addr = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.9"
    run_standalone(Controller(addr), f"fake SNPX controller on {addr}:{SNPX_PORT}")
