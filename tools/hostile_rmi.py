"""The RMI driver against controllers that misbehave, with the figures that show it holds: every
request ends (with a reply or an error), every wait keeps its time-out (connect, the handle waits;
disconnect ends at once), the peak memory stays low, and memory, threads and descriptors come back
to where they were.

Scenarios (each a fresh connection, repeated): a healthy controller; one that floods the session
with unsolicited lines, long and short, while it answers; one that sends 2 MB lines without an
end; one that answers with random bytes and closes every so often; one that stays silent; one that
closes in the middle of a reply line; one that answers with stray replies, system faults and wrong
sequence numbers. Then 1000 connect/disconnect cycles, and a process that exits with a connected
driver dropped.

Run: PYTHONPATH=<build dir> python3 tools/hostile_rmi.py [--rounds N] [--requests N] [--cycles N] [--slack S]
Exit status 0 when the run was sound (hostile_common.py says what that means), 1 otherwise.
"""

from __future__ import annotations

import functools
import json
import os
import random
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "tests")]

from fakes._net import listen_on, received  # noqa: E402
from fakes.rmi_controller import HANDSHAKE_PORT, answer_handshakes, default_reply, encode as line  # noqa: E402
from hostile_common import (  # noqa: E402
    Link, Outcome, Peer, accept_sessions, connection_arguments, loopback_address, ready_until_parent_ends, run_modes,
    timed)

MODES = ["healthy", "flood", "endless", "random", "silent", "midline", "stray"]
TWO_MB = 2 * 1024 * 1024
HANDSHAKE = 0.5  # the handshake socket's time-out; connect sends and then receives, each within it
WAIT = 5.0  # a handle's wait
DISCONNECT = 0.0  # disconnect has no time-out: it writes its line and lets the runner go


def answer(request: dict) -> bytes:
    reply = default_reply(request)
    return line(reply) if reply is not None else b""


# --- the peer (a child process) ----------------------------------------------------------------------

def serve(address: str, mode, conn) -> None:
    try:
        handshake = listen_on(address, HANDSHAKE_PORT, backlog=64)
        sessions = socket.create_server((address, 0), backlog=64)
    except OSError as exc:
        conn.send(f"{type(exc).__name__}: {exc}")
        return
    port = sessions.getsockname()[1]
    hello = line({"Communication": "FRC_Connect", "ErrorID": 0, "PortNumber": port,
                  "MajorVersion": 7, "MinorVersion": 0})

    threading.Thread(target=answer_handshakes, args=(handshake, hello), daemon=True).start()
    accept_sessions(sessions, mode, MODES, session)
    ready_until_parent_ends(conn)


