"""The 16 RMI instructions and their replies: wire lines, text forms, attributes, envelopes and the
rmi.Instruction / rmi.InstructionResponse variant classes.

rmi.Configuration and rmi.Position have no constructor, and reply classes none either: programs take
them from the controller. The tests that need them get them from the fake controller through the
driver, and are skipped while the driver is not part of the module.
"""

import json
import math

import pytest

import _kestrow_core as k
from fakes.rmi_controller import error_id, reply

rmi = k.rmi

INT_RANGE = "out of range integral type conversion attempted"

# What the fake reports when asked for the cartesian position (twice: target, then via point).
CONFIG = {"UToolNumber": 1, "UFrameNumber": 2, "Front": 1, "Up": 1, "Left": 0, "Flip": -1,
          "Turn4": 0, "Turn5": 0, "Turn6": 1}
POSITION = {"X": 100.5, "Y": -20.25, "Z": 300.0, "W": 180.0, "P": 0.0, "R": 90.0,
            "Ext1": 0.0, "Ext2": 0.0, "Ext3": 0.0}
VIA_CONFIG = dict(CONFIG, UToolNumber=3, Turn4=-2)
VIA_POSITION = dict(POSITION, X=50.0, Y=25.0, Ext1=1.5)
JOINTS = {f"J{i}": float(i) if i <= 6 else 0.0 for i in range(1, 10)}


def joint_angles():
    return rmi.JointAngles(k.JointFormat.FanucDeg, k.JointTemplate.SIX, 1, 2, 3, 4, 5, 6)


# --- one row per instruction, in the order of rmi.Instruction -----------------------------------
# name, constructor arguments ("cfg", "pos", "via_cfg", "via_pos" and "ja" stand for record
# objects), and the members the instruction writes after "Instruction" and "SequenceID".

def motion(target, speed_type, speed, term_type, term_value):
    return dict(target, SpeedType=speed_type, Speed=speed, TermType=term_type, TermValue=term_value)


CART = {"Configuration": CONFIG, "Position": POSITION}
CIRCLE = dict(CART, ViaConfiguration=VIA_CONFIG, ViaPosition=VIA_POSITION)
JREP = {"JointAngle": JOINTS}
S, T = rmi.SpeedType, rmi.TermType

TABLE = [
    ("FrcWaitDIN", (5, rmi.OnOff.ON), {"PortNumber": 5, "PortValue": "ON"}),
    ("FrcSetUFrame", (2,), {"FrameNumber": 2}),
    ("FrcSetUTool", (3,), {"ToolNumber": 3}),
    ("FrcWaitTime", (0.5,), {"Time": 0.5}),
    ("FrcSetPayLoad", (4,), {"ScheduleNumber": 4}),
    ("FrcCall", ("PNS0001",), {"ProgramName": "PNS0001"}),
    ("FrcLinearMotion", ("cfg", "pos", S.MMSec, 200, T.CNT, 50), motion(CART, "mmSec", 200, "CNT", 50)),
    ("FrcLinearRelative", ("cfg", "pos", S.InchMin, 10, T.FINE, 0), motion(CART, "InchMin", 10, "FINE", 0)),
    ("FrcLinearRelativeJRep", ("ja", S.TimeSec, 65535, T.CR, 100), motion(JREP, "Time", 65535, "CR", 100)),
    ("FrcJointMotion", ("cfg", "pos", S.MilliSeconds, 4294967295, T.CNT, 255),
     motion(CART, "mSec", 4294967295, "CNT", 255)),
    ("FrcJointRelative", ("cfg", "pos", S.MMSec, 0, T.FINE, 0), motion(CART, "mmSec", 0, "FINE", 0)),
    ("FrcCircularMotion", ("cfg", "pos", "via_cfg", "via_pos", S.MMSec, 100, T.CNT, 10),
     motion(CIRCLE, "mmSec", 100, "CNT", 10)),
    ("FrcCircularRelative", ("cfg", "pos", "via_cfg", "via_pos", S.InchMin, 7, T.CR, 1),
     motion(CIRCLE, "InchMin", 7, "CR", 1)),
    ("FrcJointMotionJRep", ("ja", S.MMSec, 65536, T.FINE, 0), motion(JREP, "mmSec", 65536, "FINE", 0)),
    ("FrcJointRelativeJRep", ("ja", S.MilliSeconds, 30, T.CNT, 0), motion(JREP, "mSec", 30, "CNT", 0)),
    ("FrcLinearMotionJRep", ("ja", S.TimeSec, 5, T.CNT, 100), motion(JREP, "Time", 5, "CNT", 100)),
]
NAMES = [row[0] for row in TABLE]
CARTESIAN = {row[0] for row in TABLE if "cfg" in row[1]}


