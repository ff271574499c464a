"""HSPO packet layouts, lengths and text forms, decoded by the broker from datagrams sent over loopback."""

import math
import struct

import pytest

from _kestrow_core import JointFormat, JointTemplate, JointType, hspo
from fakes import hspo_sender as hs


@pytest.fixture(scope="module")
def link(hspo_site):
    """A receiver and the sender whose packets it gets, with a buffer large enough to hold everything."""
    receiver = hspo.HspoReceiver(hspo_site.sources[0], packet_buffer_size=4096, connection_timeout_secs=10.0)
    sender = hspo_site.sender(0)
    hs.prime(receiver, sender)
    return receiver, sender


MARKER = hs.variables(clock=0, data=(-1.0,) * 10)


def arrivals(link, datagram: bytes) -> dict:
    """Sends `datagram` and then a marker; gives what reached each queue before the marker."""
    receiver, sender = link
    sender.send(datagram, MARKER)
    got = {"tcp": None, "joint": None, "var": None}
    while (packet := receiver.wait_for_var_packet(5.0)).data[0] != -1.0:
        got["var"] = packet
    got["tcp"] = receiver.try_recv_tcp_packet()
    got["joint"] = receiver.try_recv_joint_packet()
    return got


def deliver(link, datagram: bytes, kind: str):
    """The packet that `datagram` put into queue `kind`, or None."""
    return arrivals(link, datagram)[kind]


def f32(x: float) -> float:
    return struct.unpack(">f", struct.pack(">f", x))[0]


def test_tcp_pose_layout(link):
    datagram = bytes.fromhex(
        "01020304" "00000005" "0a0b0c0d" "0001"   # version, index, clock, type
        "0002"                                     # motion group
        "3fc00000" "c0000000" "3e800000"           # x 1.5, y -2, z 0.25
        "00000000" "42c80000" "bf000000"           # yaw 0, pitch 100, roll -0.5
        "deadbeef" "00000007")                     # status, io
    assert len(datagram) == 48
    p = deliver(link, datagram, "tcp")
    assert (p.version, p.index, p.clock, p.motion_group) == (0x01020304, 5, 0x0A0B0C0D, 2)
    assert (p.x, p.y, p.z, p.yaw, p.pitch, p.roll) == (1.5, -2.0, 0.25, 0.0, 100.0, -0.5)
    assert (p.status, p.io) == (0xDEADBEEF, 7)
    assert str(p) == ("TcpCartesianPositionPacket { version: 16909060, index: 5, clock: 168496141, type: 1, "
                      "motion_group: 2, x: 1.5, y: -2, z: 0.25, yaw: 0, pitch: 100, roll: -0.5, "
                      "status: 3735928559, io: 7 }")


def test_joint_angles_layout(link):
    values = bytes.fromhex("3f800000 40000000 40400000 40800000 40a00000 40c00000 40e00000 41000000 41100000")
    datagram = bytes.fromhex("00000063 ffffffff 00000010 0004 0003") + values + bytes.fromhex("00000001 80000000")
    assert len(datagram) == 60
    p = deliver(link, datagram, "joint")
    assert (p.version, p.index, p.clock, p.motion_group, p.status, p.io) == (99, 0xFFFFFFFF, 16, 3, 1, 0x80000000)
    assert p.joints(JointFormat.FanucRad, JointTemplate.SIX) == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0]
    assert str(p) == ("JointAnglesPacket { version: 99, index: 4294967295, clock: 16, type: 4, motion_group: 3, "
                      "joints: [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0], status: 1, io: 2147483648 }")


def test_variables_layout(link):
    # No motion group: the ten values start right after the type.
    data = [0.0, 1.0, 0.00001, -0.0, 2.5e16, 1e-4, 123456789.0, math.inf, -1.5, 0.1]
    datagram = bytes.fromhex("00000000 00000001 00000002 0010") + struct.pack(">10f", *data)
    assert len(datagram) == 54
    p = deliver(link, datagram, "var")
    assert (p.version, p.index, p.clock) == (0, 1, 2)
    assert p.data == [f32(v) for v in data]
    assert p.data is not p.data  # a new list on every read
    assert str(p) == ("VariablesPacket { version: 0, index: 1, clock: 2, type: 16, data: [0.0, 1.0, 1e-5, -0.0, "
                      "2.5e16, 0.0001, 123456790.0, inf, -1.5, 0.1] }")


