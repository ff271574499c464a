"""The Stream Motion driver against a fake controller in its own process: connecting, version
negotiation, the one-set-point-per-status cycle, holds, command positions, stopping, the limit
tables, and the controller's faults."""

import ipaddress
import logging
import math
import os
import signal
import socket
import struct
import threading
import time

import pytest

import _kestrow_core as core
from fakes.stmo_controller import StmoFake, status_packet

stmo = core.stmo
SIX = core.JointTemplate.SIX
START = bytes.fromhex("0000000000000003")
VERSION_QUERY = bytes.fromhex("0000000600000003")


@pytest.fixture(scope="module")
def fake():
    with StmoFake() as controller:
        yield controller


@pytest.fixture
def ctl(fake):
    fake.reset()
    yield fake
    fake.reset()


@pytest.fixture
def driver(ctl):
    d = stmo.StreamMotionDriver(ctl.address)
    yield d
    d.disconnect()


def wait_until(check, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if check():
            return True
        time.sleep(0.005)
    return check()


def start_stepped(driver, ctl, version=3):
    """Connected and started, with status packets only when the test sends them."""
    ctl.configure(period=None, version=version)
    driver.connect()
    driver.start(0.1)
    ctl.clear()


def joint_command(j1, last=False):
    m = stmo.MotionCommandPacket.try_from_joints(core.JointFormat.FanucDeg, SIX, [j1, 0, 0, 0, 0, 0])
    m.set_last_command(last)
    return m


def step(ctl, bits=0x03, joints=None, expect=1):
    """Sends one status packet; gives the commands that answered it (waiting for `expect`)."""
    seq = ctl.send_status(bits=bits, joints=joints)[0]
    wait_until(lambda: sum(c["seq"] == seq for c in ctl.commands()) >= expect, timeout=1.0 if expect else 0.05)
    return [c for c in ctl.commands() if c["seq"] == seq]


def runner_threads():
    names = []
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/comm") as f:
                names.append(f.read().strip())
        except OSError:
            pass
    return names.count("fanuc-stmo-runn")


def messages(caplog, logger):
    return [r.getMessage() for r in caplog.records if r.name == logger]


# --- before connecting -----------------------------------------------------------------------------


def test_a_new_driver():
    d = stmo.StreamMotionDriver(ipaddress.IPv4Address("10.0.0.1"))
    assert d.get_remote_addr() == "10.0.0.1"
    assert str(d) == "StreamMotionDriver(remote_addr: 10.0.0.1, connected: false)"
    assert (d.is_connected(), d.is_started(), d.has_connection_errored()) == (False, False, False)
    assert d.stop() is None and d.refresh() is None and d.disconnect() is None
    assert d.pull_states() == [] and d.wait_for_command_position(timeout_ms=0) is None
    assert stmo.StreamMotionDriver("2001:db8:0:0:0:0:0:1").get_remote_addr() == "2001:db8::1"
    for call, text in [(d.start, "Not connected"), (lambda: d.command_motion(joint_command(0)), "Not connected"),
                       (lambda: d.command_motion_batch([]), "Not connected"), (d.fetch_movement_limits, "Not connected")]:
        with pytest.raises(Exception) as err:
            call()
        assert type(err.value) is Exception and str(err.value) == "StreamMotionError: " + text


@pytest.mark.parametrize("addr, text", [("10.0.0.1:60015", "invalid IP address syntax"),
                                        ("robot.local", "invalid IP address syntax")])
def test_bad_addresses(addr, text):
    with pytest.raises(ValueError, match=text):
        stmo.StreamMotionDriver(addr)


def test_argument_errors(driver):
    with pytest.raises(TypeError, match="argument 'thread_config'"):
        driver.connect(thread_config=1)
    with pytest.raises(TypeError, match="argument 'timeout_secs'"):
        driver.start("soon")
    for secs, text in [(-1.0, "value is negative"), (math.nan, "value is either too big or NaN"),
                       (1e30, "value is either too big or NaN")]:
        with pytest.raises(BaseException) as err:
            driver.start(secs)
        assert type(err.value).__name__ == "PanicException"
        assert str(err.value) == "cannot convert float seconds to Duration: " + text
    with pytest.raises(OverflowError):
        driver.wait_for_command_position(-1)
    with pytest.raises(OverflowError):
        driver.fetch_movement_limits(256)
    with pytest.raises(TypeError, match="argument 'motions': Can't extract `str` to `Vec`"):
        driver.command_motion_batch("abc")
    with pytest.raises(TypeError, match="argument 'motions'"):
        driver.command_motion_batch([1])


# --- connecting and starting -----------------------------------------------------------------------


@pytest.mark.parametrize("version", [1, 3])
def test_start_negotiates_the_version_and_the_command_forms_follow_it(driver, ctl, version):
    ctl.configure(version=version)
    driver.connect()
    assert driver.is_connected() and str(driver).endswith("connected: true)")
    threads = runner_threads()
    driver.connect()  # already connected: nothing happens
    assert runner_threads() == threads
    began = time.monotonic()
    driver.start(timeout_secs=0.3)
    assert time.monotonic() - began >= 0.29  # returns at the deadline, never earlier
    assert driver.is_started()
    assert [r["data"] for r in ctl.received()[:2]] == [START, VERSION_QUERY]
    assert len(driver.pull_states()) < 25  # the ~75 that arrived during start() were discarded

    ctl.configure(period=None)
    time.sleep(0.02)
    ctl.clear()
    driver.command_motion(joint_command(12.5))
    driver.command_motion(stmo.MotionCommandPacket.from_pose(stmo.PoseData(1, 2, 3, 4, 5, 6)))
    joint, = step(ctl)
    cartesian, = step(ctl)
    if version == 3:
        assert joint["type"] == 5 and joint["len"] == 104 and joint["data"][26:32] == bytes.fromhex("ffff33333333")
        assert struct.unpack(">d", joint["data"][32:40])[0] == 12.5
    else:
        assert joint["type"] == 1 and joint["len"] == 64 and joint["data"][26:28] == b"\xff\xff"
        assert struct.unpack(">f", joint["data"][28:32])[0] == 12.5
    assert joint["version"] == version and joint["data"][18] == 1
    assert cartesian["type"] == 1 and cartesian["len"] == 64 and cartesian["data"][18] == 0
    assert cartesian["joints"][:6] == [1, 2, 3, 4, 5, 6]


def test_start_without_a_version_reply_times_out(driver, ctl):
    ctl.configure(version_reply=False)
    driver.connect()
    began = time.monotonic()
    with pytest.raises(TimeoutError, match="^Timeout$"):
        driver.start(0.2)
    assert time.monotonic() - began >= 0.19
    assert not driver.is_started()
    with pytest.raises(Exception, match="StreamMotionError: Not started"):
        driver.command_motion(joint_command(0))
    with pytest.raises(Exception, match="StreamMotionError: Not started"):
        driver.fetch_movement_limits()


def test_a_longer_version_reply_is_accepted(driver, ctl, caplog):
    ctl.configure(version_extra=b"\0\0\0\0")
    with caplog.at_level(logging.WARNING, logger="kestrow.stmo"):
        driver.connect()
        driver.start(0.1)
    assert driver.is_started()
    assert not [m for m in messages(caplog, "kestrow.stmo.proto")]


def test_blocking_calls_let_other_python_threads_run(driver, ctl, caplog):
    with caplog.at_level(logging.ERROR, logger="kestrow.thread_util"):
        driver.connect(thread_config=core.ThreadConfig(cpu_affinity=100000))  # cannot be applied: logged
        assert wait_until(lambda: any(m.startswith("Failed to configure thread scheduling")
                                      for m in messages(caplog, "kestrow.thread_util")))
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.001)
    thread = threading.Thread(target=tick)
    thread.start()
    try:
        driver.start(0.3)
        during_start = len(ticks)
        driver.fetch_movement_limits()
    finally:
        stop.set()
        thread.join(5)
    assert during_start > 50 and len(ticks) > during_start + 100


