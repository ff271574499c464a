"""HSPO receivers: routing by source address, bounded queues, connection state, extended clock and waits."""

import contextlib
import ipaddress
import math
import signal
import threading
import time

import pytest

from _kestrow_core import hspo
from fakes import hspo_sender as hs


def receiver_for(site, source=0, **kwargs):
    """A primed receiver for `source` and the sender from there."""
    receiver = hspo.HspoReceiver(site.sources[source], **kwargs)
    sender = site.sender(source)
    hs.prime(receiver, sender)
    return receiver, sender


def settle(receiver, sender):
    """Returns once the broker has handled everything `sender` sent before (a variables packet of
    clock 0 goes last through the same socket and queue order)."""
    sender.send(hs.variables(clock=0, data=(-1.0,) * 10))
    while (p := receiver.wait_for_var_packet(5.0)) is not None and p.data[0] != -1.0:
        pass
    assert p is not None


def test_new_receiver_is_empty_and_not_connected(hspo_site):
    r = hspo.HspoReceiver(ipaddress.IPv4Address(hspo_site.sources[5]))
    assert r.is_connected() is False
    assert r.clock_pair_micros() == (0, 0)
    assert (r.clock_micros(), r.clock_ms()) == (0, 0.0)
    assert r.try_recv_joint_packet() is None and r.recv_all_tcp_packets() == []
    assert r.wait_for_tcp_packet(0) is None


def test_routing_by_source_address(hspo_site):
    a, from_a = receiver_for(hspo_site, 0, connection_timeout_secs=10.0)
    twin = hspo.HspoReceiver(hspo_site.sources[0], connection_timeout_secs=10.0)
    b, from_b = receiver_for(hspo_site, 1, connection_timeout_secs=10.0)
    stranger = hspo_site.sender(2)  # nobody listens for this source
    twin.clear_var_packet_buffer()
    from_a.send(hs.joints(index=1))
    from_b.send(hs.joints(index=2))
    stranger.send(hs.joints(index=3))
    settle(a, from_a)
    settle(b, from_b)
    assert [p.index for p in a.recv_all_joint_packets()] == [1]
    # The twin got its own copy; taking from `a` left it there.
    assert [p.index for p in twin.recv_all_joint_packets()] == [1]
    assert [p.index for p in b.recv_all_joint_packets()] == [2]


@pytest.mark.parametrize("size, sent, kept", [(2, 3, [1, 2]), (None, 200, list(range(72, 200))), (1, 5, [4])])
def test_full_queue_drops_oldest(hspo_site, size, sent, kept):
    kwargs = {} if size is None else {"packet_buffer_size": size}
    r, s = receiver_for(hspo_site, 3, **kwargs)
    s.send(*[hs.joints(index=i) for i in range(sent)])
    settle(r, s)
    assert [p.index for p in r.recv_all_joint_packets()] == kept
    assert r.recv_all_joint_packets() == []


def test_zero_capacity_keeps_only_for_a_waiter(hspo_site):
    r = hspo.HspoReceiver(hspo_site.sources[4], packet_buffer_size=0)
    s = hspo_site.sender(4)
    s.send(hs.tcp(index=1))
    time.sleep(0.05)
    assert r.try_recv_tcp_packet() is None and r.recv_all_tcp_packets() == []
    s.send_later(0.2, hs.tcp(index=2))
    p = r.wait_for_tcp_packet(5.0)
    assert p is not None and p.index == 2
    assert r.try_recv_tcp_packet() is None


@contextlib.contextmanager
def busy_interpreter():
    """Another Python thread keeps the interpreter busy, so that a wait takes the interpreter lock
    back only a switch interval after it got its packet."""
    stop = threading.Event()

    def spin():
        while not stop.is_set():
            pass

    t = threading.Thread(target=spin)
    t.start()
    try:
        yield
    finally:
        stop.set()
        t.join(10)


@pytest.mark.parametrize("capacity, threads", [(0, 1), (1, 6)])
def test_waits_leave_the_queue_within_its_bound(hspo_site, capacity, threads):
    # Packets keep coming while the waits that got one take the interpreter lock back: what
    # arrives then goes to a wait or is dropped, and the queue never holds more than its bound.
    r = hspo.HspoReceiver(hspo_site.sources[0], packet_buffer_size=capacity, connection_timeout_secs=10.0)
    probe, s = receiver_for(hspo_site, 0, connection_timeout_secs=10.0)  # sees what `r` was offered
    got = []
    for _ in range(8):
        waits = [threading.Thread(target=lambda: got.append(r.wait_for_joint_packet(10.0))) for _ in range(threads)]
        for t in waits:
            t.start()
        with busy_interpreter(), hs.Traffic(hspo_site, 0, rate=2000):
            for t in waits:
                t.join(30)
        if capacity == 0:
            assert r.try_recv_joint_packet() is None
    assert all(got) and len(got) == 8 * threads
    # A queue beyond its bound would stay there: each new packet pushes out only one.
    s.send(*[hs.joints(index=i) for i in range(3)])
    settle(probe, s)
    assert len(r.recv_all_joint_packets()) <= capacity


