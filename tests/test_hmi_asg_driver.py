"""ASG variables end to end through the snpx SNPX controller: every kind registered, read and
written; the registration's arguments and keywords; the checks that keep names and register blocks
from corrupting other variables; a reconnect; and the record classes that reads return."""

import math
import struct
from pathlib import Path

import pytest

from _kestrow_core import hmi

pytestmark = pytest.mark.timeout(60)

RANGE = "out of range integral type conversion attempted"
W = 2.0  # every wait in these tests


def commands(snpx):
    return [c for c in snpx.stats()["commands"] if c != "CLRASG"]


def position(x=0.0, flip=0, j1=0.0, uf=0):
    cart = struct.pack("<9f4H3hBB", x, 0, 0, 0, 0, 0, 0, 0, 0, flip, 0, 0, 1, -3, 0, 0, 0, 1)
    joint = struct.pack("<9fBB", j1, *([0.0] * 8), 0, 1)
    return cart + joint + struct.pack("<2h3H", uf, 2, 0, 0, 0)


def alarm(i):
    return struct.pack("<4hH6h", i, 0, 0, 0, 6, 2026, 1, 2, 3, 4, 5) + f"A{i}".encode().ljust(178, b"\0")


def program(name, line, state):
    return name.encode().ljust(16, b"\0") + struct.pack("<hH", line, state) + b"MAIN".ljust(16, b"\0")


P = hmi.PositionData
# (id, method, positional, keywords, SETASG text, controller bytes, check of the value read,
#  value written or an exception class, bytes the write leaves in the block)
KINDS = [
    ("numeric register", "register_asg", (float,), {"index": 1}, "SETASG 1 2 R[1] 0",
     struct.pack("<f", 1.5), lambda v: v == 1.5, 2, struct.pack("<f", 2.0)),
    ("string register", "register_asg", (str,), {"index": 5}, "SETASG 1 40 SR[5] 1",
     b"hello", lambda v: v == "hello", "abc", b"abc".ljust(80, b"\0")),
    ("position register", "register_asg", (P, False), {"index": 3, "group": 2}, "SETASG 1 50 PR[G2:3] 0",
     position(x=1.5), lambda v: v.cartesian.x == 1.5 and v.cartesian.fb is hmi.FrontBack.Front, "position",
     position(x=4.0)),
    ("current position", "register_asg", (P, True), {"frame": -1}, "SETASG 1 50 POS[-1] 0",
     position(j1=-90), lambda v: v.joint.j1 == -90 and v.joint.is_valid, PermissionError, None),
    ("alarm", "register_asg_array", (hmi.AlarmData, 5), {"source": hmi.AlarmSource.History, "line": 1},
     "SETASG 1 500 ALM[E1] 1", b"".join(alarm(i) for i in range(5)),
     lambda v: [a.id for a in v] == list(range(5)) and v[2].msg == "A2" and v[0].severity is hmi.AlarmSeverity.StopLocal,
     PermissionError, None),
    ("program status", "register_asg", (hmi.ProgramStatus,), {"task": 1, "kind": hmi.ProgramStatusKind.MacroOrKarel},
     "SETASG 1 18 PRG[MK1] 1", program("PICK", 12, 2),
     lambda v: (v.name, v.line_number, v.state, v.parent_name) == ("PICK", 12, hmi.ProgramState.Running, "MAIN"),
     PermissionError, None),
    ("int io signal", "register_asg", (hmi.IntIoSignal.AnalogOutput,), {"index": 4, "simulation": False},
     "SETASG 1 2 AO[4] 1", struct.pack("<i", -5), lambda v: v == -5, -1, b"\xff" * 4),
    ("bool io signal", "register_asg_array", (hmi.BoolIoSignal.DigitalOutput, 3), {"index": 7, "simulation": True},
     "SETASG 1 6 DO[S7] 1", struct.pack("<3i", 1, 0, 256), lambda v: v == [True, False, True], False,
     struct.pack("<3i", 0, 0, 256)),
    ("int system variable", "register_sysvar_asg", (int,), {"name": "$MCR.$GENOVERRIDE"},
     "SETASG 1 2 $MCR.$GENOVERRIDE 0", struct.pack("<i", -7), lambda v: v == -7, 70000, struct.pack("<i", 70000)),
    ("real system variable", "register_sysvar_asg_array", (float, 2), {"name": "$X", "range": (2, 1)},
     "SETASG 1 2 $X@2.1 0", bytes.fromhex("803f00c0"), lambda v: v == [1.0, -2.0], ValueError, None),
    ("bool system variable", "register_sysvar_asg", (bool,), {"name": "$B", "timeout_secs": 1},
     "SETASG 1 2 $B 1", struct.pack("<i", 2), lambda v: v is True, False, bytes(4)),
    ("string system variable", "register_sysvar_asg", (str,), {"name": "$S"}, "SETASG 1 40 $S 1",
     "héllo".encode(), lambda v: v == "héllo", "x" * 100, b"x" * 80),
    ("position system variable", "register_sysvar_asg", (P,), {"name": "$P", "range": (0, 50)},
     "SETASG 1 50 $P@0.50 0", position(uf=7), lambda v: v.frame.uf == 7 and v.frame.reserved == [0, 0, 0],
     "position", position(x=4.0, uf=7)),
]


