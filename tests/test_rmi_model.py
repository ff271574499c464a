"""The RMI message model from Python: the class catalogue of `rmi`, the member enumerations and
records, the communication packets, the envelopes, and the protocol every variant class follows.
The JSON decoders and error texts, which Python reaches only through a controller, are tested in
test_rmi_model_native.py."""

import json

import pytest

import _kestrow_core as k

rmi = k.rmi

INT_RANGE = "out of range integral type conversion attempted"

DRIVER = ["RmiDriver", "RmiDriverConfig", "RmiHandle", "RmiHandleQueue"]
COMMANDS = ["FrcWriteUToolData", "FrcWriteUFrameData", "FrcWritePositionRegister", "FrcWriteDOUT",
            "FrcSetUFrameUTool", "FrcSetOverRide", "FrcReset", "FrcReadUToolData", "FrcReadUFrameData",
            "FrcReadTCPSpeed", "FrcReadPositionRegister", "FrcReadJointAngles", "FrcReadError", "FrcReadDIN",
            "FrcReadCartesianPosition", "FrcPause", "FrcInitialize", "FrcGetUFrameUTool", "FrcGetStatus",
            "FrcContinue", "FrcAbort"]
COMMUNICATION = ["FrcConnect", "FrcConnectResponse", "FrcDisconnect", "FrcDisconnectResponse",
                 "FrcTerminateResponse", "FrcSystemFaultResponse", "Communication", "CommunicationResponse"]
INSTRUCTIONS = ["FrcWaitTime", "FrcWaitDIN", "FrcSetUTool", "FrcSetUFrame", "FrcSetPayLoad",
                "FrcLinearRelativeJRep", "FrcLinearRelative", "FrcLinearMotionJRep", "FrcLinearMotion",
                "FrcJointRelativeJRep", "FrcJointRelative", "FrcJointMotionJRep", "FrcJointMotion",
                "FrcCircularRelative", "FrcCircularMotion", "FrcCall"]
MEMBERS = ["OnOff", "ApplicationType", "FrameData", "Configuration", "Position", "JointAngles", "LcbType",
           "PortType", "LocalConditionBlock", "OffsetRegisterNumbers", "TermType", "SpeedType"]


def pairs(names):
    return [n for name in names for n in (name, name + "Response")]


CATALOGUE = (DRIVER + pairs(COMMANDS) + ["Command", "CommandResponse"] + COMMUNICATION + pairs(INSTRUCTIONS)
             + ["Instruction", "InstructionResponse"] + MEMBERS + ["SendPacket", "ResponsePacket", "SoftwareOptions"])


def text(obj):
    """The indented text of __str__."""
    return json.dumps(obj, indent=2)


# --- the catalogue --------------------------------------------------------------------------------

def test_catalogue_order():
    expected = CATALOGUE if hasattr(rmi, "RmiDriver") else CATALOGUE[len(DRIVER):]
    assert rmi.__all__ == expected
    assert len(CATALOGUE) == 105
    for name in ("PalletizingMode", "NeverPacket"):
        assert not hasattr(rmi, name)


@pytest.mark.parametrize("name", [n for n in CATALOGUE if n not in DRIVER])
def test_every_class_is_a_builtins_class_of_its_name(name):
    cls = getattr(rmi, name)
    assert (cls.__module__, cls.__name__, cls.__qualname__) == ("builtins", name, name)


# --- the protocol of variant classes ---------------------------------------------------------------

# Each variant-type class with its alternatives in order and the payload class of each.
VARIANT_TYPES = [
    ("Communication", ["FrcConnect", "FrcDisconnect"], lambda v: v),
    ("CommunicationResponse", ["FrcConnect", "FrcDisconnect", "FrcTerminate", "FrcSystemFault"],
     lambda v: v + "Response"),
    ("SendPacket", ["Communication", "Command", "Instruction", "Never"],
     lambda v: "NeverPacket" if v == "Never" else v),
    ("ResponsePacket", ["Communication", "Command", "Instruction", "Never"],
     lambda v: "NeverPacket" if v == "Never" else v + "Response"),
]