def packet_name(name):
    return "FRC_" + name[3:]


def wire(name, seq, body):
    """The line the driver must write (without CR LF)."""
    return json.dumps({"Instruction": packet_name(name), "SequenceID": seq, **body}, separators=(",", ":"))


def text(name, body, seq=None):
    """The text of __str__: the same members, indented by two spaces, null for an unsent id."""
    return json.dumps({"Instruction": packet_name(name), "SequenceID": seq, **body}, indent=2)


# --- the fake controller and the records only it can give ---------------------------------------

@pytest.fixture(scope="module")
def fake(fake):
    fake.set_instruction_delay(0.002)
    return fake


def connect(fake, **config):
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(fake.address, **config))
    driver.connect()
    return driver


@pytest.fixture
def driver(fake):
    d = connect(fake)
    fake.clear()
    yield d
    if d.is_connected():
        d.disconnect()


@pytest.fixture(scope="module")
def records(fake):
    """Configuration and Position objects, as a program gets them: from a reply."""
    d = connect(fake)
    try:
        out = {}
        for suffix, cfg, pos in (("", CONFIG, POSITION), ("via_", VIA_CONFIG, VIA_POSITION)):
            fake.script("FRC_ReadCartesianPosition",
                        reply({"Command": "FRC_ReadCartesianPosition", "ErrorID": 0, "TimeTag": 1,
                               "Configuration": cfg, "Position": pos}))
            r = d.send(rmi.FrcReadCartesianPosition()).wait_timeout(5)
            out[suffix + "cfg"], out[suffix + "pos"] = r.config, r.pos
        return out
    finally:
        d.disconnect()


def build(name, args, request):
    def arg(a):
        if a == "ja":
            return joint_angles()
        if isinstance(a, str) and name in CARTESIAN and a in ("cfg", "pos", "via_cfg", "via_pos"):
            return request.getfixturevalue("records")[a]
        return a
    return getattr(rmi, name)(*[arg(a) for a in args])


# --- wire form and replies ----------------------------------------------------------------------

def test_sixteen_instructions_on_the_wire(records, driver, fake, request):
    """Each instruction goes out as its exact line, numbered from 1; each reply comes back as the
    instruction's own reply class with its error id and sequence number."""
    handles = [driver.send(build(name, args, request)) for name, args, _ in TABLE]
    replies = [h.wait_timeout(5) for h in handles]
    lines = fake.wait_lines(len(TABLE))
    assert lines == [wire(name, n, body) for n, (name, _, body) in enumerate(TABLE, start=1)]
    for n, (name, r) in enumerate(zip(NAMES, replies), start=1):
        assert type(r) is getattr(rmi, name + "Response")
        assert (r.error_id, r.sequence_id) == (0, n)


@pytest.mark.parametrize("name, args, body", TABLE, ids=NAMES)
def test_text_form(name, args, body, request):
    obj = build(name, args, request)
    assert str(obj) == text(name, body)
    # The text shows the record as it is; the envelope and the variant object show the same.
    assert str(getattr(rmi.Instruction, name)(obj)[0]) == str(obj)


def test_floats_widen_on_the_wire_only(driver, fake):
    """A single-precision 0.1 goes out as its double and shows as 0.1; a value too large for a
    single becomes an infinity, which is written as null."""
    w = rmi.FrcWaitTime(0.1)
    assert w.time == 0.10000000149011612
    assert str(w) == text("FrcWaitTime", {"Time": 0.1})
    big = rmi.FrcWaitTime(1e40)
    assert big.time == math.inf
    assert str(big) == text("FrcWaitTime", {"Time": None})
    for h in (driver.send(w), driver.send(big)):
        h.wait_timeout(5)
    assert fake.wait_lines(2) == [wire("FrcWaitTime", 1, {"Time": 0.10000000149011612}),
                                  wire("FrcWaitTime", 2, {"Time": None})]


def test_control_characters_cannot_split_the_line(driver, fake):
    name = 'A"\\\r\n{"Command":"FRC_Abort"}'
    driver.send(rmi.FrcCall(name)).wait_timeout(5)
    (line,) = fake.wait_lines(1)
    assert json.loads(line)["ProgramName"] == name
    assert str(rmi.FrcCall(name)) == text("FrcCall", {"ProgramName": name})


# --- constructors -------------------------------------------------------------------------------

