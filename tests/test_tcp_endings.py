"""How a TCP connection to a controller ends, for both drivers that read and write it from several
threads (RMI and HMI): whoever meets the end first (the runner, a thread waiting for its reply, a
caller writing its request), the runner's record names what ended it, a reset as a reset and a
close as a close, and every request still owed gets its error. Beside them: replies owed when an
HMI driver is let go still reach the thread waiting for them, and a controller that floods unasked
replies holds no caller."""

import json
import logging
import threading
import time

import pytest

from _kestrow_core import hmi, rmi
from fakes import _actions as act
from fakes import snpx_controller as snpx_fake

pytestmark = pytest.mark.timeout(60)

RESET = "Connection reset by peer (os error 104)"


class RmiSide:
    """The RMI driver against its fake: FrcGetStatus requests, scripted by name."""

    logger = "kestrow.rmi.driver"
    ending = "RMI Runner encountered an error: "
    records = {"reset": ending + "Failed to send data: " + RESET, "close": ending + "Fanuc appears to be disconnected"}
    owed = ("ConnectionError", "Fanuc appears to be disconnected")
    # A request whose own write met the reset keeps that error; the copy a handle raises keeps only
    # the kind of the I/O error.
    own_write = ("OSError", "connection reset")
    answer = 1

    def __init__(self, fake):
        self.fake = fake
        self.reset()

    def reset(self):
        self.fake.reset()

    def connect(self):
        driver = rmi.RmiDriver(rmi.RmiDriverConfig(self.fake.address, timeout_secs=1.0))
        driver.connect()
        return driver

    def request(self, driver):
        return driver.send(rmi.FrcGetStatus())

    @staticmethod
    def value(reply):
        return reply.servo_ready

    def script(self, *actions):
        self.fake.script("FRC_GetStatus", *actions)

    def end_now(self, end):
        self.fake.drop_session(action=end)


class HmiSide:
    """The HMI driver against its fake: reads of register 1, which holds 7."""

    logger = "kestrow.hmi.runner"
    ending = "HMI runner terminated with error: "
    records = {"reset": ending + "I/O Error: " + RESET, "close": ending + "Not connected"}
    owed = ("Exception", "HMI: Not connected")
    own_write = ("OSError", "I/O Error: " + RESET)
    answer = 7

    def __init__(self, fake):
        self.fake = fake
        self.reset()

    def reset(self):
        self.fake.reset_state()
        self.fake.set_words(0x08, 0, [7])

    def connect(self):
        driver = hmi.HmiDriver(self.fake.address)
        driver.connect(timeout_secs=2)
        return driver

    def request(self, driver):
        return driver.read(hmi.Register, 1)

    @staticmethod
    def value(reply):
        return reply

    def script(self, *actions):
        self.fake.script(*actions)

    def end_now(self, end):
        self.fake.drop(action=end)


@pytest.fixture(params=["rmi", "hmi"])
def side(request):
    if request.param == "rmi":
        return RmiSide(request.getfixturevalue("fake"))
    return HmiSide(request.getfixturevalue("snpx"))


class Records(logging.Handler):
    """The messages of one logger, delivered by the log bridge from its own thread."""

    def __init__(self, name):
        super().__init__(logging.DEBUG)
        self.messages = []
        self.logger = logging.getLogger(name)
        self.logger.addHandler(self)

    def emit(self, record):
        self.messages.append(record.getMessage())

    def starting(self, prefix, timeout=5.0):
        """The messages that start with `prefix`, a moment after the first (or `timeout` passed),
        so that a second one would be seen too."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(m.startswith(prefix) for m in self.messages):
                time.sleep(0.05)
                break
            time.sleep(0.01)
        return [m for m in self.messages if m.startswith(prefix)]


@pytest.fixture
def records(side):
    handler = Records(side.logger)
    previous = handler.logger.level
    handler.logger.setLevel(logging.WARNING)
    yield handler
    handler.logger.removeHandler(handler)
    handler.logger.setLevel(previous)


def wait_until(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True


def outcome(side, handle, wait=None):
    """What a handle ended with: ("ok", the value read), or the exception's class name and text."""
    try:
        return "ok", side.value((wait or handle.get)())
    except Exception as exc:
        return type(exc).__name__, str(exc)


# --- who meets the end ---------------------------------------------------------------------------
# Each gives the handles it made and, for each, the outcomes it may end with.

def met_by_the_runner(side, driver, end):
    # Nobody waits: the runner reads the reply to the first request, then the end, which finds
    # the second request still owed.
    side.script(act.answer_then(end, gap=0.1), act.silent())
    answered, owed = side.request(driver), side.request(driver)
    return [answered, owed], [{("ok", side.answer)}, {side.owed}]


def met_by_a_waiting_thread(side, driver, end):
    side.script(act.silent())
    handle = side.request(driver)
    waited = []
    waiter = threading.Thread(target=lambda: waited.append(outcome(side, handle, wait=lambda: handle.wait_timeout(5))))
    waiter.start()
    time.sleep(0.2)  # the waiter reads the socket by now
    side.end_now(end)
    waiter.join(10)
    assert not waiter.is_alive() and waited == [side.owed]
    return [handle], [{side.owed}]


