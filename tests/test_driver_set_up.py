"""A runner that cannot set itself up: connect fails with the driver's own error, the driver stays
disconnected, and the runner's record says which step failed. The same for the three drivers that
run a thread per connection (HMI, RMI, Stream Motion); the HSPO broker's set-up failure is in
test_hspo_broker.py."""

import pytest

from fakes.stmo_controller import StmoFake

STARVED_CONNECT = """
    import logging, os, resource, time
    import _kestrow_core as core
    messages = []
    class Keep(logging.Handler):
        def emit(self, record):
            messages.append(record.getMessage())
    logging.getLogger("{logger}").addHandler(Keep())
    driver = {driver}
    used = {{int(fd) for fd in os.listdir("/proc/self/fd")}}
    free = min(set(range(len(used) + 1)) - used)
    resource.setrlimit(resource.RLIMIT_NOFILE, (free + 1, resource.getrlimit(resource.RLIMIT_NOFILE)[1]))
    try:
        driver.connect({connect_args})
    except Exception as exc:
        print(type(exc).__name__, exc.args)
    print(driver.is_connected())
    deadline = time.monotonic() + 2
    while not messages and time.monotonic() < deadline:
        time.sleep(0.01)
    print(messages)
"""


@pytest.fixture(scope="module")
def stmo_fake():
    with StmoFake() as controller:
        yield controller


# (peer fixture, driver over `core` and the peer's {address}, connect arguments, logger,
#  the error connect raises, the runner's record with the failed {step})
CASES = {
    "hmi": ("snpx", 'core.hmi.HmiDriver("{address}")', "timeout_secs=2", "kestrow.hmi.runner",
            "OSError ('I/O Error: receiving on a closed channel',)", "HMI runner thread setup failed: {step}"),
    "rmi": ("fake", 'core.rmi.RmiDriver(core.rmi.RmiDriverConfig("{address}", timeout_secs=2))', "",
            "kestrow.rmi.driver", "OSError ('receiving on a closed channel',)",
            "RMI runner thread setup failed: {step}"),
    "stmo": ("stmo_fake", 'core.stmo.StreamMotionDriver("{address}")', "", "kestrow.stmo.driver",
             "Exception ('StreamMotionError: Not connected',)", "Stream motion thread error: {step}"),
}


@pytest.mark.parametrize("peer, driver, connect_args, logger, error, record", list(CASES.values()), ids=list(CASES))
def test_a_runner_that_cannot_set_itself_up_fails_connect(request, fresh_python, peer, driver, connect_args, logger,
                                                          error, record):
    # A fresh interpreter with one file descriptor left: the connection's socket takes it, and
    # the runner cannot make its poller or waker.
    address = request.getfixturevalue(peer).address
    result = fresh_python(STARVED_CONNECT.format(driver=driver.format(address=address), logger=logger,
                                                 connect_args=connect_args))
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[:2] == [error, "False"], lines
    # Which step runs out of descriptors depends on the gaps among those already open.
    assert lines[2] in (f"[{record.format(step=step)!r}]"
                        for step in ("FailedToCreatePoll", "FailedWakerCreation")), lines