def test_the_first_free_local_port_is_taken(driver, ctl):
    def free(p):
        try:
            for family, kind in [(socket.AF_INET6, socket.SOCK_STREAM), (socket.AF_INET, socket.SOCK_STREAM),
                                 (socket.AF_INET6, socket.SOCK_DGRAM), (socket.AF_INET, socket.SOCK_DGRAM)]:
                with socket.socket(family, kind) as s:
                    s.bind(("::" if family == socket.AF_INET6 else "0.0.0.0", p))
            return True
        except OSError:
            return False
    # Other processes take and free ports of this range at any moment, so a port seen free may be
    # gone by the time the driver probes it: a few attempts, and each must take exactly the first
    # port that was free.
    for _ in range(5):
        port = next(p for p in range(57000, 59990) if free(p) and free(p + 1) and free(p + 2))
        try:
            a = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
            a.bind(("::", port))
        except OSError:
            pytest.skip("no IPv6 sockets here")
        b = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        b.bind(("0.0.0.0", port + 1))
        ctl.clear()
        try:
            driver.connect()
            driver.start(0.05)
        finally:
            a.close()
            b.close()
        taken = ctl.received()[0]["port"]
        if taken == port + 2:
            return
        driver.disconnect()
    pytest.fail("the first free port was taken by others in every attempt")


