"""The wire line is written straight from the typed record; the value tree still gives the text
form. Both folds run over the same field descriptions, and this compares them byte for byte over
every packet of every union, sent and received, with field values chosen to reach each writing
rule: integers at their limits, single-precision values that widen to long digits, integral ones,
-0.0, non-finite ones, texts with quotes, backslashes and control characters, flags set and clear,
optional members present and absent, every enumeration row.
"""

from pathlib import Path

import pytest

from native_probe import SRC, start_probe

SOURCES = [*[f"rmi/proto/{p.name}" for p in sorted((SRC / "rmi/proto").glob("*.cpp"))], "rmi/errors.cpp", "joints/joints.cpp",
           "base/io_error.cpp", *[f"json/{p.name}" for p in sorted((SRC / "json").glob("*.cpp"))]]

HERE = Path(__file__).resolve().parent
pytestmark = pytest.mark.timeout(600)  # the probe is compiled on first use


@pytest.fixture(scope="module")
def probe(tmp_path_factory):
    yield from start_probe(tmp_path_factory.mktemp("line_writer_probe"), HERE / "test_rmi_line_writer_probe.cpp",
                           [SRC / s for s in SOURCES])


def test_the_line_writer_and_the_tree_write_the_same_bytes(probe):
    # 2 + 21 + 16 requests, and their replies with FRC_Terminate and FRC_SystemFault, which come
    # unasked: 80 packets.
    assert probe("unions") == "all agree over 80 packets"


def test_requests_are_sent_as_the_tree_writes_them(probe):
    answer = probe("requests").split()
    assert answer[0] == "sent" and int(answer[1]) > 0, answer
