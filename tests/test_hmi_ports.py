"""HMI data ports end to end: the exact request frames of reads and writes of all eighteen ports,
the values they carry back and forth through the fake controller's memory, and the argument rules
(each refusal sends nothing)."""

import struct

import pytest

from _kestrow_core import hmi

BITS, WORDS, TEXT = "bits", "words", "text"

# name, segment, base, counted from 1, readable, writable, element
PORTS = [
    ("DigitalInput", 0x48, 0, False, True, False, BITS),
    ("DigitalOutput", 0x46, 0, True, True, True, BITS),
    ("RobotInput", 0x48, 5000, False, True, False, BITS),
    ("RobotOutput", 0x46, 5000, True, True, True, BITS),
    ("UopInput", 0x48, 6000, False, True, False, BITS),
    ("UopOutput", 0x46, 6000, True, True, True, BITS),
    ("SopInput", 0x48, 7000, True, True, False, BITS),
    ("SopOutput", 0x46, 7000, True, True, True, BITS),
    ("WeldInput", 0x48, 8000, False, True, False, BITS),
    ("WeldOutput", 0x46, 8000, True, True, True, BITS),
    ("WireStickInput", 0x48, 8400, False, True, False, BITS),
    ("WireStickOutput", 0x46, 8400, True, True, True, BITS),
    ("GroupInput", 0x0C, 0, False, True, False, WORDS),
    ("GroupOutput", 0x0A, 0, True, True, True, WORDS),
    ("AnalogInput", 0x0C, 1000, False, True, False, WORDS),
    ("AnalogOutput", 0x0A, 1000, True, True, True, WORDS),
    ("Register", 0x08, 0, True, True, True, WORDS),
    ("Command", 0x38, 0, False, False, True, TEXT),
]


def request_frame(seq, op, msg, service, segment, address, count, data=b"", payload=b""):
    """A request frame as the client must write it."""
    frame = bytearray(56)
    struct.pack_into("<HHH", frame, 0, 2, seq, len(payload))
    struct.pack_into("<I", frame, 8, op)
    struct.pack_into("<I", frame, 16, op)
    frame[30], frame[31] = seq, msg
    struct.pack_into("<I", frame, 36, 3600)
    frame[40] = frame[41] = 1
    if msg == 0x80:
        frame[48] = frame[49] = 1
        frame[50], frame[51] = service, segment
        struct.pack_into("<HH", frame, 52, address, count)
    else:
        frame[42], frame[43] = service, segment
        struct.pack_into("<HH", frame, 44, address, count)
        frame[48:48 + len(data)] = data
    return bytes(frame) + payload


def last_frame(fake, before):
    frames = fake.wait_frames(before + 1)
    assert len(frames) == before + 1
    return frames[-1]


@pytest.mark.parametrize("name, segment, base, from_one, readable, writable, element", PORTS,
                         ids=[p[0] for p in PORTS])
def test_port_frames_and_values(snpx, driver, name, segment, base, from_one, readable, writable, element):
    port = getattr(hmi, name)
    assert (int(getattr(hmi._DataPortVariants, name)), repr(getattr(hmi._DataPortVariants, name))) == (
        [p[0] for p in PORTS].index(name), f"_DataPortVariants.{name}")
    index = 9
    address = base + index - (1 if from_one else 0)
    values = {BITS: [True, False, True], WORDS: [7, -2, 300, -32768], TEXT: ["AB", "CD"]}[element]
    if element == BITS:
        data = (0b101 << (address % 8)).to_bytes(1 + (address % 8 > 5), "little")
    else:
        data = struct.pack("<4h", *values) if element == WORDS else b"AB\rCD"

    n = len(snpx.frames())
    handle = driver.write_unsafe(port, index, values)
    assert handle.wait_timeout(2) is None
    seq = last_frame(snpx, n)["seq"]
    if len(data) <= 6:
        expected = request_frame(seq, 0x100, 0xC0, 7, segment, address, len(data) if element == TEXT else 3,
                                 data=data)
    else:
        expected = request_frame(seq, 0x100, 0x80, 7, segment, address, len(values), payload=data)
    assert snpx.frames()[-1]["frame"] == expected
    if writable:
        assert driver.write(port, index, values).wait_timeout(2) is None
    else:
        with pytest.raises(PermissionError, match="^Port is not writable$"):
            driver.write(port, index, values)

    if not readable:
        with pytest.raises(PermissionError, match="^Port is not readable$"):
            driver.read(port, index)
        assert snpx.stats()["commands"][-2:] == ["AB", "CD"]
        return
    n = len(snpx.frames())
    got = driver.read(port, index, len(values)).wait_timeout(2)
    assert got == values
    frame = last_frame(snpx, n)
    if element == BITS:  # whole bytes around the bits
        start = (address - base) // 8 * 8
        assert (frame["address"], frame["count"]) == (base + start, 8 if address % 8 < 6 else 16)
    else:
        assert frame["frame"] == request_frame(frame["seq"], 0x200, 0xC0, 4, segment, address, len(values))
    single = driver.read(port, index).wait_timeout(2)
    assert single == values[0] and type(single) is type(values[0])