def test_an_ipv6_controller():
    try:
        controller = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        controller.bind(("::1", 60015))
    except OSError:
        pytest.skip("::1 port 60015 is not free here")
    got = []

    def answer():
        controller.settimeout(2.0)
        try:
            while len(got) < 2:
                data, source = controller.recvfrom(2048)
                got.append(data)
                if data == VERSION_QUERY:
                    controller.sendto(struct.pack(">II", 6, 3), source)
        except OSError:
            pass
    thread = threading.Thread(target=answer)
    thread.start()
    d = stmo.StreamMotionDriver("::1")
    try:
        d.connect()
        d.start(0.2)
        assert d.is_started() and got == [START, VERSION_QUERY]
    finally:
        d.disconnect()
        thread.join(5)
        controller.close()


# --- the cycle -------------------------------------------------------------------------------------


def test_one_set_point_per_status_in_queue_order(driver, ctl):
    start_stepped(driver, ctl)
    a, b = joint_command(1), joint_command(2)
    driver.command_motion(a)
    a.set_last_command(True)  # the queued copy is not affected
    driver.command_motion(b)
    driver.command_motion_batch([joint_command(3), joint_command(4), joint_command(5)])
    driver.command_motion_batch([joint_command(6, last=True)])
    driver.command_motion_batch([])
    sent = [step(ctl) for _ in range(6)]
    assert all(len(s) == 1 for s in sent)
    assert [s[0]["joints"][0] for s in sent] == [1, 2, 3, 4, 5, 6]
    assert [s[0]["last"] for s in sent] == [0, 0, 0, 0, 0, 1]
    assert step(ctl, bits=0x01, expect=0) == []  # empty queue, nothing received yet: nothing


def test_a_trajectory_streams_one_set_point_per_received_status(driver, ctl):
    ctl.configure(lose_every=4)
    driver.connect()
    driver.start(0.05)
    first = max(ctl.sent_seqs(), default=0)
    points = [joint_command(i + 1) for i in range(60)]
    points[-1].set_last_command(True)
    driver.command_motion_batch(points)
    assert wait_until(lambda: len([c for c in ctl.commands() if c["joints"][0] > 0]) >= 60)
    time.sleep(0.05)
    moves = [c for c in ctl.commands() if c["joints"][0] > 0]
    assert [c["joints"][0] for c in moves] == list(range(1, 61))
    answered = [c["seq"] for c in ctl.commands() if c["seq"] > first]
    sent = [s for s in ctl.sent_seqs() if answered[0] <= s <= answered[-1]]
    assert answered == sent  # one command for every status that arrived, none for the lost ones
    assert all(c["status_t"] is not None for c in moves)


def test_not_ready_means_no_command(driver, ctl):
    start_stepped(driver, ctl)
    driver.command_motion(joint_command(7))
    assert step(ctl, bits=0x02, expect=0) == []
    sent, = step(ctl, bits=0x01)
    assert sent["joints"][0] == 7


@pytest.mark.parametrize("last, warned", [(False, True), (True, False)])
def test_hold_when_the_queue_runs_dry(driver, ctl, caplog, last, warned):
    with caplog.at_level(logging.WARNING, logger="kestrow.stmo.driver"):
        start_stepped(driver, ctl)
        driver.command_motion(joint_command(1, last=last))
        step(ctl)
        joints = [10, 20, 30, 40, 50, 60, 70, 80, 90]
        hold, = step(ctl, joints=joints)
        time.sleep(0.05)
    assert hold["type"] == 5 and hold["joints"] == joints and hold["last"] == 0
    assert hold["data"][26:32] == bytes.fromhex("ffff33333333")
    warning = "Motion command queue empty, last command was not marked last. Sending hold command."
    assert (warning in messages(caplog, "kestrow.stmo.driver")) == warned


