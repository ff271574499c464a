"""Socket set-up every fake peer shares."""

from __future__ import annotations

import socket
import threading


def listen_on(address: str, port: int, backlog: int = 8) -> socket.socket:
    """A listener on a controller's fixed port; the address is reusable at once, so a fake can be
    restarted on it while the previous run's connections linger in TIME_WAIT."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((address, port))
        listener.listen(backlog)
    except OSError:
        listener.close()
        raise
    return listener


def accept_loop(listener: socket.socket, accepted, serve) -> None:
    """Accepts on `listener` until it is closed: each connection gets TCP_NODELAY, then
    `accepted(conn)` (the fake's bookkeeping), then `serve(conn)` in a thread of its own."""
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        accepted(conn)
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


def received(conn: socket.socket, before=None):
    """What `conn` receives, chunk by chunk, until the peer closes or the connection fails;
    `before()`, if given, runs before each read (a fake that pauses its reading)."""
    while True:
        if before is not None:
            before()
        try:
            data = conn.recv(65536)
        except OSError:
            return
        if not data:
            return
        yield data
