"""The HMI driver (SNPX frames over TCP) against controllers that misbehave, with the figures that
show it holds: every request ends (with a reply or an error), every wait keeps its time-out
(connect, the ASG registration, the handle waits; disconnect, which has none, ends at once), the
peak memory stays low, and memory, threads and descriptors come back to where they were.

Scenarios (each a fresh connection, repeated; register reads and writes, bit-port reads and ASG
reads in flight together): a healthy controller; one that floods the connection with unasked
replies while it answers (and goes on while single reads are made one after another; the driver's
sequence numbers are one byte and the flood's replies run through all 256, so a request in flight
may end with one of them: its data (counted apart), or a Malformed Response where a longer reply
was due); one that answers with random bytes and closes every so often; one that announces
oversized frames (64 KiB payloads) or sends frames cut short; one that answers with unknown
sequence numbers; one that stays silent; one that closes in the middle of a reply frame.
The start-up exchange and the ASG set-up commands are always answered, so every scenario gets a
connection to misbehave on. Then connect/disconnect cycles.

Run: PYTHONPATH=<build dir> python3 tools/hostile_hmi.py [--rounds N] [--requests N] [--cycles N] [--slack S]
Exit status 0 when the run was sound (hostile_common.py says what that means), 1 otherwise.
"""

from __future__ import annotations

import functools
import os
import random
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "tests")]

from fakes._net import listen_on, received  # noqa: E402
from fakes.snpx_controller import (  # noqa: E402
    BIT_SEGMENTS, COMMAND_SEGMENT, FRAME, INIT_ACK, SNPX_PORT, WORD_SEGMENTS, extended_reply, parse, split_frames,
    status)
from hostile_common import (  # noqa: E402
    Link, Outcome, Peer, accept_sessions, connection_arguments, loopback_address, ready_until_parent_ends, run_modes,
    timed)

MODES = ["healthy", "flood", "random", "oversized", "short", "unknown-seq", "silent", "midframe"]
CONNECT = 2.0  # the time-out of connect and of the ASG registration
WAIT = 1.0  # a handle's wait
DISCONNECT = 0.0  # disconnect has no time-out: it lets the runner go, which ends at once
FLOOD_SECONDS = 2.0  # single reads, one after another, once a round's requests have ended