@pytest.mark.parametrize("method, args, kwargs, setasg, stored, check, written, block",
                         [k[1:] for k in KINDS], ids=[k[0] for k in KINDS])
def test_every_kind_registers_reads_and_writes(snpx, driver, method, args, kwargs, setasg, stored, check, written,
                                               block):
    name = setasg.split(" ")[3]
    snpx.set_var(name, stored)
    var = getattr(driver, method)(*args, **{"timeout_secs": W, **kwargs})
    assert type(var) is hmi.AsgInterface
    assert commands(snpx) == [setasg]
    value = var.read(driver).wait_timeout(W)
    assert check(value)
    if isinstance(written, type):
        with pytest.raises(written):
            var.write(driver, 1.0)
        assert commands(snpx) == [setasg]
        return
    if written == "position":
        written = value
        cart = written.cartesian
        cart.x = 4.0
        written.cartesian = cart
    assert var.write(driver, written).wait_timeout(W) is None
    assert snpx.get_var(name) == block


def test_blocks_follow_one_another_and_known_names_are_not_assigned_again(snpx, driver):
    driver.register_asg(float, index=1, timeout_secs=W)
    driver.register_asg(str, index=1, timeout_secs=W)
    driver.register_asg(float, index=1, range=(0, 2), timeout_secs=W)
    again = driver.register_sysvar_asg_array(float, 4, name="R[1]", timeout_secs=W)
    assert commands(snpx) == ["SETASG 1 2 R[1] 0", "SETASG 3 40 SR[1] 1", "SETASG 43 2 R[1]@0.2 0"]
    # The reused entry reads with the new count: more elements than the block holds.
    with pytest.raises(Exception, match="^HMI: Malformed Response$"):
        again.read(driver).wait_timeout(W)
    driver.disconnect()
    assert type(driver.register_asg(str, index=1, timeout_secs=W)) is hmi.AsgInterface  # no traffic needed


def test_reads_pick_the_caster_by_count(snpx, driver):
    snpx.set_var("$I", struct.pack("<100i", *range(100)))
    driver.register_sysvar_asg_array(int, 100, name="$I", timeout_secs=W)
    # Reusing the name with another count reads the first elements of the block.
    for count, expected in [(1, 0), (2, [0, 1]), (64, list(range(64))), (65, list(range(65))),
                            (100, list(range(100)))]:
        var = driver.register_sysvar_asg_array(int, count, name="$I", timeout_secs=W)
        assert var.read(driver).wait_timeout(W) == expected
    for count in (0, 101):
        var = driver.register_sysvar_asg_array(int, count, name="$I", timeout_secs=W)
        sent = len(snpx.frames())
        with pytest.raises(ValueError, match="^Unsupported array size for Asg array caster$"):
            var.read(driver)
        assert snpx.wait_frames(sent + 1)[-1]["service"] == 4  # the read went out all the same


