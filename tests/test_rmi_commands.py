"""The 21 RMI commands and their replies: wire lines, text forms, attributes, envelopes, the pairing
of request and reply classes, and the rmi.Command / rmi.CommandResponse variant classes.

rmi.Configuration, rmi.Position and rmi.FrameData have no constructor, and reply classes none
either: programs take them from the controller. Tests that need them get them from the fake
controller through the driver, and are skipped while the driver is not part of the module.
"""

import json
import math

import pytest

import _kestrow_core as k
from fakes.rmi_controller import error_id, reply

rmi = k.rmi

INT_RANGE = "out of range integral type conversion attempted"

CONFIG = {"UToolNumber": 1, "UFrameNumber": 2, "Front": 1, "Up": 1, "Left": 0, "Flip": -1,
          "Turn4": 0, "Turn5": 0, "Turn6": 1}
POSITION = {"X": 100.5, "Y": -20.25, "Z": 300.0, "W": 180.0, "P": 0.0, "R": 90.0,
            "Ext1": 0.0, "Ext2": 0.0, "Ext3": 0.0}
FRAME = {"x": 1.5, "y": 2.0, "z": 3.0, "w": 0.0, "p": -90.0, "r": 0.0}
JOINTS = {f"J{i}": float(10 * i) if i <= 6 else 0.0 for i in range(1, 10)}

# --- one row per command, in the order of rmi.Command -----------------------------------------------
# name, constructor arguments ("cfg", "pos", "frame" stand for record objects), and the members the
# request writes after "Command".

REQUESTS = [
    ("FrcInitialize", (), {}),
    ("FrcAbort", (), {}),
    ("FrcPause", (), {}),
    ("FrcReadError", (3,), {"Count": 3}),
    ("FrcContinue", (), {}),
    ("FrcSetUFrameUTool", (2, 1, 0), {"UFrameNumber": 1, "UToolNumber": 2, "Group": 0}),
    ("FrcReadPositionRegister", (7,), {"RegisterNumber": 7}),
    ("FrcWritePositionRegister", (1, "cfg", "pos", 1),
     {"RegisterNumber": 1, "Configuration": CONFIG, "Position": POSITION, "Group": 1}),
    ("FrcSetOverRide", (255,), {"Value": 255}),
    ("FrcGetStatus", (), {}),
    ("FrcGetUFrameUTool", (2,), {"Group": 2}),
    ("FrcWriteUToolData", (-128, "frame"), {"ToolNumber": -128, "Frame": FRAME}),
    ("FrcReadUFrameData", (-1,), {"FrameNumber": -1}),
    ("FrcWriteUFrameData", (3, "frame", 1), {"FrameNumber": 3, "Frame": FRAME, "Group": 1}),
    ("FrcReadUToolData", (-1, 1), {"FrameNumber": -1, "Group": 1}),
    ("FrcReset", (), {}),
    ("FrcReadDIN", (0,), {"PortNumber": 0}),
    ("FrcWriteDOUT", (5, rmi.OnOff.OFF), {"PortNumber": 5, "PortValue": "OFF"}),
    ("FrcReadCartesianPosition", (1,), {"Group": 1}),
    ("FrcReadJointAngles", (), {}),
    ("FrcReadTCPSpeed", (), {}),
]
NAMES = [r[0] for r in REQUESTS]

# --- one row per reply, in the order of rmi.CommandResponse -----------------------------------------
# name, the reply's members after "Command" as the controller sends them, the order of its text
# form, and attribute values it must show.

