"""The RMI reply decoders, error texts and capability rules, where Python cannot reach them: a
controller's reply that no decoder takes shows in Python only as "data did not match any variant",
and a rule that passes shows nothing. The probe test_rmi_model_probe.cpp is compiled from the
sources with the system's C++ compiler and fed one case per line."""

from pathlib import Path

import pytest

from native_probe import start_probe

HERE = Path(__file__).resolve().parent
SRC = HERE.parent / "src"
SOURCES = [*sorted(SRC.glob("json/*.cpp")), *sorted(SRC.glob("rmi/proto/*.cpp")), SRC / "rmi/errors.cpp",
           SRC / "joints/joints.cpp", SRC / "base/io_error.cpp"]

pytestmark = pytest.mark.timeout(600)  # the probe is compiled on first use


@pytest.fixture(scope="module")
def probe(tmp_path_factory):
    yield from start_probe(tmp_path_factory.mktemp("rmi_model_probe"), HERE / "test_rmi_model_probe.cpp", SOURCES)


def message(answer):
    """An error answer without the place the reader stopped at."""
    assert answer.startswith("error: "), answer
    return answer[len("error: "):].split(" at line ")[0]


def members(answer):
    """The member lines of an indented object, without the braces and the trailing commas."""
    lines = answer.splitlines()
    assert lines[0] == "{" and lines[-1] == "}", answer
    return [line.strip().rstrip(",") for line in lines[1:-1]]


# --- member records -------------------------------------------------------------------------------

POSITION = '"X":1,"Y":2,"Z":3,"W":4,"P":5,"R":6,"Ext1":7,"Ext2":8,"Ext3":9'
CONFIG = '"UToolNumber":1,"UFrameNumber":2,"Front":1,"Up":1,"Left":0,"Flip":0,"Turn4":0,"Turn5":0,"Turn6":0'
FRAME = '"x":1,"y":2,"z":3,"w":4,"p":5,"r":6'
JOINTS = ",".join(f'"J{i}":{i}' for i in range(1, 10))

RECORD_ERRORS = [
    ("Position", '{"X":1,"Y":2,"Z":3,"W":4,"P":5,"R":6,"Ext1":7,"Ext2":8}', "missing field `Ext3`"),
    ("Position", "{" + POSITION.replace('"X"', '"x"') + "}", "missing field `X`"),
    ("JointAngles", "{" + JOINTS.replace('"J1":1', '"J1":null') + "}", "invalid type: null, expected f32"),
    ("Configuration", "{" + CONFIG.replace('"UToolNumber":1', '"UToolNumber":256') + "}",
     "invalid value: integer `256`, expected u8"),
    ("Configuration", "{" + CONFIG.replace('"Front":1', '"Front":1.0') + "}",
     "invalid type: floating point `1.0`, expected i8"),
    ("Configuration", "{" + CONFIG.replace('"Up":1', '"Up":1,"Up":1') + "}", "duplicate field `Up`"),
    ("Position", "[1,2,3,4,5,6,7,8]", "invalid length 8, expected struct Position with 9 elements"),
    ("Position", "[1,2,3,4,5,6,7,8,9,10]", "invalid length 10, expected 9 elements in sequence"),
    ("FrameData", "[1,2,3,4,5]", "invalid length 5, expected struct FrameData with 6 elements"),
    ("FrameData", '{"X":1,"Y":2,"Z":3,"W":4,"P":5,"R":6}', "missing field `x`"),
    ("Position", '"here"', 'invalid type: string "here", expected struct Position'),
    ("JointAngles", "7", "invalid type: integer `7`, expected struct JointAngles"),
]


@pytest.mark.parametrize("name, value, error", RECORD_ERRORS)
def test_record_refusals(probe, name, value, error):
    assert message(probe("record", name, value)) == error


def test_records_decode(probe):
    # Unknown members are skipped; any number fits a float; an array in field order works too.
    assert members(probe("record", "Position", "{" + POSITION.replace('"X":1', '"X":90') + ',"Q":1}'))[:2] == [
        '"X": 90.0', '"Y": 2.0']
    assert members(probe("record", "Position", "[1,2,3,4,5,6,7,8,9]")) == members(
        probe("record", "Position", "{" + POSITION + "}"))
    # Beyond the single range a value becomes an infinity, which the writers give as null.
    assert members(probe("record", "FrameData", "{" + FRAME.replace('"x":1', '"x":1e39') + "}"))[0] == '"x": null'
    assert members(probe("record", "Configuration", "{" + CONFIG.replace('"Front":1', '"Front":-1') + "}"))[2] == (
        '"Front": -1')


