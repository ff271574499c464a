"""The Python face of ASG values: hmi.AsgValue and its variant classes, and the enumerations of
the records and of the registrations."""

import math

import pytest

from _kestrow_core import hmi

V = hmi.AsgValue
RANGE = "out of range integral type conversion attempted"

ENUMS = {
    hmi.FlipState: ["Unflipped", "Flipped"],
    hmi.LeftRight: ["Right", "Left"],
    hmi.UpDown: ["Down", "Up"],
    hmi.FrontBack: ["Back", "Front"],
    hmi.AlarmSeverity: ["None", "Warning", "PauseLocal", "PauseGlobal", "StopLocal", "StopGlobal", "ServoAlarm",
                        "AbortLocal", "AbortGlobal", "ServoAlarm2", "SystemAlarm"],
    hmi.ProgramState: ["Aborted", "Paused", "Running"],
    hmi.AlarmSource: ["Active", "History", "PasswordLog", "Motion", "Application", "System"],
    hmi.IntIoSignal: ["GroupInput", "GroupOutput", "AnalogInput", "AnalogOutput"],
    hmi.BoolIoSignal: ["DigitalInput", "DigitalOutput", "RobotInput", "RobotOutput", "UopInput", "UopOutput",
                       "SopInput", "SopOutput", "WeldInput", "WeldOutput", "WireStickInput", "WireStickOutput"],
    hmi.ProgramStatusKind: ["Default", "MacroCaller", "KarelCaller", "MacroOrKarel"],
}
SEVERITY_CODES = [128, 0, 2, 34, 6, 38, 54, 11, 43, 58, 123]


@pytest.mark.parametrize("cls", ENUMS, ids=lambda c: c.__name__)
def test_enumerations(cls):
    names = ENUMS[cls]
    values = SEVERITY_CODES if cls is hmi.AlarmSeverity else range(len(names))
    for name, value in zip(names, values):
        member = getattr(cls, name)
        assert member is getattr(cls, name)
        assert (int(member), str(member), repr(member)) == (value, name, f"{cls.__name__}.{name}")
        assert member != value
    assert [n for n in vars(cls) if n in names] == names  # declaration order
    assert len({getattr(cls, n): n for n in names}) == len(names)  # identity hash
    with pytest.raises(TypeError):
        cls()


def test_enumeration_docs():
    assert hmi.AlarmSource.__doc__ == "Source log from which to read alarms on the controller."
    assert hmi.ProgramStatusKind.__doc__ == "The kind of program task to query status for."
    assert hmi.BoolIoSignal.__doc__ == "Boolean I/O signal types available on a FANUC controller."
    assert hmi.IntIoSignal.__doc__ == "Integer (group/analog) I/O signal types available on a FANUC controller."
    assert hmi.IntIoSignal.GroupInput is not hmi.BoolIoSignal.DigitalInput


# (variant, argument, payload read back)
GOOD = [
    (V.Integer, 2147483647, 2147483647),
    (V.Integer, -2147483648, -2147483648),
    (V.Short, -32768, -32768),
    (V.Byte, True, 1),
    (V.Real, 0.1, 0.10000000149011612),
    (V.Real, 1e40, math.inf),
    (V.Real, -1e40, -math.inf),
    (V.Real, 3, 3.0),
    (V.Bool, True, True),
    (V.String, "", ""),
    (V.String, "é" * 100, "é" * 100),  # cut only when written
]


@pytest.mark.parametrize("cls, arg, payload", GOOD)
def test_variant_payloads(cls, arg, payload):
    v = cls(arg)
    assert v._0 == payload and v[0] == payload and type(v._0) is type(payload)
    assert len(v) == 1 and list(v) == [payload]
    (x,) = v
    assert x == payload
    assert isinstance(v, V) and type(v) is cls


# (variant, argument, exception, text or None)
BAD = [
    (V.Integer, 2147483648, OverflowError, RANGE),
    (V.Byte, -129, OverflowError, RANGE),
    (V.Short, 1 << 70, OverflowError, None),
    (V.Integer, "1", TypeError, None),
    (V.Bool, 1, TypeError, "argument '_0': 'int' object is not an instance of 'bool'"),
    (V.String, 5, TypeError, "argument '_0': 'int' object is not an instance of 'str'"),
    (V.Position, None, TypeError, "argument '_0': 'None' is not an instance of 'PositionData'"),
    (V.Alarm, 3.0, TypeError, "argument '_0': 'float' object is not an instance of 'AlarmData'"),
    (V.Program, hmi.ProgramState.Running, TypeError,
     "argument '_0': 'ProgramState' object is not an instance of 'ProgramStatus'"),
]


@pytest.mark.parametrize("cls, arg, exc, text", BAD)
def test_variant_refusals(cls, arg, exc, text):
    with pytest.raises(exc) as err:
        cls(arg)
    if text is not None:
        assert str(err.value) == text


def test_variant_protocol():
    v = V.Short(7)
    with pytest.raises(IndexError, match="^tuple index out of range$"):
        v[1]
    with pytest.raises(OverflowError):
        v[-1]
    with pytest.raises(TypeError):
        v["0"]
    match v:
        case V.Integer(n):
            pytest.fail("matched the wrong variant")
        case V.Short(n):
            assert n == 7
    assert V.Integer(_0=3)._0 == 3
    for args, kwargs in [((), {"x": 3}), ((1, 2), {}), ((), {})]:
        with pytest.raises(TypeError):
            V.Integer(*args, **kwargs)
    with pytest.raises(TypeError):
        V()
    names = ["Integer", "Short", "Byte", "Real", "Bool", "String", "Position", "Alarm", "Program"]
    for name in names:
        cls = getattr(V, name)
        assert cls is getattr(V, name) and cls.__base__ is V
        assert (cls.__name__, cls.__qualname__, cls.__match_args__) == (name, f"AsgValue.{name}", ("_0",))
        assert cls.__text_signature__ == "(_0)"
        assert not hasattr(hmi, name)
    with pytest.raises(TypeError):
        type("Sub", (V.Short,), {})


def test_record_classes_cannot_be_built_from_python():
    for cls in [hmi.PositionData, hmi.CartesianData, hmi.JointData, hmi.FrameData, hmi.AlarmData, hmi.TimeData,
                hmi.ProgramStatus]:
        with pytest.raises(TypeError):
            cls()