def test_text_signatures_and_docs():
    for name, args, _ in TABLE:
        cls = getattr(rmi, name)
        reply_cls = getattr(rmi, name + "Response")
        assert cls.__module__ == "builtins" and cls.__doc__ == ""
        assert len(cls.__text_signature__.split(",")) == len(args)
        assert reply_cls.__doc__ is None
        assert cls.counterpart_typeinfo() is reply_cls and reply_cls.counterpart_typeinfo() is cls
    assert rmi.FrcCircularMotion.__text_signature__ == (
        "(configuration, position, via_configuration, via_position, speed_type, speed, term_type, term_value)")
    assert rmi.FrcLinearRelativeJRep.__text_signature__ == "(joint_angles, speed_type, speed, term_type, term_value)"


def test_keywords_in_any_order_equal_positions():
    ja = joint_angles()
    a = rmi.FrcJointMotionJRep(ja, S.MMSec, 10, T.CNT, 5)
    b = rmi.FrcJointMotionJRep(term_value=5, term_type=T.CNT, speed=10, speed_type=S.MMSec, joint_angles=ja)
    assert str(a) == str(b)


def jrep(cls, speed=10, term_value=5):
    return getattr(rmi, cls)(joint_angles(), S.MMSec, speed, T.CNT, term_value)


BAD_ARGUMENTS = [
    # call, exception, exact text (None: only the class)
    (lambda: jrep("FrcLinearMotionJRep", speed=4294967296), OverflowError, INT_RANGE),
    (lambda: jrep("FrcLinearMotionJRep", speed=-1), OverflowError, INT_RANGE),
    (lambda: jrep("FrcLinearRelativeJRep", speed=65536), OverflowError, INT_RANGE),
    (lambda: jrep("FrcJointMotionJRep", term_value=256), OverflowError, INT_RANGE),
    (lambda: jrep("FrcJointMotionJRep", speed=2 ** 64), OverflowError, None),
    (lambda: jrep("FrcJointMotionJRep", speed=1.5), TypeError, "argument 'speed': "),
    (lambda: rmi.FrcSetUTool(256), OverflowError, INT_RANGE),
    (lambda: rmi.FrcSetUFrame(-1), OverflowError, INT_RANGE),
    (lambda: rmi.FrcSetPayLoad(2.0), TypeError, "argument 'schedule_number': "),
    (lambda: rmi.FrcWaitTime("1"), TypeError, "argument 'time': "),
    (lambda: rmi.FrcCall(5), TypeError, "argument 'program_name': 'int' object is not an instance of 'str'"),
    (lambda: rmi.FrcCall("\ud800"), UnicodeEncodeError, None),
    (lambda: rmi.FrcWaitDIN(1, True), TypeError,
     "argument 'port_value': 'bool' object is not an instance of 'OnOff'"),
    (lambda: rmi.FrcWaitDIN(4294967296, rmi.OnOff.ON), OverflowError, INT_RANGE),
    (lambda: rmi.FrcJointMotionJRep(None, S.MMSec, 1, T.CNT, 1), TypeError,
     "argument 'joint_angles': 'None' is not an instance of 'JointAngles'"),
    (lambda: rmi.FrcJointMotionJRep(joint_angles(), T.CNT, 1, T.CNT, 1), TypeError,
     "argument 'speed_type': 'TermType' object is not an instance of 'SpeedType'"),
    (lambda: rmi.FrcJointMotionJRep(joint_angles(), S.MMSec, 1, T.CNT), TypeError, None),
    (lambda: rmi.FrcCall("a", "b"), TypeError, None),
    (lambda: rmi.FrcCall(name="a"), TypeError, None),
]


@pytest.mark.parametrize("call, exc, message", BAD_ARGUMENTS)
def test_bad_constructor_arguments(call, exc, message):
    with pytest.raises(exc) as err:
        call()
    if message is not None:
        assert str(err.value).startswith(message)


def test_constructor_edges():
    assert jrep("FrcLinearMotionJRep", speed=4294967295).speed == 4294967295
    assert rmi.FrcSetUTool(True).tool_number == 1
    assert rmi.FrcWaitTime(2).time == 2.0 and rmi.FrcWaitTime(-1.0).time == -1.0
    assert rmi.FrcCall("").program_name == "" and rmi.FrcCall("x" * 5000).program_name == "x" * 5000
    assert rmi.FrcWaitDIN(4294967295, rmi.OnOff.OFF).port_value is rmi.OnOff.OFF
    ja = joint_angles()
    m = rmi.FrcJointMotionJRep(ja, S.MMSec, 1, T.CNT, 1)
    ja.j1 = 99.0
    assert m.joint_angles.j1 == 1.0


