"""What every hostile-peer run shares: the process's own figures (memory, threads, descriptors),
a peer process with a scenario switch, and the table it prints. A protocol's run (hostile_rmi.py,
...) supplies its peer's behaviours and its client's scenarios.

A scenario's result: requests sent, how many ended with a reply, with an error, and not at all
within their bound. "Done" for a run means every request ended and memory stayed flat."""

from __future__ import annotations

import argparse
import gc
import logging
import multiprocessing
import os
import socket
import threading
import time
from dataclasses import dataclass, field


def rss_mib() -> float:
    """Resident memory of this process now (not its peak)."""
    with open("/proc/self/statm") as f:
        pages = int(f.read().split()[1])
    return pages * os.sysconf("SC_PAGE_SIZE") / (1 << 20)


def threads() -> int:
    return len(os.listdir("/proc/self/task"))


def fds() -> int:
    return len(os.listdir("/proc/self/fd"))


def loopback_address(slot: int = 0) -> str:
    """A loopback address of this run's own (the fixed ports cannot collide with a parallel run)."""
    pid = os.getpid()
    return f"127.{230 + pid % 20}.{(pid // 20) % 250}.{slot % 250 + 2}"


@dataclass
class Outcome:
    name: str
    sent: int = 0
    replied: int = 0
    failed: int = 0
    stuck: int = 0
    errors: dict = field(default_factory=dict)
    note: str = ""

    def failed_with(self, err: BaseException) -> None:
        self.failed += 1
        key = f"{type(err).__name__}: {str(err)[:60]}"
        self.errors[key] = self.errors.get(key, 0) + 1

    def add(self, other: "Outcome") -> None:
        """Counts `other`'s requests in this one (a thread's share of a scenario)."""
        self.sent += other.sent
        self.replied += other.replied
        self.failed += other.failed
        self.stuck += other.stuck
        for k, v in other.errors.items():
            self.errors[k] = self.errors.get(k, 0) + v


class Peer:
    """Runs `serve(address, mode, conn)` in a child process; `mode` is a shared integer the
    scenarios set before they connect."""

    def __init__(self, serve, address: str):
        ctx = multiprocessing.get_context("spawn")
        self.mode = ctx.Value("i", 0)
        self._conn, child = ctx.Pipe()
        self._proc = ctx.Process(target=serve, args=(address, self.mode, child), daemon=True)
        self._proc.start()
        child.close()
        status = self._conn.recv()
        if status != "ready":
            raise RuntimeError(f"peer did not start: {status}")

    def set_mode(self, mode: int) -> None:
        self.mode.value = mode

    def close(self) -> None:
        self._proc.kill()
        self._proc.join(5)


class Link:
    """One connection a peer accepted: several of its threads send on it, and a failed send marks
    it dead so they stop."""

    def __init__(self, sock: socket.socket):
        self.sock = sock
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._alive = threading.Event()
        self._alive.set()
        self._lock = threading.Lock()

    @property
    def alive(self) -> bool:
        return self._alive.is_set()

    def send(self, data: bytes) -> bool:
        try:
            with self._lock:
                self.sock.sendall(data)
            return True
        except OSError:
            self._alive.clear()
            return False

    def flood(self, make, started: threading.Event | None = None) -> None:
        """Sends the bytes `make()` gives over and over, from a thread of its own (once `started`
        is set, or after 5 s), until the link dies."""
        def run() -> None:
            if started is not None:
                started.wait(5)
            data = make()
            while self.send(data):
                pass
        threading.Thread(target=run, daemon=True).start()

    def close(self) -> None:
        self._alive.clear()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


