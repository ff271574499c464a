"""The HMI driver over SNPX: connecting and its start-up frames, reply handles, and how every fault
of the controller or the connection ends (each waiting request gets an answer; nothing hangs)."""

import ipaddress
import logging
import struct
import threading
import time

import pytest

from _kestrow_core import ThreadConfig, hmi
from fakes import snpx_controller as fake
from fakes._process import next_address

NOT_CONNECTED = "HMI: Not connected"


def hmi_error(call):
    """The exception `call` raises."""
    with pytest.raises(BaseException) as err:
        call()
    return err.value


class Records(logging.Handler):
    """Collects the messages of one logger; the bridge delivers them from its own thread."""

    def __init__(self, name):
        super().__init__(logging.DEBUG)
        self.messages = []
        self.logger = logging.getLogger(name)
        self.logger.setLevel(logging.DEBUG)
        self.logger.addHandler(self)

    def emit(self, record):
        self.messages.append(record.getMessage())

    def wait_for(self, text, timeout=2.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(m.startswith(text) for m in self.messages):
                return True
            time.sleep(0.01)
        return False


@pytest.fixture
def runner_log():
    records = Records("kestrow.hmi.runner")
    yield records
    records.logger.removeHandler(records)


# --- connecting ----------------------------------------------------------------------------------

def test_start_up_frames_and_first_sequence(snpx, driver):
    frames = snpx.frames()
    init, second, clear = (f["frame"] for f in frames[:3])
    assert init == bytes(56)
    expected = bytearray(56)
    expected[0:4] = b"\x08\x00\x01\x00"
    expected[8:12] = expected[16:20] = b"\x00\x01\x00\x00"
    expected[30], expected[31] = 1, 0xC0
    expected[36:40] = b"\x10\x0e\x00\x00"
    expected[40] = expected[41] = 1
    expected[42], expected[43] = 0x4F, 0x01
    assert second == bytes(expected)
    assert (frames[2]["seq"], frames[2]["segment"], frames[2]["data"]) == (2, 0x38, b"CLRASG")
    driver.read(hmi.Register, 1).wait_timeout(2)
    assert snpx.wait_frames(4)[3]["seq"] == 3
    # connect() on a connected driver sends nothing.
    assert driver.connect() is None
    assert len(snpx.wait_frames(5, timeout=0.1)) == 4


def test_sequence_wraps_after_255(snpx, driver):
    for _ in range(256):
        driver.write(hmi.Register, 1, 1)
    driver.read(hmi.Register, 1).wait_timeout(5)
    seqs = [f["seq"] for f in snpx.wait_frames(3 + 257)[3:]]
    assert seqs == [(3 + i) % 256 for i in range(257)]


@pytest.mark.parametrize("timeout, exc, text", [
    (0, Exception, "HMI: Other Error: timeout_secs must be positive"),
    (-1, Exception, "HMI: Other Error: timeout_secs must be positive"),
    (1e-12, Exception, "HMI: Other Error: Timeout must be positive"),
    (float("nan"), ValueError, None),
    ("1", TypeError, None),
])
def test_connect_time_out_rules(timeout, exc, text):
    err = hmi_error(lambda: hmi.HmiDriver("127.0.0.1").connect(timeout_secs=timeout))
    assert type(err) is exc
    if text:
        assert str(err) == text


def test_addresses():
    hmi.HmiDriver("127.0.0.1")
    hmi.HmiDriver(ipaddress.ip_address("127.0.0.1"))
    hmi.HmiDriver(addr="::1")
    for bad, text in (("localhost", "invalid IP address syntax"), (b"", "invalid IP address syntax")):
        err = hmi_error(lambda: hmi.HmiDriver(bad))
        assert type(err) is ValueError and str(err) == text


def test_refused_connection_starts_nothing():
    driver = hmi.HmiDriver(next_address())
    err = hmi_error(lambda: driver.connect(timeout_secs=2))
    assert type(err) is ConnectionRefusedError
    assert err.args == (f"Connection refused (os error {err.errno if err.errno else 111})",)
    assert not driver.is_connected()
    assert str(hmi_error(driver.disconnect)) == NOT_CONNECTED


@pytest.mark.parametrize("ack", [
    bytes(fake.header(0, 0x00, packet_type=3)),
    bytes(fake.INIT_ACK[:36] + b"\x10\x0e\x00\x00" + fake.INIT_ACK[40:]),
])
def test_wrong_init_acknowledgement(snpx, ack):
    snpx.reset_state()
    snpx.script(fake.raw(ack))
    driver = hmi.HmiDriver(snpx.address)
    err = hmi_error(lambda: driver.connect(timeout_secs=2))
    assert type(err) is Exception and str(err) == "HMI: Other Error: Failed to receive ACK for INIT"
    assert driver.is_connected()
    driver.connect()  # does nothing while the connection is held
    driver.disconnect()
    assert not driver.is_connected()


def test_silent_controller_times_out_connect(snpx):
    snpx.reset_state()
    snpx.script(fake.silent())
    driver = hmi.HmiDriver(snpx.address)
    started = time.monotonic()
    err = hmi_error(lambda: driver.connect(timeout_secs=0.3))
    assert type(err) is TimeoutError and err.args == ("Timeout",)
    assert 0.25 < time.monotonic() - started < 2
    driver.disconnect()
    assert str(hmi_error(driver.disconnect)) == NOT_CONNECTED


def test_connect_with_thread_config_names_the_thread(snpx):
    snpx.reset_state()
    driver = hmi.HmiDriver(snpx.address)
    # Scheduling changes fail without privileges; the runner logs that and goes on.
    driver.connect(timeout_secs=5, thread_config=ThreadConfig(priority=0, cpu_affinity=9999))
    import glob
    names = {open(p).read().strip() for p in glob.glob("/proc/self/task/*/comm")}
    assert "fanuc-hmi-runne" in names
    driver.disconnect()


# --- handles --------------------------------------------------------------------------------------

def test_handle_before_and_after_its_reply(snpx, driver):
    snpx.set_words(0x08, 0, [0xFFFF, 2])
    snpx.hold()
    one = driver.read(hmi.Register, 1)
    many = driver.read(hmi.Register, 1, 2)
    assert not one.is_set()
    err = hmi_error(one.get)
    assert type(err) is Exception and str(err) == "HMI: Response has not been fulfilled yet"
    err = hmi_error(lambda: one.wait_timeout(0))
    assert type(err) is TimeoutError and str(err) == "Timeout"
    err = hmi_error(lambda: one.wait_timeout(timeout_secs=0.05))
    assert type(err) is TimeoutError
    snpx.wait_frames(5)
    snpx.release()
    assert one.wait() == -1 and one.get() == -1 and one.wait_timeout(0) == -1 and one.is_set()
    first, second = many.wait_timeout(2), many.get()
    assert first == second == [-1, 2] and first is not second
    assert driver.clear_alarms().wait_timeout(2) is None
    assert snpx.stats()["commands"][-1] == "CLRALM"


@pytest.mark.parametrize("arg, exc", [("1", TypeError), (-1, ValueError), (float("inf"), ValueError)])
def test_wait_timeout_arguments(driver, arg, exc):
    handle = driver.read(hmi.Register, 1)
    err = hmi_error(lambda: handle.wait_timeout(arg))
    assert type(err) is exc
    if exc is ValueError:
        assert str(err) == "timeout_secs must be a finite number of seconds, 0 or more, below 2^64"
    assert handle.wait_timeout(2) == 0


def test_handle_class_surface():
    alias = hmi.HmiHandle[int]
    assert alias.__origin__ is hmi.HmiHandle and alias.__args__ == (int,)
    assert hmi.HmiHandle.wait_timeout.__text_signature__ == "($self, timeout_secs)"
    assert hmi.HmiDriver.read.__text_signature__ == "($self, port, index, count=1)"
    assert hmi.HmiDriver.connect.__text_signature__ == "($self, timeout_secs=..., thread_config=None)"


def test_other_threads_run_while_a_handle_waits(snpx, driver):
    snpx.script(fake.delayed(0.5))
    handle = driver.read(hmi.Register, 1)
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.01)

    t = threading.Thread(target=tick)
    t.start()
    started = time.monotonic()
    assert handle.wait() == 0
    stop.set()
    t.join(2)
    assert time.monotonic() - started >= 0.4
    assert len(ticks) > 10