def test_a_reply_is_decoded_afresh_on_every_get(snpx, driver):
    snpx.set_var("$P", position(x=1.0))
    handle = driver.register_sysvar_asg(P, name="$P", timeout_secs=W).read(driver)
    first = handle.wait_timeout(W)
    assert handle.get() is not first and str(handle.get()) == str(first)


# (id, method, positional, keywords, exception, text)
BAD_CALLS = [
    ("no selector", "register_asg", (), {}, TypeError, "register_asg(PositionData) expects atleast one positional type argument"),
    ("three positionals", "register_asg", (P, True, 1), {}, TypeError, "register_asg() expects at most two positional arguments"),
    ("two positionals", "register_asg", (str, 1), {"index": 1}, TypeError, "Two positional arguments are only supported for PositionData type"),
    ("int selector", "register_asg", (int,), {"index": 1}, TypeError, "Unsupported ASG type for register_asg"),
    ("array int selector", "register_asg_array", (bool, 2), {"index": 1}, TypeError, "Unsupported ASG type for register_asg"),
    ("position without flag", "register_asg", (P,), {"index": 1}, TypeError, "Second positional argument must be a boolean indicating whether to use current position"),
    ("position flag not bool", "register_asg", (P, 1), {"index": 1}, TypeError, "Second positional argument must be a boolean indicating whether to use current position"),
    ("array one positional", "register_asg_array", (float,), {"index": 1}, TypeError, "register_asg_array() expects exactly two positional arguments"),
    ("sysvar two positionals", "register_sysvar_asg", (int, 2), {"name": "$A"}, TypeError, "register_sysvar_asg() expects exactly one positional type argument"),
    ("sysvar array one positional", "register_sysvar_asg_array", (int,), {"name": "$A"}, TypeError, "register_sysvar_asg_array() expects exactly two positional arguments"),
    ("sysvar selector", "register_sysvar_asg", (dict,), {"name": "$A"}, TypeError, "Unsupported system variable type for register_sysvar_asg"),
    ("sysvar array selector", "register_sysvar_asg_array", (dict, 2), {"name": "$A"}, TypeError, "Unsupported system variable type for register_sysvar_asg_array"),
    ("name read before selector", "register_sysvar_asg", (dict,), {}, KeyError, "Missing required keyword argument 'name'"),
    ("missing index", "register_asg", (float,), {"idx": 1}, KeyError, "Missing required keyword argument 'index'"),
    ("missing simulation", "register_asg", (hmi.BoolIoSignal.SopInput,), {"index": 1}, KeyError, "Missing required keyword argument 'simulation'"),
    ("index None", "register_asg", (float,), {"index": None}, TypeError, None),
    ("index too large", "register_asg", (float,), {"index": 70000}, OverflowError, RANGE),
    ("frame too large", "register_asg", (P, True), {"frame": 200}, OverflowError, RANGE),
    ("group too large", "register_asg", (P, False), {"index": 1, "group": 256}, OverflowError, RANGE),
    ("source not a member", "register_asg", (hmi.AlarmData,), {"source": 1, "line": 1}, TypeError, "'int' object is not an instance of 'AlarmSource'"),
    ("kind not a member", "register_asg", (hmi.ProgramStatus,), {"task": 1, "kind": hmi.AlarmSource.Active}, TypeError, "'AlarmSource' object is not an instance of 'ProgramStatusKind'"),
    ("simulation not bool", "register_asg", (hmi.IntIoSignal.GroupInput,), {"index": 1, "simulation": 1}, TypeError, None),
    ("name not str", "register_sysvar_asg", (int,), {"name": b"$A"}, TypeError, None),
    ("range a list", "register_asg", (float,), {"index": 1, "range": [0, 2]}, TypeError, None),
    ("range of three", "register_asg", (float,), {"index": 1, "range": (0, 2, 4)}, ValueError, "expected tuple of length 2, but got tuple of length 3"),
    ("range item negative", "register_asg", (float,), {"index": 1, "range": (1, -1)}, OverflowError, RANGE),
    ("timeout not a number", "register_asg", (float,), {"index": 1, "timeout_secs": "1"}, TypeError, None),
    ("timeout read before selector", "register_asg", (int,), {"timeout_secs": "1"}, TypeError, "must be real number, not str"),
    ("timeout negative", "register_asg", (float,), {"index": 1, "timeout_secs": -1}, Exception, "HMI: Other Error: timeout_secs must be positive"),
    ("count negative", "register_asg_array", (float, -1), {"index": 1}, OverflowError, None),
    ("count not an int", "register_asg_array", (float, 1.0), {"index": 1}, TypeError, None),
    # Names go into a command string: nothing that would change its shape.
    ("name with space", "register_sysvar_asg", (int,), {"name": "$A B"}, ValueError, "Invalid variable name: '$A B'"),
    ("name with CR", "register_sysvar_asg", (int,), {"name": "$A\rCLRASG"}, ValueError, "Invalid variable name: '$A\\rCLRASG'"),
    ("empty name", "register_sysvar_asg", (int,), {"name": ""}, ValueError, "Invalid variable name: ''"),
    ("non-ASCII name", "register_sysvar_asg", (int,), {"name": "$Ä"}, ValueError, "Invalid variable name: '$Ä'"),
    # Blocks never pass the last register.
    ("block too large", "register_asg_array", (str, 1700), {"index": 1}, ValueError, RANGE),
]


