"""Reply handles and the handle queue, with handles filled by the fake controller."""

import gc
import math
import threading
import time
import types
import weakref

import pytest

from _kestrow_core import rmi
from fakes import rmi_controller as fc

pytestmark = pytest.mark.timeout(60)

NOT_FULFILLED = "Response has not been fulfilled yet"
TIMED_OUT = "Operation timed out"
INVALID_PORT = "Fanuc returned error#: Invalid Port Number. (2556966)"


@pytest.fixture
def driver(fake):
    fake.reset()
    d = rmi.RmiDriver(rmi.RmiDriverConfig(fake.address, timeout_secs=1.0))
    d.connect()
    yield d
    d.disconnect()


def read_dins(fake, driver, *actions):
    """One FrcReadDIN per action (None: the default reply); returns their handles, the non-silent
    ones already filled."""
    for action in actions:
        fake.script("FRC_ReadDIN", action or fc.reply(fc.default_reply({"Command": "FRC_ReadDIN", "PortNumber": 0})))
    handles = [driver.send(rmi.FrcReadDIN(port)) for port in range(len(actions))]
    fake.wait_lines(len(actions))
    for h, action in zip(handles, actions):
        if action is None or action["kind"] != "silent":
            assert wait_set(h)
    return handles


def wait_set(handle, timeout=2.0):
    deadline = time.monotonic() + timeout
    while not handle.is_set():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.005)
    return True


def test_handle_before_and_after_its_reply(fake, driver):
    fake.hold()
    handle = driver.send(rmi.FrcReadDIN(5))
    assert not handle.is_set()
    with pytest.raises(RuntimeError, match=f"^{NOT_FULFILLED}$"):
        handle.get()
    started = time.monotonic()
    with pytest.raises(RuntimeError, match=f"^{TIMED_OUT}$"):
        handle.wait_timeout(0)
    with pytest.raises(RuntimeError, match=f"^{TIMED_OUT}$"):
        handle.wait_timeout(0.3)
    assert 0.25 < time.monotonic() - started < 3
    fake.release()
    first = handle.wait_timeout(1)  # an int is accepted
    assert handle.is_set()
    second, third = handle.get(), handle.wait()
    assert first is not second and second is not third
    assert (first.port_number, second.port_number, third.port_number) == (5, 5, 5)
    assert isinstance(first, rmi.FrcReadDINResponse)


class ByName:
    """A request of the caller's own: send() and the handle reach it only through these names."""

    calls = []

    def __init__(self, port):
        self.inner = rmi.FrcReadDIN(port)

    def into_send_packet(self):
        ByName.calls.append("into_send_packet")
        return self.inner.into_send_packet()

    @staticmethod
    def counterpart_typeinfo():
        ByName.calls.append("counterpart_typeinfo")
        return ByNameReply


class ByNameReply:
    @staticmethod
    def from_response_packet(packet):
        ByName.calls.append("from_response_packet")
        return ("by name", rmi.FrcReadDINResponse.from_response_packet(packet).port_number)


def test_own_classes_and_other_objects_are_read_alike(fake, driver):
    own = driver.send(rmi.FrcReadDIN(4)).wait_timeout(2)
    ByName.calls.clear()
    other = driver.send(ByName(4)).wait_timeout(2)
    assert type(own) is rmi.FrcReadDINResponse and other == ("by name", own.port_number)
    assert ByName.calls == ["into_send_packet", "counterpart_typeinfo", "from_response_packet"]
    lines = fake.wait_lines(2)
    assert len(lines) == 2 and lines[0] == lines[1]


def test_handles_and_queues_are_collected_in_cycles(fake, driver):
    class Reply:
        @staticmethod
        def from_response_packet(packet):
            return packet

    class Request(ByName):
        @staticmethod
        def counterpart_typeinfo():
            return Reply

    handle = driver.send(Request(1))
    queue = rmi.RmiHandleQueue()
    queue.push(handle)
    Reply.cycle = (handle, queue)  # the reply class holds the objects that hold it
    gone = weakref.ref(Reply)
    del Reply, Request, handle, queue
    gc.collect()
    assert gone() is None


def test_a_stored_error_is_raised_on_every_read(fake, driver):
    (handle,) = read_dins(fake, driver, fc.error_id(2556966))
    for read in (handle.get, handle.wait, lambda: handle.wait_timeout(0)):
        with pytest.raises(RuntimeError) as err:
            read()
        assert str(err.value) == INVALID_PORT


@pytest.mark.parametrize("value, exc", [("1", TypeError), (-1, ValueError), (math.nan, ValueError),
                                        (math.inf, ValueError), (2.0 ** 64, ValueError)])
def test_wait_timeout_refuses_what_is_not_a_time_out(fake, driver, value, exc):
    (handle,) = read_dins(fake, driver, None)
    with pytest.raises(exc) as err:
        handle.wait_timeout(value)
    if exc is TypeError:
        assert str(err.value).startswith("argument 'timeout_secs': ")
    else:
        assert str(err.value) == "timeout_secs must be a finite number of seconds, 0 or more, below 2^64"


def test_handle_class():
    with pytest.raises(TypeError):
        rmi.RmiHandle()
    assert rmi.RmiHandle.__doc__ is None
    alias = rmi.RmiHandle[rmi.FrcReadDINResponse]
    assert isinstance(alias, types.GenericAlias) and alias.__args__ == (rmi.FrcReadDINResponse,)
    assert isinstance(rmi.RmiHandleQueue[int], types.GenericAlias)