def met_by_a_writing_caller(side, driver, end):
    # The controller answers two requests and ends the connection on the third, while the caller
    # goes on sending without waiting for anything, until the driver refuses (or for a while:
    # the end is met within a few thousand requests). The two answers came before the end, so
    # they are delivered whoever meets the end first.
    side.script(*act.on_nth(3, end))
    handles = []
    for _ in range(20000):
        try:
            handles.append(side.request(driver))
        except Exception:
            break
    # Only one request can meet the reset with its own write: the connection is known to have
    # ended from then on, and the requests behind it end as every request still owed does.
    rest = {side.owed, side.own_write} if end["kind"] == "reset" else {side.owed}
    return handles, [{("ok", side.answer)}] * 2 + [rest] * (len(handles) - 2)


ENDS = {"reset": act.reset(), "close": act.hang_up()}
WHO = {"runner": (met_by_the_runner, 1), "waiting-thread": (met_by_a_waiting_thread, 1),
       "writing-caller": (met_by_a_writing_caller, 5)}  # (case, rounds: the writer races the reader)


@pytest.mark.parametrize("who", list(WHO))
@pytest.mark.parametrize("end", list(ENDS))
def test_the_record_and_the_handles_tell_how_the_connection_ended(side, records, end, who):
    meet, rounds = WHO[who]
    for _ in range(rounds):
        records.messages.clear()
        driver = side.connect()
        try:
            handles, allowed = meet(side, driver, ENDS[end])
            assert wait_until(lambda: all(h.is_set() for h in handles)), "a request was never completed"
            outcomes = [outcome(side, h) for h in handles]
            assert [(i, o) for i, (o, ok) in enumerate(zip(outcomes, allowed)) if o not in ok] == []
            assert sum(o == side.own_write for o in outcomes) <= 1
            assert records.starting(side.ending) == [side.records[end]]
            assert wait_until(lambda: not driver.is_connected()) and driver.has_connection_errored()
        finally:
            try:
                driver.disconnect()
            except Exception:
                pass
        side.reset()


# --- replies owed when the HMI driver is let go ----------------------------------------------------

def test_replies_owed_when_the_driver_is_let_go_reach_the_waiting_thread(snpx):
    # The replies come one by one while the driver is let go; a thread waits for the last of them
    # and so reads the socket when the stop begins. Every reply it receives is delivered, and the
    # runner serves the rest before it stops.
    count = 40
    snpx.reset_state()
    snpx.set_words(0x08, 0, list(range(1, count + 1)))
    driver = hmi.HmiDriver(snpx.address)
    driver.connect(timeout_secs=2)
    snpx.hold()
    handles = [driver.read(hmi.Register, i + 1) for i in range(count)]
    waited = []
    waiter = threading.Thread(target=lambda: waited.append(handles[-1].wait_timeout(10)))
    waiter.start()
    assert len(snpx.wait_frames(3 + count)) == 3 + count
    holder = [driver]
    del driver
    # Letting go joins the runner, which first serves the replies still owed.
    dropper = threading.Timer(0.1, holder.clear)
    dropper.start()
    assert snpx.release(gap=0.01) == count
    dropper.join(10)
    waiter.join(10)
    assert not dropper.is_alive() and not waiter.is_alive()
    assert [outcome(HmiSide, h) for h in handles] == [("ok", i + 1) for i in range(count)]
    assert waited == [count]
    assert snpx.wait_eof()


# --- a reply that does not decode ------------------------------------------------------------------

DECODING = (HmiSide.ending + "Decoding Error: unexpected variant of Message: expected one of "
            "[0xC0, 0xD4, 0x80, 0x94], found 255")


def unasked(*owed):
    """Status replies for every sequence number from 128 on but those still owed: a few KiB, more
    than one receive takes, so that some of them are still in the socket when the bad frame is
    met."""
    return b"".join(snpx_fake.status(seq) for seq in range(128, 256) if seq not in owed)


def reply_to(seq):
    """A well-formed reply (register 2 holding 22)."""
    return snpx_fake.status(seq, (22).to_bytes(2, "little"))


# What the controller sends after a frame of a message type without a layout, which carries A's
# sequence number; given A's and B's.
AFTER_THE_BAD_FRAME = {
    "nothing": lambda a, b: b"",
    "b-in-the-same-receive": lambda a, b: reply_to(b),
    "b-and-more-past-the-first-receive": lambda a, b: reply_to(b) + unasked(a, b),
}


