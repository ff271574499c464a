"""A request handle inherited across fork(), for both TCP drivers: in the child every wait on it
ends at once as for a lost connection, without reading the parent's socket or taking its locks,
and the parent still receives its own reply. And a connection the parent lets go ends for the
controller at once, though a child still holds the socket it inherited."""

import contextlib
import json
import os
import select
import struct
import time

import pytest

from _kestrow_core import hmi, rmi

pytestmark = pytest.mark.timeout(60)

RMI_LOST = ("ConnectionError", "Fanuc appears to be disconnected")
HMI_LOST = ("Exception", "HMI: Not connected")
# A queue whose handles have all ended has nothing left to wait for: after a lost connection too.
NOTHING_TO_WAIT_FOR = ("RuntimeError", "Response has not been fulfilled yet")
# A child still waiting this long after the fork has not failed "at once" (every wait below
# would last at least 5 s); one still running after the second bound hangs.
AT_ONCE = 1.0
HANG = 10.0


@pytest.fixture
def rmi_driver(fake):
    fake.reset()
    d = rmi.RmiDriver(rmi.RmiDriverConfig(fake.address, timeout_secs=1.0))
    d.connect()
    yield d
    fake.release()
    d.disconnect()


@pytest.fixture
def hmi_driver(snpx):
    snpx.reset_state()
    d = hmi.HmiDriver(snpx.address)
    d.connect(timeout_secs=5)
    yield d
    snpx.release()
    d.disconnect()


# Each setup makes a request while the controller holds its answer back, so that its handle is
# still empty when the process forks, and gives what the child waits on and the parent's own wait.

def rmi_handle(fake, driver):
    fake.hold()
    handle = driver.send(rmi.FrcReadDIN(5))
    fake.wait_lines(1)
    return handle, lambda: handle.wait_timeout(5).port_number == 5


def rmi_queue(fake, driver):
    handle, parent_wait = rmi_handle(fake, driver)
    queue = rmi.RmiHandleQueue()
    queue.push(handle)
    return queue, parent_wait


def hmi_read(snpx, driver):
    snpx.set_words(0x08, 0, [1234])
    snpx.hold()
    sent = len(snpx.frames())
    handle = driver.read(hmi.Register, 1)
    snpx.wait_frames(sent + 1)
    return handle, lambda: handle.wait_timeout(5) == 1234


def hmi_asg_read(snpx, driver):
    snpx.set_var("R[1]", struct.pack("<f", 1.5))
    var = driver.register_asg(float, index=1, timeout_secs=5)
    snpx.hold()
    sent = len(snpx.frames())
    handle = var.read(driver)
    snpx.wait_frames(sent + 1)
    return handle, lambda: handle.wait_timeout(5) == 1.5


# (id, driver, setup, what the child calls, what it must give: (exception, text) or ("value", repr))
CASES = [
    ("rmi wait", "rmi", rmi_handle, lambda h: h.wait(), RMI_LOST),
    ("rmi wait_timeout", "rmi", rmi_handle, lambda h: h.wait_timeout(5), RMI_LOST),
    ("rmi get", "rmi", rmi_handle, lambda h: h.get(), RMI_LOST),
    ("rmi is_set", "rmi", rmi_handle, lambda h: h.is_set(), ("value", "True")),
    ("rmi queue wait_all", "rmi", rmi_queue, lambda q: q.wait_all(), RMI_LOST),
    ("rmi queue wait_all_timeout", "rmi", rmi_queue, lambda q: q.wait_all_timeout(5), RMI_LOST),
    ("rmi queue raise_errors", "rmi", rmi_queue, lambda q: q.raise_errors(), RMI_LOST),
    ("rmi queue wait_next_timeout", "rmi", rmi_queue, lambda q: q.wait_next_timeout(5), NOTHING_TO_WAIT_FOR),
    ("rmi queue all_set", "rmi", rmi_queue, lambda q: q.all_set(), ("value", "True")),
    ("hmi wait", "hmi", hmi_read, lambda h: h.wait(), HMI_LOST),
    ("hmi wait_timeout", "hmi", hmi_read, lambda h: h.wait_timeout(5), HMI_LOST),
    ("hmi get", "hmi", hmi_read, lambda h: h.get(), HMI_LOST),
    ("hmi is_set", "hmi", hmi_read, lambda h: h.is_set(), ("value", "True")),
    ("hmi asg read wait_timeout", "hmi", hmi_asg_read, lambda h: h.wait_timeout(5), HMI_LOST),
]