def test_only_the_linear_relative_jrep_constructor_limits_its_term_value():
    limited = {0: 1, 1: 1, 50: 50, 100: 100, 150: 100, 255: 100}
    for given, stored in limited.items():
        assert jrep("FrcLinearRelativeJRep", term_value=given).term_value == stored
        assert jrep("FrcJointRelativeJRep", term_value=given).term_value == given
    m = jrep("FrcLinearRelativeJRep")
    for value in (0, 200):
        m.term_value = value
        assert m.term_value == value
        assert json.loads(str(m))["TermValue"] == value


# --- attributes ---------------------------------------------------------------------------------

OPTIONAL_SETTINGS = {
    "FrcLinearMotion": {"accel_override", "lcb", "coord", "alim", "alim_reg", "no_blend"},
    "FrcLinearRelative": {"accel_override", "lcb", "alim", "alim_reg", "no_blend", "wrist_joint", "mrot"},
    "FrcLinearRelativeJRep": {"accel_override", "lcb", "alim", "alim_reg", "no_blend", "wrist_joint", "mrot"},
    "FrcJointMotion": {"accel_override", "lcb", "no_blend"},
    "FrcJointRelative": {"accel_override", "lcb", "no_blend"},
    "FrcCircularMotion": {"accel_override", "lcb", "no_blend", "wrist_joint", "mrot"},
    "FrcCircularRelative": {"accel_override", "lcb", "no_blend", "wrist_joint", "mrot"},
    "FrcJointMotionJRep": {"accel_override", "lcb", "no_blend"},
    "FrcJointRelativeJRep": {"accel_override", "lcb", "no_blend"},
    "FrcLinearMotionJRep": {"accel_override", "lcb", "coord", "alim", "alim_reg", "no_blend"},
}


def test_which_class_has_which_setting():
    for name, args, _ in TABLE:
        cls = getattr(rmi, name)
        params = cls.__text_signature__.strip("()").split(", ")
        props = {n for n, v in vars(cls).items() if type(v).__name__ == "getset_descriptor"}
        assert props == set(params) | OPTIONAL_SETTINGS.get(name, set()), name
    # Instruction objects have no attribute dictionary: a setting cannot be attached by mistake.
    m = jrep("FrcJointMotionJRep")
    for missing in ("wrist_joint", "coord", "sequence_id"):
        with pytest.raises(AttributeError):
            setattr(m, missing, True)


def test_new_motion_has_every_setting_unset():
    m = jrep("FrcLinearMotionJRep")
    assert [m.accel_override, m.lcb, m.coord, m.alim, m.alim_reg] == [None] * 5
    assert m.no_blend is False
    assert list(json.loads(str(m))) == ["Instruction", "SequenceID", "JointAngle", "SpeedType", "Speed",
                                        "TermType", "TermValue"]


# setting, value, the member it writes ({} when it writes none)
SETTINGS = [
    ("accel_override", 0, {"ACC": 0}),
    ("accel_override", 255, {"ACC": 255}),
    ("alim", -1, {"ALIM": -1}),
    ("alim", 0, {"ALIM": 0}),
    ("alim", -2147483648, {"ALIM": -2147483648}),
    ("alim_reg", 0, {"ALIMREG": 0}),
    ("alim_reg", 65535, {"ALIMREG": 65535}),
    ("coord", rmi.OnOff.OFF, {"Coord": "OFF"}),
    ("coord", rmi.OnOff.ON, {"Coord": "ON"}),
    ("no_blend", True, {"NoBlend": "ON"}),
    ("no_blend", False, {}),
    ("lcb", None, {}),
]


@pytest.mark.parametrize("setting, value, members", SETTINGS)
def test_optional_setting(setting, value, members):
    m = jrep("FrcLinearMotionJRep")
    plain = json.loads(str(m))
    setattr(m, setting, value)
    assert getattr(m, setting) == value
    assert json.loads(str(m)) == dict(plain, **members)
    if setting != "no_blend":
        setattr(m, setting, None)
        assert json.loads(str(m)) == plain


def test_settings_in_member_order():
    """Settings are written after "TermValue" in their fixed order, whatever order they were set in."""
    m = jrep("FrcLinearRelativeJRep")
    m.mrot = True
    m.no_blend = True
    m.alim_reg = 3
    m.wrist_joint = True
    m.alim = 2
    m.accel_override = 1
    assert str(m).endswith('"TermValue": 5,\n  "ACC": 1,\n  "ALIM": 2,\n  "ALIMREG": 3,\n  "NoBlend": "ON",\n'
                           '  "WristJoint": "ON",\n  "MROT": "ON"\n}')
    m.wrist_joint = m.mrot = False
    assert "WristJoint" not in str(m) and "MROT" not in str(m)


