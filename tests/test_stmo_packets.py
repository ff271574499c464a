"""The Python classes of the stmo submodule that need no controller: the surface, the I/O types,
poses, and motion commands built from joints or poses."""

import collections.abc
import math

import pytest

import _kestrow_core as core

stmo = core.stmo
JF = core.JointFormat
SIX = core.JointTemplate.SIX

CLASSES = ["PoseData", "MotionCommandPacket", "IoType", "StatusBitfield", "RobotStatusPacket",
           "CommandPositionResponsePacket", "AxisMotionConstraint", "JointMovementLimit", "JointMovementLimits",
           "StreamMotionDriver"]


def test_submodule_holds_the_ten_classes_in_order():
    assert stmo.__all__ == CLASSES
    assert all(getattr(stmo, name).__module__ == "builtins" for name in CLASSES)


@pytest.mark.parametrize("cls, signature, doc_start", [
    ("StreamMotionDriver", "(addr)", ""),
    ("PoseData", "(x, y, z, w, p, r, e1=0.0, e2=0.0, e3=0.0)", ""),
    ("JointMovementLimits", "(vmax, joints)", "\n * Movement limits for all 6 joint axes.\n"),
    ("AxisMotionConstraint", "(no_payload, max_payload)", "\n * Motion constraints for a derivative"),
    ("JointMovementLimit", "(velocity, acceleration, jerk)", "\n * Movement limits for a single joint axis.\n"),
])
def test_class_signatures_and_docstrings(cls, signature, doc_start):
    c = getattr(stmo, cls)
    assert c.__text_signature__ == signature
    if doc_start == "":
        assert c.__doc__ == ""  # a text signature without a docstring
    else:
        assert c.__doc__.startswith(doc_start) and c.__doc__.endswith("\n ")


@pytest.mark.parametrize("cls", ["MotionCommandPacket", "IoType", "StatusBitfield", "RobotStatusPacket",
                                 "CommandPositionResponsePacket"])
def test_classes_without_constructor_refuse_instantiation(cls):
    with pytest.raises(TypeError):
        getattr(stmo, cls)()
    assert getattr(stmo, cls).__doc__ is None


def test_method_signatures():
    d = stmo.StreamMotionDriver
    assert d.wait_for_command_position.__text_signature__ == "($self, timeout_ms=200)"
    assert d.fetch_movement_limits.__text_signature__ == "($self, extra_axis=0)"
    assert stmo.MotionCommandPacket.try_from_joints.__text_signature__ == "(format, template, joints)"
    assert stmo.JointMovementLimits.from_json.__text_signature__ == "(json_str)"
    assert stmo.AxisMotionConstraint.calculate.__text_signature__ == "($self, tcp_speed, payload, vmax, max_payload)"


def test_io_type_members():
    names = ["None", "DI", "DO", "RI", "RO", "SI", "SO", "WI", "WO", "UI", "UO", "WSI", "WSO", "F", "M"]
    codes = [0, 1, 2, 8, 9, 11, 12, 16, 17, 20, 21, 26, 27, 35, 36]
    assert [int(getattr(stmo.IoType, n)) for n in names] == codes
    assert str(getattr(stmo.IoType, "None")) == "None"
    assert repr(stmo.IoType.F) == "IoType.F"
    assert stmo.IoType.DI is stmo.IoType.DI
    assert stmo.IoType.DI != 1


def test_pose_data():
    p = stmo.PoseData(1, 2, 3, 4, 5, 6)
    assert str(p) == "PoseData { x: 1, y: 2, z: 3, w: 4, p: 5, r: 6, e1: 0, e2: 0, e3: 0 }"
    assert p.to_array() == [1, 2, 3, 4, 5, 6, 0, 0, 0]
    q = stmo.PoseData(0.1, 0, 0, 0, 0, 0, e3=1e39)
    assert q.x == 0.10000000149011612 and q.e3 == math.inf
    assert str(q).startswith("PoseData { x: 0.1, ") and str(q).endswith("e3: inf }")
    q.y = -0.0
    assert "y: -0," in str(q)
    with pytest.raises(AttributeError, match="property has no deleter"):
        del q.x
    with pytest.raises(TypeError):
        q.z = "a"
    with pytest.raises(TypeError):
        stmo.PoseData(1, 2, 3)


