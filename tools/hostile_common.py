"""What every hostile-peer run shares: the process's own figures (memory and its peak, threads,
descriptors), the timed waits and the watch over them, a peer process with a scenario switch, and
the table and verdict it prints. A protocol's run (hostile_rmi.py, ...) supplies its peer's
behaviours and its client's scenarios.

A scenario's result: requests sent, how many ended with a reply, with an error, and how many
were stuck. A wait is stuck when it runs past its own time-out (what the driver promises) by more
than the slack, however it ends, or when it runs out its time-out on a request the run made sure
would end. "Sound" for a run means nothing was stuck, every request ended, the peak memory stayed
near where it started, and memory, threads and descriptors came back to where they were; the exit
status is 0 then and 1 otherwise."""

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

SLACK = 1.0
"""Seconds a wait may run past its own time-out before it counts as stuck: room for a loaded
machine's scheduling and a driver's poll period, far below what a held lock or a lost wake-up
costs."""

GIVE_UP = 60.0
"""Seconds past its bound after which a wait that is still running ends the whole run (status 1):
a caller held that long tells enough, and a run must not hang on the fault it looks for."""

PEAK_GROWTH_MIB = 128
"""How far the peak memory (VmHWM) may rise above the figure before the scenarios: a driver that
keeps something per unasked reply or per byte received passes it within seconds of a flood."""


def rss_mib() -> float:
    """Resident memory of this process now (not its peak)."""
    with open("/proc/self/statm") as f:
        pages = int(f.read().split()[1])
    return pages * os.sysconf("SC_PAGE_SIZE") / (1 << 20)


def peak_mib(pid: int | str = "self") -> float:
    """The peak resident memory (VmHWM) of this process, or of process `pid`, so far."""
    with open(f"/proc/{pid}/status") as f:
        for text in f:
            if text.startswith("VmHWM:"):
                return int(text.split()[1]) / 1024
    return 0.0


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
    over: float = 0.0  # the longest any wait ran past its own time-out, in seconds
    over_what: str = ""  # that wait
    seconds: float = 0.0
    errors: dict = field(default_factory=dict)
    counts: dict = field(default_factory=dict)  # the scenario's own figures, shown after the errors
    note: str = ""

    def failed_with(self, err: BaseException) -> None:
        self.failed += 1
        self._error(f"{type(err).__name__}: {str(err)[:60]}")

    def stuck_in(self, what: str) -> None:
        self.stuck += 1
        self._error(f"stuck: {what}")

    def count(self, name: str, n: int = 1) -> None:
        self.counts[name] = self.counts.get(name, 0) + n

    def _error(self, key: str) -> None:
        self.errors[key] = self.errors.get(key, 0) + 1

    def add(self, other: "Outcome") -> None:
        """Counts `other`'s requests in this one (a thread's share of a scenario)."""
        self.sent += other.sent
        self.replied += other.replied
        self.failed += other.failed
        self.stuck += other.stuck
        if other.over > self.over:
            self.over, self.over_what = other.over, other.over_what
        for k, v in other.errors.items():
            self.errors[k] = self.errors.get(k, 0) + v
        for k, v in other.counts.items():
            self.counts[k] = self.counts.get(k, 0) + v


def timed_out(err: BaseException) -> bool:
    """Whether `err` is a driver's time-out (RMI's is a RuntimeError with this text)."""
    return isinstance(err, TimeoutError) or str(err) == "Operation timed out"


