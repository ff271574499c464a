"""Running a fake peer in a child process of its own, on a loopback address of its own.

A fake in its own process cannot be starved by a test process that holds its interpreter. Each
test process takes addresses from its own 127.N network (N derived from the pid), so parallel runs
bind the fixed controller ports without colliding.
"""

from __future__ import annotations

import itertools
import multiprocessing
import os
import threading
import time


def pid_net() -> str:
    """The first two octets of this process's loopback network."""
    return f"127.{20 + os.getpid() % 200}"


_counter = itertools.count()


def next_address() -> str:
    """A loopback address no other fake of this process uses (and unlikely in other processes).
    The third octet stays below 250, which the HSPO sender keeps for itself."""
    n = next(_counter)
    return f"{pid_net()}.{(n // 250) % 250}.{n % 250 + 2}"


def serve(conn, address: str, factory) -> None:
    """The child's body: builds the controller and runs the parent's method calls on it until told
    to stop. Ready is reported as ("ok", controller.info())."""
    try:
        controller = factory(address)
    except OSError as exc:
        conn.send(("error", f"{type(exc).__name__}: {exc}"))
        return
    conn.send(("ok", controller.info()))
    while True:
        try:
            method, args, kwargs = conn.recv()
        except EOFError:
            break
        if method == "stop":
            break
        try:
            conn.send(("ok", getattr(controller, method)(*args, **kwargs)))
        except Exception as exc:  # reported to the parent, which raises it
            conn.send(("error", f"{type(exc).__name__}: {exc}"))
    controller.stop()


class ProcessFake:
    """Starts a fake in a child process running `body(conn, address)`; methods are forwarded to the
    child over the pipe. A child that cannot bind its address is retried on another one (unless
    the address was given); `ready_info` holds what the child reported when ready."""

    def __init__(self, body, address: str | None = None):
        ctx = multiprocessing.get_context("spawn")
        last_error = None
        for _ in range(20):
            self.address = address or next_address()
            self._conn, child = ctx.Pipe()
            self._proc = ctx.Process(target=body, args=(child, self.address), daemon=True)
            self._proc.start()
            child.close()
            status, value = self._conn.recv()
            if status == "ok":
                self.ready_info = value
                self._call_lock = threading.Lock()
                return
            last_error = value
            self._proc.join(5)
            if address is not None:
                break
        raise RuntimeError(f"fake controller could not start: {last_error}")

    def __getattr__(self, method):
        def call(*args, **kwargs):
            with self._call_lock:
                self._conn.send((method, args, kwargs))
                status, value = self._conn.recv()
            if status != "ok":
                raise RuntimeError(f"fake controller: {value}")
            return value
        return call

    def close(self) -> None:
        if self._proc.is_alive():
            try:
                self._conn.send(("stop", (), {}))
            except OSError:
                pass
            self._proc.join(5)
            if self._proc.is_alive():
                self._proc.kill()
                self._proc.join(5)
        self._conn.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def run_standalone(controller, banner: str) -> None:
    """Serves `controller` in this process (a fake started by hand) until interrupted."""
    print(banner, flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        controller.stop()
