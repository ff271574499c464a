"""A scripted fake of a FANUC controller's RMI side, for the driver tests and the benchmark.

The controller runs in a child process (so a test process that misbehaves cannot starve it), bound
to its own loopback address 127.x.y.z. It answers FRC_Connect on the fixed port 16001 with the port
of its session listener, then serves the session:

* every line it receives is recorded (so tests can assert on the wire), and so is the most of
  requests, and of instructions, it had received and not yet answered at any one time;
* commands and communication packets are answered at once, instructions in order, each one
  `instruction_delay` seconds after the previous one finished, as a controller runs motions;
* `script(name, action, ...)` replaces the default answer of the next requests of that name with
  the given actions (a reply, raw bytes, bytes split across writes, silence, closing, a reset,
  the default answer followed by a close or a reset);
* `hold()` keeps every answer back until `release(n)`;
* `send_raw(...)` writes unsolicited bytes (an FRC_SystemFault, garbage) at any time.

The parent talks to the child through `RmiFake`, which forwards method calls over a pipe.
Run it alone with `python rmi_controller.py 127.0.0.9` to get a controller that answers everything.
"""

from __future__ import annotations

import functools
import heapq
import itertools
import json
import socket
import struct
import sys
import threading
import time
from collections import deque

if __package__:
    from ._actions import (answer_then, auto, chunks, close, followed_by, hang_up,  # noqa: F401 (for the tests)
                           on_nth, perform, raw, reset, silent)
    from ._net import accept_loop, listen_on, received
    from ._process import ProcessFake, next_address, run_standalone, serve  # noqa: F401 (next_address is the tests')
else:  # run as a script
    from _actions import (answer_then, auto, chunks, close, followed_by, hang_up,  # noqa: F401
                          on_nth, perform, raw, reset, silent)
    from _net import accept_loop, listen_on, received
    from _process import ProcessFake, next_address, run_standalone, serve  # noqa: F401

HANDSHAKE_PORT = 16001


# --- actions that a script can give instead of the default answer ----------------------------

def reply(obj) -> dict:
    """Answer with this JSON object (written compactly, CR LF appended)."""
    return {"kind": "bytes", "data": encode(obj)}


def error_id(code: int) -> dict:
    """Answer with the default reply of the request, but carrying this "ErrorID"."""
    return {"kind": "error_id", "code": code}


def delayed(seconds: float, action: dict) -> dict:
    """Carry out `action` after `seconds` (instead of at once or in instruction order)."""
    return dict(action, delay=seconds)


def encode(obj) -> bytes:
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False).encode() + b"\r\n"


# --- default replies ---------------------------------------------------------------------------

_CONFIG = {"UToolNumber": 1, "UFrameNumber": 2, "Front": 1, "Up": 1, "Left": 0, "Flip": 0,
           "Turn4": 0, "Turn5": 0, "Turn6": 0}
_POSITION = {"X": 100.5, "Y": -20.25, "Z": 300.0, "W": 180.0, "P": 0.0, "R": 90.0,
             "Ext1": 0.0, "Ext2": 0.0, "Ext3": 0.0}
_FRAME = {"x": 1.0, "y": 2.0, "z": 3.0, "w": 0.0, "p": 0.0, "r": 0.0}
_JOINTS = {f"J{i}": float(i) for i in range(1, 10)}