def test_more_than_256_requests_in_flight_each_get_their_own_reply(snpx, driver):
    snpx.set_words(0x08, 0, list(range(300)))
    snpx.hold()
    handles = [driver.read(hmi.Register, i + 1) for i in range(300)]
    # Only one request per sequence byte may be unanswered: 256 are written, the rest wait.
    assert len(snpx.wait_frames(3 + 256)) == 3 + 256
    assert len(snpx.wait_frames(3 + 257, timeout=0.3)) == 3 + 256
    snpx.release()
    assert [h.wait_timeout(5) for h in handles] == list(range(300))


# --- faults ---------------------------------------------------------------------------------------

def test_error_reply_fails_one_request_only(snpx, driver):
    snpx.script(fake.error_reply())
    err = hmi_error(lambda: driver.read(hmi.Register, 1).wait_timeout(2))
    assert type(err) is Exception and str(err).startswith("HMI: Wire Error: unexpected variant of Message")
    assert "found 209" in str(err)
    assert driver.read(hmi.Register, 1).wait_timeout(2) == 0 and driver.is_connected()


STRAYS = [  # name, the bytes sent for a request of sequence `seq`, the stray's offset if it is logged
    ("stray-status", lambda seq: fake.status((seq + 7) % 256, b"\x05\x00") + fake.status(seq, b"\x09\x00"), 7),
    ("stray-extended", lambda seq: fake.extended_reply((seq + 7) % 256, b"\x05\x00") + fake.status(seq, b"\x09\x00"),
     7),
    ("stray-short", lambda seq: bytes(fake.header((seq + 7) % 256, 0xC0)) + fake.status(seq, b"\x09\x00"), None),
    ("trailing-payload-and-unknown-type", lambda seq: bytes(fake.header(seq, 0xD4, 3, packet_type=5)[:44])
     + b"\x09\x00" + bytes(10) + b"xyz" + fake.status((seq + 1) % 256, b"\x04\x00"), 1),
]