BAD_WRITES = [
    ("speed", 4294967296, OverflowError, INT_RANGE),
    ("speed", -1, OverflowError, INT_RANGE),
    ("speed", 2.0, TypeError, "argument 'speed': "),
    ("term_value", 256, OverflowError, INT_RANGE),
    ("accel_override", 256, OverflowError, INT_RANGE),
    ("alim", 2147483648, OverflowError, INT_RANGE),
    ("alim_reg", -1, OverflowError, INT_RANGE),
    ("alim", "1", TypeError, "argument 'alim': "),
    ("coord", True, TypeError, "argument 'coord': 'bool' object is not an instance of 'OnOff'"),
    ("speed_type", None, TypeError, "argument 'speed_type': 'None' is not an instance of 'SpeedType'"),
    ("joint_angles", 5, TypeError, "argument 'joint_angles': 'int' object is not an instance of 'JointAngles'"),
    ("lcb", rmi.OnOff.ON, TypeError, "argument 'lcb': 'OnOff' object is not an instance of 'LocalConditionBlock'"),
    ("no_blend", 1, TypeError, "argument 'on': 'int' object is not an instance of 'bool'"),
    ("no_blend", None, TypeError, "argument 'on': "),
]


@pytest.mark.parametrize("attr, value, exc, message", BAD_WRITES)
def test_refused_write_leaves_the_object_unchanged(attr, value, exc, message):
    m = jrep("FrcLinearMotionJRep")
    m.alim = 7
    before = str(m)
    with pytest.raises(exc) as err:
        setattr(m, attr, value)
    assert str(err.value).startswith(message)
    assert str(m) == before


def test_attributes_cannot_be_deleted():
    m = jrep("FrcLinearMotionJRep")
    m.no_blend = True
    for attr in ("speed", "lcb", "no_blend", "joint_angles"):
        with pytest.raises(AttributeError, match="^property has no deleter$"):
            delattr(m, attr)
    assert m.no_blend is True and m.speed == 10


def test_field_attributes():
    w = rmi.FrcWaitTime(1)
    for value, read in ((0.1, 0.10000000149011612), (2, 2.0), (-1.0, -1.0), (1e40, math.inf), (-1e40, -math.inf)):
        w.time = value
        assert w.time == read
    with pytest.raises(TypeError, match="^argument 'time': "):
        w.time = "1.5"
    c = rmi.FrcCall("A")
    c.program_name = ""
    assert c.program_name == ""
    d = rmi.FrcWaitDIN(1, rmi.OnOff.ON)
    d.port_value = rmi.OnOff.OFF
    assert d.port_value is rmi.OnOff.OFF
    m = jrep("FrcLinearRelativeJRep")
    m.speed = True
    assert m.speed == 1
    m.speed = 65535
    with pytest.raises(OverflowError):
        m.speed = 65536
    assert m.speed == 65535
    m.speed_type = S.TimeSec
    assert m.speed_type is S.TimeSec
    ja = m.joint_angles
    ja.j2 = 45.0
    assert m.joint_angles.j2 == 2.0  # a read hands out a copy
    m.joint_angles = ja
    assert m.joint_angles.j2 == 45.0


def test_flag_attributes_take_numpy_booleans():
    np = pytest.importorskip("numpy")
    m = jrep("FrcLinearRelativeJRep")
    m.wrist_joint = np.bool_(True)
    assert m.wrist_joint is True
    # the same boolean conversion serves constructors
    assert rmi.FrcInitialize(rtsa=np.bool_(True)).rtsa is True
    with pytest.raises(TypeError):
        rmi.FrcInitialize(rtsa=1)


def test_cartesian_records_are_copied(records):
    m = rmi.FrcCircularMotion(records["cfg"], records["pos"], records["via_cfg"], records["via_pos"],
                              S.MMSec, 1, T.CNT, 1)
    a, b = m.position, m.position
    assert a is not b and type(a) is rmi.Position
    m.via_position = records["pos"]
    m.wrist_joint = m.mrot = True
    body = json.loads(str(m))
    assert body["ViaPosition"] == POSITION
    assert (body["WristJoint"], body["MROT"]) == ("ON", "ON")
    with pytest.raises(AttributeError):
        rmi.FrcJointMotion(records["cfg"], records["pos"], S.MMSec, 1, T.CNT, 1).wrist_joint = True
    with pytest.raises(AttributeError):
        rmi.FrcLinearRelative(records["cfg"], records["pos"], S.MMSec, 1, T.CNT, 1).coord = rmi.OnOff.ON


