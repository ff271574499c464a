"""The ASG value codec without a controller: every element type decoded at the counts where the
read form changes (one value, a list, both halves of the caster table), windowed reads, the record
layouts both ways, and the malformed replies with the records they log. The probe
test_hmi_asg_probe.cpp is compiled from the sources and fed one case per line."""

import struct
from pathlib import Path

import pytest

from native_probe import start_probe

HERE = Path(__file__).resolve().parent
SRC = HERE.parent / "src"
SOURCES = [SRC / "hmi/proto/asg.cpp", SRC / "base/float_text.cpp", SRC / "base/log.cpp"]

pytestmark = pytest.mark.timeout(600)  # the probe is compiled on first use

INTEGER, SHORT, BYTE, REAL, BOOL, STRING, POSITION, ALARM, PROGRAM = range(9)
WORDS = [2, 2, 2, 2, 2, 40, 50, 100, 18]
SEVERITIES = [(128, "None"), (0, "Warning"), (2, "PauseLocal"), (58, "ServoAlarm2"), (123, "SystemAlarm")]
STATES = ["Aborted", "Paused", "Running"]


@pytest.fixture(scope="module")
def probe(tmp_path_factory):
    yield from start_probe(tmp_path_factory.mktemp("hmi_asg_probe"), HERE / "test_hmi_asg_probe.cpp", SOURCES)


def decode(probe, tag, count, data, start=0, ew=None):
    ew = WORDS[tag] if ew is None else ew
    return probe("decode", str(tag), str(count), str(start), str(ew), data.hex()).split("\n")


def position(x=0.0, flip=0, turn4=0, valid=0xFF, z=0.0):
    cart = struct.pack("<9f4H3hBB", x, 0, z, 0, 0, 0, 0, 0, 0, flip, 0, 0, 1, turn4, 0, 0, 0x55, valid)
    joint = struct.pack("<9fBB", *([0.0] * 8 + [-2.5]), 0x55, 0)
    return cart + joint + struct.pack("<2h3H", 3, -4, 1, 2, 65535)


def alarm(i, severity=0, msg="", sev_msg=""):
    head = struct.pack("<4hH6h", i, -1, 0, 0, severity, 2026, 12, 1, 0, 0, 0)
    text = msg.encode().ljust(80, b"\0")[:80]
    return head + text + b"\0" * 80 + sev_msg.encode().ljust(18, b"\0")[:18]


def program(name, line, state, parent=""):
    return (name.encode().ljust(16, b"\0")[:16] + struct.pack("<hH", line, state)
            + parent.encode().ljust(16, b"\0")[:16])


# One element of each type for index i: (bytes, a text the probe's line for it must contain).
ELEMENTS = {
    INTEGER: lambda i: (struct.pack("<i", i * 100000 - 7), f"{i * 100000 - 7}"),
    SHORT: lambda i: (struct.pack("<hh", i - 50, 1234), f"{i - 50}"),  # low 16 bits of the word
    BYTE: lambda i: (struct.pack("<bbh", i - 64, 5, 9), f"{i - 64}"),
    REAL: lambda i: (struct.pack("<f", i * 0.5 - 3), f"{i * 0.5 - 3:g}"),
    BOOL: lambda i: (struct.pack("<i", (i % 2) * 256), "True" if i % 2 else "False"),
    STRING: lambda i: (f"s{i}é".encode().ljust(80, b"\0"), f"'s{i}é'"),
    POSITION: lambda i: (position(x=i, flip=i % 2, turn4=-i),
                         f"x: {i}, y: 0, z: 0, w: 0, p: 0, r: 0, e1: 0, e2: 0, e3: 0, "
                         f"flip: {['Unflipped', 'Flipped'][i % 2]}, lr: Right, ud: Down, fb: Front, turn4: {-i}"),
    ALARM: lambda i: (alarm(i, SEVERITIES[i % 5][0], f"m{i}"),
                      f"AlarmData {{ id: {i}, number: -1, cause_id: 0, cause_cnt: 0, severity: {SEVERITIES[i % 5][1]}, "
                      f"time: TimeData {{ year: 2026, month: 12, day: 1, hour: 0, minute: 0, second: 0 }}, "
                      f"msg: m{i}, cause_msg: , severity_msg:  }}"),
    PROGRAM: lambda i: (program(f"P{i}", i, i % 3, "MAIN"),
                        f"ProgramStatus {{ name: P{i}, line_number: {i}, state: {STATES[i % 3]}, parent_name: MAIN }}"),
}