@pytest.mark.parametrize("base, alternatives, payload", VARIANT_TYPES, ids=[v[0] for v in VARIANT_TYPES])
def test_variant_type_classes(base, alternatives, payload):
    cls = getattr(rmi, base)
    assert [n for n in vars(cls) if n in alternatives] == alternatives
    assert cls.__doc__ is None and cls.__text_signature__ is None
    with pytest.raises(TypeError):
        cls()
    type("Derived", (cls,), {})  # the bases, and only they, take subclasses
    for name in alternatives:
        variant = getattr(cls, name)
        assert issubclass(variant, cls) and variant is getattr(cls, name)
        assert (variant.__name__, variant.__qualname__, variant.__module__) == (name, f"{base}.{name}", "builtins")
        assert variant.__text_signature__ == "(_0)" and variant.__doc__ == ""
        assert variant.__match_args__ == ("_0",)
        assert variant is not getattr(rmi, name, None)
        with pytest.raises(TypeError):
            type("Derived", (variant,), {})
        with pytest.raises(TypeError, match="argument '_0': 'int' object is not an instance of '" + payload(name)):
            variant(5)


def read_din(port=5):
    return rmi.Command.FrcReadDIN(rmi.FrcReadDIN(port))


def test_variant_object_is_a_one_element_tuple():
    v = read_din()
    assert len(v) == 1
    first, again = v._0, v._0
    assert first is not again and (first.port_number, again.port_number) == (5, 5)
    first.port_number = 7
    assert v._0.port_number == 5 and v[0].port_number == 5 and v[False].port_number == 5
    match v:
        case rmi.Command.FrcReadError(_):
            pytest.fail("matched another variant")
        case rmi.Command.FrcReadDIN(payload):
            assert type(payload) is rmi.FrcReadDIN and payload.port_number == 5
    with pytest.raises(AttributeError):
        v._0 = rmi.FrcReadDIN(1)


@pytest.mark.parametrize("index, exc, message", [
    (1, IndexError, "tuple index out of range"),
    (True, IndexError, "tuple index out of range"),
    (-1, OverflowError, None),
    (2**64, OverflowError, None),
    ("0", TypeError, "argument 'idx': "),
    (0.0, TypeError, "argument 'idx': "),
    (slice(0, 1), TypeError, "argument 'idx': "),
])
def test_variant_object_refuses_other_indices(index, exc, message):
    with pytest.raises(exc) as err:
        read_din()[index]
    if message:
        assert str(err.value).startswith(message)


def test_variant_object_iterates_once():
    (only,) = read_din()
    assert only.port_number == 5
    assert [p.port_number for p in tuple(read_din())] == [5]


def test_variant_object_is_not_reversible():
    with pytest.raises(TypeError, match="is not a sequence"):
        reversed(read_din())


@pytest.mark.parametrize("args, kwargs", [((), {}), ((rmi.FrcReadDIN(1), rmi.FrcReadDIN(2)), {}),
                                          ((), {"payload": rmi.FrcReadDIN(1)})])
def test_variant_constructor_takes_exactly_one_argument(args, kwargs):
    with pytest.raises(TypeError):
        rmi.Command.FrcReadDIN(*args, **kwargs)
    assert rmi.Command.FrcReadDIN(_0=rmi.FrcReadDIN(3))._0.port_number == 3


# --- envelopes ------------------------------------------------------------------------------------

def test_envelopes_hold_copies_of_their_packet():
    request = rmi.FrcReadDIN(5)
    packet = request.into_send_packet()
    request.port_number = 9
    assert type(packet) is rmi.SendPacket.Command and isinstance(packet, rmi.SendPacket)
    inner = packet._0
    assert type(inner) is rmi.Command.FrcReadDIN and inner._0.port_number == 5
    assert packet[0] is not packet._0 and len(packet) == 1
    # The constructor takes any variant object of the payload's variant type, never the packet.
    assert rmi.SendPacket.Command(rmi.Command.FrcAbort(rmi.FrcAbort()))._0.packet_name == "FRC_Abort"
    with pytest.raises(TypeError, match="argument '_0': 'FrcAbort' object is not an instance of 'Command'"):
        rmi.SendPacket.Command(rmi.FrcAbort())


def test_nothing_makes_a_never_packet():
    for cls in (rmi.SendPacket.Never, rmi.ResponsePacket.Never):
        with pytest.raises(TypeError, match="argument '_0': 'None' is not an instance of 'NeverPacket'"):
            cls(None)