REPLIES = [
    ("FrcInitialize", {"GroupMask": 65535, "ErrorID": 0}, ["ErrorID", "GroupMask"], {"group_mask": 65535}),
    ("FrcAbort", {"ErrorID": 0}, ["ErrorID"], {}),
    ("FrcPause", {"ErrorID": 0}, ["ErrorID"], {}),
    ("FrcContinue", {"ErrorID": 0}, ["ErrorID"], {}),
    ("FrcReadError", {"ErrorID": 7, "ErrorData": "SRVO-001 \"E-stop\"", "ErrorData4": "x"},
     ["ErrorID", "ErrorData", "ErrorData4"],
     {"error": 7, "count": None, "error_data": "SRVO-001 \"E-stop\"", "error_data2": None, "error_data4": "x"}),
    ("FrcSetUFrameUTool", {"ErrorID": 0, "Group": 1}, ["ErrorID", "Group"], {"group": 1}),
    ("FrcGetUFrameUTool", {"ErrorID": 0, "UToolNumber": 4, "UFrameNumber": 3, "Group": 1},
     ["UFrameNumber", "UToolNumber", "ErrorID", "Group"], {"u_frame_number": 3, "u_tool_number": 4}),
    ("FrcGetStatus", {"ErrorID": 0, "ServoReady": -1, "TPMode": 0, "RMIMotionStatus": 2, "ProgramStatus": 0,
                      "SingleStepMode": 0, "NumberUTool": 10, "NumberUFrame": 9, "Unknown": [1]},
     ["ErrorID", "ServoReady", "TPMode", "RMIMotionStatus", "ProgramStatus", "SingleStepMode", "NumberUTool",
      "NumberUFrame"], {"servo_ready": -1, "rmi_motion_status": 2, "number_uframe": 9}),
    ("FrcReadUFrameData", {"ErrorID": 0, "UFrameNumber": -1, "Frame": FRAME}, ["ErrorID", "UFrameNumber", "Frame"],
     {"u_frame_number": -1, "group": None}),
    ("FrcWriteUFrameData", {"ErrorID": 0}, ["ErrorID"], {"group": None}),
    ("FrcReadUToolData", {"ErrorID": 0, "UToolNumber": 5, "Frame": FRAME, "Group": 2},
     ["ErrorID", "UToolNumber", "Frame", "Group"], {"utool_number": 5, "group": 2}),
    ("FrcWriteUToolData", {"ErrorID": 0, "Group": 1}, ["ErrorID", "Group"], {}),
    ("FrcReadDIN", {"ErrorID": 0, "PortNumber": 65535, "PortValue": 1}, ["ErrorID", "PortNumber", "PortValue"],
     {"port_number": 65535, "port_value": 1}),
    ("FrcReadCartesianPosition", {"ErrorID": 0, "TimeTag": 4294967295, "Configuration": CONFIG,
                                  "Position": POSITION, "Group": 1},
     ["ErrorID", "TimeTag", "Configuration", "Position", "Group"], {"time_tag": 4294967295}),
    ("FrcWriteDOUT", {"ErrorID": 0}, ["ErrorID"], {}),
    ("FrcReadJointAngles", {"ErrorID": 0, "TimeTag": 5, "JointAngle": JOINTS},
     ["ErrorID", "TimeTag", "JointAngle"], {"time_tag": 5}),
    ("FrcSetOverRide", {"ErrorID": 0}, ["ErrorID"], {}),
    ("FrcReadPositionRegister", {"ErrorID": 0, "RegisterNumber": -1, "Configuration": CONFIG, "Position": POSITION},
     ["ErrorID", "RegisterNumber", "Configuration", "Position"], {"register_number": -1}),
    ("FrcWritePositionRegister", {"ErrorID": 0}, ["ErrorID"], {}),
    ("FrcReset", {"ErrorID": 0}, ["ErrorID"], {}),
    ("FrcReadTCPSpeed", {"ErrorID": 0, "TimeTag": 9, "Speed": 12.5}, ["ErrorID", "TimeTag", "Speed"],
     {"speed": 12.5}),
]


def packet_name(name):
    return "FRC_" + name[3:]


def wire(name, body):
    return json.dumps({"Command": packet_name(name), **body}, separators=(",", ":"))


def text(name, body):
    return json.dumps({"Command": packet_name(name), **body}, indent=2)


# --- the fake controller and the records only it can give -------------------------------------------

@pytest.fixture
def driver(fake):
    d = rmi.RmiDriver(rmi.RmiDriverConfig(fake.address))
    d.connect()
    fake.clear()
    yield d
    if d.is_connected():
        d.disconnect()


# Arguments of the commands that need some and no record.
SIMPLE_ARGS = {name: args for name, args, _ in REQUESTS if not any(isinstance(a, str) for a in args)}


def ask(driver, fake, name, members, request=None):
    """The typed reply to `request` (by default the command `name` with its arguments of REQUESTS),
    which the fake answers with `members`."""
    fake.script(packet_name(name), reply({"Command": packet_name(name), **members}))
    return driver.send(request or getattr(rmi, name)(*SIMPLE_ARGS[name])).wait_timeout(5)