@pytest.mark.parametrize("reader", ["runner", "waiting-thread"])
@pytest.mark.parametrize("after", list(AFTER_THE_BAD_FRAME))
@pytest.mark.parametrize("side", ["hmi"], indirect=True)
def test_nothing_after_a_frame_that_does_not_decode_is_delivered(side, records, after, reader):
    # A frame that does not decode leaves the stream out of step: where the next frame starts is
    # a guess, so whatever follows is no reply, however well it decodes, and however much of it
    # was read along with the bad frame.
    driver = side.connect()
    try:
        sent = len(side.fake.frames())
        side.script(act.silent(), act.silent())  # the answers are the bytes below, sent once both are out
        a, b = driver.read(hmi.Register, 1), driver.read(hmi.Register, 2)
        frames = side.fake.wait_frames(sent + 2)
        assert len(frames) == sent + 2
        seq_a, seq_b = frames[sent]["seq"], frames[sent + 1]["seq"]
        waited = []
        if reader == "waiting-thread":
            waiter = threading.Thread(target=lambda: waited.append(outcome(side, b, wait=lambda: b.wait_timeout(5))))
            waiter.start()
            time.sleep(0.2)  # the waiter reads the socket by now
        side.fake.send_raw(bytes(snpx_fake.header(seq_a, 0x55)) + AFTER_THE_BAD_FRAME[after](seq_a, seq_b))
        if reader == "waiting-thread":
            waiter.join(10)
            assert not waiter.is_alive() and waited == [side.owed]
        assert wait_until(lambda: a.is_set() and b.is_set()), "a request was never completed"
        assert [outcome(side, a), outcome(side, b)] == [side.owed, side.owed]
        # Nothing else either: not even the unasked replies are looked at.
        assert records.starting(side.ending) == [DECODING] and records.messages == [DECODING]
        assert wait_until(lambda: not driver.is_connected()) and driver.has_connection_errored()
    finally:
        driver.disconnect()


# --- a controller that floods unasked replies ------------------------------------------------------

FLOODED = """
    import json, logging, os, signal, threading, time
    from _kestrow_core import hmi

    records = [0]
    class Count(logging.Handler):
        def emit(self, record):
            records[0] += 1
    logger = logging.getLogger("kestrow")
    logger.addHandler(Count())
    logger.propagate = False
    # Python's own SIGINT handler, for the Ctrl-C below: a process started in the background
    # inherits SIGINT ignored, and Python then leaves it so.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    driver = hmi.HmiDriver(ADDRESS)
    driver.connect(timeout_secs=5)
    took = {}
    def timed(name, call):
        started = time.monotonic()
        try:
            call()
            ended = "returned"
        except BaseException as exc:
            ended = type(exc).__name__
        took.setdefault(name, []).append([time.monotonic() - started, ended])

    # The first request sets the controller flooding instead of answering; timed waits follow one
    # another for a while, as the flood holds one now and one then.
    started = time.monotonic()
    while time.monotonic() - started < 9:
        timed("wait_timeout", lambda: driver.read(hmi.Register, 1).wait_timeout(0.5))
    timed("register_asg", lambda: driver.register_asg(float, index=1, timeout_secs=2))
    handle = driver.read(hmi.Register, 2)
    threading.Timer(0.5, os.kill, (os.getpid(), signal.SIGINT)).start()
    timed("ctrl_c", handle.wait)
    timed("disconnect", driver.disconnect)
    with open("/proc/self/status") as status:
        peak = next(int(line.split()[1]) for line in status if line.startswith("VmHWM:"))
    print(json.dumps({"took": took, "peak_mib": peak / 1024, "records": records[0]}))
"""


@pytest.mark.timeout(150)
def test_a_flooding_controller_holds_no_caller(fresh_python):
    # Status replies for sequence numbers the driver does not use, sent for 16 s without a pause
    # (longer than the calls below take together, so each of them runs under the flood). The
    # smallest frames cost the driver the most per byte, so they outrun its reading most surely.
    unasked = b"".join(snpx_fake.status(seq) for seq in range(128, 256))
    with snpx_fake.SnpxFake() as controller:
        controller.script(*act.on_nth(4, act.flood(unasked, seconds=16)))  # after the start-up frames
        try:
            result = fresh_python(FLOODED.replace("ADDRESS", repr(controller.address)), timeout=120)
        except Exception as exc:  # the time-out of the child: a caller was held for good
            pytest.fail(f"the flooded driver hung: {exc}")
    assert result.returncode == 0, result.stderr[-2000:]
    report = json.loads(result.stdout.splitlines()[-1])
    took = report["took"]
    # Bounds that only catch callers held by the flood: each call ends within its own time-out
    # and 2 s more (Ctrl-C comes after 0.5 s; a disconnect has nothing to wait for), and all of
    # them together lose no more than 2 s to it: a flood that holds every call a little is a
    # flood that holds them.
    overrun = 0.0
    for name, time_out, ends in [("wait_timeout", 0.5, "TimeoutError"), ("register_asg", 2, "TimeoutError"),
                                 ("ctrl_c", 0.5, "KeyboardInterrupt"), ("disconnect", 0, "returned")]:
        assert [t for t, ended in took[name] if ended != ends or t > time_out + 2] == [], (name, took)
        overrun += sum(max(0.0, t - time_out) for t, _ in took[name])
    assert overrun < 2, took
    assert report["peak_mib"] < 300, report