@pytest.mark.parametrize("reply, logged", [c[1:] for c in STRAYS], ids=[c[0] for c in STRAYS])
def test_replies_nobody_waits_for_are_dropped(snpx, driver, reply, logged, runner_log):
    snpx.hold()
    handle = driver.read(hmi.Register, 1)
    seq = snpx.wait_frames(4)[3]["seq"]
    snpx.send_raw(reply(seq))
    assert handle.wait_timeout(2) == 9
    if logged is not None:
        assert runner_log.wait_for(f"HMI runner received response with no awaiting handle: seq {(seq + logged) % 256}")
    snpx.release()  # the held answer is now a reply nobody waits for too
    assert driver.read(hmi.Register, 1).wait_timeout(2) == 0


@pytest.mark.parametrize("cut", [1, 41, 42, 55, 57])
def test_reply_cut_across_writes(snpx, driver, cut):
    snpx.set_words(0x08, 0, list(range(10)))
    snpx.script(fake.split(cut, gap=0.02))
    assert driver.read(hmi.Register, 1, 10).wait_timeout(2) == list(range(10))


@pytest.mark.parametrize("count", [1, 4])
def test_malformed_reply(snpx, driver, count):
    records = Records("kestrow.hmi.hmi_handle")
    try:
        snpx.hold()
        handle = driver.read(hmi.Register, 1, count)
        seq = snpx.wait_frames(4)[3]["seq"]
        snpx.send_raw(fake.extended_reply(seq, b"\x01"))
        for _ in range(2):
            err = hmi_error(lambda: handle.wait_timeout(2))
            assert type(err) is Exception and str(err) == "HMI: Malformed Response"
        assert records.wait_for(f"Malformed response: expected at least {2 * count} bytes, got 1 bytes")
        snpx.release()
    finally:
        records.logger.removeHandler(records)