@pytest.mark.parametrize("method, packet, exc, message", [
    ("from_send_packet", lambda: rmi.FrcReadDIN(5), TypeError,
     "argument 'packet': 'FrcReadDIN' object is not an instance of 'SendPacket'"),
    ("from_send_packet", lambda: None, TypeError, "argument 'packet': 'None' is not an instance of 'SendPacket'"),
    ("from_send_packet", lambda: rmi.FrcAbort().into_send_packet(), ValueError, "Packet type mismatch"),
    ("from_send_packet", lambda: rmi.FrcDisconnect().into_send_packet(), ValueError, "Packet type mismatch"),
    ("from_response_packet", lambda: rmi.FrcConnect().into_send_packet(), TypeError,
     "argument 'packet': 'SendPacket.Communication' object is not an instance of 'ResponsePacket'"),
])
def test_from_packet_refusals(method, packet, exc, message):
    cls = rmi.FrcConnect if method == "from_send_packet" else rmi.FrcConnectResponse
    with pytest.raises(exc) as err:
        getattr(cls, method)(packet())
    assert str(err.value) == message


# --- communication packets ------------------------------------------------------------------------

@pytest.mark.parametrize("cls, name, reply", [(rmi.FrcConnect, "FRC_Connect", rmi.FrcConnectResponse),
                                              (rmi.FrcDisconnect, "FRC_Disconnect", rmi.FrcDisconnectResponse)])
def test_communication_requests(cls, name, reply):
    obj = cls()
    assert str(obj) == text({"Communication": name})
    packet = obj.into_send_packet()
    assert type(packet) is rmi.SendPacket.Communication
    assert type(packet._0) is getattr(rmi.Communication, cls.__name__)
    assert packet._0.packet_name == name
    assert type(cls.from_send_packet(packet)) is cls
    assert cls.counterpart_typeinfo() is reply and reply.counterpart_typeinfo() is cls
    assert cls.__text_signature__ == "()" and cls.__doc__ == ""
    with pytest.raises(TypeError):
        reply()
    with pytest.raises(TypeError):
        cls(1)


def test_unsolicited_replies():
    terminate = rmi.FrcTerminateResponse()
    assert str(terminate) == text({"Communication": "FRC_Terminate"})
    v = rmi.CommunicationResponse.FrcTerminate(terminate)
    assert (v.packet_name, v.error_id, len(v), type(v[0])) == ("FRC_Terminate", 0, 1, rmi.FrcTerminateResponse)
    for cls in (rmi.FrcTerminateResponse, rmi.FrcSystemFaultResponse):
        assert not any(hasattr(cls, m) for m in ("into_response_packet", "from_response_packet",
                                                 "counterpart_typeinfo"))
    assert rmi.FrcSystemFaultResponse.__doc__ is None
    with pytest.raises(TypeError):
        rmi.FrcSystemFaultResponse()
    with pytest.raises(TypeError, match="argument '_0'"):
        rmi.Communication.FrcConnect(rmi.FrcDisconnect())


# --- member enumerations and records --------------------------------------------------------------

ENUMS = [
    ("OnOff", [("ON", 0), ("OFF", 1)]),
    ("ApplicationType", [("Handling", 0), ("Arc", 1), ("Spot", 2), ("Dispense", 3)]),
    ("LcbType", [("TB", 0), ("DB", 1), ("TA", 2)]),
    ("PortType", [("DOUT", 1), ("ROUT", 2)]),
    ("TermType", [("FINE", 0), ("CNT", 1), ("CR", 2)]),
    ("SpeedType", [("MMSec", 0), ("InchMin", 1), ("TimeSec", 2), ("MilliSeconds", 3)]),
    ("SoftwareOptions", [("R921", 921), ("R792", 792), ("R640", 640), ("R904", 904), ("R806", 806)]),
]


@pytest.mark.parametrize("name, members", ENUMS, ids=[e[0] for e in ENUMS])
def test_enumerations(name, members):
    cls = getattr(rmi, name)
    assert [n for n in vars(cls) if not n.startswith("_")] == [m for m, _ in members]
    for member, value in members:
        obj = getattr(cls, member)
        assert obj is getattr(cls, member) and type(obj) is cls
        assert (int(obj), repr(obj), str(obj)) == (value, f"{name}.{member}", f"{name}.{member}")
        assert obj != value
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})
    with pytest.raises(TypeError):
        cls.ON < cls.OFF if name == "OnOff" else sorted([getattr(cls, m) for m, _ in members])
    if name != "SpeedType":
        assert cls.__doc__ is None


def test_speed_type_docstring():
    assert rmi.SpeedType.__doc__ == "\n".join([
        "Represents different types of speed measurements.", "",
        "This enum provides various units of speed that can be used",
        "to specify movement or duration in different contexts.", "", "# Variants", "",
        "* `MMSec` - Represents speed in millimeters per second (mm/sec).",
        "* `InchMin` - Represents speed in inches per second.",
        "* `Time` - Represents time in 0.1 second increments.",
        "* `MilliSeconds` - Represents time in milliseconds (0.001 seconds)."])


