"""The HSPO broker and receivers against senders that misbehave, with the figures that show they
hold: every wait keeps its time-out (it ends with a packet, or empty at its deadline or when the
broker goes), the peak memory stays low, and memory, threads and descriptors come back to where
they were.

Scenarios: floods of all three packet types from registered and unregistered sources, as fast as
a sender process can go, while receivers wait and drain; random, short, long and unknown-type
datagrams from both kinds of source; receivers created and dropped while packets flow; broker
init/destroy cycles with threads blocked in waits without a deadline (the destroy must end them).
The senders run in their own process on this run's own loopback addresses.

Run: PYTHONPATH=<build dir> python3 tools/hostile_hspo.py [--seconds S] [--churn N] [--cycles N] [--slack S]
Exit status 0 when the run was sound (hostile_common.py says what that means), 1 otherwise.
"""

from __future__ import annotations

import os
import random
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [HERE, os.path.join(HERE, "..", "tests")]

from fakes import hspo_sender as hs  # noqa: E402
import hostile_common  # noqa: E402
from hostile_common import (  # noqa: E402
    Outcome, Peer, arguments, loopback_address, ready_until_parent_ends, run, timed, timed_scenario)

MODES = ["idle", "flood", "garbage", "steady"]
REGISTERED = 5  # sources 0..4 get receivers; 5..9 never do
WAITER = 0.2  # the time-out of the waiting threads' waits


def sources() -> list[str]:
    return [loopback_address(slot) for slot in range(1, 11)]


# --- the senders (a child process) -------------------------------------------------------------------

def serve(address: str, mode, conn) -> None:
    """`address`: the broker's "host:port", then "|" and the source addresses (the parent's own:
    they derive from its pid)."""
    target, froms = address.split("|")
    host, port = target.rsplit(":", 1)
    try:
        senders = [hs.Sender(source, (host, int(port))) for source in froms.split(",")]
    except OSError as exc:
        conn.send(f"{type(exc).__name__}: {exc}")
        return
    rng = random.Random(11)

    def garbage() -> bytes:
        kind = rng.randrange(5)
        if kind == 0:
            return bytes(rng.getrandbits(8) for _ in range(rng.randrange(0, 300)))
        if kind == 1:
            return rng.choice([hs.tcp(), hs.joints(), hs.variables()])[: rng.randrange(0, 40)]
        if kind == 2:
            return rng.choice([hs.tcp(), hs.joints(), hs.variables()]) + bytes(rng.randrange(1, 1400))
        if kind == 3:
            return hs.raw(rng.choice([0, 2, 3, 5, 17, 0xFFFF]), rng.randrange(14, 120))
        return hs.header(kind=rng.choice([hs.TCP, hs.JOINTS, hs.VARIABLES]), version=rng.randrange(2, 9))

    def run():
        clock = 0
        while True:
            m = MODES[mode.value]
            if m == "idle":
                time.sleep(0.01)
                continue
            clock = (clock + 4000) & 0xFFFFFFFF
            for i, s in enumerate(senders):
                try:
                    if m == "flood":
                        s.send(hs.tcp(clock=clock, index=i), hs.joints(clock=clock, index=i),
                               hs.variables(clock=clock, index=i))
                    elif m == "garbage":
                        s.send(garbage())
                        if rng.randrange(4) == 0:
                            s.send(hs.joints(clock=clock, index=i))
                    else:
                        s.send(hs.tcp(clock=clock, index=i), hs.joints(clock=clock, index=i),
                               hs.variables(clock=clock, index=i))
                except OSError:  # no broker listening right now
                    pass
            if m == "steady":
                time.sleep(0.004)

    threading.Thread(target=run, daemon=True).start()
    ready_until_parent_ends(conn)


# --- the client (this process) -----------------------------------------------------------------------

WAITS = ("wait_for_tcp_packet", "wait_for_joint_packet", "wait_for_var_packet")
DRAINS = ("recv_all_tcp_packets", "recv_all_joint_packets", "recv_all_var_packets")


def timed_wait(outcome: Outcome, receiver, name: str, timeout: float) -> None:
    """One wait, counted: a packet (replied), empty at its deadline (failed: ended, but without a
    packet), or stuck past its time-out."""
    def wait():
        if getattr(receiver, name)(timeout) is None:
            raise TimeoutError("no packet within the wait")

    timed(outcome, f"{name}()", timeout, wait)


def join(outcome: Outcome, threads: list[threading.Thread], within: float, what: str) -> None:
    """Joins `threads`, all of which should end within `within` seconds from now; one still
    running then is stuck."""
    deadline = time.monotonic() + within
    for t in threads:
        t.join(max(0.0, deadline - time.monotonic()))
        if t.is_alive():
            outcome.stuck_in(what)