# --- communication replies ------------------------------------------------------------------------

COMMUNICATION = [
    ('{"Communication":"FRC_Terminate"}', ['"Communication": "FRC_Terminate"']),
    ('{"Communication":2}', ['"Communication": "FRC_Terminate"']),
    ('["FRC_Terminate"]', ['"Communication": "FRC_Terminate"']),
    ('{"SequenceID":12,"Communication":"FRC_SystemFault"}', ['"Communication": "FRC_SystemFault"', '"SequenceID": 12']),
    ('{"Communication":"FRC_Connect","ErrorID":0,"PortNumber":16002,"MajorVersion":7,"MinorVersion":1,'
     '"SequenceID":3}', ['"Communication": "FRC_Connect"', '"ErrorID": 0', '"PortNumber": 16002',
                         '"MajorVersion": 7', '"MinorVersion": 1']),
    ('{"Communication":"FRC_Disconnect","ErrorID":2556937}', ['"Communication": "FRC_Disconnect"',
                                                             '"ErrorID": 2556937']),
    ('{"Communication":"FRC_Terminate","ErrorID":0}', "invalid type: map, expected unit struct FrcTerminateResponse"),
    ('{"Communication":"FRC_SystemFault"}', "missing field `SequenceID`"),
    ('{"Command":"FRC_Abort","ErrorID":0}', "missing field `Communication`"),
    ('{"Communication":"frc_connect"}',
     "unknown variant `frc_connect`, expected one of `FRC_Connect`, `FRC_Disconnect`, `FRC_Terminate`, "
     "`FRC_SystemFault`"),
    ('{"Communication":4}', "invalid value: integer `4`, expected variant index 0 <= i < 4"),
    ('"FRC_Terminate"', 'invalid type: string "FRC_Terminate", expected internally tagged enum CommunicationResponse'),
    ('["FRC_Disconnect"]', "invalid length 0, expected struct FrcDisconnectResponse with 1 element"),
    ('{"Communication":"FRC_Disconnect","ErrorID":null}', "invalid type: null, expected u32"),
]


@pytest.mark.parametrize("value, expected", COMMUNICATION)
def test_communication_reply_decoder(probe, value, expected):
    answer = probe("decode", "CommunicationResponse", value)
    if isinstance(expected, list):
        assert members(answer) == expected
    else:
        assert message(answer) == expected


# --- command replies ------------------------------------------------------------------------------

REPLY_NAMES = ["FRC_Initialize", "FRC_Abort", "FRC_Pause", "FRC_Continue", "FRC_ReadError", "FRC_SetUFrameUTool",
               "FRC_GetUFrameUTool", "FRC_GetStatus", "FRC_ReadUFrameData", "FRC_WriteUFrameData",
               "FRC_ReadUToolData", "FRC_WriteUToolData", "FRC_ReadDIN", "FRC_ReadCartesianPosition",
               "FRC_WriteDOUT", "FRC_ReadJointAngles", "FRC_SetOverRide", "FRC_ReadPositionRegister",
               "FRC_WritePositionRegister", "FRC_Reset", "FRC_ReadTCPSpeed"]
STATUS = '"ErrorID":0,"ServoReady":1,"TPMode":0,"RMIMotionStatus":0,"ProgramStatus":0,"SingleStepMode":0,' \
         '"NumberUTool":10,"NumberUFrame":9'
ABORT = ['"Command": "FRC_Abort"', '"ErrorID": 0']