# Members after "Command" and "ErrorID" of each command reply, as a controller sends them.
COMMAND_REPLY_FIELDS = {
    "FRC_Initialize": {"GroupMask": 1},
    "FRC_Abort": {},
    "FRC_Pause": {},
    "FRC_Continue": {},
    "FRC_ReadError": {"Count": 1, "ErrorData": "SRVO-001 Operator panel E-stop"},
    "FRC_SetUFrameUTool": {"Group": 1},
    "FRC_GetUFrameUTool": {"UFrameNumber": 2, "UToolNumber": 1, "Group": 1},
    "FRC_GetStatus": {"ServoReady": 1, "TPMode": 0, "RMIMotionStatus": 0, "ProgramStatus": 0,
                      "SingleStepMode": 0, "NumberUTool": 10, "NumberUFrame": 9},
    "FRC_ReadUFrameData": {"UFrameNumber": 2, "Frame": _FRAME, "Group": 1},
    "FRC_WriteUFrameData": {"Group": 1},
    "FRC_ReadUToolData": {"UToolNumber": 1, "Frame": _FRAME, "Group": 1},
    "FRC_WriteUToolData": {"Group": 1},
    "FRC_ReadDIN": {"PortNumber": 0, "PortValue": 1},
    "FRC_WriteDOUT": {},
    "FRC_ReadCartesianPosition": {"TimeTag": 1234, "Configuration": _CONFIG,
                                  "Position": _POSITION, "Group": 1},
    "FRC_ReadJointAngles": {"TimeTag": 1234, "JointAngle": _JOINTS, "Group": 1},
    "FRC_SetOverRide": {},
    "FRC_ReadPositionRegister": {"RegisterNumber": 1, "Configuration": _CONFIG,
                                 "Position": _POSITION, "Group": 1},
    "FRC_WritePositionRegister": {},
    "FRC_Reset": {},
    "FRC_ReadTCPSpeed": {"TimeTag": 1234, "Speed": 12.5},
}


def default_reply(request: dict, code: int = 0) -> dict | None:
    """The reply a healthy controller gives to `request`, or None for a request it ignores."""
    if "Communication" in request:
        name = request["Communication"]
        return {"Communication": name, "ErrorID": code}
    if "Command" in request:
        name = request["Command"]
        out = {"Command": name, "ErrorID": code}
        fields = dict(COMMAND_REPLY_FIELDS.get(name, {}))
        if name == "FRC_ReadDIN":
            fields["PortNumber"] = request.get("PortNumber", 0)
        if name == "FRC_ReadPositionRegister":
            fields["RegisterNumber"] = request.get("RegisterNumber", 1)
        out.update(fields)
        return out
    if "Instruction" in request:
        return {"Instruction": request["Instruction"], "ErrorID": code,
                "SequenceID": request.get("SequenceID", 0)}
    return None


def packet_name(request: dict) -> str | None:
    for key in ("Communication", "Command", "Instruction"):
        value = request.get(key)
        if isinstance(value, str):
            return value
    return None


# --- the controller (runs in the child process) --------------------------------------------------

