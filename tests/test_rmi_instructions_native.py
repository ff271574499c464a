"""The instruction codec where Python cannot reach it: members that no Python attribute sets (the
local condition block, the offset registers, the on/off forms of "WristJoint" and "MROT"), and the
reply decoder's refusals, which the driver only reports as an unreadable line.

A small probe program is compiled from the sources with the system's C++ compiler and fed cases on
stdin, one per line; each answer ends with a line holding only "\\x1e".
"""

import json
from pathlib import Path

import pytest

from native_probe import SRC, start_probe

SOURCES = [*[f"rmi/proto/{p.name}" for p in sorted((SRC / "rmi/proto").glob("*.cpp"))], "rmi/errors.cpp", "joints/joints.cpp",
           "base/io_error.cpp", *[f"json/{p.name}" for p in sorted((SRC / "json").glob("*.cpp"))]]

PROBE = r"""
#include <cmath>
#include <iostream>
#include <string>

#include "json/reader.h"
#include "json/writer.h"
#include "rmi/proto/envelope.h"
#include "rmi/proto/instructions.h"

using namespace kestrow;
using namespace kestrow::rmi::proto;
using namespace kestrow::rmi::proto::instructions;
using namespace kestrow::rmi::proto::member_structs;

namespace {

Configuration config() { return Configuration{1, 1, 1, 1, 0, 0, 0, 0, 0}; }
Position position() {
  Position p;
  p.x = 100;
  p.z = 50;
  p.w = 180;
  return p;
}

// The instructions a program cannot build from Python, by name.
bool make(const std::string& name, Instruction& out) {
  if (name == "lcb_coord") {  // the example of the controller's manual
    FrcLinearMotion m;
    m.sequence_id = 7;
    m.configuration = config();
    m.position = position();
    m.speed = 200;
    m.term_type = TermType::CNT;
    m.term_value = 50;
    m.accel_override = 80;
    m.lcb = LocalConditionBlock{LcbType::TB, 10, PortType::DOUT, 3, OnOff::ON};
    m.coord = OnOff::OFF;
    m.no_blend = true;
    out = m;
  } else if (name == "lcb_vision") {
    FrcLinearRelativeJRep m;
    m.sequence_id = 1;
    m.speed = 65535;
    m.lcb = LocalConditionBlock{LcbType::DB, 65535, PortType::ROUT, 5, OnOff::OFF};
    m.offset_registers.vision_offset = 9;
    m.alim = 0;
    m.mrot = true;
    out = m;
  } else if (name == "offsets") {
    FrcCircularRelative m;
    m.sequence_id = 4294967295;
    m.configuration = m.via_configuration = config();
    m.position = m.via_position = position();
    m.speed_type = SpeedType::InchMin;
    m.speed = 1;
    m.term_type = TermType::CR;
    m.term_value = 2;
    m.offset_registers.offset = 0;
    m.offset_registers.vision_offset = 65535;
    m.offset_registers.tool_offset = 3;
    m.wrist_joint = true;
    out = m;
  } else if (name == "on_off") {
    FrcLinearMotionJRep m;
    m.sequence_id = 2;
    m.speed_type = SpeedType::TimeSec;
    m.speed = 3;
    m.term_type = TermType::CNT;
    m.term_value = 4;
    m.wrist_joint = OnOff::OFF;
    m.mrot = OnOff::ON;
    out = m;
  } else if (name == "joint_mrot") {
    FrcJointRelativeJRep m;
    m.sequence_id = 3;
    m.speed_type = SpeedType::MilliSeconds;
    m.speed = 3;
    m.term_type = TermType::CNT;
    m.term_value = 4;
    m.mrot = OnOff::OFF;
    m.offset_registers.tool_offset = 0;
    out = m;
  } else if (name == "not_finite") {
    FrcJointMotion m;
    m.sequence_id = 5;
    m.configuration = config();
    m.position = position();
    m.position.y = NAN;
    m.position.ext3 = -INFINITY;
    m.speed = 1;
    out = m;
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto tab = line.find('\t');
    const std::string cmd = line.substr(0, tab), arg = tab == std::string::npos ? "" : line.substr(tab + 1);
    if (cmd == "encode") {
      Instruction ins;
      if (!make(arg, ins)) {
        std::cout << "no such case\n";
      } else {
        std::cout << json::write_compact(to_json(ins)) << "\n";
        set_sequence_id(ins, 0);
        std::cout << json::write_pretty(to_json(ins)) << "\n";
      }
    } else if (cmd == "request") {
      // request <case> <major> <options>: the line the driver would send as instruction 42, or
      // why the capability rules refuse it.
      const auto f1 = arg.find('\t'), f2 = arg.find('\t', f1 + 1);
      Instruction ins;
      if (!make(arg.substr(0, f1), ins)) {
        std::cout << "no such case\n";
      } else {
        std::vector<rmi::SoftwareOptions> options;
        for (size_t at = f2 + 1; at < arg.size(); at += 5) {
          options.push_back(static_cast<rmi::SoftwareOptions>(std::stoi(arg.substr(at + 1, 3))));
        }
        rmi::SendPacket packet(std::in_place_type<Instruction>, ins);
        const rmi::Capabilities caps{static_cast<uint8_t>(std::stoi(arg.substr(f1 + 1, f2 - f1 - 1))), options};
        auto request = rmi::encode_request(packet, caps, [] { return uint32_t{42}; });
        if (request) {
          std::cout << request.value().line.substr(0, request.value().line.size() - 2) << " "
                    << request.value().sequence_id.value_or(0) << "\n";
        } else {
          std::cout << request.error().display() << "\n";
        }
      }
    } else if (cmd == "decode") {
      auto value = json::parse(arg);
      if (!value) {
        std::cout << "parse: " << value.error().message << "\n";
      } else if (auto reply = decode_union<InstructionResponse>(value.value())) {
        const InstructionResponse& r = reply.value();
        std::cout << variant_names<InstructionResponse>()[r.index()] << " " << error_id(r) << " "
                  << sequence_id(r) << "\n";
      } else {
        std::cout << reply.error().message << "\n";
      }
    }
    std::cout << "\x1e" << std::endl;
  }
}
"""


