"""Conversions every protocol shares through the binding and record layers: a Python float or a
JSON number stored in a single-precision field rounds the same way whatever the class or path, and
a setter refusing a value names the attribute being set."""

import json
import math
import struct

import pytest

from _kestrow_core import JointFormat, JointTemplate, hmi, rmi, stmo

pytestmark = pytest.mark.timeout(60)

W = 2.0  # every wait on the HMI fake

FLT_MAX = struct.unpack("<f", struct.pack("<I", 0x7F7FFFFF))[0]
HALFWAY = FLT_MAX + 2.0**103  # FLT_MAX plus half its last step: ties to even, the infinity
BELOW = math.nextafter(HALFWAY, 0.0)

# (id, value given, single stored)
VALUES = [
    ("shortest-text-of-FLT_MAX", 3.4028235e38, FLT_MAX),
    ("negative-FLT_MAX-text", -3.4028235e38, -FLT_MAX),
    ("just-below-halfway", BELOW, FLT_MAX),
    ("negative-just-below-halfway", -BELOW, -FLT_MAX),
    ("halfway", HALFWAY, math.inf),
    ("negative-halfway", -HALFWAY, -math.inf),
    ("far-beyond", 1e40, math.inf),
    ("inf", math.inf, math.inf),
    ("negative-inf", -math.inf, -math.inf),
    ("nan", math.nan, math.nan),
    ("rounded", 0.1, 0.10000000149011612),
]


def same(got, expected):
    return math.isnan(got) if math.isnan(expected) else got == expected


def single(written):
    """The single a number written as JSON text stands for."""
    return struct.unpack("<f", struct.pack("<f", written))[0]


NO_JSON = object()  # the class writes no JSON


# Each store takes a value and `hmi_ctx` (which gives the HMI context; only the HMI stores call it),
# and gives the single read back and the JSON the class writes for it (None for null, NO_JSON for a
# class that writes none), or None where it cannot take the value at all.
def wait_time_constructed(v, ctx):
    w = rmi.FrcWaitTime(v)
    return w.time, json.loads(str(w))["Time"]


def wait_time_set(v, ctx):
    w = rmi.FrcWaitTime(0)
    w.time = v
    return w.time, json.loads(str(w))["Time"]


def joint_angles(v, ctx):
    j = rmi.JointAngles(JointFormat.FanucDeg, JointTemplate.SIX, 0, v, 0, 0, 0, 0)
    return j.as_array()[1], json.loads(str(j))["J2"]


def pose(v, ctx):
    p = stmo.PoseData(v, 0, 0, 0, 0, 0)
    p.w = v
    assert same(p.w, p.x)
    return p.x, NO_JSON


def constraint(v, ctx):
    c = stmo.AxisMotionConstraint([0.0] * 19 + [v], [v] * 20)
    limits = stmo.JointMovementLimits(1, [stmo.JointMovementLimit(c, c, c)] * 6)
    written = json.loads(limits.as_json())["joints"][5]["jerk"]
    assert written["no_payload"][19] == written["max_payload"][0]
    return c.no_payload[19], written["max_payload"][0]


def limits_document(v, ctx):
    if not math.isfinite(v):
        return None  # JSON has no spelling for it
    c = {"no_payload": [v] * 20, "max_payload": [v] * 20}
    doc = {"vmax": 1, "joints": [{"velocity": c, "acceleration": c, "jerk": c}] * 6 + [None] * 3}
    limits = stmo.JointMovementLimits.from_json(json.dumps(doc))  # the number's shortest text
    return limits.joints[0].velocity.max_payload[7], NO_JSON


def hmi_cartesian(v, ctx):
    cart = ctx().position().cartesian
    cart.x = v
    return cart.x, NO_JSON


def hmi_joint(v, ctx):
    joint = ctx().position().joint
    joint.j9 = v
    return joint.j9, NO_JSON


def hmi_real_register(v, ctx):
    assert ctx().real().write(ctx().driver, v).wait_timeout(W) is None
    return struct.unpack("<f", ctx().snpx.get_var("R[1]"))[0], NO_JSON