class Watch:
    """The waits running now, each with its bound (its time-out plus the slack). A thread of its
    own tells of a wait as soon as it passes its bound, and ends the run when one has passed it by
    GIVE_UP seconds: a wait that never returns must not hang the run that looks for it."""

    def __init__(self):
        self._lock = threading.Lock()
        self._waits: dict[int, list] = {}
        self._next = 0
        self._thread: threading.Thread | None = None
        self.before_giving_up = lambda: None  # the run's own clean-up (its peer process)

    def begin(self, what: str, bound: float) -> int:
        with self._lock:
            self._next += 1
            self._waits[self._next] = [what, time.monotonic(), bound, False]
            return self._next

    def end(self, token: int) -> None:
        with self._lock:
            self._waits.pop(token, None)

    def start(self) -> None:
        """Starts the watching thread (before the figures before are taken: it is one thread more
        for the whole run)."""
        if self._thread is None:
            self._thread = threading.Thread(target=self._run, name="hostile-watch", daemon=True)
            self._thread.start()

    def _run(self) -> None:
        while True:
            time.sleep(0.2)
            now = time.monotonic()
            with self._lock:
                waits = list(self._waits.values())
            for wait in waits:
                what, started, bound, told = wait
                if now - started > bound + GIVE_UP:
                    print(f"GIVING UP: {what} still waiting after {now - started:.1f} s (bound {bound:.1f} s); "
                          f"memory MiB: now {rss_mib():.1f}  peak {peak_mib():.1f} (VmHWM)", flush=True)
                    print("verdict: FAULT: a wait held far past its time-out", flush=True)
                    self.before_giving_up()
                    os._exit(1)
                if not told and now - started > bound:
                    wait[3] = True
                    print(f"stuck: {what} still waiting after {now - started:.1f} s (bound {bound:.1f} s)",
                          flush=True)


WATCH = Watch()


def timed(outcome: Outcome, what: str, timeout: float, call, must_end: bool = False):
    """Runs `call()`, a wait the driver promises to end within `timeout` seconds, and counts it in
    `outcome`: replied (a value), failed (an error), or stuck: past `timeout` + SLACK however it
    ended, or ended by its time-out when `must_end` (the run made sure the request would end, with
    a reply or by the connection's end). Gives the call's value, or None."""
    outcome.sent += 1
    token = WATCH.begin(f"{outcome.name}: {what}", timeout + SLACK)
    started = time.monotonic()
    value, err = None, None
    try:
        value = call()
    except Exception as e:  # noqa: BLE001 (the drivers' own failures are plain Exceptions)
        err = e
    finally:
        WATCH.end(token)
    over = time.monotonic() - started - timeout
    if over > outcome.over:
        outcome.over, outcome.over_what = over, what
    if over > SLACK:
        outcome.stuck_in(f"{what} past its time-out")
    elif err is None:
        outcome.replied += 1
    elif must_end and timed_out(err):
        outcome.stuck_in(f"{what} never ended")
    else:
        outcome.failed_with(err)
    return value


class Peer:
    """Runs `serve(address, mode, conn)` in a child process; `mode` is a shared integer the
    scenarios set before they connect."""

    def __init__(self, serve, address: str):
        ctx = multiprocessing.get_context("spawn")
        self.mode = ctx.Value("i", 0, lock=False)  # one writer (this process), one reader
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
    """Prints the table, the process figures and the verdict; gives whether the run was sound:
    nothing stuck, every request ended, the peak memory within PEAK_GROWTH_MIB of the figure
    before, and memory, threads and descriptors back to where they were."""
    print(f"{'scenario':<22}{'sent':>7}{'replied':>9}{'failed':>8}{'stuck':>7}{'over s':>8}{'secs':>6}"
          "  errors, figures")
    for o in outcomes:
        parts = [f"{k} x{v}" for k, v in sorted(o.errors.items(), key=lambda kv: -kv[1])[:3]]
        parts += [f"{k} {v}" for k, v in o.counts.items()]
        if o.over >= 0.1:
            parts.append(f"longest over: {o.over_what}")
        over = f"{o.over:+.2f}" if o.over > 0 else "-"
        print(f"{o.name:<22}{o.sent:>7}{o.replied:>9}{o.failed:>8}{o.stuck:>7}{over:>8}{o.seconds:>6.1f}  "
              f"{', '.join(parts)}{o.note}")
    ended = sum(o.replied + o.failed for o in outcomes)
    sent = sum(o.sent for o in outcomes)
    stuck = sum(o.stuck for o in outcomes)
    print(f"requests ended: {ended} of {sent}; stuck: {stuck} (a wait past its own time-out + {SLACK:.1f} s, "
          f"or a request that never ended)")
    print(f"memory MiB: before {before['rss_mib']:.1f}  after {after['rss_mib']:.1f}  "
          f"peak {after['peak_mib']:.1f} (VmHWM; before the scenarios {before['peak_mib']:.1f})")
    for key in ("threads", "fds"):
        print(f"{key}: before {before[key]}  after {after[key]}")

    faults = []
    if stuck:
        faults.append(f"{stuck} stuck")
    if after["peak_mib"] - before["rss_mib"] >= PEAK_GROWTH_MIB:
        faults.append(f"peak memory {after['peak_mib'] - before['rss_mib']:.0f} MiB above the start "
                      f"(bound {PEAK_GROWTH_MIB} MiB)")
    if after["rss_mib"] - before["rss_mib"] >= 32:
        faults.append(f"memory grew by {after['rss_mib'] - before['rss_mib']:.0f} MiB")
    if after["threads"] > before["threads"]:
        faults.append("threads left behind")
    if after["fds"] > before["fds"]:
        faults.append("descriptors left open")
    print("verdict: " + ("sound" if not faults else "FAULT: " + "; ".join(faults)))
    return not faults