@pytest.fixture(scope="module")
def records(fake):
    """Configuration, Position and FrameData objects, as a program gets them: from replies."""
    d = rmi.RmiDriver(rmi.RmiDriverConfig(fake.address))
    d.connect()
    try:
        pos = ask(d, fake, "FrcReadCartesianPosition", dict(REPLIES[13][1]))
        tool = ask(d, fake, "FrcReadUToolData", {"ErrorID": 0, "UToolNumber": 1, "Frame": FRAME})
        return {"cfg": pos.config, "pos": pos.pos, "frame": tool.frame}
    finally:
        d.disconnect()


def build(name, args, records):
    return getattr(rmi, name)(*[records[a] if isinstance(a, str) else a for a in args])


# --- wire lines, text forms and replies -------------------------------------------------------------

def test_21_commands_on_the_wire(driver, fake, records):
    handles = [driver.send(build(name, args, records)) for name, args, _ in REQUESTS]
    replies = [h.wait_timeout(5) for h in handles]
    assert fake.wait_lines(len(REQUESTS)) == [wire(name, body) for name, _, body in REQUESTS]
    for (name, _, _), r in zip(REQUESTS, replies):
        assert type(r) is getattr(rmi, name + "Response")


@pytest.mark.parametrize("name, args, body", REQUESTS, ids=NAMES)
def test_text_form(name, args, body, records):
    obj = build(name, args, records)
    assert str(obj) == text(name, body)
    assert str(obj.into_send_packet()._0._0) == str(obj)


@pytest.mark.parametrize("name, members, order, attrs", REPLIES, ids=[r[0] for r in REPLIES])
def test_reply(driver, fake, records, name, members, order, attrs):
    r = ask(driver, fake, name, members, build(name, dict((n, a) for n, a, _ in REQUESTS)[name], records))
    assert type(r) is getattr(rmi, name + "Response")
    assert str(r) == text(name, {key: members[key] for key in order})
    for attr, value in dict({"error_id": members["ErrorID"]} if name != "FrcReadError" else {}, **attrs).items():
        assert getattr(r, attr) == value
    # The reply survives its envelope unchanged.
    back = type(r).from_response_packet(r.into_response_packet())
    assert str(back) == str(r) and back is not r


def test_request_floats_widen_on_the_wire_only(driver, fake, records):
    pos = records["pos"]
    speed = ask(driver, fake, "FrcReadTCPSpeed", {"ErrorID": 0, "TimeTag": 0, "Speed": 0.1})
    assert speed.speed == 0.10000000149011612 and '"Speed": 0.1\n' in str(speed)
    tool = ask(driver, fake, "FrcReadUToolData", {"ErrorID": 0, "UToolNumber": 1,
                                                  "Frame": dict(FRAME, x=0.1, y=1e39)})
    fake.clear()
    driver.send(rmi.FrcWriteUToolData(1, tool.frame)).wait_timeout(5)
    (line,) = fake.wait_lines(1)
    assert line == wire("FrcWriteUToolData", {"ToolNumber": 1, "Frame": dict(FRAME, x=0.10000000149011612, y=None)})
    assert '"x": 0.1,\n    "y": null,' in str(rmi.FrcWriteUToolData(1, tool.frame))


# --- the irregular commands ---------------------------------------------------------------------------

def test_set_uframe_utool_takes_the_tool_first():
    obj = rmi.FrcSetUFrameUTool(1, 2)
    assert (obj.u_tool_number, obj.u_frame_number, obj.group) == (1, 2, None)
    assert str(obj) == text("FrcSetUFrameUTool", {"UFrameNumber": 2, "UToolNumber": 1})
    assert str(rmi.FrcSetUFrameUTool(u_frame_number=2, u_tool_number=1)) == str(obj)
    assert rmi.FrcSetUFrameUTool.__text_signature__ == "(u_tool_number, u_frame_number, group=None)"


def test_write_position_register_spells_its_attribute_congifuration(records):
    obj = rmi.FrcWritePositionRegister(register_number=1, configuration=records["cfg"], position=records["pos"])
    assert type(obj.congifuration) is rmi.Configuration
    with pytest.raises(AttributeError):
        obj.configuration
    with pytest.raises(TypeError):
        rmi.FrcWritePositionRegister(1, congifuration=records["cfg"], position=records["pos"])
    with pytest.raises(TypeError, match="^argument 'congifuration': 'Position' object is not an instance"):
        obj.congifuration = records["pos"]


