"""The process-wide HSPO broker: its three functions, its address forms, failures and fork."""

import logging
import os
import select
import signal
import socket
import threading
import time

import pytest

from _kestrow_core import ThreadConfig, hspo
from fakes import hspo_sender as hs

NOT_INITIALIZED = "HSPO server not initialized. Please initialize the server before creating a driver."


@pytest.fixture
def site():
    """No broker before and after each test; the addresses of this process."""
    hspo.destroy_broker()
    site = hs.Site()
    yield site
    hspo.destroy_broker()
    site.close()


class Records(logging.Handler):
    """Collects the records of one logger; background records arrive a moment after the call."""

    def __init__(self, name):
        super().__init__(logging.DEBUG)
        self.logger = logging.getLogger(name)
        self.texts = []

    def emit(self, record):
        self.texts.append(record.getMessage())

    def wait_for(self, text, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(text in t for t in self.texts):
                return True
            time.sleep(0.01)
        return False

    def __enter__(self):
        self.logger.addHandler(self)
        return self

    def __exit__(self, *exc):
        self.logger.removeHandler(self)


def received(site, source=0, **kwargs):
    """True when a receiver for `source` gets a packet sent from there."""
    r = hspo.HspoReceiver(site.sources[source], **kwargs)
    s = site.sender(source)
    deadline = time.monotonic() + 2.0
    while time.monotonic() < deadline:
        s.send(hs.tcp())
        if r.wait_for_tcp_packet(0.02) is not None:
            return True
    return False


INVALID = ["localhost:5000", "1.2.3.4", "01.2.3.4:5", " 1.2.3.4:5", "1.2.3.4:5 ", "1.2.3.4:65536", "1.2.3:5",
           "1.2.3.4.5:6", "256.1.1.1:5", "[::1]", "::1:5000", "[::1]:", "[::1%x]:5", "[1.2.3.4]:5", ""]


@pytest.mark.parametrize("text", INVALID)
def test_invalid_listen_address(site, text):
    with pytest.raises(ValueError, match="^Invalid SocketAddr format for listen_on$"):
        hspo.initialize_broker(text)
    assert hspo.has_broker_errored() is False


@pytest.mark.parametrize("text", ["0.0.0.0:0", "127.0.0.1:00000", "[::1]:0", "[fe80::1%2]:5000", "[::ffff:127.0.0.1]:0"])
def test_valid_listen_address_forms(site, text):
    # Parsed; whether the system lets the socket bind there is another matter.
    try:
        hspo.initialize_broker(text)
    except RuntimeError as e:
        assert str(e) == NOT_INITIALIZED


def test_argument_types(site):
    with pytest.raises(TypeError, match="argument 'listen_on'"):
        hspo.initialize_broker(("127.0.0.1", 5))
    with pytest.raises(TypeError, match="argument 'thread_config'"):
        hspo.initialize_broker(site.listen_on, thread_config=1)
    with pytest.raises(TypeError, match="argument 'wait_for_thread'"):
        hspo.destroy_broker(1)
    with pytest.raises(TypeError):
        hspo.has_broker_errored(1)


def test_lifecycle(site):
    assert hspo.has_broker_errored() is False
    assert hspo.destroy_broker() is None and hspo.destroy_broker(wait_for_thread=False) is None
    # Argument errors come before the missing broker.
    with pytest.raises(ValueError, match="invalid IP address syntax"):
        hspo.HspoReceiver("10.0.0.300")
    with pytest.raises(BaseException, match="value is negative"):
        hspo.HspoReceiver("10.0.0.5", connection_timeout_secs=-1)
    with pytest.raises(RuntimeError) as err:
        hspo.HspoReceiver("10.0.0.5")
    assert str(err.value) == NOT_INITIALIZED

    assert hspo.initialize_broker(site.listen_on) is None
    assert hspo.has_broker_errored() is False
    # A second call with another address changes nothing: the first address stays bound.
    other = hs.Site()
    assert hspo.initialize_broker(other.listen_on) is None
    assert received(site)

    hspo.destroy_broker()
    with pytest.raises(RuntimeError):
        hspo.HspoReceiver("10.0.0.5")
    hspo.initialize_broker(site.listen_on)  # the same address again, after the join
    assert received(site, 1)


def test_destroy_without_waiting_then_restart(site):
    hspo.initialize_broker(site.listen_on)
    hspo.destroy_broker(wait_for_thread=False)
    # The old thread closes its socket at its next wake-up; until then the address may be taken.
    deadline = time.monotonic() + 5
    while True:
        try:
            hspo.initialize_broker(site.listen_on)
            break
        except RuntimeError:
            assert time.monotonic() < deadline
            time.sleep(0.05)
    assert received(site)


def test_bind_failure(site):
    blocker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    blocker.bind((site.host, site.port))
    try:
        with Records("kestrow.hspo") as records:
            with pytest.raises(RuntimeError) as err:
                hspo.initialize_broker(site.listen_on)
            assert str(err.value) == NOT_INITIALIZED
            assert records.wait_for("HSPO broker thread exited with error: Failed to bind socket")
        assert hspo.has_broker_errored() is False
        with pytest.raises(RuntimeError):
            hspo.HspoReceiver(site.sources[0])
    finally:
        blocker.close()


def test_thread_config_failure_does_not_block(site):
    # The thread logs the scheduling failure before its set-up report: the caller must not hold
    # what that record needs.
    with Records("kestrow.thread_util") as records:
        hspo.initialize_broker(site.listen_on, thread_config=ThreadConfig(cpu_affinity=100000))
        assert records.wait_for("Failed to configure thread scheduling")
    assert received(site)


def test_orphaned_receiver_after_destroy(site):
    hspo.initialize_broker(site.listen_on)
    r = hspo.HspoReceiver(site.sources[0], connection_timeout_secs=60.0)
    s = site.sender(0)
    hs.prime(r, s)
    s.send(hs.tcp(index=1), hs.tcp(index=2), hs.variables())
    # The broker routes one source's datagrams in order: once the variables packet is in, both
    # TCP packets are queued.
    assert r.wait_for_var_packet(5.0) is not None
    assert r.wait_for_tcp_packet(5.0).index == 1
    hspo.destroy_broker()
    assert r.try_recv_tcp_packet().index == 2
    assert r.try_recv_tcp_packet() is None
    assert r.wait_for_tcp_packet(1000.0) is None  # at once: the queue is closed
    assert r.is_connected() is True  # the last state the broker wrote
    hspo.initialize_broker(site.listen_on)
    s.send(hs.tcp(index=3))
    assert r.wait_for_tcp_packet(0.2) is None


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_DGRAM) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


