"""Log records of background threads reaching Python's logging: logger names, levels, the emitting
thread's name, and each target's threshold looked up once per process (so these run in fresh
interpreters)."""

import os
from pathlib import Path

import pytest

TESTS = Path(__file__).resolve().parent

SCRIPT = """
import logging, os, sys, time
sys.path.insert(0, {tests!r})
from fakes import rmi_controller as fc
from _kestrow_core import ThreadConfig, rmi

records = []
class Keep(logging.Handler):
    def emit(self, record):
        records.append((record.name, record.levelno, record.getMessage(), record.threadName))
logging.getLogger("kestrow").addHandler(Keep())
logging.getLogger("kestrow").setLevel(logging.DEBUG)
target = logging.getLogger("kestrow.thread_util")
if {raise_before}:
    target.setLevel(logging.CRITICAL)

def connect_once(fake):
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(fake.address))
    driver.connect(thread_config=ThreadConfig(cpu_affinity=os.sysconf("SC_NPROCESSORS_CONF")))
    driver.disconnect()

def thread_util_records(count):
    deadline = time.monotonic() + 3
    while time.monotonic() < deadline:
        found = [r for r in records if r[0] == "kestrow.thread_util"]
        if len(found) >= count:
            return found
        time.sleep(0.02)
    return [r for r in records if r[0] == "kestrow.thread_util"]

with fc.RmiFake() as fake:
    connect_once(fake)
    first = thread_util_records(1)
    target.setLevel(logging.CRITICAL)   # after the first record: no longer looked at
    connect_once(fake)
    both = thread_util_records(2)
print(len(first), len(both))
for record in both:
    print(record)
"""


@pytest.mark.parametrize("raise_before, expected_counts", [(False, "1 2"), (True, "0 0")])
def test_threshold_is_read_once_per_target(fresh_python, raise_before, expected_counts):
    result = fresh_python(SCRIPT.format(tests=str(TESTS), raise_before=raise_before), timeout=60)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == expected_counts
    cpus = os.sysconf("SC_NPROCESSORS_CONF")
    for line in lines[1:]:
        assert line == repr((
            "kestrow.thread_util", 40,
            f"Failed to configure thread scheduling: CPU {cpus} out of range 0..{cpus - 1}",
            "fanuc-rmi-runne",
        ))


THREAD_NAMES = """
import logging, sys, threading
sys.path.insert(0, {tests!r})
from fakes import rmi_controller as fc
from _kestrow_core import rmi

names = []
class Keep(logging.Handler):
    def emit(self, record):
        if record.getMessage().startswith("Connect response"):
            names.append(record.threadName)
logging.getLogger("kestrow").addHandler(Keep())
logging.getLogger("kestrow").setLevel(logging.DEBUG)

def connect_once(fake):
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(fake.address))
    driver.connect()   # logs the handshake's answer while it has let go of the interpreter
    driver.disconnect()

with fc.RmiFake() as fake:
    connect_once(fake)
    other = threading.Thread(target=connect_once, args=(fake,), name="robot-io")
    other.start()
    other.join()
print(sorted(names))
"""


def test_a_python_thread_that_let_go_of_the_interpreter_keeps_its_python_name(fresh_python):
    result = fresh_python(THREAD_NAMES.format(tests=str(TESTS)), timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "['MainThread', 'robot-io']"


FLOOD = """
import logging, os, resource, sys, threading, time
sys.path.insert(0, {tests!r})
from fakes import rmi_controller as fc
from _kestrow_core import rmi

LINE = b'{{"Command":"FRC_Unasked","Pad":"' + b"x" * (256 * 1024) + b'"}}\\r\\n'
COUNT = 400   # 100 MiB of text: far below the bridge's bound in records, far above it in bytes
release = threading.Event()
delivered, notices = [], []
class Slow(logging.Handler):
    def emit(self, record):
        release.wait(30)
        message = record.getMessage()
        (notices if message.startswith("Dropped") else delivered).append(message)
logging.getLogger("kestrow").addHandler(Slow())
logging.getLogger("kestrow").setLevel(logging.WARNING)

with fc.RmiFake() as fake:
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(fake.address))
    driver.connect()
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    fake.send_raw(LINE, repeat=COUNT)
    fake.wait_written(60)
    time.sleep(0.5)   # what the socket buffers still held
    grown_mib = (resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / 1024
    release.set()
    deadline = time.monotonic() + 20
    while not notices and time.monotonic() < deadline:
        time.sleep(0.05)
    driver.disconnect()
dropped = int(notices[0].split()[1]) if notices else 0
# Under AddressSanitizer freed memory sits in quarantine, so the growth says nothing there.
bounded = grown_mib < 64 or "KESTROW_SANITIZE_PRELOAD" in os.environ
print(len(delivered) + dropped == COUNT, 0 < len(delivered) < COUNT, bounded, notices)
"""


def test_a_flood_of_long_records_is_bounded_in_bytes_and_its_drops_reported(fresh_python):
    result = fresh_python(FLOOD.format(tests=str(TESTS)), timeout=90)
    assert result.returncode == 0, result.stderr
    first = result.stdout.strip()
    assert first.startswith("True True True ['Dropped "), result.stdout
    assert first.endswith(" log records because the log queue was full']")
