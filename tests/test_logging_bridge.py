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