@pytest.mark.skipif(not ipv6_loopback(), reason="no IPv6 loopback")
def test_ipv6_sources_and_mapped_addresses(site):
    six = hs.Site("::1")
    hspo.initialize_broker(six.listen_on)
    r = hspo.HspoReceiver("::1")
    s = six.sender("::1")
    hs.prime(r, s)
    s.send(hs.joints(index=6))
    assert r.wait_for_joint_packet(5.0).index == 6
    hspo.destroy_broker()

    # A dual-stack socket sees IPv4 senders as IPv4-mapped IPv6 sources, which match only an
    # IPv6 registration.
    port = hs.free_port("::")
    hspo.initialize_broker(f"[::]:{port}")
    v4 = hspo.HspoReceiver(site.sources[0])
    mapped = hspo.HspoReceiver("::ffff:" + site.sources[0])
    sender = hs.Sender(site.sources[0], (site.sources[0], port))
    try:
        hs.prime(mapped, sender)
        sender.send(hs.joints(index=7))
        assert mapped.wait_for_joint_packet(5.0).index == 7
        assert v4.try_recv_joint_packet() is None and v4.is_connected() is False
    finally:
        sender.close()


def broker_thread_stat(key):
    """A field of the broker thread's /proc status ("voluntary_ctxt_switches"), or its CPU seconds."""
    for tid in os.listdir("/proc/self/task"):
        with open(f"/proc/self/task/{tid}/comm") as f:
            if f.read().strip() != "hspo_server":
                continue
        if key == "cpu":
            with open(f"/proc/self/task/{tid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
        with open(f"/proc/self/task/{tid}/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith(key + ":"))
    raise AssertionError("no thread hspo_server")


def wake_ups_per_second():
    before = broker_thread_stat("voluntary_ctxt_switches")
    time.sleep(1.0)
    return broker_thread_stat("voluntary_ctxt_switches") - before


def test_poll_time_out_follows_the_shortest_connection_time_out(site):
    hspo.initialize_broker(site.listen_on)
    assert wake_ups_per_second() < 15  # every 256 ms
    r = hspo.HspoReceiver(site.sources[0], connection_timeout_secs=0.016)
    time.sleep(0.05)
    assert wake_ups_per_second() > 20  # every 16 ms
    del r
    time.sleep(0.05)
    assert wake_ups_per_second() > 20  # never raised again


@pytest.mark.parametrize("timeout", [0.0, 0.0005])
def test_short_connection_timeout_does_not_spin(site, timeout):
    hspo.initialize_broker(site.listen_on)
    r = hspo.HspoReceiver(site.sources[0], connection_timeout_secs=timeout)
    time.sleep(0.1)
    before = broker_thread_stat("cpu")
    time.sleep(1.0)
    # Waking every millisecond costs a few percent of a core; a zero-time poll costs all of it.
    assert broker_thread_stat("cpu") - before < 0.5
    del r


def test_fork_child_sees_no_broker(site):
    hspo.initialize_broker(site.listen_on)
    r = hspo.HspoReceiver(site.sources[0], connection_timeout_secs=60.0)
    hs.prime(r, site.sender(0))
    assert r.is_connected()
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:  # the child reports and leaves without running any test machinery
        try:
            result = [r.is_connected(), r.wait_for_joint_packet(1000.0) is None, hspo.has_broker_errored()]
            try:
                hspo.HspoReceiver(site.sources[1])
                result.append("created")
            except RuntimeError as e:
                result.append(str(e) == NOT_INITIALIZED)
            hspo.destroy_broker()
            del r
            os.write(write_end, repr(result).encode())
        finally:
            os._exit(0)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        report = f.read()
    os.waitpid(pid, 0)
    assert report == repr([False, True, True, True])
    # The parent's broker is untouched.
    assert r.is_connected() and hspo.has_broker_errored() is False
    assert received(site, 1)


def test_fork_while_another_thread_stops_the_broker(site):
    hspo.initialize_broker(site.listen_on)
    stopper = threading.Thread(target=hspo.destroy_broker)  # its join lasts up to one poll time-out
    stopper.start()
    time.sleep(0.05)
    read_end, write_end = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.write(write_end, repr(hspo.has_broker_errored()).encode())
        finally:
            os._exit(0)
    os.close(write_end)
    stopper.join(10)
    ready, _, _ = select.select([read_end], [], [], 10.0)
    report = os.read(read_end, 100) if ready else b"child hung"
    os.close(read_end)
    if not ready:
        os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    assert report in (b"False", b"True")


def test_concurrent_calls_do_not_deadlock(site):
    # Other threads creating receivers and asking for the state while the broker starts and stops.
    stop = threading.Event()
    errors = []

    def poke():
        while not stop.is_set():
            try:
                hspo.has_broker_errored()
                hspo.HspoReceiver(site.sources[3])
            except RuntimeError:
                pass
            except BaseException as e:  # noqa: BLE001
                errors.append(e)

    threads = [threading.Thread(target=poke) for _ in range(3)]
    for t in threads:
        t.start()
    try:
        for _ in range(5):
            hspo.initialize_broker(site.listen_on)
            hspo.destroy_broker()
    finally:
        stop.set()
        for t in threads:
            t.join(10)
    assert errors == []