@pytest.mark.parametrize("port, index, values, address, data, extended", [
    ("DigitalOutput", 10, [True, False, True], 9, b"\x0a", False),
    ("DigitalOutput", 3, [True, False, True], 2, b"\x14", False),
    ("DigitalOutput", 1, [True] * 48, 0, b"\xff" * 6, False),
    ("DigitalOutput", 1, [True] * 49, 0, b"\xff" * 6 + b"\x01", True),
    ("DigitalOutput", 8, [True] * 41, 7, b"\x80" + b"\xff" * 5, False),
    ("DigitalOutput", 8, [True] * 42, 7, b"\x80" + b"\xff" * 5 + b"\x01", True),
    ("DigitalInput", 0, True, 0, b"\x01", False),
    ("RobotOutput", 1, True, 5000, b"\x01", False),
    ("RobotInput", 1, True, 5001, b"\x02", False),
    ("SopOutput", 1, True, 7000, b"\x01", False),
    ("SopInput", 1, True, 7000, b"\x01", False),
    ("AnalogOutput", 1, 5, 1000, b"\x05\x00", False),
    ("AnalogInput", 1, 5, 1001, b"\x05\x00", False),
    ("Register", 1, True, 0, b"\x01\x00", False),
    ("Register", 1, [1, 2, 3], 0, b"\x01\x00\x02\x00\x03\x00", False),
    ("Register", 1, (1, 2, 3, 4), 0, b"\x01\x00\x02\x00\x03\x00\x04\x00", True),
    ("Command", 0, "CLRALM", 0, b"CLRALM", False),
    ("Command", 0, ["", "X"], 0, b"\rX", False),
    ("Command", 0, "CLRALM1", 0, b"CLRALM1", True),
    ("Register", 1, [], 0, b"", False),
])
def test_write_frames(snpx, driver, port, index, values, address, data, extended):
    n = len(snpx.frames())
    driver.write_unsafe(getattr(hmi, port), index, values).wait_timeout(2)
    frame = last_frame(snpx, n)
    count = len(data) if port == "Command" else (len(values) if isinstance(values, (list, tuple)) else 1)
    assert (frame["msg"], frame["address"], frame["count"]) == (0x80 if extended else 0xC0, address, count)
    assert frame["data"] == (data if extended else data.ljust(6, b"\0"))


@pytest.mark.parametrize("port, index, count, address, bits, data, value", [
    ("DigitalOutput", 12, 1, 8, 1, b"\x08", True),
    ("DigitalInput", 0, 1, 0, 1, b"\x01", True),
    ("RobotOutput", 7, 4, 5000, 16, b"\xc0\x01", [True, True, True, False]),
    ("WeldInput", 8, 8, 8008, 8, b"\xff", [True] * 8),
])
def test_bit_read_covers_whole_bytes(snpx, driver, port, index, count, address, bits, data, value):
    segment = 0x46 if port.endswith("Output") else 0x48
    snpx.set_bits(segment, address, [bool(b >> i & 1) for b in data for i in range(8)])
    n = len(snpx.frames())
    assert driver.read(getattr(hmi, port), index, count).wait_timeout(2) == value
    frame = last_frame(snpx, n)
    assert (frame["segment"], frame["address"], frame["count"]) == (segment, address, bits)