def test_a_getter_hands_out_the_members_own_object():
    request = rmi.FrcWriteDOUT(1, rmi.OnOff.OFF)
    assert request.port_value is rmi.OnOff.OFF and request.port_value != rmi.OnOff.ON
    assert rmi.FrcInitialize(application=rmi.ApplicationType.Spot).application is rmi.ApplicationType.Spot


@pytest.mark.parametrize("name", ["Position", "Configuration", "FrameData", "LocalConditionBlock",
                                  "OffsetRegisterNumbers"])
def test_records_without_constructor(name):
    cls = getattr(rmi, name)
    assert cls.__doc__ is None
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Derived", (cls,), {})


def test_block_attributes():
    attrs = lambda cls: [n for n, v in vars(cls).items() if type(v).__name__ == "getset_descriptor"]
    assert attrs(rmi.LocalConditionBlock) == ["lcb_type", "lcb_value", "port_type", "port_number", "port_value"]
    assert attrs(rmi.OffsetRegisterNumbers) == ["offset", "vision_offset", "tool_offset"]
    assert attrs(rmi.Position) == attrs(rmi.Configuration) == attrs(rmi.FrameData) == []


F, T = k.JointFormat, k.JointTemplate


@pytest.mark.parametrize("fmt, tmpl, args, stored", [
    (F.FanucDeg, T.SIX, (1, 2, 3, 4, 5, 6), [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 0.0, 0.0, 0.0]),
    (F.FanucDeg, T.SIX, (0.1, 2, 3, 4, 5, 6, 7, 8, 9), [0.10000000149011612, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 9.0]),
    (F.AbsRad, T.SIX, (1.0, 0.5, 0.25, 0, 0, 0),
     [57.295780181884766, 28.647890090942383, -14.323945045471191] + [0.0] * 6),
    (F.AbsDeg, T.SIX, (0, 10, 30, 0, 0, 0), [0.0, 10.0, 20.0] + [0.0] * 6),
    (F.FanucRad, T.SIX, (0.1, 0, 0, 0, 0, 0), [5.729578018188477] + [0.0] * 8),
    (F.AbsRad, T.SIX_LINEAR_TRACK, (3.141592653589793,) * 7,
     [180.0, 180.0, 0.0, 180.0, 180.0, 180.0, 3.1415927410125732, 0.0, 0.0]),
])
def test_joint_angles_are_held_in_fanuc_degrees(fmt, tmpl, args, stored):
    assert rmi.JointAngles(fmt, tmpl, *args).as_array() == stored


def test_joint_angles_attributes_and_text():
    ja = rmi.JointAngles(F.AbsRad, T.SIX, 0, 0, 0, 0, 0, 0)
    ja.j1 = 1.0  # stored as given: no conversion on attribute writes
    ja.j2 = 0.1
    assert (ja.j1, ja.j2) == (1.0, 0.10000000149011612)
    ja.j1 = 10
    assert str(ja) == text({f"J{i}": 10.0 if i == 1 else (0.1 if i == 2 else 0.0) for i in range(1, 10)})
    with pytest.raises(AttributeError, match="property has no deleter"):
        del ja.j1
    with pytest.raises(TypeError, match="^argument 'j1': "):
        ja.j1 = "1"
    assert rmi.JointAngles.__text_signature__ == "(format, template, j1, j2, j3, j4, j5, j6, j7=0.0, j8=0.0, j9=0.0)"
    assert rmi.JointAngles.as_array.__text_signature__ == "($self)"


@pytest.mark.parametrize("args, name", [
    ((2, T.SIX, 1, 2, 3, 4, 5, 6), "format"),
    ((F.AbsDeg, [k.JointType.Rotary], 1, 2, 3, 4, 5, 6), "template"),
    ((F.AbsDeg, T.SIX, 1, 2, 3, 4, 5, "6"), "j6"),
])
def test_joint_angles_argument_errors(args, name):
    with pytest.raises(TypeError, match=f"^argument '{name}': "):
        rmi.JointAngles(*args)


def test_joint_angles_binding_errors_name_the_constructor():
    with pytest.raises(TypeError, match=r"^JointAngles\.__new__\(\) missing 6 required positional arguments: 'j1',"):
        rmi.JointAngles(F.AbsDeg, T.SIX)
    with pytest.raises(TypeError, match=r"^JointAngles\.__new__\(\) got an unexpected keyword argument 'j10'"):
        rmi.JointAngles(F.AbsDeg, T.SIX, 1, 2, 3, 4, 5, 6, j10=0.0)