COMMAND = [
    ('{"Command":"FRC_Abort","ErrorID":0}', ABORT),
    ('{"ErrorID":0,"Command":"FRC_Abort"}', ABORT),
    ('{"Command":"FRC_Abort","ErrorID":0,"SequenceID":3,"Group":1,"Extra":[1,{}]}', ABORT),
    ('{"Command":1,"ErrorID":0}', ABORT),
    ('["FRC_Abort",0]', ABORT),
    ('{"Command":"FRC_Abort","ErrorID":4294967295}', ['"Command": "FRC_Abort"', '"ErrorID": 4294967295']),
    ('{"Command":"FRC_WritePositionRegister","ErrorID":0,"Group":1}',
     ['"Command": "FRC_WritePositionRegister"', '"ErrorID": 0']),
    ('{"Command":"FRC_Abort"}', "missing field `ErrorID`"),
    ('{"ErrorID":0}', "missing field `Command`"),
    ('{"command":"FRC_Abort","ErrorID":0}', "missing field `Command`"),
    ("[]", "missing field `Command`"),
    ('{"Command":"frc_abort","ErrorID":0}',
     "unknown variant `frc_abort`, expected one of " + ", ".join(f"`{n}`" for n in REPLY_NAMES)),
    ('{"Command":21,"ErrorID":0}', "invalid value: integer `21`, expected variant index 0 <= i < 21"),
    ('{"Command":-1,"ErrorID":0}', "invalid type: integer `-1`, expected variant identifier"),
    ('{"Command":1.0,"ErrorID":0}', "invalid type: floating point `1.0`, expected variant identifier"),
    ('{"Command":"FRC_Abort","Command":"FRC_Abort","ErrorID":0}', "duplicate field `Command`"),
    ('{"Command":"FRC_Abort","ErrorID":0,"ErrorID":0}', "duplicate field `ErrorID`"),
    ('{"Command":"FRC_Abort","ErrorID":4294967296}', "invalid value: integer `4294967296`, expected u32"),
    ('{"Command":"FRC_Abort","ErrorID":-1}', "invalid value: integer `-1`, expected u32"),
    ('{"Command":"FRC_Abort","ErrorID":0.0}', "invalid type: floating point `0.0`, expected u32"),
    ('{"Command":"FRC_SetOverRide","ErrorID":65535}', ['"Command": "FRC_SetOverRide"', '"ErrorID": 65535']),
    ('{"Command":"FRC_SetOverRide","ErrorID":65536}', "invalid value: integer `65536`, expected u16"),
    ('{"Command":"FRC_ReadError","ErrorID":65536,"ErrorData":"x"}', "invalid value: integer `65536`, expected u16"),
    ('{"Command":"FRC_Initialize","ErrorID":0}', ['"Command": "FRC_Initialize"', '"ErrorID": 0']),
    ('{"Command":"FRC_Initialize","ErrorID":0,"GroupMask":null}', ['"Command": "FRC_Initialize"', '"ErrorID": 0']),
    ('{"Command":"FRC_Initialize","ErrorID":0,"GroupMask":0}',
     ['"Command": "FRC_Initialize"', '"ErrorID": 0', '"GroupMask": 0']),
    ('{"Command":"FRC_Initialize","ErrorID":0,"GroupMask":65535}',
     ['"Command": "FRC_Initialize"', '"ErrorID": 0', '"GroupMask": 65535']),
    ('{"Command":"FRC_Initialize","ErrorID":0,"GroupMask":65536}', "invalid value: integer `65536`, expected u16"),
    ('{"Command":"FRC_Initialize","ErrorID":0,"GroupMask":null,"GroupMask":1}', "duplicate field `GroupMask`"),
    ('["FRC_Initialize",0]', ['"Command": "FRC_Initialize"', '"ErrorID": 0']),
    ('{"Command":"FRC_ReadError","ErrorID":5,"ErrorData":"text"}',
     ['"Command": "FRC_ReadError"', '"ErrorID": 5', '"ErrorData": "text"']),
    ('{"Command":"FRC_ReadError","ErrorID":5,"ErrorData5":"e","ErrorData2":"b","ErrorData":"a","ErrorData1":"z"}',
     ['"Command": "FRC_ReadError"', '"ErrorID": 5', '"ErrorData": "a"', '"ErrorData2": "b"', '"ErrorData5": "e"']),
    ('{"Command":"FRC_ReadError","ErrorID":5}', "missing field `ErrorData`"),
    ('{"Command":"FRC_ReadError","ErrorID":5,"ErrorData":null}', "invalid type: null, expected a string"),
    ('{"Command":"FRC_ReadError","ErrorID":5,"ErrorData":"a","ErrorData2":null}',
     ['"Command": "FRC_ReadError"', '"ErrorID": 5', '"ErrorData": "a"']),
    ('{"Command":"FRC_ReadError","ErrorID":0,"ErrorData":"q\\"n\\n\\u0001\\u00e9"}',
     ['"Command": "FRC_ReadError"', '"ErrorID": 0', '"ErrorData": "q\\"n\\n\\u0001\u00e9"']),
    ('{"Command":"FRC_ReadDIN","ErrorID":0,"PortNumber":5,"PortValue":1}',
     ['"Command": "FRC_ReadDIN"', '"ErrorID": 0', '"PortNumber": 5', '"PortValue": 1']),
    ('["FRC_ReadDIN",0,5,1]', ['"Command": "FRC_ReadDIN"', '"ErrorID": 0', '"PortNumber": 5', '"PortValue": 1']),
    ('["FRC_ReadDIN",0,5]', "invalid length 2, expected struct FrcReadDINResponse with 3 elements"),
    ('["FRC_ReadDIN",0,5,1,0]', "invalid length 4, expected 3 elements in sequence"),
    ('{"Command":"FRC_ReadDIN","ErrorID":0,"PortNumber":5,"PortValue":"ON"}',
     'invalid type: string "ON", expected u8'),
    ('{"Command":"FRC_ReadDIN","ErrorID":0,"PortNumber":5,"PortValue":256}', "invalid value: integer `256`, expected u8"),
    ('{"Command":"FRC_ReadPositionRegister","ErrorID":0,"RegisterNumber":-1,"Configuration":{' + CONFIG
     + '},"Position":{' + POSITION + '}}', None),
    ('{"Command":"FRC_ReadUFrameData","ErrorID":0,"UFrameNumber":-1,"Frame":{' + FRAME + '}}', None),
    ('{"Command":"FRC_GetUFrameUTool","ErrorID":0,"UFrameNumber":-1,"UToolNumber":1}',
     "invalid value: integer `-1`, expected u8"),
    ('{"Command":"FRC_GetUFrameUTool","Group":3,"ErrorID":7,"UToolNumber":1,"UFrameNumber":2}',
     ['"Command": "FRC_GetUFrameUTool"', '"UFrameNumber": 2', '"UToolNumber": 1', '"ErrorID": 7', '"Group": 3']),
    ('{"Command":"FRC_GetStatus",' + STATUS.replace(',"NumberUFrame":9', '') + '}', "missing field `NumberUFrame`"),
    ('{"Command":"FRC_GetStatus",' + STATUS.replace('"ServoReady":1', '"ServoReady":128') + '}',
     "invalid value: integer `128`, expected i8"),
    ('{"Command":"FRC_GetStatus",' + STATUS.replace('"ServoReady":1', '"ServoReady":-1') + ',"servoready":5}', None),
    ('{"Command":"FRC_ReadJointAngles","ErrorID":0,"TimeTag":1,"JointAngles":{' + JOINTS + '}}',
     "missing field `JointAngle`"),
    ('{"Command":"FRC_ReadJointAngles","ErrorID":0,"TimeTag":1,"JointAngle":{' + JOINTS.replace(',"J9":9', '') + '}}',
     "missing field `J9`"),
    ('{"Command":"FRC_ReadTCPSpeed","ErrorID":0,"TimeTag":1,"Speed":12}',
     ['"Command": "FRC_ReadTCPSpeed"', '"ErrorID": 0', '"TimeTag": 1', '"Speed": 12.0']),
    ('{"Command":"FRC_ReadTCPSpeed","ErrorID":0,"TimeTag":1,"Speed":0.1}',
     ['"Command": "FRC_ReadTCPSpeed"', '"ErrorID": 0', '"TimeTag": 1', '"Speed": 0.1']),
    ('{"Command":"FRC_ReadTCPSpeed","ErrorID":0,"TimeTag":1,"Speed":1e39}',
     ['"Command": "FRC_ReadTCPSpeed"', '"ErrorID": 0', '"TimeTag": 1', '"Speed": null']),
    ('{"Command":"FRC_ReadTCPSpeed","ErrorID":0,"TimeTag":1,"Speed":"12"}', 'invalid type: string "12", expected f32'),
    ('{"Command":"FRC_ReadCartesianPosition","ErrorID":0,"TimeTag":1,"Configuration":{' + CONFIG
     + '},"Position":{' + POSITION.replace(',"Ext1":7', '') + '}}', "missing field `Ext1`"),
    ('{"Command":"FRC_ReadCartesianPosition","ErrorID":0,"TimeTag":1,"Configuration":{' + CONFIG
     + '},"Position":"here"}', 'invalid type: string "here", expected struct Position'),
    ("null", "invalid type: null, expected internally tagged enum CommandResponse"),
    ("5", "invalid type: integer `5`, expected internally tagged enum CommandResponse"),
]