@pytest.fixture(scope="module")
def probe(tmp_path_factory):
    work = tmp_path_factory.mktemp("instruction_probe")
    (work / "probe.cpp").write_text(PROBE)
    yield from start_probe(work, work / "probe.cpp", [SRC / s for s in SOURCES])


CONFIG = '{"UToolNumber":1,"UFrameNumber":1,"Front":1,"Up":1,"Left":0,"Flip":0,"Turn4":0,"Turn5":0,"Turn6":0}'
POSITION = '{"X":100.0,"Y":0.0,"Z":50.0,"W":180.0,"P":0.0,"R":0.0,"Ext1":0.0,"Ext2":0.0,"Ext3":0.0}'
ZERO_JOINTS = "{" + ",".join(f'"J{i}":0.0' for i in range(1, 10)) + "}"

WIRE = [
    ("lcb_coord",
     '{"Instruction":"FRC_LinearMotion","SequenceID":7,"Configuration":' + CONFIG + ',"Position":' + POSITION
     + ',"SpeedType":"mmSec","Speed":200,"TermType":"CNT","TermValue":50,"ACC":80,"LCBType":"TB","LCBValue":10,'
       '"PortType":1,"portNumber":3,"portValue":"ON","Coord":"OFF","NoBlend":"ON"}'),
    ("lcb_vision",
     '{"Instruction":"FRC_LinearRelativeJRep","SequenceID":1,"JointAngle":' + ZERO_JOINTS
     + ',"SpeedType":"mmSec","Speed":65535,"TermType":"FINE","TermValue":0,"LCBType":"DB","LCBValue":65535,'
       '"PortType":2,"portNumber":5,"portValue":"OFF","VisionPRNumber":9,"ALIM":0,"MROT":"ON"}'),
    ("offsets",
     '{"Instruction":"FRC_CircularRelative","SequenceID":4294967295,"Configuration":' + CONFIG + ',"Position":'
     + POSITION + ',"ViaConfiguration":' + CONFIG + ',"ViaPosition":' + POSITION
     + ',"SpeedType":"InchMin","Speed":1,"TermType":"CR","TermValue":2,"OffsetPRNumber":0,'
       '"VisionPRNumber":65535,"ToolOffsetPRNumber":3,"WristJoint":"ON"}'),
    ("on_off",
     '{"Instruction":"FRC_LinearMotionJRep","SequenceID":2,"JointAngle":' + ZERO_JOINTS
     + ',"SpeedType":"Time","Speed":3,"TermType":"CNT","TermValue":4,"WristJoint":"OFF","MROT":"ON"}'),
    ("joint_mrot",
     '{"Instruction":"FRC_JointRelativeJRep","SequenceID":3,"JointAngle":' + ZERO_JOINTS
     + ',"SpeedType":"mSec","Speed":3,"TermType":"CNT","TermValue":4,"ToolOffsetPRNumber":0,"MROT":"OFF"}'),
    ("not_finite",
     '{"Instruction":"FRC_JointMotion","SequenceID":5,"Configuration":' + CONFIG + ',"Position":'
     + POSITION.replace('"Y":0.0', '"Y":null').replace('"Ext3":0.0', '"Ext3":null')
     + ',"SpeedType":"mmSec","Speed":1,"TermType":"FINE","TermValue":0}'),
]


@pytest.mark.parametrize("case, line", WIRE, ids=[w[0] for w in WIRE])
def test_members_python_cannot_set(probe, case, line):
    wire, _, text = probe("encode", case).partition("\n")
    assert wire == line
    # The text form has the same members in the same order, with a null sequence number.
    expected = json.loads(line)
    expected["SequenceID"] = None
    assert text == json.dumps(expected, indent=2)