@pytest.mark.parametrize("count", [1, 2, 64, 65, 100])
@pytest.mark.parametrize("tag", range(9), ids=["Integer", "Short", "Byte", "Real", "Bool", "String", "Position",
                                               "Alarm", "Program"])
def test_every_type_decodes_at_every_form_of_count(probe, tag, count):
    elements = [ELEMENTS[tag](i) for i in range(count)]
    data = b"".join(e[0] for e in elements) + b"\xAA" * 3  # bytes after the last element are ignored
    lines = decode(probe, tag, count, data)
    if count == 1:
        assert lines[0] == f"DEBUG Unpacking payload of size {len(data)} as full sysvar"
        lines = lines[1:]
    assert len(lines) == count
    for line, (_, expected) in zip(lines, elements):
        assert expected in line


def test_position_record_fields_land_at_their_offsets(probe):
    [_, line] = decode(probe, POSITION, 1, position(x=1.5, z=1e20, valid=0x02))
    assert line == (
        "PositionData { cartesian: CartesianData { x: 1.5, y: 0, z: 100000000000000000000, w: 0, p: 0, r: 0, "
        "e1: 0, e2: 0, e3: 0, flip: Unflipped, lr: Right, ud: Down, fb: Front, turn4: 0, turn5: 0, turn6: 0, "
        "is_valid: true }, joint: JointData { j1: 0, j2: 0, j3: 0, j4: 0, j5: 0, j6: 0, j7: 0, j8: 0, j9: -2.5, "
        "is_valid: false }, frame: FrameData { uf: 3, ut: -4, reserved: [1, 2, 65535] } }")


# (name, tag, count, start_offset, elem_words, data, expected lines)
WINDOWS = [
    ("start 1 is whole", INTEGER, 1, 1, 2, "0500000000ff", ["DEBUG Unpacking payload of size 6 as full sysvar", "5"]),
    ("inline six bytes", INTEGER, 1, 0, 2, "feffffff0102", ["DEBUG Unpacking payload of size 6 as full sysvar", "-2"]),
    ("integer window", INTEGER, 1, 2, 1, "3412", ["305397760"]),
    ("integer window list", INTEGER, 2, 2, 1, "34127856", ["305397760", "1450704896"]),
    ("integer window too wide", INTEGER, 1, 2, 2, "34127856",
     ["ERROR Malformed response: cannot partial unpack with view_size 4 from src of size 4 and start_offset 2",
      "malformed"]),
    ("empty short window", SHORT, 2, 2, 0, "", ["0", "0"]),
    ("short window", SHORT, 1, 2, 1, "0100",
     ["ERROR Malformed response: cannot partial unpack with view_size 2 from src of size 2 and start_offset 2",
      "malformed"]),
    ("byte window", BYTE, 1, 2, 1, "01000000",
     ["ERROR Malformed response: cannot partial unpack with view_size 2 from src of size 4 and start_offset 2",
      "malformed"]),
    ("bool window", BOOL, 2, 3, 1, "01000100",
     ["ERROR Malformed response: cannot partial unpack with view_size 2 from src of size 2 and start_offset 3",
      "malformed"]),
    # The window is 2 × elem_words bytes for one value as for a list: both bytes of the real land.
    ("real upper half", REAL, 1, 2, 1, "803f", ["1"]),
    ("real upper half list", REAL, 2, 2, 1, "803f00c0", ["1", "-2"]),
    # A ranged string reads the text in its window.
    ("string window", STRING, 1, 10, 3, "616263006465", ["'abc'"]),
    ("string window full", STRING, 2, 10, 2, "6162636465666768", ["'abcd'", "'efgh'"]),
    ("string window past record", STRING, 1, 10, 40, "61" * 80,
     ["ERROR Malformed response: cannot partial unpack with view_size 80 from src of size 80 and start_offset 10",
      "malformed"]),
    ("program window", PROGRAM, 1, 16, 2, "07000200",
     ["ProgramStatus { name: , line_number: 7, state: Running, parent_name:  }"]),
    ("program window past record", PROGRAM, 1, 34, 2, "07000200",
     ["ERROR Malformed response: cannot partial unpack with view_size 4 from src of size 4 and start_offset 34",
      "malformed"]),
    ("position window", POSITION, 1, 8, 2, struct.pack("<f", 1.5).hex(), ["z: 1.5"]),
    ("alarm window", ALARM, 1, 8, 1, "8000", ["severity: None"]),
]