def outcome_in_child(call, target, in_parent):
    """Forks; the child runs `call(target)` and reports what it gave and how long it took through
    a pipe, then leaves with os._exit (it never returns into pytest); the parent meanwhile runs
    `in_parent()`. Gives the report, or a "hung" one when the child had not ended after HANG
    seconds (it is then killed)."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(read_end)
            started = time.monotonic()
            try:
                got = ("value", repr(call(target)))
            except BaseException as err:  # noqa: BLE001 - whatever it is, the parent reports it
                got = (type(err).__name__, str(err))
            os.write(write_end, json.dumps([*got, time.monotonic() - started]).encode())
        finally:
            os._exit(0)
    os.close(write_end)
    try:
        in_parent()
        ready, _, _ = select.select([read_end], [], [], HANG)
        report = json.loads(os.read(read_end, 65536) or b'["ended", "without a report", 0]') if ready else None
    finally:
        os.close(read_end)
    if report is None:
        os.kill(pid, 9)
    os.waitpid(pid, 0)
    return report or ["hung", "", HANG]


@pytest.mark.parametrize("driver_kind, setup, call, expected", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_a_handle_waited_on_in_a_forked_child(request, fake, snpx, driver_kind, setup, call, expected):
    peer = fake if driver_kind == "rmi" else snpx
    driver = request.getfixturevalue(f"{driver_kind}_driver")
    target, parent_wait = setup(peer, driver)
    # The answer goes out once the child runs: one that reads the parent's socket could take it.
    kind, text, seconds = outcome_in_child(call, target, peer.release)
    assert (kind, text) == expected and seconds < AT_ONCE, (kind, text, seconds)
    assert parent_wait()
    assert driver.is_connected() and not driver.has_connection_errored()


# --- letting a connection go while a forked child lives ------------------------------------------

@contextlib.contextmanager
def a_child_that_lives():
    """Forks a child that does nothing but live, holding every descriptor it inherited, until the
    block is left (or HANG seconds passed); it never returns into pytest, and is reaped however
    the block is left."""
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(write_end)
            select.select([read_end], [], [], HANG)  # until the parent closes its end of the pipe
        finally:
            os._exit(0)
    os.close(read_end)
    try:
        yield
    finally:
        os.close(write_end)
        deadline = time.monotonic() + HANG
        while os.waitpid(pid, os.WNOHANG) == (0, 0):
            if time.monotonic() > deadline:
                os.kill(pid, 9)
                os.waitpid(pid, 0)
                break
            time.sleep(0.01)


def connected_rmi(fake):
    fake.reset()
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(fake.address, timeout_secs=1.0))
    driver.connect()
    # An answer comes on the new session only: from here the controller's end flag is this one's.
    assert driver.send(rmi.FrcGetStatus()).wait_timeout(5).servo_ready == 1
    return driver


def connected_hmi(snpx):
    snpx.reset_state()
    driver = hmi.HmiDriver(snpx.address)
    driver.connect(timeout_secs=5)  # the start-up exchange has run on the new connection
    return driver


CONNECTS = {"rmi": ("fake", connected_rmi), "hmi": ("snpx", connected_hmi)}


@pytest.mark.parametrize("let_go", ["disconnect", "destroyed"])
@pytest.mark.parametrize("driver_kind", list(CONNECTS))
def test_a_connection_let_go_ends_at_once_while_a_forked_child_lives(request, driver_kind, let_go):
    # Closing the descriptor alone ends nothing while the child holds a copy of it: the controller
    # would see the end only once the child exits, and take the connection as still in use
    # meanwhile.
    peer_fixture, connect = CONNECTS[driver_kind]
    peer = request.getfixturevalue(peer_fixture)
    driver = connect(peer)
    with a_child_that_lives():
        if let_go == "disconnect":
            driver.disconnect()  # the driver itself lives on
        else:
            del driver  # the only reference
        assert peer.wait_eof(timeout=AT_ONCE)