def test_command_positions(driver, ctl):
    ctl.configure(joints=[1, 2, 3, 0, 0, 0, 0, 0, 0])
    driver.connect()
    driver.start(0.1)
    time.sleep(0.5)
    requests = [r["t"] for r in ctl.received(4)]
    assert 2 <= len(requests) <= 6
    assert all(later - earlier >= 0.1 for earlier, later in zip(requests, requests[1:]))  # 128 ms, give or take jitter
    position = driver.wait_for_command_position(timeout_ms=1000)
    assert isinstance(position, stmo.CommandPositionResponsePacket)
    assert position.joints(core.JointFormat.FanucDeg, SIX)[:3] == [1, 2, 3]
    assert position.joints(core.JointFormat.AbsDeg, SIX)[:3] == [1, 2, 5]
    assert position.joints(core.JointFormat.AbsRad, SIX)[2] == pytest.approx(5 / 180 * math.pi)
    assert isinstance(position.position, stmo.PoseData)
    assert driver.wait_for_command_position(timeout_ms=0) is None
    time.sleep(0.3)
    positions = driver.pull_command_positions()
    assert positions and [p.timestamp for p in positions] == sorted(p.timestamp for p in positions)


def test_no_position_requests_before_the_version_is_known(driver, ctl):
    ctl.configure(version_reply=False)
    driver.connect()
    with pytest.raises(TimeoutError):
        driver.start(0.3)
    assert ctl.received(4) == [] and len(ctl.received(0)) == 1


def test_only_the_newest_command_positions_are_kept(driver, ctl):
    from fakes.stmo_controller import position_packet
    start_stepped(driver, ctl)
    ctl.configure(answer_positions=False)
    driver.pull_command_positions()
    for stamp in range(1001, 1013):
        ctl.send_raw(position_packet(stamp))
    time.sleep(0.05)
    assert driver.wait_for_command_position(timeout_ms=100).timestamp == 1003  # the oldest kept
    assert [p.timestamp for p in driver.pull_command_positions()] == list(range(1004, 1013))


def test_every_field_of_the_received_packets(driver, ctl):
    from fakes.stmo_controller import position_packet
    start_stepped(driver, ctl)
    ctl.configure(answer_positions=False)
    pose = [float(i) + 0.5 for i in range(9)]
    current = [-float(i) for i in range(9)]
    ctl.send_raw(status_packet(77, bits=0xF4, joints=[9.0] * 9, pose=pose, current=current, time_stamp=123456,
                               read_io=(8, 0x1234, 0xFF00, 0x00FF)))
    ctl.send_raw(position_packet(4242, position=pose, joints=current))
    position = driver.wait_for_command_position(timeout_ms=1000)  # sent after the status: both are in
    assert position.timestamp == 4242 and position.position.to_array() == pose
    assert position.joints(core.JointFormat.FanucDeg, SIX) == current
    status, = driver.pull_states()
    assert (status.seq, status.status, status.read_io_type, status.read_io_index, status.read_io_mask,
            status.read_io_value, status.time_stamp) == (77, 0xF4, 8, 0x1234, 0xFF00, 0x00FF, 123456)
    assert status.pose.to_array() == pose and status.motor_current == current
    assert status.joints(core.JointFormat.FanucDeg, SIX) == [9.0] * 9
    assert status.status_bits().packet_rate() == 15 and status.status_bits().sysrdy()


def test_status_packets_reach_python(driver, ctl):
    start_stepped(driver, ctl)
    ctl.send_status(bits=0x2B, joints=[10, 20, 30, 0, 0, 0, 0, 0, 0])
    assert wait_until(lambda: ctl.commands())
    status, = driver.pull_states()
    bits = status.status_bits()
    assert (bits.ready_for_commands(), bits.command_received(), bits.sysrdy(), bits.in_motion(),
            bits.packet_rate()) == (True, True, False, True, 2)
    assert str(bits) == ("StatusBitfield(ready_for_commands: true, command_received: true, sysrdy: false, "
                         "in_motion: true, packet_rate: 2)")
    assert status.status == 0x2B and status.time_stamp == status.seq * 4
    assert status.joints(core.JointFormat.AbsDeg, SIX)[2] == 50
    absrad = status.joints(core.JointFormat.AbsRad, SIX)
    assert absrad[2] == pytest.approx(50 / 180 * math.pi) and absrad[6:] == [0, 0, 0]
    assert str(status).startswith(f"RobotStatePacket ( seq: {status.seq}, status: StatusBitfield(")
    assert str(status).endswith(", joints: [10.0, 20.0, 30.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0], "
                                "motor_current: [0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0] )")
    assert driver.pull_states() == []