class Controller:
    """The fake's state and threads; every public method is callable from the parent."""

    def __init__(self, address: str):
        self.address = address
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self.major, self.minor = 7, 0
        self._handshake = {"mode": "ok"}
        self._handshakes = 0
        self._scripts: dict[str, deque] = {}
        self._instruction_delay = 0.02
        self._last_instruction_due = 0.0
        self._held: list | None = None
        self._lines: list[tuple[float, str]] = []
        self._outstanding = 0
        self._max_outstanding = 0
        self._instructions = 0  # the part of _outstanding that are instructions
        self._max_instructions = 0
        self._sessions = 0
        self._eof = False
        self._session: socket.socket | None = None
        self._writes = []  # heap of (due, order, session, action, answers): see _push
        self._writing = False
        self._order = itertools.count()
        self._stopped = False

        self._session_listener = socket.create_server((address, 0))
        self.port = self._session_listener.getsockname()[1]
        self._handshake_listener: socket.socket | None = None
        self._open_handshake_listener()
        threading.Thread(target=accept_loop, args=(self._session_listener, self._session_accepted,
                                                   self._read_session), daemon=True).start()
        threading.Thread(target=self._write_loop, daemon=True).start()

    # -- configuration ----------------------------------------------------------------------

    def info(self) -> dict:
        return {"address": self.address, "port": self.port}

    def set_version(self, major: int, minor: int = 0) -> None:
        self.major, self.minor = major, minor

    def set_handshake(self, mode: str = "ok", data: bytes | None = None, gap: float = 0.05,
                      error_id: int = 0) -> None:
        """mode: "ok" (reply with the session port), "error" (reply with `error_id`), "raw"
        (send `data` as is), "split" (send `data` in two halves `gap` apart), "silent" (read the
        request, never answer) or "refuse" (stop listening, so connecting is refused)."""
        with self._lock:
            self._handshake = {"mode": mode, "data": data, "gap": gap, "error_id": error_id}
        if mode == "refuse":
            if self._handshake_listener is not None:
                # A blocked accept() keeps a closed listener alive; shutting it down ends it.
                try:
                    self._handshake_listener.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                self._handshake_listener.close()
                self._handshake_listener = None
        elif self._handshake_listener is None:
            self._open_handshake_listener()

    def set_instruction_delay(self, seconds: float) -> None:
        with self._lock:
            self._instruction_delay = seconds

    def script(self, name: str, *actions: dict) -> None:
        """The next requests named `name` get these actions, one each, instead of the default."""
        with self._lock:
            self._scripts.setdefault(name, deque()).extend(actions)

    def hold(self) -> None:
        """Keep every answer back (in order) until release()."""
        with self._lock:
            if self._held is None:
                self._held = []

    def release(self, count: int | None = None) -> int:
        """Sends the first `count` held answers (all when None); returns how many were sent.
        Without a count the fake also stops holding."""
        with self._lock:
            held = self._held or []
            n = len(held) if count is None else min(count, len(held))
            now = time.monotonic()
            for session, action, answers in held[:n]:
                self._push(now, session, action, answers)
            if count is None:
                self._held = None
            else:
                self._held = held[n:]
            return n

    def send_raw(self, data: bytes, gap: float = 0.0, parts: list[bytes] | None = None,
                 repeat: int = 1) -> None:
        """Writes unsolicited bytes on the session (split into `parts` when given; `repeat`
        times over when given, so a flood need not cross the pipe)."""
        action = chunks(*parts, gap=gap) if parts is not None else raw(data * repeat)
        with self._lock:
            self._push(time.monotonic(), self._wait_session(), action, None)

    def drop_session(self, hard: bool = False, action: dict | None = None) -> None:
        """Closes the session now (with a reset when `hard`, or as `action` says: `hang_up()`)."""
        with self._lock:
            action = action or (reset() if hard else close())
            self._push(time.monotonic(), self._wait_session(), action, None)

    def _wait_session(self, timeout: float = 5.0):
        """The current session, waiting for the client to open it (lock held)."""
        self._changed.wait_for(lambda: self._session is not None, timeout)
        return self._session

    # -- observations -----------------------------------------------------------------------

    def lines(self) -> list[str]:
        with self._lock:
            return [text for _, text in self._lines]

    def wait_lines(self, count: int, timeout: float = 5.0) -> list[str]:
        """Waits until at least `count` lines arrived (or `timeout`); returns them all."""
        with self._lock:
            self._changed.wait_for(lambda: len(self._lines) >= count, timeout)
            return [text for _, text in self._lines]

    def wait_eof(self, timeout: float = 5.0) -> bool:
        """Waits until the client closed the session."""
        with self._lock:
            return self._changed.wait_for(lambda: self._eof, timeout)

    def wait_written(self, timeout: float = 30.0) -> bool:
        """Waits until every answer and raw write queued so far has been written."""
        with self._lock:
            return self._changed.wait_for(lambda: not (self._writes or self._writing), timeout)

    def stats(self) -> dict:
        with self._lock:
            return {"handshakes": self._handshakes, "sessions": self._sessions,
                    "max_outstanding": self._max_outstanding, "outstanding": self._outstanding,
                    "max_instructions_outstanding": self._max_instructions,
                    "eof": self._eof, "held": len(self._held or [])}

    def clear(self) -> None:
        """Forgets the recorded lines and counters (not the scripts)."""
        with self._lock:
            self._lines.clear()
            self._max_outstanding = self._outstanding
            self._max_instructions = self._instructions

    def reset(self) -> None:
        """Back to a healthy controller: default answers, version 7.0, nothing held or recorded."""
        self.set_handshake("ok")
        with self._lock:
            self.major, self.minor = 7, 0
            self._scripts.clear()
            self._held = None
            self._instruction_delay = 0.02
            self._session = None
            self._lines.clear()
            self._max_outstanding = self._outstanding = 0
            self._max_instructions = self._instructions = 0

    def stop(self) -> None:
        self._stopped = True
        for s in (self._handshake_listener, self._session_listener, self._session):
            if s is not None:
                try:
                    s.close()
                except OSError:
                    pass

    # -- handshake port ---------------------------------------------------------------------

    def _open_handshake_listener(self) -> None:
        listener = listen_on(self.address, HANDSHAKE_PORT)
        self._handshake_listener = listener
        threading.Thread(target=self._accept_handshakes, args=(listener,), daemon=True).start()

    def _accept_handshakes(self, listener: socket.socket) -> None:
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=self._handshake_one, args=(conn,), daemon=True).start()

    def _handshake_one(self, conn: socket.socket) -> None:
        with conn:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            buf = b""
            while b"\r\n" not in buf:
                data = conn.recv(4096)
                if not data:
                    return
                buf += data
            with self._lock:
                self._handshakes += 1
                hs = dict(self._handshake)
            mode = hs["mode"]
            if mode == "silent":
                conn.settimeout(30)
                try:
                    while conn.recv(4096):
                        pass
                except OSError:
                    pass
                return
            if mode in ("ok", "error"):
                conn.sendall(encode({"Communication": "FRC_Connect",
                                     "ErrorID": hs["error_id"] if mode == "error" else 0,
                                     "PortNumber": self.port, "MajorVersion": self.major,
                                     "MinorVersion": self.minor}))
            elif mode == "raw":
                conn.sendall(hs["data"])
            elif mode == "split":
                data = hs["data"] or encode({"Communication": "FRC_Connect", "ErrorID": 0,
                                             "PortNumber": self.port,
                                             "MajorVersion": self.major,
                                             "MinorVersion": self.minor})
                half = len(data) // 2
                conn.sendall(data[:half])
                time.sleep(hs["gap"])
                conn.sendall(data[half:])
            # Give the client time to read before the close.
            conn.settimeout(2)
            try:
                conn.recv(1)
            except OSError:
                pass

    # -- session port -----------------------------------------------------------------------

    def _session_accepted(self, conn: socket.socket) -> None:
        with self._lock:
            self._session = conn
            self._sessions += 1
            self._eof = False
            self._outstanding = self._instructions = 0
            self._last_instruction_due = 0.0
            self._changed.notify_all()

    def _read_session(self, conn: socket.socket) -> None:
        buf = b""
        for data in received(conn):
            buf += data
            while b"\r\n" in buf:
                line, buf = buf.split(b"\r\n", 1)
                self._on_line(conn, line)
        with self._lock:
            if self._session is conn:
                self._eof = True
            self._changed.notify_all()
        conn.close()  # the client has gone (or the connection failed): nothing more to say

    def _on_line(self, conn: socket.socket, line: bytes) -> None:
        text = line.decode("utf-8", "replace")
        try:
            request = json.loads(text)
        except ValueError:
            request = None
        now = time.monotonic()
        with self._lock:
            if conn is not self._session:
                return  # a late line of a session that reset() left behind
            self._lines.append((now, text))
            self._changed.notify_all()
            if not isinstance(request, dict):
                return
            name = packet_name(request)
            answers = "instruction" if "Instruction" in request else "request"
            self._outstanding += 1
            self._max_outstanding = max(self._max_outstanding, self._outstanding)
            if answers == "instruction":
                self._instructions += 1
                self._max_instructions = max(self._max_instructions, self._instructions)
            queue = self._scripts.get(name)
            action = queue.popleft() if queue else None
            if action is None or action["kind"] == "auto":
                action = followed_by(reply(default_reply(request)), action or {})
            elif action["kind"] == "error_id":
                action = reply(default_reply(request, action["code"]))
            if action["kind"] == "silent":
                return
            if "delay" in action:
                due = now + action["delay"]
            elif "Instruction" in request:
                # A controller finishes its motions one after another.
                due = max(now, self._last_instruction_due) + self._instruction_delay
                self._last_instruction_due = due
            else:
                due = now
            if self._held is not None:
                self._held.append((conn, action, answers))
            else:
                self._push(due, conn, action, answers)

    # -- writing ----------------------------------------------------------------------------

    def _push(self, due: float, session, action: dict, answers: str | None) -> None:
        """Queues `action`; `answers` is "request" or "instruction" for the answer to a request
        (which then counts as answered), None for an unsolicited write."""
        heapq.heappush(self._writes, (due, next(self._order), session, action, answers))
        self._changed.notify_all()

    def _write_loop(self) -> None:
        while not self._stopped:
            with self._lock:
                while not self._writes or self._writes[0][0] > time.monotonic():
                    timeout = (self._writes[0][0] - time.monotonic()) if self._writes else None
                    self._changed.wait(timeout)
                _, _, session, action, answers = heapq.heappop(self._writes)
                if answers is not None:
                    self._outstanding -= 1
                if answers == "instruction":
                    self._instructions -= 1
                self._writing = True
            if session is not None:
                perform(session, action)
            with self._lock:
                self._writing = False
                self._changed.notify_all()



