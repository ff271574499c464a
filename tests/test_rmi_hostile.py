"""The RMI driver where processes and controllers misbehave: a process that forks with drivers
connected, a controller that never completes a TCP connection, one that stays connected but
silent while a full reset waits for it."""

import os
import socket
import threading
import time

import pytest

from _kestrow_core import rmi
from fakes import rmi_controller as fc

pytestmark = pytest.mark.timeout(60)


@pytest.fixture
def controller(fake):
    fake.reset()
    return fake


FORK_SCRIPT = """
import logging, os, sys, time
from _kestrow_core import rmi

messages = []
class Keep(logging.Handler):
    def emit(self, record):
        messages.append(record.getMessage())
logging.getLogger("kestrow").addHandler(Keep())
logging.getLogger("kestrow").setLevel(logging.INFO)

def config():
    return rmi.RmiDriverConfig({address!r}, timeout_secs=1.0)

def logged(text):
    deadline = time.monotonic() + 3
    while text not in messages and time.monotonic() < deadline:
        time.sleep(0.02)
    return text in messages

# A runner that logs starts the log bridge's thread before the fork.
started = rmi.RmiDriver(config())
started.connect()
started.disconnect()
assert logged("Disconnect sent, terminating runner")
inherited, kept = rmi.RmiDriver(config()), rmi.RmiDriver(config())
inherited.connect()
kept.connect()
pid = os.fork()
if pid == 0:
    print("child flags", inherited.is_connected(), inherited.has_connection_errored(), flush=True)
    started = time.monotonic()
    try:
        inherited.send(rmi.FrcGetStatus())
    except ConnectionError as err:
        print("child send", type(err).__name__, err, time.monotonic() - started < 0.5, flush=True)
    try:
        inherited.disconnect()
    except OSError as err:
        print("child disconnect", type(err).__name__, err, inherited.is_connected(), flush=True)
    own = rmi.RmiDriver(config())
    own.connect()
    print("child own", own.send(rmi.FrcGetStatus()).wait_timeout(2).servo_ready, flush=True)
    # The child's own runner logs through a bridge thread of the child's.
    messages.clear()
    own.disconnect()
    own.connect()
    print("child log", logged("Disconnect sent, terminating runner"), flush=True)
    # Exits with `kept` (inherited) and `own` (its own) still connected.
    sys.exit(0)
deadline = time.monotonic() + 20
while time.monotonic() < deadline:
    done, status = os.waitpid(pid, os.WNOHANG)
    if done:
        break
    time.sleep(0.02)
else:
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    status = -1
print("child status", status, flush=True)
print("parent flags", inherited.is_connected(), kept.is_connected(), flush=True)
"""


@pytest.mark.skipif("libtsan" in os.environ.get("KESTROW_SANITIZE_PRELOAD", ""),
                    reason="ThreadSanitizer cannot follow threads started in a forked child")
def test_a_forked_child_sees_inherited_drivers_as_lost_and_exits_cleanly(controller, fresh_python):
    result = fresh_python(FORK_SCRIPT.format(address=controller.address), timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "child flags False True",
        "child send ConnectionError Fanuc appears to be disconnected True",
        "child disconnect OSError sending on a closed channel False",
        "child own 1",
        "child log True",
        "child status 0",
        "parent flags True True",
    ], result.stderr


# --- connecting to a controller that drops connection attempts ---------------------------------------

class Blackhole:
    """A listener whose accept queue is full, so the kernel drops further connection attempts
    (a client's connect() then retries for minutes)."""

    def __init__(self, address, port=0):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind((address, port))
        self.listener.listen(0)
        self.port = self.listener.getsockname()[1]
        self.filler = socket.create_connection((address, self.port), timeout=2)

    def close(self):
        self.filler.close()
        self.listener.close()


@pytest.fixture
def blackhole():
    holes = []

    def make(address, port=0):
        holes.append(Blackhole(address, port))
        return holes[-1]

    yield make
    for hole in holes:
        hole.close()


def test_connect_gives_up_on_a_dropped_handshake_after_its_timeout(blackhole):
    hole = blackhole(fc.next_address(), fc.HANDSHAKE_PORT)
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(hole.listener.getsockname()[0], timeout_secs=0.3))
    started = time.monotonic()
    with pytest.raises(OSError) as err:
        driver.connect()
    assert 0.25 < time.monotonic() - started < 3
    assert str(err.value) == "Resource temporarily unavailable (os error 11)"
    assert not driver.is_connected()


def test_a_session_that_never_connects_ends_the_runner_after_its_timeout(controller, blackhole):
    hole = blackhole(controller.address)
    controller.set_handshake("raw", data=fc.encode({"Communication": "FRC_Connect", "ErrorID": 0,
                                                    "PortNumber": hole.port, "MajorVersion": 7,
                                                    "MinorVersion": 0}))
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(controller.address, timeout_secs=0.3))
    driver.connect()
    handle = driver.send(rmi.FrcGetStatus())
    started = time.monotonic()
    with pytest.raises(ConnectionError, match="^Fanuc appears to be disconnected$"):
        handle.wait_timeout(5)
    assert time.monotonic() - started < 3
    assert (driver.is_connected(), driver.has_connection_errored()) == (False, True)


# --- a controller that stays connected but silent -------------------------------------------------------

def test_send_full_reset_waits_one_timeout_per_step_on_a_silent_controller(controller):
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(controller.address, timeout_secs=0.3))
    driver.connect()
    controller.script("FRC_Reset", fc.silent())
    controller.script("FRC_Abort", fc.silent())
    outcome = []
    # From a thread other than the main one, where Ctrl-C could not end the wait.
    worker = threading.Thread(target=lambda: outcome.append(driver.send_full_reset()))
    started = time.monotonic()
    worker.start()
    worker.join(10)
    assert not worker.is_alive() and 0.5 < time.monotonic() - started < 5
    assert isinstance(outcome[0], rmi.RmiHandle)
    assert controller.wait_lines(3) == ['{"Command":"FRC_Reset"}', '{"Command":"FRC_Abort"}', '{"Command":"FRC_Reset"}']
    driver.disconnect()