@pytest.mark.parametrize("method, args, kwargs, exc, text", [b[1:] for b in BAD_CALLS], ids=[b[0] for b in BAD_CALLS])
def test_bad_registrations_send_nothing(snpx, driver, method, args, kwargs, exc, text):
    with pytest.raises(exc) as err:
        getattr(driver, method)(*args, **kwargs)
    assert type(err.value) is exc
    if text is not None:
        assert err.value.args[0] == text
    assert commands(snpx) == []


def test_allocation_stops_at_the_last_register(snpx, driver):
    driver.register_sysvar_asg_array(int, 32767, name="$BIG", timeout_secs=W)
    with pytest.raises(ValueError, match=f"^{RANGE}$"):
        driver.register_asg(float, index=1, timeout_secs=W)
    assert commands(snpx) == ["SETASG 1 65534 $BIG 0"]


def test_unanswered_assignment_times_out_and_registers_nothing(snpx, driver):
    from fakes.snpx_controller import silent

    snpx.script(silent())
    with pytest.raises(TimeoutError, match="^Timeout$"):
        driver.register_asg(float, index=9, timeout_secs=0.05)
    driver.register_asg(float, index=9, timeout_secs=W)
    sent = [f["data"][:f["count"]].decode() for f in snpx.frames() if f["segment"] == 0x38]
    assert sent == ["CLRASG", "SETASG 1 2 R[9] 0", "SETASG 1 2 R[9] 0"]  # the same block again
    driver.disconnect()
    with pytest.raises(Exception, match="^HMI: Not connected$"):
        driver.register_asg(float, index=10, timeout_secs=W)


def test_ctrl_c_ends_the_wait_for_an_assignment(snpx, driver):
    import signal
    import time

    from fakes.snpx_controller import silent

    def interrupt(*_):
        raise KeyboardInterrupt

    snpx.script(silent())
    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        start = time.monotonic()
        with pytest.raises(KeyboardInterrupt):
            driver.register_asg(float, index=1, timeout_secs=30)
        assert time.monotonic() - start < 5
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert driver.register_asg(float, index=1, timeout_secs=W) is not None  # nothing was kept


def test_session_survives_a_reconnect(snpx, driver):
    snpx.set_var("R[1]", struct.pack("<f", 1.5))
    snpx.set_var("SR[2]", b"text")
    real = driver.register_asg(float, index=1, timeout_secs=W)
    text = driver.register_asg(str, index=2, timeout_secs=W)
    assert real.write(driver, 2.5).wait_timeout(W) is None
    driver.disconnect()
    with pytest.raises(Exception, match="^HMI: Not connected$"):
        real.read(driver)
    snpx.reset_state()
    snpx.set_var("SR[2]", b"again")
    driver.connect(W)
    # The cleared assignments are made again, in register order, before anything else.
    assert snpx.stats()["commands"] == ["CLRASG", "SETASG 1 2 R[1] 0", "SETASG 3 40 SR[2] 1"]
    assert text.read(driver).wait_timeout(W) == "again"
    assert real.write(driver, -1).wait_timeout(W) is None
    assert snpx.get_var("R[1]") == struct.pack("<f", -1.0)