def test_write_dout_keywords_are_shorter_than_its_attributes():
    obj = rmi.FrcWriteDOUT(port_num=3, port_val=rmi.OnOff.ON)
    assert (obj.port_number, obj.port_value) == (3, rmi.OnOff.ON)
    with pytest.raises(TypeError):
        rmi.FrcWriteDOUT(port_number=3, port_value=rmi.OnOff.ON)
    with pytest.raises(TypeError, match="^argument 'port_val': 'int' object is not an instance of 'OnOff'"):
        rmi.FrcWriteDOUT(3, 1)
    assert rmi.FrcWriteDOUT.__text_signature__ == "(port_num, port_val)"


@pytest.mark.parametrize("call, exc, message", [
    (lambda: rmi.FrcReadUToolData(128), OverflowError, INT_RANGE),
    (lambda: rmi.FrcSetUFrameUTool(-1, 0), OverflowError, INT_RANGE),
    (lambda: rmi.FrcSetOverRide(256), OverflowError, INT_RANGE),
    (lambda: rmi.FrcSetOverRide(-1), OverflowError, INT_RANGE),
    (lambda: rmi.FrcReadDIN(65536), OverflowError, INT_RANGE),
    (lambda: rmi.FrcReadPositionRegister(65536), OverflowError, INT_RANGE),
    (lambda: rmi.FrcReadError(count=2**70), OverflowError, None),
    (lambda: rmi.FrcReadDIN(None), TypeError, "argument 'port_number': "),
    (lambda: rmi.FrcReadDIN(5.0), TypeError, "argument 'port_number': "),
    (lambda: rmi.FrcReadDIN(), TypeError, "FrcReadDIN.__new__() missing 1 required positional argument: 'port_number'"),
    (lambda: rmi.FrcAbort(1), TypeError, "FrcAbort.__new__() takes 0 positional arguments but 1 was given"),
    (lambda: rmi.FrcInitialize(rtsa=None), TypeError, "argument 'rtsa': 'None' is not an instance of 'bool'"),
    (lambda: rmi.FrcInitialize(rtsa=1), TypeError, "argument 'rtsa': 'int' object is not an instance of 'bool'"),
    (lambda: rmi.FrcInitialize(application=0), TypeError, "argument 'application': "),
    (lambda: rmi.FrcInitialize(group_mask="1"), TypeError, "argument 'group_mask': "),
])
def test_constructor_refusals(call, exc, message):
    with pytest.raises(exc) as err:
        call()
    if message:
        assert str(err.value).startswith(message)


def test_initialize_writes_only_what_is_set():
    assert str(rmi.FrcInitialize()) == text("FrcInitialize", {})
    assert str(rmi.FrcInitialize(rtsa=False)) == text("FrcInitialize", {})
    full = rmi.FrcInitialize(0, rmi.ApplicationType.Spot, 255, True)
    assert str(full) == text("FrcInitialize", {"GroupMask": 0, "Application": "Spot", "Equipment": 255,
                                               "RTSA": "ON"})
    assert (full.group_mask, full.application, full.rtsa, full.palletizing_mode) == (
        0, rmi.ApplicationType.Spot, True, None)
    with pytest.raises(TypeError, match="^argument 'on': 'int' object is not an instance of 'bool'"):
        full.rtsa = 1
    assert full.rtsa is True
    # The flag's attribute comes last, after the one it follows on the wire.
    attrs = [n for n, v in vars(rmi.FrcInitialize).items() if type(v).__name__ == "getset_descriptor"]
    assert attrs == ["group_mask", "application", "equipment", "palletizing_mode", "rtsa"]