@pytest.mark.parametrize("value, expected", COMMAND)
def test_command_reply_decoder(probe, value, expected):
    answer = probe("decode", "CommandResponse", value)
    if expected is None:  # decodes
        assert not answer.startswith("error"), answer
    elif isinstance(expected, list):
        assert members(answer) == expected
    else:
        assert message(answer) == expected


@pytest.mark.parametrize("escape, error", [
    ("\\udc00", "lone leading surrogate in hex escape"),
    ("\\ud800", "unexpected end of hex escape"),
    ("\\ud800\\u0041", "lone leading surrogate in hex escape"),
    ("\\ud83d\\ude00", None),
])
def test_a_text_keeps_surrogate_escapes_only_in_pairs(probe, escape, error):
    # A lone surrogate has no UTF-8 form, so no str could carry it to Python.
    answer = probe("decode", "CommandResponse", '{"Command":"FRC_ReadError","ErrorID":0,"ErrorData":"' + escape + '"}')
    if error:
        assert answer.startswith("parse error: " + error + " at line 1 column "), answer
    else:
        assert members(answer)[2] == '"ErrorData": "\U0001F600"'


def test_trailing_blank_in_tag_is_unknown(probe):
    assert message(probe("decode", "CommandResponse", '{"Command":"FRC_Abort ","ErrorID":0}')).startswith(
        "unknown variant `FRC_Abort `")