def snapshot(settle: float = 0.5) -> dict:
    time.sleep(settle)  # threads that were told to end have ended
    gc.collect()
    return {"rss_mib": rss_mib(), "peak_mib": peak_mib(), "threads": threads(), "fds": fds()}


class Counting(logging.Handler):
    """Takes the records without printing them (a flood would fill the terminal)."""

    def __init__(self):
        super().__init__()
        self.count = 0

    def emit(self, record):
        self.count += 1


def run(serve, address: str, warm_up, scenarios) -> int:
    """A whole run: the peer process, `warm_up(peer)` (one-time set-up that is not growth), the
    figures before, `scenarios(peer)` giving the outcomes, the figures after, the table and the
    verdict. Gives the exit status: 0 when the run was sound, 1 otherwise."""
    records = Counting()
    kestrow = logging.getLogger("kestrow")
    kestrow.addHandler(records)
    kestrow.propagate = False
    kestrow.setLevel(logging.INFO)

    WATCH.start()
    peer = Peer(serve, address)
    WATCH.before_giving_up = peer.close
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
    """The command line of a run: `doc`'s first paragraph as its description, one `--name` per
    option given as (name, type, default, help), and `--slack` (sets SLACK)."""
    global SLACK
    parser = argparse.ArgumentParser(description=doc.split("\n\n")[0])
    for name, kind, default, text in options:
        parser.add_argument(f"--{name}", type=kind, default=default, help=text)
    parser.add_argument("--slack", type=float, default=SLACK,
                        help="seconds a wait may run past its own time-out before it counts as stuck")
    args = parser.parse_args()
    SLACK = args.slack
    return args


def connection_arguments(doc: str, requests: int, cycles: int) -> argparse.Namespace:
    """The command line of a run over TCP connections, with its defaults for `requests` per
    connection and connect/disconnect `cycles`."""
    return arguments(doc, ("rounds", int, 5, "connections per scenario"),
                     ("requests", int, requests, "requests per connection"),
                     ("cycles", int, cycles, "connect/disconnect cycles"))


def timed_scenario(outcome_of):
    """`outcome_of()` with the wall time it took written into the outcome it gives."""
    started = time.monotonic()
    outcome = outcome_of()
    outcome.seconds = time.monotonic() - started
    return outcome


def run_modes(serve, address: str, modes: list[str], round_, rounds: int, requests: int, *more) -> int:
    """A run of one scenario per peer mode, `rounds` rounds each: `round_(peer, mode, requests,
    outcome)` runs one round and counts it in `outcome`; a scenario stops after its first round
    with a stuck wait (one tells, more would only make the run long). Then each of `more(peer)`
    gives one further outcome. One round of the first mode (the healthy peer) goes first, so
    one-time set-up (the log bridge's thread, lookups) is not counted as growth."""
    def scenario(peer, mode):
        outcome = Outcome(mode)
        for done in range(1, rounds + 1):
            round_(peer, mode, requests, outcome)
            if outcome.stuck and done < rounds:
                outcome.note += f" (stopped after round {done} of {rounds}: stuck)"
                break
        return outcome

    def scenarios(peer):
        return ([timed_scenario(lambda: scenario(peer, mode)) for mode in modes]
                + [timed_scenario(lambda: extra(peer)) for extra in more])

    return run(serve, address, lambda peer: round_(peer, modes[0], 10, Outcome("warm-up")), scenarios)