def test_new_queue():
    queue = rmi.RmiHandleQueue()
    assert queue.all_set() and queue.handles() == [] and queue.responses() == []
    started = time.monotonic()
    assert queue.wait_all_timeout(1) == []
    assert time.monotonic() - started < 0.5
    with pytest.raises(RuntimeError, match=f"^{NOT_FULFILLED}$"):
        queue.wait_next_timeout(1)
    assert queue.raise_errors() is None
    terminate = rmi.ResponsePacket.Communication(rmi.CommunicationResponse.FrcTerminate(rmi.FrcTerminateResponse()))
    with pytest.raises(ValueError, match="^Cannot convert packet to Python object without a known type$"):
        queue.packet_into_py(terminate)
    with pytest.raises(TypeError, match="^argument 'packet'"):
        queue.packet_into_py(5)
    with pytest.raises(TypeError, match="^argument 'handle'"):
        queue.push(5)


def test_queue_takes_one_reply_class(fake, driver):
    queue = rmi.RmiHandleQueue()
    (din,) = read_dins(fake, driver, None)
    queue.push(din)
    abort = driver.send(rmi.FrcAbort())
    for _ in range(2):
        with pytest.raises(TypeError) as err:
            queue.push(abort)
        assert str(err.value) == "Mismatched response handle types: expected FrcReadDINResponse, got FrcAbortResponse"
        queue.clear()  # the class stays
    envelope = din.get().into_response_packet()
    assert queue.packet_into_py(envelope).port_number == 0
    with pytest.raises(ValueError, match="Packet type mismatch"):
        queue.packet_into_py(abort.wait_timeout(2).into_response_packet())


def test_queue_of_reply_error_and_pending(fake, driver):
    queue = rmi.RmiHandleQueue()
    handles = read_dins(fake, driver, None, fc.error_id(2556966), fc.silent())
    for h in handles:
        queue.push(h)
    assert not queue.all_set()
    assert [r.port_number for r in queue.responses()] == [0]
    assert [type(h) for h in queue.handles()] == [rmi.RmiHandle] * 3
    started = time.monotonic()
    with pytest.raises(RuntimeError) as err:
        queue.wait_all_timeout(5)  # stops at the error, without waiting for the third
    assert str(err.value) == INVALID_PORT and time.monotonic() - started < 3
    with pytest.raises(RuntimeError) as err:
        queue.raise_errors()
    assert str(err.value) == INVALID_PORT
    with pytest.raises(RuntimeError, match=f"^{TIMED_OUT}$"):
        queue.wait_next_timeout(0.2)  # the first empty handle is the third
    queue.prune()
    assert len(queue.handles()) == 1 and not queue.all_set()


def test_raise_errors_looks_no_further_than_the_first_pending(fake, driver):
    # Sent in this order: an answer goes to the oldest request of its name.
    failed, pending = read_dins(fake, driver, fc.error_id(2556966), fc.silent())
    queue = rmi.RmiHandleQueue()
    queue.push(pending)
    queue.push(failed)
    assert queue.raise_errors() is None
    queue.clear()
    queue.push(failed)
    queue.push(pending)
    with pytest.raises(RuntimeError, match="Invalid Port Number"):
        queue.raise_errors()


def test_queue_waits_share_one_deadline(fake, driver):
    handles = read_dins(fake, driver, *[fc.silent()] * 8)
    queue = rmi.RmiHandleQueue()
    for h in handles:
        queue.push(h)
    started = time.monotonic()
    with pytest.raises(RuntimeError, match=f"^{TIMED_OUT}$"):
        queue.wait_all_timeout(0.25)
    assert time.monotonic() - started < 1.5  # eight waits of their own would take 2 s


def test_a_waiting_queue_cannot_be_changed_from_another_thread(fake, driver):
    (handle,) = read_dins(fake, driver, fc.silent())
    queue = rmi.RmiHandleQueue()
    queue.push(handle)
    waiter = threading.Thread(target=lambda: pytest.raises(RuntimeError, queue.wait_all_timeout, 1.0))
    waiter.start()
    time.sleep(0.2)
    errors = []
    for change in (queue.clear, queue.prune, lambda: queue.push(handle)):
        with pytest.raises(RuntimeError) as err:
            change()
        errors.append(str(err.value))
    assert queue.all_set() is False  # reading alongside the waiter is allowed
    waiter.join(5)
    assert errors == ["Already borrowed"] * 3 and len(queue.handles()) == 1


def test_queue_wait_next_and_wait_all(fake, driver):
    fake.hold()
    handles = [driver.send(rmi.FrcReadDIN(port)) for port in range(3)]
    queue = rmi.RmiHandleQueue()
    for h in handles:
        queue.push(h)
    fake.wait_lines(3)
    fake.release(1)
    assert wait_set(handles[0])
    # The next handle is the first one still empty: the filled one is passed over.
    with pytest.raises(RuntimeError, match=f"^{TIMED_OUT}$"):
        queue.wait_next_timeout(0.2)
    threading.Timer(0.2, fake.release, (1,)).start()
    assert queue.wait_next().port_number == 1
    fake.release()
    assert [r.port_number for r in queue.wait_all()] == [0, 1, 2]
    assert queue.all_set()