def healthy_answer(r: dict) -> bytes:
    """What a healthy controller answers (memory all zero; writes are taken and forgotten)."""
    if r["frame"] == bytes(FRAME):
        return INIT_ACK
    if r["packet_type"] == 8 or r["service"] != 0x04:
        return status(r["seq"])
    if r["segment"] in WORD_SEGMENTS:
        data = bytes(2 * r["count"])
    elif r["segment"] in BIT_SEGMENTS:
        data = bytes((r["count"] + 7) // 8)
    else:
        data = b""
    return status(r["seq"], data) if len(data) <= 6 else extended_reply(r["seq"], data)


def always_answered(r: dict) -> bool:
    """The start-up exchange and the commands (ASG set-up) every scenario answers."""
    return r["frame"] == bytes(FRAME) or r["packet_type"] == 8 or r["segment"] == COMMAND_SEGMENT


# --- the peer (a child process) ----------------------------------------------------------------------

def serve(address: str, mode, conn) -> None:
    try:
        listener = listen_on(address, SNPX_PORT, backlog=64)
    except OSError as exc:
        conn.send(f"{type(exc).__name__}: {exc}")
        return

    accept_sessions(listener, mode, MODES, session)
    ready_until_parent_ends(conn)


def session(link: Link, mode: str) -> None:
    c, send = link.sock, link.send
    rng = random.Random(hash(mode) ^ c.fileno())
    started = threading.Event()
    if mode == "flood":
        # Unasked replies without pause: mostly short ones (the most frames per byte) in large
        # writes, so that the socket always holds more than a read takes. They run through every
        # sequence number, the ones of requests in flight included: such a request may end with
        # the flood's reply rather than its own.
        unasked = b"".join(status(s, b"\x01\x02") for s in range(256)) + extended_reply(7, bytes(200))
        link.flood(lambda: 64 * unasked, started)

    buf = b""
    count = 0
    for data in received(c):
        frames, buf = split_frames(buf + data)
        for frame in frames:
            r = parse(frame)
            reply = healthy_answer(r)
            if always_answered(r) or mode in ("healthy", "flood"):
                send(reply)
                if r["packet_type"] == 8:
                    started.set()
                continue
            count += 1
            if mode == "random":
                send(bytes(rng.getrandbits(8) for _ in range(rng.randrange(1, 200))))
                if count % 25 == 0:
                    return
            elif mode == "oversized":
                # A header that announces 64 KiB of payload, then the payload, then the answer.
                big = bytearray(extended_reply(r["seq"], bytes(0xFFFF)))
                if rng.randrange(2):
                    big[31] = 0xD4  # a status frame that claims a payload
                send(bytes(big) + reply)
            elif mode == "short":
                # The reply cut short, and the next frame's bytes run on from there.
                send(reply[: rng.randrange(1, FRAME)])
            elif mode == "unknown-seq":
                wrong = parse(frame[:2] + struct.pack("<H", (r["seq"] + 97) % 65536) + frame[4:])
                send(healthy_answer(wrong))
                if rng.randrange(2):
                    send(reply)
            elif mode == "silent":
                pass
            elif mode == "midframe":
                send(reply[: max(1, len(reply) // 2)])
                return
            if not link.alive:
                return


# --- the client (this process) -----------------------------------------------------------------------

def run_round(hmi, address: str, peer: Peer, mode: str, requests: int, outcome: Outcome) -> None:
    """One connection: connect, an ASG registration, `requests` requests in flight together, each
    then waited for, and disconnect, all timed. A controller that leaves requests unanswered is let
    go first (that must end them all); only the flood may leave a wait to its time-out, since its
    replies queue behind the unasked ones."""
    peer.set_mode(MODES.index(mode))
    driver = hmi.HmiDriver(address)
    timed(outcome, "connect()", CONNECT, lambda: driver.connect(timeout_secs=CONNECT))
    var = timed(outcome, "register_asg()", CONNECT,
                lambda: driver.register_asg(float, index=1, timeout_secs=CONNECT))
    handles = []
    for i in range(requests):
        try:
            kind = i % 4
            if kind == 0:
                handles.append(driver.read(hmi.Register, 1 + i % 50, 1 + i % 20))
            elif kind == 1:
                handles.append(driver.write(hmi.Register, 100 + i % 50, [i] * (1 + i % 30)))
            elif kind == 2:
                handles.append(driver.read(hmi.DigitalInput, 1 + i % 64, 1 + i % 40))
            elif var is not None:
                handles.append(var.read(driver))
        except Exception as err:  # noqa: BLE001 (the connection is gone: refused at once)
            outcome.sent += 1
            outcome.failed_with(err)
    if mode not in ("healthy", "flood"):
        time.sleep(0.5)
        timed(outcome, "disconnect()", DISCONNECT, driver.disconnect)
    for h in handles:
        value = timed(outcome, "wait_timeout()", WAIT, lambda: h.wait_timeout(WAIT), must_end=mode != "flood")
        count_flood_data(outcome, mode, value)
    if mode == "flood":
        # The flood goes on: a held runner shows once it has fallen behind, which takes a while.
        timed(outcome, "register_asg()", CONNECT, lambda: driver.register_asg(float, index=2, timeout_secs=CONNECT))
        deadline = time.monotonic() + FLOOD_SECONDS
        while time.monotonic() < deadline:
            value = timed(outcome, "read().wait_timeout()", WAIT,
                          lambda: driver.read(hmi.Register, 1).wait_timeout(WAIT))
            count_flood_data(outcome, mode, value)
    if mode in ("healthy", "flood"):
        timed(outcome, "disconnect()", DISCONNECT, driver.disconnect)


def count_flood_data(outcome: Outcome, mode: str, value) -> None:
    """Counts a read that ended with one of the flood's replies rather than its own: the healthy
    answers are all zero, the flood's carry data. (A write's acknowledgement looks the same either
    way, so writes are not told apart.)"""
    if mode == "flood" and value is not None and any(value if isinstance(value, list) else [value]):
        outcome.count("read with the flood's data")


def cycles(hmi, address: str, peer: Peer, count: int) -> Outcome:
    peer.set_mode(MODES.index("healthy"))
    outcome = Outcome("connect/disconnect")
    driver = hmi.HmiDriver(address)
    for _ in range(count):
        if timed(outcome, "connect()", CONNECT, lambda: driver.connect(timeout_secs=CONNECT) or True):
            handle = driver.read(hmi.Register, 1)
            timed(outcome, "disconnect()", DISCONNECT, driver.disconnect)
            try:
                handle.wait_timeout(WAIT)  # answered or failed by the disconnect
            except Exception:  # noqa: BLE001
                pass
    return outcome


def main() -> int:
    args = connection_arguments(__doc__, requests=200, cycles=500)

    from _kestrow_core import hmi

    address = loopback_address()
    return run_modes(serve, address, MODES, functools.partial(run_round, hmi, address), args.rounds,
                     args.requests, lambda peer: cycles(hmi, address, peer, args.cycles))


if __name__ == "__main__":
    sys.exit(main())