def traffic(hspo, peer: Peer, mode: str, seconds: float) -> Outcome:
    """Receivers on the registered sources wait and drain while the senders run `mode`; a waiter
    thread per receiver keeps waiting too."""
    peer.set_mode(MODES.index(mode))
    outcome = Outcome(mode)
    receivers = [hspo.HspoReceiver(src, packet_buffer_size=256, connection_timeout_secs=0.5)
                 for src in sources()[:REGISTERED]]
    drained = 0
    stop = threading.Event()
    lock = threading.Lock()

    def waiter(r, name):
        while not stop.is_set():
            local = Outcome("")
            timed_wait(local, r, name, WAITER)
            with lock:
                outcome.add(local)

    threads = [threading.Thread(target=waiter, args=(r, WAITS[i % 3]), daemon=True)
               for i, r in enumerate(receivers)]
    for t in threads:
        t.start()
    deadline = time.monotonic() + seconds
    i = 0
    while time.monotonic() < deadline:
        r = receivers[i % REGISTERED]
        drained += len(getattr(r, DRAINS[i % 3])())
        local = Outcome("")
        timed_wait(local, r, WAITS[(i + 1) % 3], 0.05)
        with lock:
            outcome.add(local)
        i += 1
        time.sleep(0.01)
    stop.set()
    join(outcome, threads, WAITER + hostile_common.SLACK, "a waiting thread did not end")
    peer.set_mode(MODES.index("idle"))
    outcome.count("drained", drained)
    return outcome


def churn(hspo, peer: Peer, count: int) -> Outcome:
    """Receivers created and dropped while packets flow, on registered and unregistered sources."""
    peer.set_mode(MODES.index("steady"))
    outcome = Outcome("receiver churn")
    rng = random.Random(5)
    all_sources = sources()
    kept = []
    for i in range(count):
        r = hspo.HspoReceiver(rng.choice(all_sources), packet_buffer_size=rng.choice([0, 1, 16, 1024]))
        if i % 10 == 0:
            timed_wait(outcome, r, WAITS[i % 3], 0.1)
        kept.append(r)
        if len(kept) > 20:
            kept.pop(rng.randrange(len(kept)))
    kept.clear()
    peer.set_mode(MODES.index("idle"))
    return outcome


def broker_cycles(hspo, listen_on: str, peer: Peer, count: int) -> Outcome:
    """init/destroy while packets flow; threads blocked in waits without a deadline must be ended
    by the destroy."""
    peer.set_mode(MODES.index("steady"))
    outcome = Outcome("broker init/destroy")
    for i in range(count):
        deadline = time.monotonic() + 5.0
        while True:  # after a destroy that did not wait, the old thread frees the address soon
            try:
                hspo.initialize_broker(listen_on)
                break
            except RuntimeError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.01)
        # Some on sources that send, some on addresses nothing sends from (surely still waiting).
        quiet = [loopback_address(slot) for slot in range(30, 33)]
        receivers = [hspo.HspoReceiver(src) for src in sources()[:3] + quiet]
        ended = []

        def endless(r, name):
            getattr(r, name)(1e12)  # no deadline at all
            ended.append(1)

        threads = [threading.Thread(target=endless, args=(r, WAITS[k % 3]), daemon=True)
                   for k, r in enumerate(receivers)]
        for t in threads:
            t.start()
        time.sleep(0.01)
        # The destroy has no time-out: it ends the broker's thread (and waits for it, when asked).
        timed(outcome, "destroy_broker()", 0.0, lambda: hspo.destroy_broker(wait_for_thread=bool(i % 2)))
        # Each waits once: for a packet, or until the destroy closes its queue, so each ends at
        # once now.
        outcome.sent += len(threads)
        join(outcome, threads, hostile_common.SLACK, "a wait without deadline outlived destroy_broker()")
        outcome.replied += sum(not t.is_alive() for t in threads)
    hspo.destroy_broker()
    peer.set_mode(MODES.index("idle"))
    return outcome


def main() -> int:
    args = arguments(__doc__, ("seconds", float, 6.0, "length of each traffic scenario"),
                     ("churn", int, 2000, "receivers created and dropped"),
                     ("cycles", int, 200, "broker init/destroy cycles"))

    from _kestrow_core import hspo

    host = loopback_address()
    listen_on = f"{host}:{hs.free_port(host)}"

    def warm_up(peer):
        # A short round, so one-time set-up is not counted as growth; the figures before and
        # after are taken without a broker.
        hspo.destroy_broker()
        hspo.initialize_broker(listen_on)
        traffic(hspo, peer, "steady", 0.5)
        hspo.destroy_broker()

    def scenarios(peer):
        hspo.initialize_broker(listen_on)
        outcomes = [timed_scenario(lambda: traffic(hspo, peer, mode, args.seconds))
                    for mode in ("flood", "garbage", "steady")]
        outcomes.append(timed_scenario(lambda: churn(hspo, peer, args.churn)))
        # Ends with the broker gone.
        outcomes.append(timed_scenario(lambda: broker_cycles(hspo, listen_on, peer, args.cycles)))
        return outcomes

    try:
        return run(serve, listen_on + "|" + ",".join(sources()), warm_up, scenarios)
    finally:
        hspo.destroy_broker()


if __name__ == "__main__":
    sys.exit(main())