def test_connection_times_out_and_returns(hspo_site):
    r, s = receiver_for(hspo_site, 6, connection_timeout_secs=0.05)
    s.send(hs.tcp())
    assert r.wait_for_tcp_packet(5.0) is not None
    s.send(hs.tcp(index=9))
    deadline = time.monotonic() + 5
    while r.is_connected() and time.monotonic() < deadline:
        time.sleep(0.02)
    assert r.is_connected() is False
    # Packets stay queued after the time-out; the next one connects the receiver again.
    assert r.try_recv_tcp_packet().index == 9
    s.send(hs.tcp())
    assert r.wait_for_tcp_packet(5.0) is not None
    assert r.is_connected() is True


@pytest.mark.parametrize("clocks, extended", [
    ([2**32 - 296, 100], [2**32 - 296, 2**32 + 100]),
    ([1000, 999], [1000, 1000 + 2**32 - 1]),  # a lower clock always counts as a wrap
    ([5, 5, 12345], [5, 5, 12345]),
])
def test_clock_extends_across_wraps(hspo_site, clocks, extended):
    r, s = receiver_for(hspo_site, 7, connection_timeout_secs=10.0)
    seen = []
    for c in clocks:
        s.send(hs.joints(clock=c))
        assert r.wait_for_joint_packet(5.0).clock == c
        seen.append(r.clock_micros())
    assert seen == extended
    micros, system = r.clock_pair_micros()
    assert micros == extended[-1]
    assert r.clock_ms() == micros / 1000.0
    assert abs(system / 1e6 - time.time()) < 60


def test_wait_times_out_and_wakes_for_a_packet(hspo_site):
    r, s = receiver_for(hspo_site, 8)
    start = time.monotonic()
    assert r.wait_for_joint_packet(0.3) is None
    assert time.monotonic() - start >= 0.25
    # The wait lets other threads run: this one sends while the main thread waits.
    s.send_later(0.1, hs.joints(index=5))
    p = r.wait_for_joint_packet(timeout_secs=30.0)
    assert p is not None and p.index == 5


def test_signal_interrupts_a_wait(hspo_site):
    r = hspo.HspoReceiver(hspo_site.sources[9])

    class Interrupted(Exception):
        pass

    def on_alarm(*_):
        raise Interrupted

    old = signal.signal(signal.SIGALRM, on_alarm)
    signal.setitimer(signal.ITIMER_REAL, 0.2)
    try:
        with pytest.raises(Interrupted):
            r.wait_for_var_packet(1e12)  # longer than the clock can hold: no deadline at all
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, old)


def test_clear_and_try_recv(hspo_site):
    r, s = receiver_for(hspo_site, 1)
    s.send(hs.joints(index=1), hs.joints(index=2), hs.tcp(), hs.tcp())
    settle(r, s)
    assert r.try_recv_joint_packet().index == 1
    r.clear_tcp_packet_buffer()
    assert r.try_recv_tcp_packet() is None
    assert [p.index for p in r.recv_all_joint_packets()] == [2]


class Packed:
    packed = b"\x01\x02\x03\x04\x05"


PANIC_NEGATIVE = "cannot convert float seconds to Duration: value is negative"
PANIC_BIG = "cannot convert float seconds to Duration: value is either too big or NaN"

BAD_ARGUMENTS = [
    ("bad text", ("10.0.0.300",), {}, ValueError, "invalid IP address syntax"),
    ("with port", ("10.0.0.5:80",), {}, ValueError, "invalid IP address syntax"),
    ("packed length", (Packed(),), {}, ValueError, "invalid packed length"),
    ("negative timeout", ("10.0.0.5",), {"connection_timeout_secs": -1}, "PanicException", PANIC_NEGATIVE),
    ("NaN timeout", ("10.0.0.5",), {"connection_timeout_secs": math.nan}, "PanicException", PANIC_BIG),
    ("infinite timeout", ("10.0.0.5",), {"connection_timeout_secs": math.inf}, "PanicException", PANIC_BIG),
    ("2^64 timeout", ("10.0.0.5",), {"connection_timeout_secs": 2.0**64}, "PanicException", PANIC_BIG),
    ("text timeout", ("10.0.0.5",), {"connection_timeout_secs": "x"}, TypeError, "argument 'connection_timeout_secs'"),
    ("text size", ("10.0.0.5",), {"packet_buffer_size": "x"}, TypeError, "argument 'packet_buffer_size'"),
    ("negative size", ("10.0.0.5", -1), {}, OverflowError, None),
    ("no address", (), {}, TypeError, None),
    ("unknown keyword", ("10.0.0.5",), {"timeout": 1}, TypeError, None),
]