@pytest.mark.parametrize("value, text", [
    (1.0, "1"), (0.001, "0.001"), (-0.0, "-0"), (math.nan, "NaN"), (-math.inf, "-inf"), (1e-7, "0.0000001"),
    (3.4028234663852886e38, "340282350000000000000000000000000000000"), (123456789.0, "123456790"),
])
def test_plain_float_text(link, value, text):
    p = deliver(link, hs.tcp(pose=(value, 0, 0, 0, 0, 0)), "tcp")
    assert f"x: {text}," in str(p)


CUT = [  # (case, datagram, queue that gets it or None)
    ("13 bytes", hs.raw(hs.TCP, 13, clock=777), None),
    ("empty", b"", None),
    ("tcp 47", hs.tcp(clock=777)[:47], None),
    ("tcp 48", hs.tcp(), "tcp"),
    ("tcp 49", hs.tcp() + b"\xff", "tcp"),
    ("joints 59", hs.joints(clock=777)[:59], None),
    ("joints 60", hs.joints(), "joint"),
    ("variables 53", hs.variables(clock=777)[:53], None),
    ("variables 54", hs.variables(), "var"),
    ("type 2", hs.raw(2, 60, clock=777), None),
    ("type 17", hs.raw(17, 60, clock=777), None),
    ("over 2048 bytes", hs.joints() + bytes(3000), "joint"),
    ("version 0", hs.joints(version=0), "joint"),
]


@pytest.mark.parametrize("datagram, queue", [c[1:] for c in CUT], ids=[c[0] for c in CUT])
def test_datagram_lengths_and_types(link, datagram, queue):
    receiver, _ = link
    before = receiver.clock_micros()
    got = arrivals(link, datagram)
    assert {k for k, v in got.items() if v is not None} == ({queue} if queue else set())
    # What is dropped leaves the clock alone (every kept datagram here has clock 0, as the marker).
    assert receiver.clock_micros() == before


def test_joints_conversion(link):
    p = deliver(link, hs.joints(values=(0.1, 0.5, 0.25, 1, 2, 3, 7, 8, 9)), "joint")
    stored = [f32(v) for v in (0.1, 0.5, 0.25, 1, 2, 3, 7, 8, 9)]
    deg = lambda v: f32(f32(v * 180.0) / f32(math.pi))  # noqa: E731
    assert p.joints(JointFormat.FanucRad, JointTemplate.SIX) == stored
    assert p.joints(JointFormat.AbsRad, JointTemplate.SIX) == stored[:2] + [0.75] + stored[3:]
    fanuc_deg = p.joints(JointFormat.FanucDeg, JointTemplate.SIX)
    assert [round(v, 6) for v in fanuc_deg[1:3]] == [28.647888, 14.323944]
    assert fanuc_deg == [deg(v) for v in stored[:6]] + stored[6:]
    abs_deg = p.joints(JointFormat.AbsDeg, JointTemplate.SIX)
    assert round(abs_deg[2], 6) == 42.971832
    # Four rotary joints: only J1 to J4 turn into degrees; J3 still gets J2 added.
    four = p.joints(JointFormat.AbsDeg, JointTemplate.FOUR)
    assert four == [deg(stored[0]), deg(stored[1]), deg(f32(stored[1] + stored[2])), deg(stored[3])] + stored[4:]
    # A linear joint keeps its value.
    track = JointTemplate([JointType.Linear] + [JointType.Rotary] * 8)
    assert p.joints(JointFormat.FanucDeg, track)[0] == stored[0]
    with pytest.raises(TypeError, match="argument 'template'"):
        p.joints(JointFormat.AbsRad, "SIX")


def test_packet_classes_are_read_only(link):
    p = deliver(link, hs.tcp(), "tcp")
    for cls in (hspo.TcpCartesianPositionPacket, hspo.JointAnglesPacket, hspo.VariablesPacket):
        with pytest.raises(TypeError):
            cls()
    with pytest.raises(AttributeError):
        p.x = 1.0
    assert not hasattr(p, "type")
    assert [n for n in vars(hspo.JointAnglesPacket) if not n.startswith("_")] == [
        "joints", "version", "index", "clock", "motion_group", "status", "io"]