# --- envelopes and pairs ------------------------------------------------------------------------

def test_send_packet_round_trip():
    c = rmi.FrcCall("A")
    c.program_name = "B"
    packet = c.into_send_packet()
    assert type(packet) is rmi.SendPacket.Instruction
    assert c.into_send_packet() is not packet
    c.program_name = "C"  # changes after the packet was made do not reach it
    back = rmi.FrcCall.from_send_packet(packet=packet)
    assert type(back) is rmi.FrcCall and back.program_name == "B"
    assert c.from_send_packet(packet).program_name == "B"
    variant = packet[0]
    assert type(variant) is rmi.Instruction.FrcCall and variant.packet_name == "FRC_Call"
    assert variant[0].program_name == "B"


def test_settings_survive_the_envelope():
    m = jrep("FrcLinearMotionJRep")
    m.accel_override, m.no_blend, m.alim = 80, True, -5
    back = rmi.FrcLinearMotionJRep.from_send_packet(m.into_send_packet())
    assert (back.accel_override, back.no_blend, back.alim) == (80, True, -5)
    assert str(back) == str(m) == str(rmi.Instruction.FrcLinearMotionJRep(m)._0)


@pytest.mark.parametrize("packet, exc, message", [
    (lambda: rmi.FrcSetUTool(1).into_send_packet(), ValueError, "Packet type mismatch"),
    (lambda: rmi.FrcAbort().into_send_packet(), ValueError, "Packet type mismatch"),
    (lambda: rmi.FrcSetUFrame(1), TypeError,
     "argument 'packet': 'FrcSetUFrame' object is not an instance of 'SendPacket'"),
    (lambda: rmi.Instruction.FrcSetUFrame(rmi.FrcSetUFrame(1)), TypeError,
     "argument 'packet': 'Instruction.FrcSetUFrame' object is not an instance of 'SendPacket'"),
    (lambda: None, TypeError, "argument 'packet': 'None' is not an instance of 'SendPacket'"),
])
def test_from_send_packet_refuses(packet, exc, message):
    with pytest.raises(exc) as err:
        rmi.FrcSetUFrame.from_send_packet(packet())
    assert str(err.value) == message


@pytest.fixture(scope="module")
def sample_replies(fake):
    """One FrcWaitDIN and one FrcCall reply, the second with a sequence number of 7."""
    d = connect(fake)
    try:
        fake.script("FRC_Call", reply({"Instruction": "FRC_Call", "ErrorID": 0, "SequenceID": 7}))
        return d.send(rmi.FrcWaitDIN(1, rmi.OnOff.ON)).wait_timeout(5), d.send(rmi.FrcCall("A")).wait_timeout(5)
    finally:
        d.disconnect()


def test_reply_classes(sample_replies):
    din, call = sample_replies
    assert (call.error_id, call.sequence_id) == (0, 7)
    assert str(call) == '{\n  "Instruction": "FRC_Call",\n  "ErrorID": 0,\n  "SequenceID": 7\n}'
    with pytest.raises(TypeError):
        rmi.FrcCallResponse()
    packet = call.into_response_packet()
    assert type(packet) is rmi.ResponsePacket.Instruction
    call.error_id, call.sequence_id = 2556929, 0  # a copy is independent of its packet
    assert str(call).endswith('"ErrorID": 2556929,\n  "SequenceID": 0\n}')
    back = rmi.FrcCallResponse.from_response_packet(packet=packet)
    assert (back.error_id, back.sequence_id) == (0, 7)
    variant = packet[0]
    assert type(variant) is rmi.InstructionResponse.FrcCall
    assert (variant.packet_name, variant.error_id, variant.sequence_id) == ("FRC_Call", 0, 7)
    with pytest.raises(ValueError, match="^Packet type mismatch$"):
        rmi.FrcWaitDINResponse.from_response_packet(packet)
    with pytest.raises(TypeError, match="^argument 'packet': 'SendPacket.Instruction' object is not an instance"):
        rmi.FrcCallResponse.from_response_packet(rmi.FrcCall("A").into_send_packet())
    assert rmi.FrcWaitDINResponse.from_response_packet(din.into_response_packet()).sequence_id == din.sequence_id
    din.sequence_id = 4294967295
    for value, exc in ((4294967296, OverflowError), (-1, OverflowError), ("1", TypeError)):
        with pytest.raises(exc):
            din.sequence_id = value
    assert din.sequence_id == 4294967295
    with pytest.raises(AttributeError, match="^property has no deleter$"):
        del din.error_id