def test_nested_records_are_indented_one_level_deeper(probe):
    answer = probe("decode", "CommandResponse", '{"Command":"FRC_ReadUToolData","ErrorID":0,"UToolNumber":2,'
                                                '"Frame":{' + FRAME + '},"Group":1}')
    assert answer.splitlines()[4:7] == ['  "Frame": {', '    "x": 1.0,', '    "y": 2.0,']
    assert answer.splitlines()[10:14] == ['    "r": 6.0', "  },", '  "Group": 1', "}"]


# --- reading any reply, and its error id ----------------------------------------------------------

@pytest.mark.parametrize("value, error_id, first_lines", [
    ('{"Command":"FRC_ReadError","ErrorID":5,"ErrorData":"a"}', 0, ['"Command": "FRC_ReadError"', '"ErrorID": 5']),
    ('{"Command":"FRC_SetOverRide","ErrorID":7}', 7, ['"Command": "FRC_SetOverRide"', '"ErrorID": 7']),
    ('{"Command":"FRC_Abort","ErrorID":2556930}', 2556930, ['"Command": "FRC_Abort"']),
    ('{"Communication":"FRC_Terminate"}', 0, ['"Communication": "FRC_Terminate"']),
    ('{"Communication":"FRC_SystemFault","SequenceID":0}', 0, ['"Communication": "FRC_SystemFault"',
                                                                '"SequenceID": 0']),
    ('{"Communication":"FRC_Disconnect","ErrorID":9}', 9, ['"Communication": "FRC_Disconnect"']),
    ('{"Instruction":"FRC_WaitTime","ErrorID":3,"SequenceID":0}', 3,
     ['"Instruction": "FRC_WaitTime"', '"ErrorID": 3', '"SequenceID": 0']),
])
def test_read_reply(probe, value, error_id, first_lines):
    head, _, body = probe("reply", value).partition("\n")
    assert head == f"error_id={error_id}"
    assert members(body)[:len(first_lines)] == first_lines


@pytest.mark.parametrize("value", ['{"foo":1}', '{"Command":"Unknown","ErrorID":2556941}', "[]", '"x"'])
def test_a_reply_no_decoder_takes(probe, value):
    answer = probe("reply", value)
    # The place is where the value ends: its last character, counted from 1.
    assert answer == "error: data did not match any variant of untagged enum ResponsePacket at line 1 column " + str(
        len(value))