def test_write_checks(snpx, driver):
    alarm_var = driver.register_asg(hmi.AlarmData, source=hmi.AlarmSource.Active, line=1, timeout_secs=W)
    never = hmi.HmiDriver(snpx.address)
    with pytest.raises(PermissionError, match="^This ASG variable is read-only$"):
        alarm_var.write(never, "not an alarm")  # before the value and the connection are looked at
    with pytest.raises(TypeError, match="^argument 'driver': 'str' object is not an instance of 'HmiDriver'$"):
        alarm_var.write("driver", 1)
    short = driver.register_asg(hmi.IntIoSignal.GroupOutput, index=1, simulation=False, timeout_secs=W)
    flag = driver.register_asg(hmi.BoolIoSignal.RobotOutput, index=1, simulation=False, timeout_secs=W)
    for var, value, exc in [(short, 40000, OverflowError), (short, [1, 2], TypeError), (flag, 1, TypeError)]:
        with pytest.raises(exc):
            var.write(driver, value)
    with pytest.raises(Exception, match="^HMI: Not connected$"):
        short.write(never, 1)
    with pytest.raises(TypeError):
        short.read(None)
    snpx.hold()
    handle = short.write(driver, 1)
    with pytest.raises(Exception, match="^HMI: Response has not been fulfilled yet$"):
        handle.get()
    snpx.release()
    assert handle.wait_timeout(W) is None and handle.get() is None


def read_position(snpx, driver, data=None):
    snpx.set_var("$POS", data or position(x=1.5, flip=1))
    return driver.register_sysvar_asg(P, name="$POS", timeout_secs=W).read(driver).wait_timeout(W)


def test_position_record_classes(snpx, driver):
    p = read_position(snpx, driver)
    cart = p.cartesian
    assert cart is not p.cartesian and cart.flip is hmi.FlipState.Flipped
    cart.x = 0.1
    assert p.cartesian.x == 1.5  # a copy until assigned back
    p.cartesian = cart
    assert p.cartesian.x == 0.10000000149011612
    # (attribute holder, attribute, value, exception or the value read back)
    cases = [
        (cart, "x", 1e40, math.inf), (cart, "x", True, 1.0), (cart, "turn4", True, 1),
        (cart, "turn4", 40000, OverflowError), (cart, "flip", 1, TypeError), (cart, "is_valid", 1, TypeError),
        (cart, "lr", hmi.LeftRight.Left, hmi.LeftRight.Left), (p.frame, "reserved", (1, 2, 3), [1, 2, 3]),
        (p.frame, "reserved", [1, 2], ValueError), (p.joint, "j9", -2, -2.0), (p, "joint", p.frame, TypeError),
    ]
    for obj, attr, value, expected in cases:
        if isinstance(expected, type) and issubclass(expected, Exception):
            before = getattr(obj, attr)
            with pytest.raises(expected) as err:
                setattr(obj, attr, value)
            assert str(getattr(obj, attr)) == str(before)
            if expected is ValueError:
                assert str(err.value) == "expected a sequence of length 3 (got 2)"
        else:
            setattr(obj, attr, value)
            assert getattr(obj, attr) == expected
    with pytest.raises(AttributeError, match="^property has no deleter$"):
        del cart.x
    joint = p.joint
    joint.j1, joint.is_valid = 1.5, True
    assert str(joint) == ("JointData { j1: 1.5, j2: 0, j3: 0, j4: 0, j5: 0, j6: 0, j7: 0, j8: 0, j9: 0, "
                          "is_valid: true }")
    v = hmi.AsgValue.Position(p)
    assert v._0 is not v._0 and str(v._0) == str(p)
    p.frame = hmi.AsgValue.Position(p)._0.frame
    assert str(hmi.UpDown.Up) == "Up" and repr(hmi.UpDown.Up) == "UpDown.Up"