@pytest.mark.parametrize("tag, count, start, ew, data, expected", [w[1:] for w in WINDOWS], ids=[w[0] for w in WINDOWS])
def test_windowed_reads(probe, tag, count, start, ew, data, expected):
    lines = decode(probe, tag, count, bytes.fromhex(data), start, ew)
    assert len(lines) == len(expected)
    for line, want in zip(lines, expected):
        assert want in line if tag in (POSITION, ALARM) else line == want


D = "DEBUG Unpacking payload of size {} as full sysvar"
# (name, tag, count, elem_words, data, expected lines): malformed replies and what they log.
MALFORMED = [
    ("i32 short", INTEGER, 1, 2, b"\1\0", [D.format(2), "ERROR Malformed response: expected at least 4 bytes for i32, got 2 bytes"]),
    ("list ends inside an element", INTEGER, 3, 2, b"\0" * 11, []),
    ("list of narrow elements", SHORT, 2, 1, b"\1\0\2\0", ["ERROR Malformed response: expected at least 4 bytes for i32, got 2 bytes"]),
    ("f32 short", REAL, 2, 0, b"", ["ERROR Malformed response: expected at least 4 bytes for f32, got 0 bytes"]),
    ("string short", STRING, 1, 40, b"a" * 79, [D.format(79), "ERROR Malformed response: expected at least 80 bytes for String, got 79 bytes"]),
    ("position cut in reserved", POSITION, 1, 50, position()[:99], [D.format(99), "ERROR Malformed response: expected at least 2 bytes for u16, got 1 bytes"]),
    ("position cut in r", POSITION, 1, 50, position()[:23], [D.format(23), "ERROR Malformed response: expected at least 4 bytes for f32, got 3 bytes"]),
    ("position cut at pad", POSITION, 1, 50, position()[:50], None),
    ("position flip 2", POSITION, 1, 50, position(flip=2), [D.format(100)]),
    ("alarm cut in severity", ALARM, 1, 100, alarm(1)[:9], [D.format(9), "ERROR Malformed response: expected at least 2 bytes for i16, got 1 bytes"]),
    ("alarm cut in msg", ALARM, 1, 100, alarm(1)[:100], [D.format(100), "ERROR Malformed response: expected at least 80 bytes for String, got 78 bytes"]),
    ("alarm cut in severity text", ALARM, 1, 100, alarm(1)[:199],
     [D.format(199), "ERROR Malformed response: cannot partial unpack with view_size 18 from src of size 17 and start_offset 0"]),
    ("alarm unknown severity", ALARM, 2, 100, alarm(1, severity=3) * 2, []),
    ("program cut in parent", PROGRAM, 1, 18, program("A", 1, 0)[:30],
     [D.format(30), "ERROR Malformed response: cannot partial unpack with view_size 16 from src of size 10 and start_offset 0"]),
    ("program cut in line", PROGRAM, 1, 18, program("A", 1, 0)[:17], [D.format(17), "ERROR Malformed response: expected at least 2 bytes for i16, got 1 bytes"]),
    ("program state 3", PROGRAM, 1, 18, program("A", 1, 3), [D.format(36)]),
]