def test_the_plain_run_of_a_string_ends_at_its_first_special_byte(probe):
    # Strings are scanned eight bytes at a time: every special byte at every place of a word and
    # past it, beside the bytes on either side of the limits, must end the run exactly there.
    texts = []
    for special in (0x00, 0x1F, 0x22, 0x5C, 0x0A):
        for length in range(1, 20):
            for at in range(length):
                for filler in (0x20, 0x21, 0x7F, 0x80, 0xFF, 0x5B):
                    text = bytearray([filler] * length)
                    text[at] = special
                    texts.append(bytes(text))
    texts += [b"", b"a" * 8, b"a" * 17, bytes(range(0x20, 0x100)).replace(b'"', b"").replace(b"\\", b"")]

    def expected(text):
        return next((i for i, c in enumerate(text) if c < 0x20 or c in b'"\\'), len(text))

    for start in range(0, len(texts), 400):
        chunk = texts[start:start + 400]
        answer = probe("plain", ",".join(t.hex() for t in chunk)).split()
        assert answer == [str(expected(t)) for t in chunk]


STATUS = ('"Command":"FRC_GetStatus","ErrorID":0,"ServoReady":1,"TPMode":0,"RMIMotionStatus":0,'
          '"ProgramStatus":0,"SingleStepMode":0,"NumberUTool":10,"NumberUFrame":9')


@pytest.mark.parametrize("text, road", [
    ("{" + STATUS + "}", "flat"),
    (' \n{ "Instruction" : "FRC_WaitTime",\n "ErrorID":0,\t"SequenceID":4 }\n', "flat"),
    ('{"Command":"FRC_ReadError","ErrorID":0,"Count":1,"ErrorData":"Störung"}', "flat"),
    ('{"Command":"FRC_ReadError","ErrorID":0,"Count":1,"ErrorData":"a\\"b\\u00e9"}', "tree"),
    ('{"Comm\\u0061nd":"FRC_Abort","ErrorID":0}', "tree"),
    ('{"Command":"FRC_Abort","ErrorID":-0}', "flat"),
    ('{"Command":"FRC_Pause","ErrorID":0,"Extra":[]}', "tree"),
    ('{"Command":"FRC_GetStatus","ErrorID":0,"ServoReady":1,"ServoReady":1}', "flat"),
    ('{"Command":"FRC_SetOverRide","ErrorID":1e2,"X":null,"Y":true,"Z":[1]}', "tree"),
    ('{"Command":"FRC_ReadUToolData","ErrorID":0,"UToolNumber":2,"Frame":{' + FRAME + '},"Group":1}', "tree"),
    ('{"Command":"FRC_Abort","ErrorID":0,"Command":"FRC_Abort"}', "flat"),
    ('{"Command":"FRC_Abort","ErrorID":0,"ErrorID":0}', "flat"),
    ('{"Command":"FRC_Abort"}', "flat"),
    ('{"Command":"FRC_Abort","ErrorID":256,"Extra":"x"}', "flat"),
    ('{"Command":"FRC_GetStatus","ErrorID":0}', "flat"),
    ('{"Command":"Unknown","ErrorID":2556941}', "flat"),
    ('{"Communication":"FRC_Terminate","ErrorID":0}', "flat"),
    ('{"Command":3,"ErrorID":0}', "flat"),
    ('{"Command":"FRC_Abort","ErrorID":01}', "tree"),
    ('{"Command":"FRC_Abort","ErrorID":0,}', "tree"),
    ('{"Command":"FRC_Abort","ErrorID":0} {}', "tree"),
    ('{"Command":"FRC_Abort","ErrorID":0', "tree"),
    ('["FRC_Abort",0]', "tree"),
    ('"FRC_Abort"', "tree"),
])
def test_a_flat_reply_reads_as_through_a_tree(probe, text, road):
    # Flat replies are read without building a tree; whatever road a line takes, the members,
    # their places and the reply (or the refusal) are those the tree gives.
    assert probe("roads", text.encode().hex()) == road


# --- the handshake reply --------------------------------------------------------------------------

CONNECT = '"ErrorID":0,"PortNumber":16002,"MajorVersion":7,"MinorVersion":1'