def test_plain_float_style_never_uses_exponents():
    p = stmo.PoseData(3.4028234663852886e38, 123456789.0, 1e-7, -2.5, math.nan, -math.inf)
    assert str(p).startswith("PoseData { x: 340282350000000000000000000000000000000, y: 123456790, "
                             "z: 0.0000001, w: -2.5, p: NaN, r: -inf, ")


class MySequence(collections.abc.Sequence):
    def __init__(self, items):
        self.items = list(items)

    def __getitem__(self, i):
        return self.items[i]

    def __len__(self):
        return len(self.items)


def joints_of(packet):
    text = str(packet)
    return [float(v) for v in text[text.index("joints: [") + 9:text.rindex("]")].split(", ")]


@pytest.mark.parametrize("fmt, values, expected", [
    (JF.FanucDeg, [1, 2, 3, 4, 5, 6, 7, 8], [1, 2, 3, 4, 5, 6, 0, 0, 0]),
    (JF.AbsDeg, (0, 10, 30, 0, 0, 0), [0, 10, 20, 0, 0, 0, 0, 0, 0]),
    (JF.FanucRad, MySequence([math.pi, 0, 0, 0, 0, 0]), [180, 0, 0, 0, 0, 0, 0, 0, 0]),
])
def test_try_from_joints_converts_to_fanuc_degrees(fmt, values, expected):
    packet = stmo.MotionCommandPacket.try_from_joints(fmt, SIX, values)
    assert joints_of(packet) == pytest.approx(expected)
    assert str(packet).startswith("MotionCommandPacketDouble { seq: 0, last_command: false, read_io_type: None, "
                                  "read_io_index: 0, read_io_mask: 0, joint_format: true, write_io_type: None, ")


@pytest.mark.parametrize("template, values, exc, text", [
    (core.JointTemplate([core.JointType.Rotary] * 3), [0] * 6, Exception, "StreamMotionError: Invalid Joint Count: 3"),
    (SIX, [0] * 5, Exception, "StreamMotionError: Joint data len is too small: 5"),
    (SIX, 5, TypeError, "argument 'joints': 'int' object is not an instance of 'Sequence'"),
    (SIX, [0, "x", 0, 0, 0, 0], TypeError, "must be real number, not str"),
])
def test_try_from_joints_errors(template, values, exc, text):
    with pytest.raises(exc) as err:
        stmo.MotionCommandPacket.try_from_joints(JF.FanucDeg, template, values)
    assert type(err.value) is exc and str(err.value) == text


def test_from_pose_and_setters():
    packet = stmo.MotionCommandPacket.from_pose(stmo.PoseData(0.1, 0, 0, 0, 0, 0))
    text = str(packet)
    assert "joint_format: false" in text and "joints: [0.10000000149011612, 0.0," in text
    packet.set_read_io(stmo.IoType.DI, 3, 0xFF)
    packet.set_write_io(io_type=stmo.IoType.WSO, index=1, mask=2, value=65535)
    packet.set_last_command(True)
    text = str(packet)
    assert ("last_command: true, read_io_type: DI, read_io_index: 3, read_io_mask: 255, joint_format: false, "
            "write_io_type: WSO, write_io_index: 1, write_io_mask: 2, write_io_value: 65535, ") in text
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        packet.set_read_io(stmo.IoType.DI, 65536, 0)
    with pytest.raises(TypeError, match="argument 'io_type'"):
        packet.set_read_io(1, 0, 0)
    with pytest.raises(TypeError, match="argument 'last'"):
        packet.set_last_command(1)
    with pytest.raises(TypeError, match="argument 'pose'"):
        stmo.MotionCommandPacket.from_pose(None)