@pytest.mark.parametrize("tag, count, ew, data, records", [m[1:] for m in MALFORMED], ids=[m[0] for m in MALFORMED])
def test_malformed_replies(probe, tag, count, ew, data, records):
    lines = decode(probe, tag, count, data, 0, ew)
    assert lines[-1] == "malformed"
    if records is not None:
        assert lines[:-1] == records


# (name, tag, data, expected text of the one value)
VALUES = [
    ("short sign", SHORT, "00800100", "-32768"),
    ("byte sign", BYTE, "ff000000", "-1"),
    ("bool high byte", BOOL, "00010000", "True"),
    ("bool zero", BOOL, "00000000", "False"),
    ("integer wide element", INTEGER, "0100000009090200", "1"),
    ("real nan", REAL, "0000c07f", "NaN"),
    ("real -inf", REAL, "000080ff", "-inf"),
    ("real -0", REAL, "00000080", "-0"),
    ("real shortest", REAL, struct.pack("<f", 0.1).hex(), "0.1"),
    ("real small plain", REAL, struct.pack("<f", 1e-7).hex(), "0.0000001"),
    ("real fraction", REAL, struct.pack("<f", -123.25).hex(), "-123.25"),
    ("string invalid utf-8", STRING, ("61ff62e282" + "00" * 75), "'a\ufffdb\ufffd'"),
    ("string without zero", STRING, "41" * 80 + "42", "'" + "A" * 80 + "'"),
    ("string ends at zero", STRING, "414243004444" + "00" * 74, "'ABC'"),
    ("program name fills field", PROGRAM, program("ABCDEFGHIJKLMNOPQ", -1, 1).hex(),
     "ProgramStatus { name: ABCDEFGHIJKLMNOP, line_number: -1, state: Paused, parent_name:  }"),
    ("alarm full severity text", ALARM, alarm(-1, 123, "x" * 80, "S" * 20).hex() + "ff",
     "AlarmData { id: -1, number: -1, cause_id: 0, cause_cnt: 0, severity: SystemAlarm, time: TimeData { year: 2026, "
     "month: 12, day: 1, hour: 0, minute: 0, second: 0 }, msg: " + "x" * 80 + ", cause_msg: , severity_msg: " + "S" * 18 + " }"),
]


@pytest.mark.parametrize("tag, data, expected", [v[1:] for v in VALUES], ids=[v[0] for v in VALUES])
def test_single_values(probe, tag, data, expected):
    assert decode(probe, tag, 1, bytes.fromhex(data))[1:] == [expected]


# (name, tag, value bytes as decoded whole, bytes a write stores)
ENCODED = [
    ("integer", INTEGER, "feffffff", "feffffff"),
    ("short sign-extended", SHORT, "feff0000", "feffffff"),
    ("byte sign-extended", BYTE, "80000000", "80ffffff"),
    ("bool as one", BOOL, "00010000", "01000000"),
    ("real", REAL, "0000c03f", "0000c03f"),
    ("string", STRING, "616263" + "00" * 77, "616263" + "00" * 77),
    # Validity bytes are written as 1, padding as 0.
    ("position", POSITION, position(x=2.0, flip=1, valid=0xFF).hex(),
     (position(x=2.0, flip=1, valid=1)[:50] + b"\0\1" + position()[52:88] + b"\0\0" + position()[90:]).hex()),
    ("alarm", ALARM, alarm(7, 38, "hello", "sev").hex(), alarm(7, 38, "hello", "sev").hex()),
    ("program", PROGRAM, program("MAIN", 12, 2, "PARENT").hex(), program("MAIN", 12, 2, "PARENT").hex()),
]


@pytest.mark.parametrize("tag, data, expected", [e[1:] for e in ENCODED], ids=[e[0] for e in ENCODED])
def test_encode_writes_the_layout_it_reads(probe, tag, data, expected):
    assert probe("encode", str(tag), data) == expected


def test_encode_refuses_a_value_of_another_type(probe):
    assert probe("mismatch", str(REAL)) == "incompatible"
    assert probe("mismatch", str(INTEGER)) == "01000000"