def test_joints_converts_from_fanuc_degrees(driver, fake):
    r = ask(driver, fake, "FrcReadJointAngles", {"ErrorID": 0, "TimeTag": 0, "JointAngle": JOINTS})
    F, T = k.JointFormat, k.JointTemplate
    degrees = [10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 0.0, 0.0, 0.0]
    assert r.joints(F.FanucDeg, T.SIX).as_array() == degrees
    assert r.joints(F.AbsDeg, T.FOUR).as_array() == [10.0, 20.0, 50.0] + degrees[3:]
    assert r.joints(format=F.AbsRad, template=T.SIX).as_array() == [
        0.1745329201221466, 0.3490658402442932, 0.8726646304130554, 0.6981316804885864, 0.8726646304130554,
        1.0471975803375244, 0.0, 0.0, 0.0]
    # Joints the template leaves out, and Linear ones, keep their value.
    assert r.joints(F.FanucRad, k.JointTemplate([k.JointType.Linear, k.JointType.Rotary])).as_array()[:3] == [
        10.0, 0.3490658402442932, 30.0]
    assert r.joint_angles.as_array() == degrees  # the reply itself is unchanged
    with pytest.raises(TypeError, match="^argument 'format': "):
        r.joints(2, T.SIX)
    with pytest.raises(TypeError, match="^argument 'template': "):
        r.joints(F.AbsDeg, [k.JointType.Rotary])
    assert rmi.FrcReadJointAnglesResponse.joints.__text_signature__ == "($self, format, template)"


# --- the Python protocol of a request and a reply class ---------------------------------------------

def test_request_attributes():
    obj = rmi.FrcReadCartesianPosition(group=3)
    packet = obj.into_send_packet()
    obj.group = None
    assert obj.group is None and str(obj) == text("FrcReadCartesianPosition", {})
    assert rmi.FrcReadCartesianPosition.from_send_packet(packet).group == 3  # the envelope kept its copy
    obj.group = 0
    for value, exc in ((256, OverflowError), (-1, OverflowError), ("1", TypeError), (1.0, TypeError)):
        with pytest.raises(exc):
            obj.group = value
    assert obj.group == 0
    with pytest.raises(AttributeError, match="property has no deleter"):
        del obj.group
    with pytest.raises(AttributeError):
        obj.anything = 1
    din = rmi.FrcReadDIN(5)
    with pytest.raises(TypeError, match="^argument 'port_number': "):
        din.port_number = None
    assert din.port_number == 5
    assert rmi.FrcReadDIN(5) != rmi.FrcReadDIN(5)
    assert (rmi.FrcReadPositionRegister(65535).register_number, rmi.FrcReadDIN(65535).port_number) == (65535, 65535)


@pytest.mark.parametrize("name", NAMES)
def test_class_pairs_and_declarations(name):
    request, response = getattr(rmi, name), getattr(rmi, name + "Response")
    assert request.counterpart_typeinfo() is response and response.counterpart_typeinfo() is request
    assert request.__doc__ == "" and response.__doc__ is None and response.__text_signature__ is None
    assert request.into_send_packet.__text_signature__ == "($self)"
    assert request.from_send_packet.__text_signature__ == "(packet)"
    assert response.from_response_packet.__text_signature__ == "(packet)"
    assert response.counterpart_typeinfo.__text_signature__ == "()"
    with pytest.raises(TypeError):
        response()
    with pytest.raises(TypeError):
        request.counterpart_typeinfo(1)


def test_counterpart_on_an_instance():
    assert rmi.FrcReadJointAngles().counterpart_typeinfo() is rmi.FrcReadJointAnglesResponse


def test_from_send_packet_needs_the_same_command():
    packet = rmi.FrcReadDIN(5).into_send_packet()
    assert rmi.FrcReadDIN.from_send_packet(packet=packet).port_number == 5
    with pytest.raises(ValueError, match="^Packet type mismatch$"):
        rmi.FrcReadError.from_send_packet(packet)
    with pytest.raises(TypeError, match="^argument 'packet': 'FrcReadDIN' object is not an instance of 'SendPacket'"):
        rmi.FrcReadDIN.from_send_packet(rmi.FrcReadDIN(5))
    with pytest.raises(TypeError, match=r"^FrcReadDIN.from_send_packet\(\) missing 1 required positional"):
        rmi.FrcReadDIN.from_send_packet()