GATES = [
    ("lcb_coord", "9", "", None),  # all five members of a local condition block go out together
    ("offsets", "3", "", "ToolOffsetPRNumber: Requires major version 4 or higher"),
    ("joint_mrot", "9", "", "MROT: Missing software option 'R640'"),
    ("lcb_vision", "9", "R921,R640", "MROT: Field 'WristJoint' is missing, required by 'unknown'"),
    ("on_off", "9", "R640", None),
]


@pytest.mark.parametrize("case, major, options, refusal", GATES, ids=[g[0] + "-" + g[1] for g in GATES])
def test_capability_rules_see_the_members_a_record_writes(probe, case, major, options, refusal):
    answer = probe("request", case, major, options)
    if refusal is None:
        line, _, number = answer.rpartition(" ")
        assert number == "42" and json.loads(line)["SequenceID"] == 42
    else:
        assert answer == f"Rmi feature gate validation error: {refusal}"


VARIANTS = ("one of `FRC_WaitDIN`, `FRC_SetUFrame`, `FRC_SetUTool`, `FRC_WaitTime`, `FRC_SetPayLoad`, "
            "`FRC_Call`, `FRC_LinearMotion`, `FRC_LinearRelative`, `FRC_LinearRelativeJRep`, `FRC_JointMotion`, "
            "`FRC_JointRelative`, `FRC_CircularMotion`, `FRC_CircularRelative`, `FRC_JointMotionJRep`, "
            "`FRC_JointRelativeJRep`, `FRC_LinearMotionJRep`")

REPLIES = [
    ('{"Instruction":"FRC_WaitDIN","ErrorID":0,"SequenceID":1}', "FrcWaitDIN 0 1"),
    ('{"SequenceID":5,"ErrorID":0,"Instruction":"FRC_Call"}', "FrcCall 0 5"),
    ('{"Instruction":"FRC_SetUTool","ErrorID":0,"SequenceID":2,"Extra":[1,{"a":null}]}', "FrcSetUTool 0 2"),
    ('{"Instruction":6,"ErrorID":0,"SequenceID":3}', "FrcLinearMotion 0 3"),
    ('{"Instruction":"FRC_LinearMotionJRep","ErrorID":2556929,"SequenceID":4294967295}',
     "FrcLinearMotionJRep 2556929 4294967295"),
    ('["FRC_WaitTime",0,4]', "FrcWaitTime 0 4"),
    ('{"Instruction":16,"ErrorID":0,"SequenceID":3}',
     "invalid value: integer `16`, expected variant index 0 <= i < 16"),
    ('{"Instruction":-1,"ErrorID":0,"SequenceID":3}', "invalid type: integer `-1`, expected variant identifier"),
    ('{"Instruction":6.0,"ErrorID":0,"SequenceID":3}',
     "invalid type: floating point `6.0`, expected variant identifier"),
    ('{"Instruction":"frc_waitdin","ErrorID":0,"SequenceID":3}', f"unknown variant `frc_waitdin`, expected {VARIANTS}"),
    ('{"Instruction":"FRC_Abort","ErrorID":0}', f"unknown variant `FRC_Abort`, expected {VARIANTS}"),
    ('{"ErrorID":0,"SequenceID":3}', "missing field `Instruction`"),
    ('{"Instruction":"FRC_Call","Instruction":"FRC_Call","ErrorID":0,"SequenceID":3}',
     "duplicate field `Instruction`"),
    ('{"Instruction":"FRC_WaitDIN","ErrorID":0}', "missing field `SequenceID`"),
    ('{"Instruction":"FRC_WaitDIN"}', "missing field `ErrorID`"),
    ('{"Instruction":"FRC_WaitDIN","ErrorID":0,"ErrorID":0,"SequenceID":1}', "duplicate field `ErrorID`"),
    ('{"Instruction":"FRC_WaitDIN","ErrorID":4294967296,"SequenceID":1}',
     "invalid value: integer `4294967296`, expected u32"),
    ('{"Instruction":"FRC_WaitDIN","ErrorID":-1,"SequenceID":1}', "invalid value: integer `-1`, expected u32"),
    ('{"Instruction":"FRC_WaitDIN","ErrorID":0.0,"SequenceID":1}',
     "invalid type: floating point `0.0`, expected u32"),
    ('{"Instruction":"FRC_WaitDIN","ErrorID":"0","SequenceID":1}', 'invalid type: string "0", expected u32'),
    ('{"Instruction":"FRC_WaitDIN","ErrorID":0,"SequenceID":null}', "invalid type: null, expected u32"),
    ('["FRC_WaitTime",0]', "invalid length 1, expected struct FrcWaitTimeResponse with 2 elements"),
    ('["FRC_WaitTime",0,4,5]', "invalid length 3, expected 2 elements in sequence"),
    ("[]", "missing field `Instruction`"),
    ("5", "invalid type: integer `5`, expected internally tagged enum InstructionResponse"),
    ('"FRC_Call"', 'invalid type: string "FRC_Call", expected internally tagged enum InstructionResponse'),
]


@pytest.mark.parametrize("line, result", REPLIES, ids=[r[0] for r in REPLIES])
def test_reply_decoding(probe, line, result):
    assert probe("decode", line) == result