@pytest.mark.parametrize("text, expected", [
    ('{"Communication":"FRC_Connect",' + CONNECT + '}', "0 16002 7 1"),
    ('{"MinorVersion":1,"Communication":"FRC_Abort","MajorVersion":7,"PortNumber":16002,"ErrorID":0}', "0 16002 7 1"),
    ('[0,16002,7,1]', "0 16002 7 1"),
    ('  {' + CONNECT + '}  \r ', "0 16002 7 1"),
    ('{' + CONNECT + '} x', "trailing characters"),
    ("", "EOF while parsing a value"),
    ('{' + CONNECT.replace('"ErrorID":0', '"ErrorID":null') + '}', "invalid type: null, expected u32"),
    ('{' + CONNECT.replace("16002", "65536") + '}', "invalid value: integer `65536`, expected u16"),
    ('{' + CONNECT.replace('"MajorVersion":7', '"MajorVersion":-1') + '}', "invalid value: integer `-1`, expected u16"),
    ('{' + CONNECT.replace('"MinorVersion":1', '"MinorVersion":0.0') + '}',
     "invalid type: floating point `0.0`, expected u16"),
    ('{' + CONNECT + ',"ErrorID":0}', "duplicate field `ErrorID`"),
    ('{"ErrorID":0,"MajorVersion":7}', "missing field `PortNumber`"),
    ("[0,16002,7]", "invalid length 3, expected struct FrcConnectResponse with 4 elements"),
    ('"ok"', 'invalid type: string "ok", expected struct FrcConnectResponse'),
])
def test_handshake_reply(probe, text, expected):
    answer = probe("connect", text)
    if expected[0].isdigit():
        assert answer == expected
    else:
        assert message(answer) == expected
        assert " at line 1 column " in answer  # every handshake error tells where the reader stopped


# The reply is read in order, as the movement-limit document is: the first fault met while reading
# is the one reported, where the reading stopped. Members other than the four are passed over,
# checked only for their syntax and nesting.
CONNECT_IN_ORDER = [
    ("repeat-before-eof", '{"ErrorID":0,"ErrorID":1', "duplicate field `ErrorID` at line 1 column 22"),
    ("type-before-eof", '{"ErrorID":"x",', 'invalid type: string "x", expected u32 at line 1 column 14'),
    ("range-before-eof", '{"ErrorID":0,"PortNumber":65536,"MajorVersion":',
     "invalid value: integer `65536`, expected u16 at line 1 column 31"),
    ("missing-before-trailing", '{"ErrorID":0} x', "missing field `PortNumber` at line 1 column 13"),
    ("array-for-u16", '{"PortNumber":[1', "invalid type: sequence, expected u16 at line 1 column 14"),
    ("type-before-nesting", "[0, " + "[" * 200, "invalid type: sequence, expected u16 at line 1 column 4"),
    ("fifth-element", "[0,16002,7,1,0]", "trailing characters at line 1 column 14"),
    ("fifth-before-eof", '[0,16002,7,1,"abc"', "trailing characters at line 1 column 14"),
    ("trailing", "{" + CONNECT + "} x", "trailing characters at line 1 column 68"),
    ("skipped-too-deep", "{" + CONNECT + ',"Communication":' + "[" * 200,
     "recursion limit exceeded at line 1 column 209"),
    ("skipped-past-limit", '{"x":' + "[" * 127 + "]" * 127 + "," + CONNECT + "}",
     "recursion limit exceeded at line 1 column 132"),
    ("skipped-at-limit", '{"x":' + "[" * 126 + "]" * 126 + "," + CONNECT + "}", "0 16002 7 1"),
    ("skipped-unread", '{"x":1e400,"y":"\\ud800","Communication":{"\\udc00":[-1e999]},' + CONNECT + "}",
     "0 16002 7 1"),
    ("lone-surrogate-key", '{"\\ud800":0,' + CONNECT + "}", "unexpected end of hex escape at line 1 column 9"),
    ("blank", "  ", "EOF while parsing a value at line 1 column 2"),
]


@pytest.mark.parametrize("text, expected", [c[1:] for c in CONNECT_IN_ORDER], ids=[c[0] for c in CONNECT_IN_ORDER])
def test_handshake_reply_reports_the_first_fault_in_reading_order(probe, text, expected):
    answer = probe("connect", text)
    assert answer == (expected if expected[0].isdigit() else "error: " + expected)


# --- error texts ------------------------------------------------------------------------------------

