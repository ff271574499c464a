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


def perform(conn: socket.socket | None, action: dict) -> None:
    """Carries out a writing action ("bytes", "chunks", "close", "reset") on `conn`; no connection,
    or one the client already dropped, is no error."""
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
    except OSError:
        pass