def accept_sessions(listener: socket.socket, mode, modes: list[str], session) -> None:
    """Serves every connection `listener` accepts with `session(link, mode name)` in its own thread;
    the link is closed when the session returns."""
    def serve_one(link: Link, name: str) -> None:
        try:
            session(link, name)
        except OSError:
            pass
        finally:
            link.close()

    def accept() -> None:
        while True:
            c, _ = listener.accept()
            threading.Thread(target=serve_one, args=(Link(c), modes[mode.value]), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()


def ready_until_parent_ends(conn) -> None:
    """Tells the parent the peer is up, then serves until the parent goes."""
    conn.send("ready")
    try:
        conn.recv()
    except EOFError:
        pass


def report(outcomes: list[Outcome], before: dict, after: dict) -> bool:
    """Prints the table and the process figures; gives whether every request ended and memory,
    threads and descriptors came back to where they were."""
    print(f"{'scenario':<22}{'sent':>7}{'replied':>9}{'failed':>8}{'stuck':>7}  errors")
    for o in outcomes:
        errors = ", ".join(f"{k} x{v}" for k, v in sorted(o.errors.items(), key=lambda kv: -kv[1])[:3])
        print(f"{o.name:<22}{o.sent:>7}{o.replied:>9}{o.failed:>8}{o.stuck:>7}  {errors}{o.note}")
    ended = sum(o.replied + o.failed for o in outcomes)
    sent = sum(o.sent for o in outcomes)
    print(f"requests ended: {ended} of {sent}")
    for key in ("rss_mib", "threads", "fds"):
        print(f"{key}: before {before[key]:.1f}  after {after[key]:.1f}")
    flat = (after["rss_mib"] - before["rss_mib"] < 32 and after["threads"] <= before["threads"]
            and after["fds"] <= before["fds"])
    return ended == sent and flat


def snapshot(settle: float = 0.5) -> dict:
    time.sleep(settle)  # threads that were told to end have ended
    gc.collect()
    return {"rss_mib": rss_mib(), "threads": threads(), "fds": fds()}


class Counting(logging.Handler):
    """Takes the records without printing them (a flood would fill the terminal)."""

    def __init__(self):
        super().__init__()
        self.count = 0

    def emit(self, record):
        self.count += 1


def run(serve, address: str, warm_up, scenarios) -> int:
    """A whole run: the peer process, `warm_up(peer)` (one-time set-up that is not growth), the
    figures before, `scenarios(peer)` giving the outcomes, the figures after and the table. Gives
    the exit status: 0 when every request ended and memory, threads and descriptors stayed flat."""
    records = Counting()
    kestrow = logging.getLogger("kestrow")
    kestrow.addHandler(records)
    kestrow.propagate = False
    kestrow.setLevel(logging.INFO)

    peer = Peer(serve, address)
    try:
        warm_up(peer)
        before = snapshot()
        started = time.monotonic()
        outcomes = scenarios(peer)
        elapsed = time.monotonic() - started
        after = snapshot(1.0)
    finally:
        peer.close()
    ok = report(outcomes, before, after)
    print(f"log records taken: {records.count}; run took {elapsed:.1f} s")
    return 0 if ok else 1


def arguments(doc: str, *options: tuple) -> argparse.Namespace:
    """The command line of a run: `doc`'s first paragraph as its description, and one
    `--name` per option given as (name, type, default, help)."""
    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    for name, kind, default, text in options:
        parser.add_argument(f"--{name}", type=kind, default=default, help=text)
    return parser.parse_args()


def connection_arguments(doc: str, requests: int, cycles: int) -> argparse.Namespace:
    """The command line of a run over TCP connections, with its defaults for `requests` per
    connection and connect/disconnect `cycles`."""
    return arguments(doc, ("rounds", int, 5, "connections per scenario"),
                     ("requests", int, requests, "requests per connection"),
                     ("cycles", int, cycles, "connect/disconnect cycles"))


def run_modes(serve, address: str, modes: list[str], scenario, rounds: int, requests: int, *more) -> int:
    """A run of one scenario per peer mode: `scenario(peer, mode, rounds, requests)` gives each
    outcome, then each of `more(peer)` gives one further outcome. One round of the first mode (the
    healthy peer) goes first, so one-time set-up (the log bridge's thread, lookups) is not counted
    as growth."""
    def scenarios(peer):
        return [scenario(peer, mode, rounds, requests) for mode in modes] + [extra(peer) for extra in more]

    return run(serve, address, lambda peer: scenario(peer, modes[0], 1, 10), scenarios)