@pytest.mark.parametrize("cls, attr, good, bad", [
    ("FrcAbortResponse", "error_id", [0, 65536, 4294967295, True], [(4294967296, OverflowError), (-1, OverflowError),
                                                                     ("1", TypeError), (None, TypeError)]),
    ("FrcSetOverRideResponse", "error_id", [65535], [(65536, OverflowError)]),
    ("FrcGetStatusResponse", "servo_ready", [-128, 127], [(128, OverflowError)]),
    ("FrcReadPositionRegisterResponse", "register_number", [-1, -32768], [(32768, OverflowError)]),
    ("FrcReadUFrameDataResponse", "u_frame_number", [-1], [(128, OverflowError)]),
    ("FrcGetUFrameUToolResponse", "u_frame_number", [255], [(-1, OverflowError)]),
    ("FrcReadErrorResponse", "error_data", ["text"], [(None, TypeError), (5, TypeError)]),
    ("FrcReadErrorResponse", "error_data2", ["text", None], [(b"x", TypeError)]),
    ("FrcReadTCPSpeedResponse", "speed", [1, 0.5, -2.0], [("1", TypeError), (None, TypeError)]),
    ("FrcReadCartesianPositionResponse", "group", [None, 0, 255], [(256, OverflowError)]),
])
def test_reply_setters(driver, fake, records, cls, attr, good, bad):
    name = cls[:-len("Response")]
    members = next(m for n, m, _, _ in REPLIES if n == name)
    r = ask(driver, fake, name, members, build(name, dict((n, a) for n, a, _ in REQUESTS)[name], records))
    for value in good:
        setattr(r, attr, value)
        assert getattr(r, attr) == value
    for value, exc in bad:
        with pytest.raises(exc) as err:
            setattr(r, attr, value)
        if exc is OverflowError:
            assert str(err.value) == INT_RANGE
        else:
            assert str(err.value).startswith(f"argument '{attr}': ")
        assert getattr(r, attr) == good[-1]
    with pytest.raises(AttributeError, match="property has no deleter"):
        delattr(r, attr)


def test_reply_attributes_and_text(driver, fake):
    r = ask(driver, fake, "FrcReadTCPSpeed", {"ErrorID": 0, "TimeTag": 1, "Speed": 1})
    r.speed = 1e39
    assert r.speed == math.inf and '"Speed": null' in str(r)
    r.speed = 0.1
    assert r.speed == 0.10000000149011612
    e = ask(driver, fake, "FrcReadError", {"ErrorID": 0, "ErrorData": "a", "ErrorData2": "b"})
    assert not hasattr(e, "error_id")
    e.error_data2 = None
    e.error_data5 = "q\"\n\x01"
    assert str(e) == text("FrcReadError", {"ErrorID": 0, "ErrorData": "a", "ErrorData5": "q\"\n\x01"})
    pos = ask(driver, fake, "FrcReadCartesianPosition", dict(REPLIES[13][1]))
    first, again = pos.pos, pos.pos
    assert first is not again and type(first) is rmi.Position
    pos.group = None
    assert '"Group"' not in str(pos)
    pos.group = 3
    assert str(pos).endswith('  "Group": 3\n}')
    joints = ask(driver, fake, "FrcReadJointAngles", {"ErrorID": 0, "TimeTag": 0, "JointAngle": JOINTS})
    ja = joints.joint_angles
    ja.j1 = 99.0
    assert joints.joint_angles.j1 == 10.0
    joints.joint_angles = ja
    ja.j1 = 1.0
    assert joints.joint_angles.j1 == 99.0


def test_from_response_packet_needs_the_same_reply(driver, fake):
    abort = ask(driver, fake, "FrcAbort", {"ErrorID": 0})
    abort.error_id = 3
    packet = abort.into_response_packet()
    assert type(packet) is rmi.ResponsePacket.Command
    assert type(packet._0) is rmi.CommandResponse.FrcAbort
    assert rmi.FrcAbortResponse.from_response_packet(packet).error_id == 3
    with pytest.raises(ValueError, match="^Packet type mismatch$"):
        rmi.FrcPauseResponse.from_response_packet(packet)
    for wrong in (packet._0, rmi.FrcAbort().into_send_packet(), abort):
        with pytest.raises(TypeError, match="^argument 'packet': "):
            rmi.FrcAbortResponse.from_response_packet(wrong)
    terminate = rmi.CommunicationResponse.FrcTerminate(rmi.FrcTerminateResponse())
    with pytest.raises(ValueError, match="^Packet type mismatch$"):
        rmi.FrcAbortResponse.from_response_packet(rmi.ResponsePacket.Communication(terminate))