# --- stopping --------------------------------------------------------------------------------------


def test_stop_keeps_the_driver_started(driver, ctl):
    driver.connect()
    driver.start(0.05)
    driver.stop()
    assert ctl.wait_received(2, 1)[0]["data"] == bytes.fromhex("0000000200000003")
    assert ctl.received(4)[0]["data"] == bytes.fromhex("0000000400000003")
    assert driver.is_started()
    driver.disconnect()
    assert len(ctl.wait_received(2, 2)) == 2
    assert not driver.is_connected() and driver.pull_states() == []


def test_disconnect_delivers_its_stop_while_the_runner_is_busy(ctl):
    ctl.configure(period=0.0002)
    for _ in range(10):
        ctl.clear()
        d = stmo.StreamMotionDriver(ctl.address)
        d.connect()
        d.start(0.1)
        d.command_motion_batch([joint_command(i) for i in range(100)])
        d.disconnect()
        assert len(ctl.wait_received(2, 1, timeout=2)) == 1


def test_dropping_the_driver_joins_its_runner(ctl):
    before = runner_threads()
    d = stmo.StreamMotionDriver(ctl.address)
    d.connect()
    assert runner_threads() == before + 1
    d.start(0.05)
    del d
    assert runner_threads() == before
    assert ctl.wait_received(2, 1)


# --- the controller's faults -----------------------------------------------------------------------


FAULTS = [
    ("seven bytes", b"\0" * 7, [("kestrow.stmo.proto", "Received packet too short: 7 bytes"),
                                ("kestrow.stmo.driver", "Received unknown packet: (7) [0, 0, 0, 0, 0, 0, 0]")]),
    ("short status", status_packet(999, bits=0)[:131], [("kestrow.stmo.driver", "Received unknown packet: (131) [")]),
    ("long status", status_packet(999, bits=0) + b"\0" * 4,
     [("kestrow.stmo.proto", "Warning: RobotStatusPacket decoded length 124 does not match data length 128")]),
    ("client type", struct.pack(">II", 5, 3) + b"\0" * 96, [("kestrow.stmo.driver", "Received unknown packet: (104) [0, 0, 0, 5,")]),
    ("unknown type", struct.pack(">II", 99, 3), [("kestrow.stmo.driver", "Received unknown packet: (8) [0, 0, 0, 99,")]),
    ("empty", b"", [("kestrow.stmo.driver", "Received empty packet")]),
]


@pytest.mark.parametrize("data, records", [f[1:] for f in FAULTS], ids=[f[0] for f in FAULTS])
def test_bad_datagrams_are_logged_and_the_cycle_goes_on(driver, ctl, caplog, data, records):
    with caplog.at_level(logging.INFO, logger="kestrow.stmo"):
        start_stepped(driver, ctl)
        ctl.send_raw(data)
        driver.command_motion(joint_command(3))
        sent, = step(ctl)
        assert sent["joints"][0] == 3, [(r["type"], r.get("seq"), r.get("joints", [None])[0]) for r in ctl.received()]

        def logged():
            got = [(r.name, r.getMessage()) for r in caplog.records]
            return all(any(n == name and m.startswith(text) for n, m in got) for name, text in records)
        assert wait_until(logged, timeout=2)
    seqs = [s.seq for s in driver.pull_states()]
    assert (999 in seqs) == (data[:4] == b"\0\0\0\0" and len(data) >= 132)


def test_a_flood_keeps_only_the_newest_states(driver, ctl):
    ctl.configure(period=0.0)
    driver.connect()
    driver.start(0.05)
    time.sleep(0.3)
    ctl.configure(period=None)
    time.sleep(0.05)
    last = ctl.send_status(bits=0)[0]
    time.sleep(0.05)
    states = driver.pull_states()
    assert len(states) == 50 and states[-1].seq == last
    assert [s.seq for s in states] == sorted(s.seq for s in states)  # the kernel may drop some of a flood


def test_a_silent_controller(driver, ctl):
    ctl.set_silent(True)
    driver.connect()
    with pytest.raises(TimeoutError):
        driver.start(0.1)
    assert driver.is_connected() and driver.pull_states() == []
    assert driver.wait_for_command_position(timeout_ms=50) is None


def test_no_controller_at_all(caplog):
    with caplog.at_level(logging.ERROR, logger="kestrow.stmo.driver"):
        d = stmo.StreamMotionDriver("127.0.0.1")
        d.connect()
        with pytest.raises(TimeoutError):
            d.start(0.1)
        d.disconnect()
    assert not d.is_connected()