RANGE = "out of range integral type conversion attempted"

REFUSALS = [
    ("read Command", lambda d: d.read(hmi.Command, 0), PermissionError, "Port is not readable"),
    ("read count 0", lambda d: d.read(hmi.DigitalOutput, 0, 0), ValueError, "Count must be positive"),
    ("read index 2^16", lambda d: d.read(hmi.Register, 65536), ValueError, RANGE),
    ("read count 2^16", lambda d: d.read(hmi.Register, 1, 65536), ValueError, RANGE),
    ("read index 0", lambda d: d.read(hmi.DigitalOutput, 0), Exception, "HMI: Zero Index"),
    ("read run past 65535", lambda d: d.read(hmi.AnalogInput, 65000, 2), ValueError, RANGE),
    ("write input", lambda d: d.write(hmi.DigitalInput, 1, True), PermissionError, "Port is not writable"),
    ("write int to bit", lambda d: d.write(hmi.DigitalOutput, 1, 1), TypeError, "Expected type bool"),
    ("write str to bit", lambda d: d.write(hmi.DigitalOutput, 1, "ab"), TypeError, "Expected type bool"),
    ("write mixed list", lambda d: d.write(hmi.DigitalOutput, 1, [True, 1]), TypeError,
     "Expected sequence of type bool"),
    ("write float to word", lambda d: d.write(hmi.Register, 1, 1.5), TypeError, "Expected type int"),
    ("write int to text", lambda d: d.write(hmi.Command, 0, 5), TypeError, "Expected type str"),
    ("word out of range", lambda d: d.write(hmi.Register, 1, 40000), OverflowError, RANGE),
    ("write index 0", lambda d: d.write(hmi.DigitalOutput, 0, True), Exception, "HMI: Zero Index"),
    ("write index 2^16", lambda d: d.write(hmi.Register, 65536, 1), ValueError, RANGE),
    ("address wraps", lambda d: d.write(hmi.WireStickOutput, 60000, True), ValueError, RANGE),
    ("run wraps", lambda d: d.write_unsafe(hmi.GroupInput, 65535, [1, 2]), ValueError, RANGE),
    ("negative index", lambda d: d.read(hmi.Register, -1), OverflowError, None),
    ("port not a DataPort", lambda d: d.read(hmi._DataPortVariants.Register, 1), TypeError,
     "argument 'port': '_DataPortVariants' object is not an instance of 'DataPort'"),
]


@pytest.mark.parametrize("call, exc, text", [r[1:] for r in REFUSALS], ids=[r[0] for r in REFUSALS])
def test_refusals_send_nothing(snpx, driver, call, exc, text):
    n = len(snpx.frames())
    with pytest.raises(exc) as err:
        call(driver)
    assert type(err.value) is exc
    if text is not None:
        assert str(err.value) == text
    assert len(snpx.wait_frames(n + 1, timeout=0.1)) == n


def test_unconnected_driver_refuses_requests():
    driver = hmi.HmiDriver("127.0.0.1")
    for call in (lambda: driver.read(hmi.Register, 1), lambda: driver.write(hmi.Register, 1, 1),
                 lambda: driver.clear_alarms()):
        with pytest.raises(Exception) as err:
            call()
        assert type(err.value) is Exception and str(err.value) == "HMI: Not connected"


def test_port_classes_have_no_constructor():
    for cls in (hmi.DataPort, hmi._DataPortVariants, hmi.HmiHandle):
        with pytest.raises(TypeError):
            cls()
    assert hmi._DataPortVariants.DigitalInput is hmi._DataPortVariants.DigitalInput
    names = [p[0] for p in PORTS]
    assert hmi.__all__[:4] == ["HmiDriver", "_DataPortVariants", "DataPort", "HmiHandle"]
    assert hmi.__all__[-18:] == names
