"""What a scripted fake can do instead of its default answer to a request, and how it does it on
a TCP connection. Each fake adds its own protocol's actions (a JSON reply, an error frame) and
handles "auto" and "silent" itself; `perform` writes the rest."""

from __future__ import annotations

import socket
import struct
import time


def auto() -> dict:
    """Answer as a healthy controller would (to script a later request)."""
    return {"kind": "auto"}


def raw(data: bytes) -> dict:
    """Answer with exactly these bytes."""
    return {"kind": "bytes", "data": bytes(data)}


def chunks(*parts: bytes, gap: float = 0.05) -> dict:
    """Answer with these byte strings written one after another, `gap` seconds apart."""
    return {"kind": "chunks", "parts": [bytes(p) for p in parts], "gap": gap}


def silent() -> dict:
    """Never answer this request."""
    return {"kind": "silent"}


def close() -> dict:
    """Close the connection (orderly) instead of answering."""
    return {"kind": "close"}


def reset() -> dict:
    """Abort the connection with a TCP reset instead of answering."""
    return {"kind": "reset"}


def hang_up() -> dict:
    """Close the controller's side of the connection (orderly) and read on until the client closes
    too: what the client still writes is taken, so the end stays a close and never turns into a
    reset, however much the client writes after it."""
    return {"kind": "hang_up"}


def answer_then(end: dict, gap: float = 0.0) -> dict:
    """Answer as a healthy controller would, then, `gap` seconds later, carry out `end` (a close,
    a reset)."""
    return dict(auto(), then=end, gap=gap)


def on_nth(n: int, action: dict) -> tuple[dict, ...]:
    """Scripts for the next `n` requests: the first n - 1 answered as usual, the n-th given
    `action`."""
    return (auto(),) * (n - 1) + (action,)


def flood(data: bytes, seconds: float) -> dict:
    """Write `data` over and over, as fast as the client takes it, for `seconds` (or until the
    connection fails). Batches of about a MiB go out in one call, so that the sender is never
    the slower side."""
    return {"kind": "flood", "data": bytes(data), "seconds": seconds}


def followed_by(answer: dict, script: dict) -> dict:
    """`answer` (the bytes a fake made for a request) with what `script` says comes after it."""
    if "then" in script:
        answer = dict(answer, then=script["then"], gap=script.get("gap", 0.0))
    return answer


def perform(conn: socket.socket | None, action: dict) -> None:
    """Carries out a writing action ("bytes", "chunks", "close", "hang_up", "reset", "flood") on
    `conn`, then what follows it (`answer_then`); no connection, or one the client already
    dropped, is no error."""
    if conn is None:
        return
    kind = action["kind"]
    try:
        if kind == "bytes":
            conn.sendall(action["data"])
        elif kind == "chunks":
            for i, part in enumerate(action["parts"]):
                if i:
                    time.sleep(action["gap"])
                conn.sendall(part)
        elif kind == "close":
            conn.shutdown(socket.SHUT_RDWR)
            conn.close()
        elif kind == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            # Wake the reader blocked on the socket; the close then really happens, as a reset.
            conn.shutdown(socket.SHUT_RD)
            conn.close()
        elif kind == "hang_up":
            # The fake's reader goes on reading, and closes once the client has closed.
            conn.shutdown(socket.SHUT_WR)
        elif kind == "flood":
            data = action["data"]
            batch = data * max(1, (1 << 20) // len(data))
            deadline = time.monotonic() + action["seconds"]
            while time.monotonic() < deadline:
                conn.sendall(batch)
    except OSError:
        return
    if "then" in action:
        if action.get("gap"):
            time.sleep(action["gap"])
        perform(conn, action["then"])
