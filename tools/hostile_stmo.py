"""The Stream Motion driver against controllers that misbehave while it streams set-points, with
the figures that show it holds: every wait (start, command position, movement limits) keeps its
time-out, the peak memory stays low, and memory, threads and descriptors come back to where they
were.

Scenarios (each a fresh driver, repeated): a healthy controller; one that floods status packets
without pause; one that mixes random, short, long and unknown-type datagrams into its stream; one
that answers the start and then falls silent (its tables and positions never come); one that
answers nothing at all. In each the driver streams set-points, pulls states, waits for a command
position and fetches the movement limits (which gives up 5 s after the last table it accepted;
a timer signal ends a fetch that overran that, and it counts as stuck). Then
connect/start/disconnect cycles.

Run: PYTHONPATH=<build dir> python3 tools/hostile_stmo.py [--rounds N] [--points N] [--cycles N] [--slack S]
Exit status 0 when the run was sound (hostile_common.py says what that means), 1 otherwise.
"""

from __future__ import annotations

import functools
import os
import random
import signal
import socket
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "tests")]

from fakes.stmo_controller import PORT, position_packet, status_packet, table_packet  # noqa: E402
import hostile_common  # noqa: E402
from hostile_common import (  # noqa: E402
    Outcome, Peer, arguments, loopback_address, ready_until_parent_ends, run_modes, timed)

MODES = ["healthy", "flood", "garbage", "stall", "silent"]
START = 0.2  # start's time-out (it waits that long even when answered at once)
POSITION = 0.2  # wait_for_command_position's time-out
GIVES_UP = 5.0
"""fetch_movement_limits() gives up once no table has been accepted for this long. Each peer here
answers every limit request at once or none at all, so no fetch may take longer than this."""


# --- the peer (a child process) ----------------------------------------------------------------------

def serve(address: str, mode, conn) -> None:
    try:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((address, PORT))
    except OSError as exc:
        conn.send(f"{type(exc).__name__}: {exc}")
        return
    state = {"client": None, "streaming": False, "started_at": 0.0}
    rng = random.Random(7)

    def send(data: bytes) -> None:
        client = state["client"]
        if client is not None:
            try:
                sock.sendto(data, client)
            except OSError:  # the client's port is closed (between rounds)
                pass

    def garbage() -> bytes:
        kind = rng.randrange(5)
        if kind == 0:
            return bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 600)))
        if kind == 1:
            return status_packet(rng.randrange(1 << 32))[: rng.randrange(0, 132)]
        if kind == 2:
            return status_packet(rng.randrange(1 << 32)) + bytes(rng.randrange(1, 1200))
        if kind == 3:
            return struct.pack(">II", rng.choice([2, 5, 7, 99, 0xFFFFFFFF]), 3) + bytes(rng.randrange(200))
        return table_packet(rng.randrange(1, 10), rng.randrange(4))  # a table nobody asked for

    def stream():
        seq = 0
        while True:
            m = MODES[mode.value]
            if not state["streaming"] or m == "silent" or (
                    m == "stall" and time.monotonic() - state["started_at"] > 0.3):
                time.sleep(0.01)
                continue
            seq += 1
            if m == "flood":
                for _ in range(64):
                    seq += 1
                    send(status_packet(seq))
                time.sleep(0.0005)
                continue
            send(status_packet(seq))
            if m == "garbage":
                for _ in range(rng.randrange(4)):
                    send(garbage())
            time.sleep(0.004)

    def receive():
        position = 0
        while True:
            data, source = sock.recvfrom(4096)
            m = MODES[mode.value]
            if m == "silent":
                continue
            state["client"] = source
            kind = struct.unpack(">I", data[:4])[0] if len(data) >= 4 else None
            if kind == 0:
                state["streaming"], state["started_at"] = True, time.monotonic()
            elif kind == 2:
                state["streaming"] = False
            elif kind == 6:
                send(struct.pack(">II", 6, 3))
            elif m == "stall" and time.monotonic() - state["started_at"] > 0.3:
                continue
            elif kind == 4:
                position += 1
                send(position_packet(position))
            elif kind == 3 and len(data) >= 16:
                axis, limit_type = struct.unpack(">II", data[8:16])
                send(table_packet(axis, limit_type))

    for target in (stream, receive):
        threading.Thread(target=target, daemon=True).start()
    ready_until_parent_ends(conn)


# --- the client (this process) -----------------------------------------------------------------------

class Alarm(Exception):
    """Raised by the interval timer into a fetch that overran its bound."""


def on_alarm(signum, frame):
    raise Alarm()


def fetch(driver) -> None:
    """Fetches the movement limits, ended by a timer signal once stuck (the call has no time-out
    argument, and while the controller stays connected but mute only a signal ends it early)."""
    signal.setitimer(signal.ITIMER_REAL, GIVES_UP + hostile_common.SLACK + 1.0)
    try:
        driver.fetch_movement_limits()
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)


def run_round(core, address: str, peer: Peer, mode: str, points: int, outcome: Outcome) -> None:
    stmo = core.stmo
    peer.set_mode(MODES.index(mode))
    driver = stmo.StreamMotionDriver(address)
    driver.connect()
    timed(outcome, "start()", START, lambda: driver.start(START))
    if driver.is_started():
        for i in range(points):
            m = stmo.MotionCommandPacket.try_from_joints(
                core.JointFormat.FanucDeg, core.JointTemplate.SIX, [i * 0.001, 0, 0, 0, 0, 0])
            m.set_last_command(i == points - 1)
            try:
                driver.command_motion(m)
                outcome.count("set-points")
            except Exception as err:  # noqa: BLE001
                outcome.note = f" (set-point refused: {err})"
            if i % 50 == 0:
                outcome.count("states pulled", len(driver.pull_states()))
                time.sleep(0.01)
        timed(outcome, "wait_for_command_position()", POSITION,
              lambda: driver.wait_for_command_position(timeout_ms=int(POSITION * 1000)))
        time.sleep(0.3)
        timed(outcome, "fetch_movement_limits()", GIVES_UP, lambda: fetch(driver))
    driver.disconnect()


def cycles(core, address: str, peer: Peer, count: int) -> Outcome:
    peer.set_mode(MODES.index("healthy"))
    outcome = Outcome("connect/start/disc.")
    driver = core.stmo.StreamMotionDriver(address)
    for _ in range(count):
        driver.connect()
        timed(outcome, "start()", 0.02, lambda: driver.start(0.02))
        driver.disconnect()
    return outcome


def main() -> int:
    args = arguments(__doc__, ("rounds", int, 3, "drivers per scenario"),
                     ("points", int, 500, "set-points streamed per driver"),
                     ("cycles", int, 200, "connect/start/disconnect cycles"))

    import _kestrow_core as core

    signal.signal(signal.SIGALRM, on_alarm)
    address = loopback_address()
    return run_modes(serve, address, MODES, functools.partial(run_round, core, address), args.rounds,
                     args.points, lambda peer: cycles(core, address, peer, args.cycles))


if __name__ == "__main__":
    sys.exit(main())