STORES = [
    ("rmi-FrcWaitTime-constructor", wait_time_constructed),
    ("rmi-FrcWaitTime-setter", wait_time_set),
    ("rmi-JointAngles-constructor", joint_angles),
    ("stmo-PoseData", pose),
    ("stmo-AxisMotionConstraint-as_json", constraint),
    ("stmo-JointMovementLimits-from_json", limits_document),
    ("hmi-CartesianData-setter", hmi_cartesian),
    ("hmi-JointData-setter", hmi_joint),
    ("hmi-Real-register-write", hmi_real_register),
]


class HmiContext:
    """The SNPX fake and a connected HMI driver; each ASG variable is registered when first used."""

    def __init__(self, snpx, driver):
        self.snpx, self.driver = snpx, driver
        self._position = self._real = None

    def position(self):
        if self._position is None:
            self.snpx.set_var("$POS", bytes(100))
            self._position = self.driver.register_sysvar_asg(hmi.PositionData, name="$POS", timeout_secs=W)
        return self._position.read(self.driver).wait_timeout(W)

    def real(self):
        if self._real is None:
            self._real = self.driver.register_asg(float, index=1, timeout_secs=W)
        return self._real


@pytest.fixture
def hmi_ctx(request):
    """Gives the HMI context, starting the SNPX fake and connecting the driver on the first call
    only: the RMI and Stream Motion cases never call it."""
    made = []

    def get():
        if not made:
            made.append(HmiContext(request.getfixturevalue("snpx"), request.getfixturevalue("driver")))
        return made[0]

    return get


@pytest.mark.parametrize("store", [s[1] for s in STORES], ids=[s[0] for s in STORES])
def test_single_precision_fields_round_to_nearest(hmi_ctx, store):
    failures = []
    for name, given, expected in VALUES:
        outcome = store(given, hmi_ctx)
        if outcome is None:
            continue
        stored, written = outcome
        if written is NO_JSON:
            wrote_right = True
        elif math.isfinite(expected):
            wrote_right = written is not None and single(written) == expected
        else:
            wrote_right = written is None
        if not same(stored, expected) or not wrote_right:
            failures.append((name, given, stored, written))
    assert failures == []


# ---- setter error texts -----------------------------------------------------------------------

def position(ctx):
    """An HMI position read back from the fake."""
    return ctx().position()


# (id, make the object from `hmi_ctx`, attribute, value, exception, text)
SETTERS = [
    ("hmi-cartesian-flag", lambda c: position(c).cartesian, "is_valid", 1, TypeError,
     "argument 'is_valid': 'int' object is not an instance of 'bool'"),
    ("hmi-joint-flag", lambda c: position(c).joint, "is_valid", None, TypeError,
     "argument 'is_valid': 'None' is not an instance of 'bool'"),
    ("hmi-float", lambda c: position(c).cartesian, "x", "1", TypeError, "argument 'x': must be real number, not str"),
    ("hmi-enum", lambda c: position(c).cartesian, "flip", 1, TypeError,
     "argument 'flip': 'int' object is not an instance of 'FlipState'"),
    ("hmi-int", lambda c: position(c).cartesian, "turn4", 1.5, TypeError,
     "argument 'turn4': 'float' object cannot be interpreted as an integer"),
    ("hmi-record", position, "joint", 1, TypeError, "argument 'joint': 'int' object is not an instance of 'JointData'"),
    ("hmi-int-range", lambda c: position(c).frame, "uf", 40000, OverflowError,
     "out of range integral type conversion attempted"),
    ("rmi-float", lambda c: rmi.FrcWaitTime(1), "time", "1", TypeError, "argument 'time': must be real number, not str"),
    ("rmi-str", lambda c: rmi.FrcCall("A"), "program_name", 1, TypeError,
     "argument 'program_name': 'int' object is not an instance of 'str'"),
    ("stmo-float", lambda c: stmo.PoseData(0, 0, 0, 0, 0, 0), "e3", None, TypeError,
     "argument 'e3': must be real number, not NoneType"),
]


@pytest.mark.parametrize("make, attr, value, exc, text", [s[1:] for s in SETTERS], ids=[s[0] for s in SETTERS])
def test_setters_name_the_attribute(hmi_ctx, make, attr, value, exc, text):
    obj = make(hmi_ctx)
    before = str(getattr(obj, attr))
    with pytest.raises(exc) as err:
        setattr(obj, attr, value)
    assert str(err.value) == text
    assert str(getattr(obj, attr)) == before
