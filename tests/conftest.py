import os
import signal
import subprocess
import sys
import textwrap

import pytest


def run_python(code: str, timeout: float = 30.0) -> subprocess.CompletedProcess:
    """Runs `code` in a fresh interpreter: the logging bridge and its cached levels are per process."""
    return subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        timeout=timeout,
        env=dict(os.environ),
    )


@pytest.fixture(scope="module")
def fake():
    """A fake RMI controller in its own process, one per test module."""
    from fakes.rmi_controller import RmiFake

    with RmiFake() as controller:
        yield controller


def in_forked_child(check, timeout: float = 10.0) -> bool:
    """Runs `check()` in a forked child, which reports through its exit status only and never
    returns into pytest; gives whether it returned true. A child that hangs is killed and fails
    the test."""
    import time

    pid = os.fork()
    if pid == 0:
        ok = False
        try:
            ok = bool(check())
        finally:
            os._exit(0 if ok else 1)
    deadline = time.monotonic() + timeout
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status) == 0
        if time.monotonic() > deadline:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            pytest.fail("the forked child hung")
        time.sleep(0.01)


@pytest.fixture
def forked():
    return in_forked_child


@pytest.fixture
def fresh_python():
    return run_python


@pytest.fixture
def ctrl_c():
    """Python's own SIGINT handler (KeyboardInterrupt) for the test's duration. A shell ignores
    SIGINT in what it starts in the background, and Python then leaves it ignored: a Ctrl-C test
    would wait for an interrupt that never comes."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    signal.signal(signal.SIGINT, previous if previous is not None else signal.SIG_DFL)


@pytest.fixture(scope="module")
def hspo_site():
    """The process-wide HSPO broker on this process's own loopback address, one per test module."""
    from _kestrow_core import hspo
    from fakes.hspo_sender import Site

    site = Site()
    hspo.initialize_broker(site.listen_on)
    yield site
    hspo.destroy_broker()
    site.close()


@pytest.fixture(scope="module")
def snpx():
    """A fake SNPX controller in its own process, one per test module."""
    from fakes.snpx_controller import SnpxFake

    with SnpxFake() as controller:
        yield controller


@pytest.fixture
def driver(snpx):
    """An HMI driver connected to the module's fake SNPX controller, disconnected afterwards."""
    from _kestrow_core import hmi

    snpx.reset_state()
    d = hmi.HmiDriver(snpx.address)
    d.connect(timeout_secs=5)
    yield d
    if d.is_connected() or d.has_connection_errored():
        d.disconnect()