# --- movement limits -------------------------------------------------------------------------------


def test_fetch_movement_limits(driver, ctl):
    ctl.configure(period=None)
    ctl.set_table_action(2, 1, "drop:1")   # answered only by the second sweep
    ctl.set_table_action(3, 0, "twice")    # the repeat is ignored
    ctl.set_table_action(4, 2, "axis:7")   # another axis first: ignored, then answered right
    ctl.set_table_action(5, 2, "drop:1")
    driver.connect()
    driver.start(0.05)
    limits = driver.fetch_movement_limits()
    assert limits.vmax == 2000 and len(limits.joints) == 6
    for axis, joint in enumerate(limits.joints, 1):
        for kind, c in enumerate([joint.velocity, joint.acceleration, joint.jerk]):
            assert c.no_payload == [axis * 1000 + kind * 100 + k for k in range(20)]
            assert c.max_payload == [axis * 1000 + kind * 100 + k + 0.5 for k in range(20)]
    assert ctl.received(3)[4]["data"] == bytes.fromhex("00000003000000030000000200000001")  # axis 2, acceleration
    requests = [(r["axis"], r["limit_type"]) for r in ctl.received(3)]
    assert requests[:18] == [(a, t) for a in range(1, 7) for t in range(3)]
    assert (2, 1) in requests[18:] and (4, 2) in requests[18:]

    # Cached for the life of the driver, across a reconnect.
    ctl.clear()
    assert driver.fetch_movement_limits(extra_axis=4).as_json() == limits.as_json()
    driver.disconnect()
    with pytest.raises(Exception, match="^StreamMotionError: Not connected$"):
        driver.fetch_movement_limits()
    driver.connect()
    with pytest.raises(Exception, match="^StreamMotionError: Not started$"):
        driver.fetch_movement_limits()
    driver.start(0.05)
    assert driver.fetch_movement_limits().as_json() == limits.as_json()
    assert ctl.received(3) == []


def test_fetch_movement_limits_refuses_more_than_three_extra_axes(driver, ctl):
    driver.connect()
    driver.start(0.05)
    with pytest.raises(Exception) as err:
        driver.fetch_movement_limits(extra_axis=4)
    assert str(err.value) == "StreamMotionError: Joint data len is too small: 9"
    assert ctl.received(3) == []


def test_ctrl_c_ends_a_fetch_that_gets_no_answer(driver, ctl, ctrl_c):
    ctl.set_table_action(1, 0, "silent")
    driver.connect()
    driver.start(0.05)
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    began = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        driver.fetch_movement_limits()
    assert time.monotonic() - began < 2
    timer.join()


@pytest.mark.parametrize("silence", [
    lambda ctl: ctl.configure(answer_tables=False),    # the controller answers the start only
    lambda ctl: ctl.set_table_action(6, 2, "silent"),  # every table but the last one arrives
], ids=["no-table", "one-missing"])
def test_a_fetch_gives_up_after_5_s_without_a_new_table(driver, ctl, silence):
    driver.connect()
    driver.start(0.05)
    silence(ctl)
    with pytest.raises(TimeoutError) as err:
        driver.fetch_movement_limits()
    assert str(err.value) == "Timeout"

    # The connection stays, nothing was cached, and the tables of the failed call are gone: the
    # next call asks for every one of them again.
    assert driver.is_connected() and driver.is_started() and not driver.has_connection_errored()
    ctl.configure(answer_tables=True)
    ctl.set_table_action(6, 2, "answer")
    ctl.clear()
    limits = driver.fetch_movement_limits()
    assert len(limits.joints) == 6 and limits.vmax == 2000
    requests = [(r["axis"], r["limit_type"]) for r in ctl.received(3)]
    assert requests[:18] == [(a, t) for a in range(1, 7) for t in range(3)]


def test_a_forked_child_does_not_use_the_parents_connection(driver, ctl, forked):
    start_stepped(driver, ctl)

    def child():
        with pytest.raises(Exception, match="^StreamMotionError: Not connected$"):
            driver.command_motion(joint_command(1))
        return (not driver.is_connected() and not driver.is_started() and driver.has_connection_errored()
                and driver.pull_states() == [] and driver.disconnect() is None)
    assert forked(child)
    assert driver.is_connected() and not driver.has_connection_errored()
    driver.command_motion(joint_command(5))
    sent, = step(ctl)
    assert sent["joints"][0] == 5