def test_alarm_and_program_records_are_read_only(snpx, driver):
    snpx.set_var("ALM[1]", alarm(3))
    var = driver.register_asg(hmi.AlarmData, source=hmi.AlarmSource.Active, line=1, timeout_secs=W)
    al = var.read(driver).wait_timeout(W)
    assert str(al.time) == "TimeData { year: 2026, month: 1, day: 2, hour: 3, minute: 4, second: 5 }"
    snpx.set_var("PRG[1]", program("P", -1, 1))
    var = driver.register_asg(hmi.ProgramStatus, task=1, kind=hmi.ProgramStatusKind.Default, timeout_secs=W)
    pr = var.read(driver).wait_timeout(W)
    assert str(pr) == "ProgramStatus { name: P, line_number: -1, state: Paused, parent_name: MAIN }"
    for obj, attr in [(al, "id"), (al, "time"), (al.time, "year"), (pr, "name")]:
        with pytest.raises(AttributeError):
            setattr(obj, attr, getattr(obj, attr))
    assert hmi.AsgValue.Alarm(al)._0.msg == "A3" and hmi.AsgValue.Program(pr)[0].state is hmi.ProgramState.Paused


def test_surface():
    assert hmi.__all__[:23] == [
        "HmiDriver", "_DataPortVariants", "DataPort", "HmiHandle", "AsgInterface", "AsgValue", "PositionData",
        "CartesianData", "JointData", "FrameData", "FlipState", "FrontBack", "LeftRight", "UpDown", "AlarmData",
        "AlarmSeverity", "AlarmSource", "TimeData", "ProgramStatus", "ProgramStatusKind", "ProgramState",
        "BoolIoSignal", "IntIoSignal"]
    assert hmi.AsgInterface.read.__text_signature__ == "($self, driver)"
    assert hmi.AsgInterface.write.__text_signature__ == "($self, driver, value)"
    methods = [m for m in vars(hmi.HmiDriver) if not m.startswith("_")]
    assert methods[4:8] == ["register_asg", "register_sysvar_asg", "register_asg_array", "register_sysvar_asg_array"]
    assert hmi.HmiDriver.register_asg.__text_signature__ == "($self, *args, **kwargs)"
    with pytest.raises(TypeError):
        hmi.AsgInterface()


LOG_SCRIPT = """
import logging, struct, sys
sys.path.insert(0, {tests!r})
from fakes.snpx_controller import SnpxFake
from _kestrow_core import hmi

records = []
class Keep(logging.Handler):
    def emit(self, record):
        records.append((record.name, record.levelname, record.getMessage()))
logging.getLogger("kestrow").addHandler(Keep())
logging.getLogger("kestrow").setLevel(logging.DEBUG)

with SnpxFake() as fake:
    fake.set_var("$A", struct.pack("<i", 42))
    driver = hmi.HmiDriver(fake.address)
    driver.connect(2.0)
    print(driver.register_sysvar_asg(int, name="$A", timeout_secs=2.0).read(driver).wait_timeout(2.0))
    narrow = driver.register_sysvar_asg_array(int, 2, name="$A", range=(0, 1), timeout_secs=2.0)
    try:
        narrow.read(driver).wait_timeout(2.0)
    except Exception as exc:
        print(exc)
    driver.disconnect()
# Records written without the interpreter lock (the SETASG waits release it) arrive through the
# bridge thread, so in their own time.
import time
deadline = time.monotonic() + 5
while sum("Sending ASG" in r[2] for r in records) < 2 and time.monotonic() < deadline:
    time.sleep(0.01)
for record in sorted(records):
    if "ASG" in record[2] or "sysvar" in record[2] or "Malformed" in record[2]:
        print(*record, sep="|")
"""


def test_log_records(fresh_python):
    result = fresh_python(LOG_SCRIPT.format(tests=str(Path(__file__).resolve().parent)), timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "42",
        "HMI: Malformed Response",
        "kestrow.hmi|DEBUG|Sending ASG command: SETASG 1 2 $A 0",
        "kestrow.hmi|DEBUG|Sending ASG command: SETASG 3 2 $A@0.1 0",
        "kestrow.hmi.proto.asg|DEBUG|Unpacking payload of size 6 as full sysvar",
        "kestrow.hmi.proto.asg|ERROR|Malformed response: expected at least 4 bytes for i32, got 2 bytes",
    ]