ENDINGS = [
    ("close", lambda f: f.script(fake.silent(), fake.close())),
    ("reset", lambda f: f.script(fake.silent(), fake.reset())),
    ("unknown-message-type", lambda f: f.script(fake.silent(), fake.raw(bytes(fake.header(0, 0x55)))))
]


@pytest.mark.parametrize("end", [e[1] for e in ENDINGS], ids=[e[0] for e in ENDINGS])
def test_connection_lost_with_requests_in_flight(snpx, driver, end, runner_log):
    end(snpx)
    first = driver.read(hmi.Register, 1)
    second = driver.read(hmi.Register, 2)
    for handle in (first, second):
        for wait in (lambda: handle.wait_timeout(2), handle.get, handle.wait):
            err = hmi_error(wait)
            assert type(err) is Exception and str(err) == NOT_CONNECTED
    assert not driver.is_connected() and driver.has_connection_errored()
    assert runner_log.wait_for("HMI runner terminated with error: ")
    assert str(hmi_error(lambda: driver.read(hmi.Register, 1))) == NOT_CONNECTED
    driver.disconnect()
    assert not driver.is_connected() and not driver.has_connection_errored()
    driver.connect(timeout_secs=5)
    assert driver.read(hmi.Register, 1).wait_timeout(2) == 0


def test_disconnect_fails_what_is_owed(snpx, driver):
    snpx.hold()
    handles = [driver.read(hmi.Register, 1) for _ in range(3)]
    snpx.wait_frames(6)
    driver.disconnect()
    for h in handles:
        assert str(hmi_error(h.get)) == NOT_CONNECTED
    assert not driver.is_connected() and not driver.has_connection_errored()
    assert snpx.wait_eof()
    snpx.release()


def test_dropping_a_driver_serves_a_late_reply(snpx):
    snpx.reset_state()
    driver = hmi.HmiDriver(snpx.address)
    driver.connect(timeout_secs=5)
    snpx.script(fake.delayed(0.05))
    handle = driver.read(hmi.Register, 1)
    del driver
    assert handle.is_set() and handle.get() == 0


def test_dropping_a_driver_ends_a_request_never_answered(snpx):
    snpx.reset_state()
    driver = hmi.HmiDriver(snpx.address)
    driver.connect(timeout_secs=0.5)
    snpx.script(fake.silent())
    handle = driver.read(hmi.Register, 1)
    started = time.monotonic()
    del driver
    assert time.monotonic() - started < 3
    assert str(hmi_error(handle.get)) == NOT_CONNECTED


def test_reply_arrives_for_a_caller_that_only_polls(snpx, driver):
    # Nobody waits: the runner reads the reply itself once the callers left the socket to it.
    handles = [driver.read(hmi.Register, 1) for _ in range(3)]
    deadline = time.monotonic() + 2
    while not all(h.is_set() for h in handles) and time.monotonic() < deadline:
        time.sleep(0.005)
    assert [h.get() for h in handles] == [0, 0, 0]


def _after_connect(snpx, driver):
    driver.disconnect()
    driver.connect(timeout_secs=5)


def _after_a_long_wait(here):
    def situation(snpx, driver):
        # Waits are cut into 100 ms slices: the reply comes early in the second one.
        snpx.script(fake.delayed(0.11))
        waited = driver.read(hmi.Register, 2)
        if here:
            waited.wait_timeout(5)
        else:
            t = threading.Thread(target=waited.wait_timeout, args=(5,))
            t.start()
            t.join(10)
        assert waited.is_set()
    return situation


def _beside_a_slow_wait(snpx, driver):
    snpx.script(fake.delayed(0.5))
    slow = driver.read(hmi.Register, 2)
    t = threading.Thread(target=slow.wait_timeout, args=(5,))
    t.start()
    time.sleep(0.05)  # the other thread now waits (and reads the socket)
    return t