def session(link: Link, mode: str) -> None:
    c, send = link.sock, link.send
    rng = random.Random(hash(mode) ^ c.fileno())

    if mode == "flood":
        stray = line({"Command": "FRC_Unasked", "ErrorID": 0})
        long_line = b'{"Command":"FRC_Unasked","Pad":"' + b"x" * 200_000 + b'"}\r\n'
        link.flood(lambda: stray * 200 + long_line)

    buf = b""
    count = 0
    for data in received(c):
        buf += data
        while b"\r\n" in buf:
            raw, buf = buf.split(b"\r\n", 1)
            count += 1
            try:
                request = json.loads(raw)
            except ValueError:
                continue
            reply = answer(request)
            if mode in ("healthy", "flood"):
                send(reply)
            elif mode == "endless":
                send(b"y" * TWO_MB + b"\r\n" + reply)
            elif mode == "random":
                noise = bytes(rng.getrandbits(8) for _ in range(rng.randrange(300)))
                cuts = [rng.randrange(len(noise) + 1) for _ in range(rng.randrange(3))]
                for at in sorted(cuts, reverse=True):
                    noise = noise[:at] + b"\r\n" + noise[at:]
                send(noise)
                if count % 25 == 0:
                    return
            elif mode == "silent":
                pass
            elif mode == "midline":
                send(reply[: len(reply) // 2])
                return
            elif mode == "stray":
                choice = rng.randrange(5)
                if choice == 0:
                    send(line({"Command": "FRC_GetStatus", "ErrorID": 0}) + reply)
                elif choice == 1:
                    send(line({"Communication": "FRC_SystemFault", "SequenceID": 1}))
                elif choice == 2:
                    send(line({"Instruction": "FRC_WaitTime", "ErrorID": 0, "SequenceID": 999}) + reply)
                elif choice == 3:
                    send(b'{"Command" : "Unknown", "ErrorID" : 2556941}\r\n')
                else:
                    send(reply)
            if not link.alive:
                return


# --- the client (this process) -----------------------------------------------------------------------

def run_round(rmi, address: str, peer: Peer, mode: str, requests: int, outcome: Outcome) -> None:
    """One connection: connect, `requests` requests in flight together, each then waited for, and
    disconnect, all timed. A controller that leaves requests unanswered is let go first, which must
    end them all: a wait that runs out its time-out is stuck in every scenario."""
    peer.set_mode(MODES.index(mode))
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(address, timeout_secs=HANDSHAKE))
    timed(outcome, "connect()", 2 * HANDSHAKE, driver.connect)
    handles = []
    for i in range(requests):
        try:
            packet = rmi.FrcReadDIN(i % 8) if i % 2 else rmi.FrcGetStatus()
            handles.append(driver.send(packet))
        except (OSError, RuntimeError) as err:  # the connection is gone: refused at once
            outcome.sent += 1
            outcome.failed_with(err)
    if mode in ("silent", "random"):
        time.sleep(0.5)
        timed(outcome, "disconnect()", DISCONNECT, driver.disconnect)
    for h in handles:
        timed(outcome, "wait_timeout()", WAIT, lambda: h.wait_timeout(WAIT), must_end=True)
    if mode not in ("silent", "random"):
        timed(outcome, "disconnect()", DISCONNECT, driver.disconnect)


def cycles(rmi, address: str, peer: Peer, count: int) -> Outcome:
    peer.set_mode(MODES.index("healthy"))
    outcome = Outcome("connect/disconnect")
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(address, timeout_secs=1.0))
    for _ in range(count):
        timed(outcome, "connect()", 2.0, driver.connect)
        handle = timed(outcome, "disconnect()", DISCONNECT, driver.disconnect)
        if handle is not None:
            timed(outcome, "disconnect().wait_timeout()", WAIT, lambda: handle.wait_timeout(WAIT), must_end=True)
    return outcome


EXIT = 5.0  # an interpreter's start and exit, with a connected driver dropped
EXIT_SCRIPT = """
from _kestrow_core import rmi
driver = rmi.RmiDriver(rmi.RmiDriverConfig({address!r}))
driver.connect()
handle = driver.send(rmi.FrcGetStatus())
# The interpreter exits with the driver connected and its request perhaps still in flight.
"""


def exit_with_driver(address: str, peer: Peer) -> Outcome:
    peer.set_mode(MODES.index("silent"))
    outcome = Outcome("exit, driver dropped")
    started = time.monotonic()

    def exit_status():
        try:
            done = subprocess.run([sys.executable, "-c", EXIT_SCRIPT.format(address=address)],
                                  capture_output=True, text=True, timeout=EXIT + 10)
        except subprocess.TimeoutExpired:
            return  # stuck: counted by its time
        if done.returncode != 0:
            raise RuntimeError(f"exit status {done.returncode}: {done.stderr[-200:]}")

    timed(outcome, "interpreter exit", EXIT, exit_status)
    outcome.note = f" (exit took {time.monotonic() - started:.1f} s)"
    return outcome


def main() -> int:
    args = connection_arguments(__doc__, requests=100, cycles=1000)

    from _kestrow_core import rmi

    address = loopback_address()
    return run_modes(serve, address, MODES, functools.partial(run_round, rmi, address), args.rounds,
                     args.requests, lambda peer: cycles(rmi, address, peer, args.cycles),
                     lambda peer: exit_with_driver(address, peer))


if __name__ == "__main__":
    sys.exit(main())