def raised(call):
    try:
        call()
    except BaseException as e:  # PanicException derives from BaseException
        return e
    return None


@pytest.mark.parametrize("args, kwargs, exc, text", [c[1:] for c in BAD_ARGUMENTS], ids=[c[0] for c in BAD_ARGUMENTS])
def test_constructor_arguments(hspo_site, args, kwargs, exc, text):
    e = raised(lambda: hspo.HspoReceiver(*args, **kwargs))
    assert e is not None
    assert type(e).__name__ == exc if isinstance(exc, str) else isinstance(e, exc)
    if text is not None:
        assert str(e).startswith(text)


@pytest.mark.parametrize("timeout, exc, text", [
    (-0.5, "PanicException", PANIC_NEGATIVE), (math.nan, "PanicException", PANIC_BIG),
    ("x", "TypeError", "argument 'timeout_secs'"), (-0.0, None, None),
    (None, "TypeError", "wait_for_joint_packet() missing 1 required positional argument"),
])
def test_wait_arguments(hspo_site, timeout, exc, text):
    r = hspo.HspoReceiver("::1")
    e = raised(lambda: r.wait_for_joint_packet() if timeout is None else r.wait_for_joint_packet(timeout))
    if exc is None:
        assert e is None
    else:
        assert type(e).__name__ == exc and str(e).startswith(text)


def test_gone_receiver_leaves_the_others(hspo_site):
    keep, s = receiver_for(hspo_site, 2, connection_timeout_secs=10.0)
    for _ in range(20):
        gone = hspo.HspoReceiver(hspo_site.sources[2], packet_buffer_size=4)
        del gone
    s.send(hs.joints(index=42))
    assert keep.wait_for_joint_packet(5.0).index == 42


def test_many_threads_wait_on_one_receiver(hspo_site):
    r, s = receiver_for(hspo_site, 5, packet_buffer_size=64)
    got = []
    threads = [threading.Thread(target=lambda: got.append(r.wait_for_tcp_packet(10.0))) for _ in range(4)]
    for t in threads:
        t.start()
    time.sleep(0.1)
    s.send(*[hs.tcp(index=i) for i in range(4)])
    for t in threads:
        t.join(15)
    assert sorted(p.index for p in got) == [0, 1, 2, 3]


def test_forked_child_finds_inherited_receivers_closed(hspo_site, forked):
    # While the broker delivers, it holds the receivers' locks now and then; a child forked at
    # that moment must still get every answer at once.
    receivers = [hspo.HspoReceiver(hspo_site.sources[3], packet_buffer_size=4, connection_timeout_secs=60.0)
                 for _ in range(16)]

    def child():
        for r in receivers:
            clocks = r.clock_pair_micros()
            assert r.is_connected() is False
            assert (r.try_recv_tcp_packet(), r.try_recv_joint_packet(), r.try_recv_var_packet()) == (None,) * 3
            assert (r.recv_all_tcp_packets(), r.recv_all_joint_packets(), r.recv_all_var_packets()) == ([],) * 3
            assert (r.clear_tcp_packet_buffer(), r.clear_joint_packet_buffer(), r.clear_var_packet_buffer()) == (None,) * 3
            assert (r.wait_for_tcp_packet(1000.0), r.wait_for_joint_packet(1000.0), r.wait_for_var_packet(1000.0)) == (None,) * 3
            # The clocks keep the last values written before the fork, for good.
            assert clocks[1] > 0 and r.clock_pair_micros() == clocks and r.clock_micros() == clocks[0]
        receivers.clear()  # destroying them waits for nothing either
        return True

    with hs.Traffic(hspo_site, 3, rate=0):
        assert receivers[-1].wait_for_var_packet(10.0) is not None
        for _ in range(20):
            assert forked(child)
        assert all(r.is_connected() for r in receivers)
    assert receivers[0].wait_for_tcp_packet(0) is not None  # the parent's queues are untouched