# --- the variant classes in their two orders ---------------------------------------------------------

REPLY_ORDER = [r[0] for r in REPLIES]


@pytest.mark.parametrize("base, order, payload", [("Command", NAMES, ""), ("CommandResponse", REPLY_ORDER, "Response")])
def test_command_variant_classes(base, order, payload):
    cls = getattr(rmi, base)
    assert [n for n in vars(cls) if n.startswith("Frc")] == order
    for name in order:
        variant = getattr(cls, name)
        assert (variant.__name__, variant.__qualname__) == (name, f"{base}.{name}")
        assert issubclass(variant, cls) and variant is not getattr(rmi, name)
        assert variant.__text_signature__ == "(_0)"
        with pytest.raises(TypeError, match=f"^argument '_0': 'int' object is not an instance of '{name}{payload}'"):
            variant(5)
    with pytest.raises(TypeError):
        cls()


def test_command_packet_names(records):
    for name, args, _ in REQUESTS:
        obj = build(name, args, records)
        v = getattr(rmi.Command, name)(obj)
        assert v.packet_name == obj.into_send_packet()._0.packet_name == packet_name(name)
        assert isinstance(v, rmi.Command) and not isinstance(v, rmi.CommandResponse)


def test_reply_variants_report_error_ids(driver, fake):
    read_error = ask(driver, fake, "FrcReadError", {"ErrorID": 7, "ErrorData": "text"})
    v = rmi.CommandResponse.FrcReadError(read_error)
    assert (v.error_id, v._0.error, v.packet_name) == (0, 7, "FRC_ReadError")
    override = ask(driver, fake, "FrcSetOverRide", {"ErrorID": 0})
    override.error_id = 65535
    v = rmi.CommandResponse.FrcSetOverRide(override)
    assert (v.error_id, v.packet_name) == (65535, "FRC_SetOverRide")
    copy = v._0
    copy.error_id = 1
    assert v.error_id == 65535 and v[0].error_id == 65535
    abort = ask(driver, fake, "FrcAbort", {"ErrorID": 0})
    with pytest.raises(TypeError, match="^argument '_0': 'FrcAbortResponse' object is not an instance of 'FrcAbort'"):
        rmi.Command.FrcAbort(abort)
    with pytest.raises(TypeError, match="^argument '_0': 'FrcAbort' object is not an instance of 'FrcAbortResponse'"):
        rmi.CommandResponse.FrcAbort(rmi.FrcAbort())


# --- failures end to end ----------------------------------------------------------------------------

@pytest.mark.parametrize("code, text_", [
    (2556930, "Fanuc returned error#: Invalid UTool Number. (2556930)"),
    (12345, "Fanuc returned error#: Unrecognized FANUC Error ID (12345)"),
])
def test_a_controller_error_raises(driver, fake, code, text_):
    fake.script("FRC_SetUFrameUTool", error_id(code))
    with pytest.raises(RuntimeError) as err:
        driver.send(rmi.FrcSetUFrameUTool(1, 2)).wait_timeout(5)
    assert str(err.value) == text_


def test_read_error_carries_its_error_id_as_data(driver, fake):
    assert ask(driver, fake, "FrcReadError", {"ErrorID": 5, "ErrorData": "x"}).error == 5
    # Past its 16 bits the reply cannot be read; its error id is still reported.
    with pytest.raises(RuntimeError, match=r"^Fanuc returned error#: Invalid UTool Number. \(2556930\)$"):
        ask(driver, fake, "FrcReadError", {"ErrorID": 2556930, "ErrorData": "x"})


def test_an_unreadable_reply_fails_its_request_only(driver, fake):
    fake.script("FRC_GetStatus", reply({"Command": "FRC_GetStatus", "ErrorID": 0, "ServoReady": 1}))
    status = driver.send(rmi.FrcGetStatus())
    abort = driver.send(rmi.FrcAbort())
    with pytest.raises(RuntimeError, match="^JSON error: data did not match any variant of untagged enum "
                                           "ResponsePacket at line 1 column "):
        status.wait_timeout(5)
    assert abort.wait_timeout(5).error_id == 0
    assert driver.send(rmi.FrcReadDIN(3)).wait_timeout(5).port_number == 3
