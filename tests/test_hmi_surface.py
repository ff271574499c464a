"""The fixed Python face of the hmi submodule: every class in the order it is added, with its text
signature, its docstring and its methods (in table order, each with its stored signature)."""

import pytest

from _kestrow_core import hmi

DRIVER_DOC = (
    "The main driver struct for interfacing with a FANUC robot via SNPX HMI.\n"
    "This struct manages the connection to the HMI, sending commands, reading/writing data ports, and registering "
    "ASG variables."
)
REGISTER = "($self, *args, **kwargs)"

# (class, constructor text signature, __doc__, {method: text signature} in the order of the class)
CLASSES = [
    ("HmiDriver", "(addr)", DRIVER_DOC, {
        "connect": "($self, timeout_secs=..., thread_config=None)", "disconnect": "($self)",
        "is_connected": "($self)", "has_connection_errored": "($self)", "register_asg": REGISTER,
        "register_sysvar_asg": REGISTER, "register_asg_array": REGISTER, "register_sysvar_asg_array": REGISTER,
        "write": "($self, port, index, value)", "write_unsafe": "($self, port, index, value)",
        "read": "($self, port, index, count=1)", "clear_alarms": "($self)"}),
    ("_DataPortVariants", None, None, {}),
    ("DataPort", None, None, {}),
    ("HmiHandle", None, None, {
        "is_set": "($self)", "get": "($self)", "wait": "($self)", "wait_timeout": "($self, timeout_secs)",
        "__class_getitem__": "($cls, key)"}),
    ("AsgInterface", None, None, {"write": "($self, driver, value)", "read": "($self, driver)"}),
    ("AsgValue", None, None, {}),
    ("PositionData", None, None, {}),
    ("CartesianData", None, None, {}),
    ("JointData", None, None, {}),
    ("FrameData", None, None, {}),
    ("FlipState", None, None, {}),
    ("FrontBack", None, None, {}),
    ("LeftRight", None, None, {}),
    ("UpDown", None, None, {}),
    ("AlarmData", None, None, {}),
    ("AlarmSeverity", None, None, {}),
    ("AlarmSource", None, "Source log from which to read alarms on the controller.", {}),
    ("TimeData", None, None, {}),
    ("ProgramStatus", None, None, {}),
    ("ProgramStatusKind", None, "The kind of program task to query status for.", {}),
    ("ProgramState", None, None, {}),
    ("BoolIoSignal", None, "Boolean I/O signal types available on a FANUC controller.", {}),
    ("IntIoSignal", None, "Integer (group/analog) I/O signal types available on a FANUC controller.", {}),
]


def test_classes_come_first_in_order():
    assert hmi.__all__[:len(CLASSES)] == [c[0] for c in CLASSES]
    assert all(isinstance(getattr(hmi, name), hmi.DataPort) for name in hmi.__all__[len(CLASSES):])


def methods_of(cls):
    """The methods a class declares itself, in its own order (slot wrappers and properties left out)."""
    return {name: getattr(cls, name).__text_signature__ for name, value in vars(cls).items()
            if type(value).__name__ in ("method_descriptor", "classmethod_descriptor")}


@pytest.mark.parametrize("name, signature, doc, methods", CLASSES, ids=[c[0] for c in CLASSES])
def test_class_surface(name, signature, doc, methods):
    cls = getattr(hmi, name)
    assert (cls.__module__, cls.__name__, cls.__qualname__) == ("builtins", name, name)
    assert cls.__text_signature__ == signature
    assert cls.__doc__ == doc
    assert methods_of(cls) == methods
    assert list(methods_of(cls)) == list(methods)
    assert all(getattr(cls, m).__doc__ is None for m in methods)  # the stored text is the signature alone