# --- variant classes ----------------------------------------------------------------------------

def test_variant_classes_follow_the_instruction_order():
    for base, payload_suffix in ((rmi.Instruction, ""), (rmi.InstructionResponse, "Response")):
        names = [n for n in vars(base) if n.startswith("Frc")]
        assert names == NAMES
        for name in NAMES:
            cls = getattr(base, name)
            assert cls is getattr(base, name)
            assert (cls.__name__, cls.__qualname__) == (name, f"{base.__name__}.{name}")
            assert cls.__mro__[1] is base and cls.__match_args__ == ("_0",)
            assert cls.__text_signature__ == "(_0)" and cls.__doc__ == ""
            with pytest.raises(TypeError):
                type("Sub", (cls,), {})
    with pytest.raises(TypeError):
        rmi.Instruction()
    assert issubclass(type("Sub", (rmi.Instruction,), {}), rmi.Instruction)


def test_variant_object_is_a_one_element_tuple():
    c = rmi.FrcCall("A")
    v = rmi.Instruction.FrcCall(_0=c)
    c.program_name = "B"
    assert isinstance(v, rmi.Instruction) and not isinstance(v, rmi.InstructionResponse)
    assert len(v) == 1 and bool(v)
    first, second = v[0], v._0
    assert first is not second and first.program_name == second.program_name == "A"
    first.program_name = "C"
    assert v[False].program_name == "A"
    assert [x.program_name for x in v] == ["A"]
    (only,) = v
    assert only.program_name == "A"
    match v:
        case rmi.Instruction.FrcCall(bound):
            assert bound.program_name == "A"
        case _:
            pytest.fail("class pattern did not match")
    for idx, exc in ((1, IndexError), (True, IndexError), (2 ** 40, IndexError), (-1, OverflowError),
                     (2 ** 64, OverflowError), ("0", TypeError), (0.0, TypeError), (slice(0, 1), TypeError)):
        with pytest.raises(exc) as err:
            v[idx]
        if exc is IndexError:
            assert str(err.value) == "tuple index out of range"
        if exc is TypeError:
            assert str(err.value).startswith("argument 'idx': ")
    with pytest.raises(AttributeError):
        v._0 = c


@pytest.mark.parametrize("cls, arg, message", [
    (lambda: rmi.Instruction.FrcWaitDIN, lambda: 5, "argument '_0': 'int' object is not an instance of 'FrcWaitDIN'"),
    (lambda: rmi.Instruction.FrcWaitDIN, lambda: None, "argument '_0': 'None' is not an instance of 'FrcWaitDIN'"),
    (lambda: rmi.InstructionResponse.FrcCall, lambda: rmi.FrcCall("A"),
     "argument '_0': 'FrcCall' object is not an instance of 'FrcCallResponse'"),
    (lambda: rmi.Instruction.FrcLinearMotionJRep,
     lambda: rmi.Instruction.FrcLinearMotionJRep(jrep("FrcLinearMotionJRep")),
     "argument '_0': 'Instruction.FrcLinearMotionJRep' object is not an instance of 'FrcLinearMotionJRep'"),
    (lambda: rmi.Instruction.FrcLinearMotion, lambda: jrep("FrcLinearMotionJRep"),
     "argument '_0': 'FrcLinearMotionJRep' object is not an instance of 'FrcLinearMotion'"),
])
def test_variant_constructor_refuses(cls, arg, message):
    with pytest.raises(TypeError) as err:
        cls()(arg())
    assert str(err.value) == message
    for call in (lambda: cls()(), lambda: cls()(arg(), arg()), lambda: cls()(x=arg())):
        with pytest.raises(TypeError):
            call()


def test_send_envelope_holds_an_instruction_variant():
    d = rmi.FrcWaitDIN(3, rmi.OnOff.OFF)
    envelope = rmi.SendPacket.Instruction(rmi.Instruction.FrcWaitDIN(d))
    inner = envelope._0
    assert type(inner) is rmi.Instruction.FrcWaitDIN and inner.packet_name == "FRC_WaitDIN"
    assert str(inner[0]) == str(d) == text("FrcWaitDIN", {"PortNumber": 3, "PortValue": "OFF"})
    with pytest.raises(TypeError, match="^argument '_0': "):
        rmi.SendPacket.Instruction(d)


# --- through the driver: capability rules and a mixed program -----------------------------------