@pytest.mark.parametrize("situation", [_after_connect, _after_a_long_wait(True), _after_a_long_wait(False),
                                       _beside_a_slow_wait],
                         ids=["after-connect", "after-this-thread-waited", "after-another-thread-waited",
                              "while-another-thread-waits"])
def test_reply_nobody_waits_for_is_read_when_it_comes(snpx, driver, situation):
    # Whoever held the socket last, a reply is read when it arrives, not when some time-out of
    # the runner next comes round. A loaded machine may delay a try; a fault delays each.
    took = []
    for _ in range(5):
        waiter = situation(snpx, driver)
        handle = driver.read(hmi.Register, 1)
        started = time.monotonic()
        while not handle.is_set() and time.monotonic() - started < 2:
            time.sleep(0.001)
        took.append(time.monotonic() - started)
        assert handle.get() == 0
        if waiter is not None:
            waiter.join(5)
    assert sorted(took)[2] < 0.05, took


def test_request_behind_an_unanswered_one_goes_out_though_nobody_waits(snpx, driver):
    snpx.script(fake.delayed(1.5))
    slow = driver.read(hmi.Register, 1)
    quick = driver.read(hmi.Register, 2)
    started = time.monotonic()
    while not quick.is_set() and time.monotonic() - started < 1:
        time.sleep(0.002)
    assert quick.get() == 0 and not slow.is_set()
    assert slow.wait_timeout(5) == 0


def test_ctrl_c_ends_a_wait(snpx, driver, ctrl_c):
    import _thread

    snpx.script(fake.silent())
    handle = driver.read(hmi.Register, 1)
    timer = threading.Timer(0.2, _thread.interrupt_main)
    timer.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        handle.wait()
    assert time.monotonic() - started < 2
    timer.join()


def test_writes_that_back_up_go_out_whole_and_in_order(snpx, driver):
    # The controller stops reading: the frames fill the socket, wait, and are written on in parts.
    snpx.pause_reading(0.5)
    runs = [[(k * 7 + i) % 30000 for i in range(32767)] for k in range(5)] * 30
    handles = [driver.write(hmi.Register, 1, run) for run in runs]
    assert [h.wait_timeout(10) for h in handles] == [None] * len(runs)
    assert [f["count"] for f in snpx.frames()[3:]] == [32767] * len(runs)
    assert snpx.get_words(0x08, 0, 32767) == runs[-1]
    assert driver.read(hmi.Register, 100, 3).wait_timeout(2) == runs[-1][99:102]


def test_threads_share_a_driver_and_a_handle(snpx, driver):
    snpx.set_words(0x08, 0, list(range(1000)))
    results, errors = {}, []

    def reads(k):
        try:
            got = [driver.read(hmi.Register, k * 100 + i + 1).wait_timeout(5) for i in range(100)]
            results[k] = got == list(range(k * 100, k * 100 + 100))
        except Exception as exc:  # reported below
            errors.append(exc)

    threads = [threading.Thread(target=reads, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(20)
    assert not errors and results == {k: True for k in range(6)}

    # Two threads waiting on one handle: one reads the socket, the other sleeps; both get the reply.
    snpx.script(fake.delayed(0.2))
    handle = driver.read(hmi.Register, 8)
    seen = []
    waiters = [threading.Thread(target=lambda: seen.append(handle.wait_timeout(5))) for _ in range(2)]
    for t in waiters:
        t.start()
    for t in waiters:
        t.join(10)
    assert seen == [7, 7]


def test_forked_child_does_not_use_the_parents_connection(snpx, driver, forked):
    def child():
        err = hmi_error(lambda: driver.read(hmi.Register, 1))
        return (not driver.is_connected() and driver.has_connection_errored() and str(err) == NOT_CONNECTED
                and driver.disconnect() is None and not driver.is_connected())
    assert forked(child)
    assert driver.is_connected() and driver.read(hmi.Register, 1).wait_timeout(2) == 0