def answer_handshakes(listener: socket.socket, hello: bytes) -> None:
    """Answers every handshake on `listener` with `hello` and nothing else; each connection is held
    until the client has read the answer and closed (at most 2 s)."""
    while True:
        c, _ = listener.accept()
        with c:
            try:
                c.recv(4096)
                c.sendall(hello)
                c.settimeout(2)
                c.recv(1)
            except OSError:
                pass


def _serve_fast(conn, address: str) -> None:
    """A controller reduced to its answers, for benchmarks: one thread per port answers every
    request at once with its default reply; nothing is scripted or recorded."""
    try:
        handshake = listen_on(address, HANDSHAKE_PORT)
        sessions = socket.create_server((address, 0))
    except OSError as exc:
        conn.send(("error", f"{type(exc).__name__}: {exc}"))
        return
    port = sessions.getsockname()[1]
    hello = encode({"Communication": "FRC_Connect", "ErrorID": 0, "PortNumber": port,
                    "MajorVersion": 7, "MinorVersion": 0})

    def shake():
        answer_handshakes(handshake, hello)

    def serve():
        answers: dict[bytes, bytes] = {}
        while True:
            c, _ = sessions.accept()
            c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            buf = b""
            with c:
                while True:
                    data = c.recv(65536)
                    if not data:
                        break
                    buf += data
                    out = []
                    while b"\r\n" in buf:
                        line, buf = buf.split(b"\r\n", 1)
                        answer = answers.get(line)
                        if answer is None:
                            answer = encode(default_reply(json.loads(line)))
                            if len(answers) < 4096:
                                answers[line] = answer
                        out.append(answer)
                    if out:
                        c.sendall(b"".join(out))

    for target in (shake, serve):
        threading.Thread(target=target, daemon=True).start()
    conn.send(("ok", {"address": address, "port": port}))
    try:
        conn.recv()
    except EOFError:
        pass


# --- the parent's side -------------------------------------------------------------------------

class RmiFake(ProcessFake):
    """Starts a fake controller in a child process; methods are forwarded to its Controller."""

    def __init__(self, address: str | None = None, fast: bool = False):
        """`fast`: the benchmark's controller, which only answers (see _serve_fast)."""
        super().__init__(_serve_fast if fast else functools.partial(serve, factory=Controller), address)
        self.port = self.ready_info["port"]


if __name__ == "__main__":
    addr = sys.argv[1] if len(sys.argv) > 1 else "127.0.0.9"
    ctl = Controller(addr)
    if len(sys.argv) > 2:
        ctl.set_instruction_delay(float(sys.argv[2]))
    run_standalone(ctl, f"fake RMI controller on {addr}:{HANDSHAKE_PORT}, session port {ctl.port}")