GATES = [
    # controller major version, configured options, setting, value, refusal text
    (4, [rmi.SoftwareOptions.R921], "alim", 5, "ALIM: Requires major version 5 or higher"),
    (5, [], "alim", 5, "ALIM: Missing software option 'R921'"),
    (5, [], "alim_reg", 5, "ALIMREG: Missing software option 'R921'"),
    (7, [], "mrot", True, "MROT: Missing software option 'R640'"),
    (7, [rmi.SoftwareOptions.R640], "mrot", True, "MROT: Field 'WristJoint' is missing, required by 'unknown'"),
]


@pytest.mark.parametrize("major, options, setting, value, refusal", GATES)
def test_capability_rules_refuse_before_numbering(fake, major, options, setting, value, refusal):
    fake.set_version(major)
    try:
        d = connect(fake, expected_major_version=3, software_options=options)
        fake.clear()
        m = jrep("FrcLinearRelativeJRep")
        setattr(m, setting, value)
        with pytest.raises(RuntimeError) as err:
            d.send(m)
        assert str(err.value) == f"Rmi feature gate validation error: {refusal}"
        # Nothing was written, and the refused instruction used up no sequence number.
        d.send(rmi.FrcWaitTime(0)).wait_timeout(5)
        assert fake.wait_lines(1) == [wire("FrcWaitTime", 1, {"Time": 0.0})]
        d.disconnect()
    finally:
        fake.set_version(7)


def test_program_call_needs_major_version_4(fake):
    fake.set_version(3)
    try:
        d = connect(fake, expected_major_version=3)
        with pytest.raises(RuntimeError, match="^Rmi feature gate validation error: FRC_Call: Requires major "
                                               "version 4 or higher$"):
            d.send(rmi.FrcCall("A"))
        d.disconnect()
    finally:
        fake.set_version(7)
    d = connect(fake, expected_major_version=4)
    assert d.send(rmi.FrcCall("A")).wait_timeout(5).sequence_id == 1
    d.disconnect()


def test_mixed_program_with_flow_control(fake, request):
    """More instructions than may be in flight, with position reads among them: the instructions
    are numbered 1, 2, 3 ... in order, at most buffer_cnt instructions are in flight while the reads
    pass those waiting for room, each handle gets its own reply although the controller answers the
    reads before the motions before them end, and the one instruction the controller rejects fails
    on its own handle only."""
    buffer_cnt = 3
    d = connect(fake, buffer_cnt=buffer_cnt)
    fake.clear()
    fake.set_instruction_delay(0.01)
    fake.script("FRC_WaitTime", error_id(2556929))
    try:
        motions = [jrep(name) for name in ("FrcJointMotionJRep", "FrcLinearMotionJRep", "FrcJointRelativeJRep",
                                           "FrcLinearRelativeJRep")]
        program = [rmi.FrcSetUFrame(1), rmi.FrcSetUTool(2), *motions, rmi.FrcReadCartesianPosition(),
                   rmi.FrcWaitTime(0.5), *motions, rmi.FrcReadJointAngles(), rmi.FrcWaitDIN(1, rmi.OnOff.ON),
                   rmi.FrcCall("DONE"), rmi.FrcGetStatus()]
        handles = [d.send(p) for p in program]
        outcomes = []
        for h in handles:
            try:
                outcomes.append(h.wait_timeout(5))
            except RuntimeError as exc:
                outcomes.append(exc)
    finally:
        fake.set_instruction_delay(0.002)
    lines = [json.loads(line) for line in fake.wait_lines(len(program))]
    names = [type(p).__name__.replace("Frc", "FRC_", 1) for p in program]
    for kind in ("Instruction", "Command"):  # each keeps its order
        sent = [line[kind] for line in lines if kind in line]
        assert sent == [name for name in names if name in sent]
    assert len(lines) == len(program)
    numbers = [line["SequenceID"] for line in lines if "Instruction" in line]
    assert numbers == list(range(1, len(numbers) + 1))
    assert fake.stats()["max_instructions_outstanding"] == buffer_cnt

    seq = iter(numbers)
    for p, outcome in zip(program, outcomes):
        if isinstance(p, rmi.FrcWaitTime):
            next(seq)
            assert isinstance(outcome, RuntimeError)
            assert str(outcome).startswith("Fanuc returned error#: ")
            continue
        assert type(outcome) is type(p).counterpart_typeinfo()
        if hasattr(outcome, "sequence_id"):
            assert (outcome.error_id, outcome.sequence_id) == (0, next(seq))
    assert outcomes[6].pos is not None  # the position read while the motions ran
    d.disconnect()