BROKER_DOCS = {
    "initialize_broker": "Initializes the global HSPO broker, binding a socket to `listen_on` and spawning a background "
                         "listener thread.\n\nThis must be called before creating any [`HspoReceiver`]. Calling it again "
                         "after initialization is a no-op.",
    "destroy_broker": "Shuts down the global HSPO broker\n\nIf `wait_for_thread` is `true`, this will block until the "
                      "broker thread has fully exited.",
    "has_broker_errored": "Checks if the HSPO broker thread has encountered an error.\nIf this returns `true`, the broker "
                          "is likely non-functional and should be destroyed and re-initialized.",
}

# (item of hspo, in the order added; text signature; __doc__)
ITEMS = [
    ("HspoReceiver", "(ip_of_interest, packet_buffer_size=128, connection_timeout_secs=0.016)",
     "Receives HSPO (High Speed Position Output) packets from a specific FANUC controller.\n\nCreated via "
     "[`initialize_broker`] followed by [`try_new`](Self::try_new). Packets are buffered internally\nand can be "
     "consumed with blocking or non-blocking methods."),
    ("initialize_broker", "(listen_on, thread_config=None)", BROKER_DOCS["initialize_broker"]),
    ("destroy_broker", "(wait_for_thread=True)", BROKER_DOCS["destroy_broker"]),
    ("has_broker_errored", "()", BROKER_DOCS["has_broker_errored"]),
    ("TcpCartesianPositionPacket", None,
     "A packet from a FANUC controller containing the TCP (Tool Center Point) cartesian position."),
    ("JointAnglesPacket", None, "A packet from a FANUC controller containing joint angle values."),
    ("VariablesPacket", None, "A packet from a FANUC controller containing up to 10 user-configured variable values."),
]


def test_submodule_surface():
    assert hspo.__all__ == [item[0] for item in ITEMS]
    for name, signature, doc in ITEMS:
        item = getattr(hspo, name)
        assert (item.__text_signature__, item.__doc__) == (signature, doc), name
        if isinstance(item, type):
            assert (item.__module__, item.__qualname__) == ("builtins", name)
    methods = [n for n in vars(hspo.HspoReceiver) if not n.startswith("_")]
    assert methods[:4] == ["is_connected", "clock_micros", "clock_ms", "clock_pair_micros"]
    assert methods[-3:] == ["clear_joint_packet_buffer", "clear_tcp_packet_buffer", "clear_var_packet_buffer"]
    for name, doc in [
        ("is_connected", "Returns `true` if a packet has been received from this robot recently."),
        ("clock_micros",
         "Returns the cumulative HSPO clock in microseconds, accounting for wraps of the controller's 32-bit clock."),
        ("clock_ms", "Returns the cumulative HSPO clock in milliseconds."),
        ("clock_pair_micros", "Returns a pair of `(hspo_clock_micros, system_time_micros)` for correlating controller "
                              "time with system time."),
    ]:
        method = getattr(hspo.HspoReceiver, name)
        assert (method.__text_signature__, method.__doc__) == ("($self)", doc)
    joints = hspo.JointAnglesPacket.joints
    assert joints.__text_signature__ == "($self, format, template)"
    assert joints.__doc__ == ("Returns the joint angles converted from the internal FANUC radian format to the "
                              "specified format and template.")


KINDS = {"tcp": "TCP cartesian position", "joint": "joint angles", "var": "variables"}


@pytest.mark.parametrize("key", KINDS)
def test_queue_method_texts(key):
    what = KINDS[key]
    texts = {
        f"wait_for_{key}_packet": f"Blocks until a {what} packet is received or the timeout elapses.",
        f"try_recv_{key}_packet":
            f"Returns the next buffered {what} packet without blocking, or `None` if the buffer is empty.",
        f"recv_all_{key}_packets": f"Drains and returns all buffered {what} packets.",
        f"clear_{key}_packet_buffer": f"Discards all buffered {what} packets.",
    }
    for name, doc in texts.items():
        method = getattr(hspo.HspoReceiver, name)
        assert method.__doc__ == doc
        assert method.__text_signature__ == ("($self, timeout_secs)" if name.startswith("wait") else "($self)")