@pytest.mark.parametrize("fields, text", [
    (("fanuc", "2556929"), "Fanuc returned error#: Internal System Error. (2556929)"),
    (("fanuc", "2556930"), "Fanuc returned error#: Invalid UTool Number. (2556930)"),
    (("fanuc", "2556934"), "Fanuc returned error#: Cannot Execute TP program. (2556934)"),
    (("fanuc", "2556936"), "Fanuc returned error#: Cannot Execute TP program. (2556936)"),
    (("fanuc", "2556970"), "Fanuc returned error#: Incremental motn with COORD. (2556970)"),
    (("fanuc", "2556981"), "Fanuc returned error#: Invalid Call Program Name. (2556981)"),
    # An id the table does not know keeps its number.
    (("fanuc", "2556928"), "Fanuc returned error#: Unrecognized FANUC Error ID (2556928)"),
    (("fanuc", "2556982"), "Fanuc returned error#: Unrecognized FANUC Error ID (2556982)"),
    (("error", "serialization-read", "{"), "JSON error: EOF while parsing an object at line 1 column 1"),
    (("error", "serialization-write", "the enum variant X cannot be serialized"),
     "JSON error: the enum variant X cannot be serialized"),
    (("error", "utf8", "61ff62"), "Failed to parse RMI string: invalid utf-8 sequence of 1 bytes from index 1"),
    (("error", "utf8", "61e282"), "Failed to parse RMI string: incomplete utf-8 byte sequence from index 1"),
    (("error", "utf8", "e28228"), "Failed to parse RMI string: invalid utf-8 sequence of 2 bytes from index 0"),
    (("error", "utf8", "eda080"), "Failed to parse RMI string: invalid utf-8 sequence of 1 bytes from index 0"),
    (("error", "utf8", "61e282ac"), "ok"),
    # A send failure kept for later keeps only its kind.
    (("error", "send", "32"), "Failed to send data: Broken pipe (os error 32)"),
    (("error", "send-copy", "32"), "Failed to send data: broken pipe"),
    (("error", "never"), "the enum variant SendPacket::Never cannot be serialized"),
])
def test_error_texts(probe, fields, text):
    assert probe(*fields) == text


def test_all_53_controller_ids_have_their_own_text(probe):
    texts = [probe("fanuc", str(i)) for i in range(2556929, 2556982)]
    assert not any("Unrecognized" in t for t in texts)
    assert len(set(texts)) == 53


# --- capability rules -------------------------------------------------------------------------------

GATE = "Rmi feature gate validation error: "


@pytest.mark.parametrize("major, options, packet, keys, result", [
    ("4", "R921", "FRC_LinearMotion", "Instruction,SequenceID,ALIM", "ALIM: Requires major version 5 or higher"),
    ("5", "", "FRC_LinearMotion", "Instruction,SequenceID,ALIM", "ALIM: Missing software option 'R921'"),
    ("5", "R921", "FRC_LinearMotion", "Instruction,SequenceID,ALIM,ALIMREG", "ok"),
    ("4", "R921", "FRC_LinearMotion", "Instruction,ALIMREG", "ALIMREG: Requires major version 5 or higher"),
    ("9", "", "FRC_LinearMotion", "Instruction,LCBType,LCBValue,PortType,portNumber",
     "LCBType: Field 'portValue' is missing, required by 'unknown'"),
    ("9", "", "FRC_LinearMotion", "Instruction,portValue", "portValue: Field 'LCBType' is missing, required by 'unknown'"),
    ("1", "", "FRC_LinearMotion", "Instruction,LCBType,LCBValue,PortType,portNumber,portValue", "ok"),
    ("9", "R921", "FRC_LinearRelative", "Instruction,MROT,WristJoint", "MROT: Missing software option 'R640'"),
    ("9", "R640", "FRC_LinearRelative", "Instruction,MROT", "MROT: Field 'WristJoint' is missing, required by 'unknown'"),
    ("9", "R640", "FRC_LinearRelative", "Instruction,MROT,WristJoint", "ok"),
    ("3", "", "FRC_LinearMotion", "Instruction,ToolOffsetPRNumber",
     "ToolOffsetPRNumber: Requires major version 4 or higher"),
    ("3", "", "FRC_Call", "Instruction,SequenceID,ProgramName", "FRC_Call: Requires major version 4 or higher"),
    ("4", "", "FRC_Call", "Instruction,SequenceID,ProgramName", "ok"),
    ("0", "", "FRC_GetStatus", "Command", "ok"),
    ("0", "", "FRC_LinearMotion", "Instruction,alim,mrot", "ok"),  # names are compared exactly
])
def test_capability_rules(probe, major, options, packet, keys, result):
    answer = probe("gate", major, options, packet, keys)
    assert answer == ("ok" if result == "ok" else GATE + result)
