"""The SNPX reply decoding, the frame cutter and the HMI error texts, where Python cannot reach
them directly. The probe test_hmi_wire_probe.cpp is compiled from the sources and fed one case per
line; the request frames themselves are checked on the wire in test_hmi_ports.py."""

import errno
import os
import struct
from pathlib import Path

import pytest

from native_probe import start_probe

HERE = Path(__file__).resolve().parent
SRC = HERE.parent / "src"
SOURCES = [SRC / "hmi/errors.cpp", SRC / "hmi/proto/wire.cpp", SRC / "base/io_error.cpp"]

pytestmark = pytest.mark.timeout(600)  # the probe is compiled on first use


@pytest.fixture(scope="module")
def probe(tmp_path_factory):
    yield from start_probe(tmp_path_factory.mktemp("hmi_wire_probe"), HERE / "test_hmi_wire_probe.cpp", SOURCES)


def frame(seq=7, msg=0xD4, packet_type=2, payload=b"", tail=b"", fill=None):
    """A reply frame: 56 bytes (the kind's bytes 42-55 from `fill`), the payload, then `tail`."""
    out = bytearray(56)
    struct.pack_into("<HHH", out, 0, packet_type, seq, len(payload) + len(tail))
    out[30], out[31] = seq & 0xFF, msg
    if fill:
        out[42:42 + len(fill)] = fill
    return bytes(out) + payload + tail


UNEXPECTED = "Decoding Error: unexpected variant of Message: expected one of [0xC0, 0xD4, 0x80, 0x94], found {}"

CUTS = [
    ("status", frame(fill=b"\0\0" + b"\x01\x02\x03\x04\x05\x06"), ["pt=2 seq=7 op=0 msg=212 status data=010203040506"]),
    ("extended-reply", frame(msg=0x94, payload=b"\xaa\xbb\xcc"),
     ["pt=2 seq=7 op=0 msg=148 extended svc=0 seg=0 data=aabbcc"]),
    ("nack", frame(msg=0xD1), ["error: " + UNEXPECTED.format(209)]),
    ("unknown-type", frame(msg=0x55), ["error: " + UNEXPECTED.format(255)]),
    ("short-with-trailing-bytes", frame(msg=0xC0, tail=b"xyz", fill=b"\x04\x08\x01\x00"),
     ["pt=2 seq=7 op=0 msg=192 short svc=4 seg=8 addr=1 count=0 data=000000000000"]),
    ("catch-alls", frame(msg=0xC0, packet_type=5, fill=b"\x99\x02"),
     ["pt=8 seq=7 op=0 msg=192 short svc=255 seg=255 addr=0 count=0 data=000000000000"]),
    ("init-frame", bytes(56), ["pt=0 seq=0 op=0 msg=0 short svc=0 seg=0 addr=0 count=0 data=000000000000"]),
    ("two-at-once", frame(seq=1) + frame(seq=2), ["pt=2 seq=1 op=0 msg=212 status data=000000000000",
                                                  "pt=2 seq=2 op=0 msg=212 status data=000000000000"]),
    ("41-bytes", frame()[:41], []),
    ("header-only", frame(msg=0x94, payload=b"\x01\x02")[:50], []),
]


@pytest.mark.parametrize("data, frames", [c[1:] for c in CUTS], ids=[c[0] for c in CUTS])
def test_cutting_and_decoding(probe, data, frames):
    for piece in (0, 1, 5, 41, 57):
        lines = probe("cut", data.hex(), str(piece)).splitlines()
        assert lines[:-1] == frames, piece
        assert lines[-1] == f"pending {len(data) if not frames else 0}"


def test_init_acknowledgement(probe):
    ack = bytearray(56)
    ack[0], ack[8] = 1, 1
    assert probe("ack", bytes(ack).hex()) == "yes"
    wrong_36 = bytearray(ack)
    struct.pack_into("<I", wrong_36, 36, 3600)
    wrong_type = bytearray(ack)
    wrong_type[0] = 3
    with_seq = bytearray(ack)
    with_seq[30] = 1
    for bad in (wrong_36, wrong_type, with_seq, bytes(56)):
        assert probe("ack", bytes(bad).hex()) == "no"
    # Bytes 42 to 55 of an acknowledgement are not looked at.
    assert probe("ack", bytes(ack[:42] + b"\x01" * 14).hex()) == "yes"


RESET = f"{os.strerror(errno.ECONNRESET)} (os error {errno.ECONNRESET})"

ERRORS = [
    (("timeout",), "Timeout", "Timeout", 0),
    (("io_os", str(errno.ETIMEDOUT)), "Timeout", "Timeout", 0),
    (("not_connected",), "Not connected", "Not connected", 1),
    (("not_started",), "Not started", "Not started", 2),
    (("io_os", str(errno.ECONNRESET)), "I/O Error: " + RESET, "I/O Error: " + RESET, 3),
    (("io_os", str(errno.EINTR)), f"I/O Error: {os.strerror(errno.EINTR)} (os error {errno.EINTR})", None, 3),
    (("io_message", "sending on a closed channel"), "I/O Error: sending on a closed channel", None, 3),
    (("invalid_int_size",), "Invalid Int Size: out of range integral type conversion attempted", None, 4),
    (("zero_index",), "Zero Index", None, 5),
    (("encoding", "too long"), "Encoding Error: too long", "Wire Error: too long", 6),
    (("decoding", "bad type"), "Decoding Error: bad type", "Wire Error: bad type", 7),
    (("unexpected", "7"), "Unexpected Sequence Number: 7", None, 9),
    (("malformed",), "Malformed Response", None, 10),
    (("not_fulfilled",), "Response has not been fulfilled yet", None, 11),
    (("other", "Failed to receive ACK for INIT"), "Other Error: Failed to receive ACK for INIT", None, 12),
]


@pytest.mark.parametrize("args, text, clone, kind", ERRORS, ids=[" ".join(e[0]) for e in ERRORS])
def test_error_texts_and_clones(probe, args, text, clone, kind):
    assert probe("error", *args) == f"{text}|{clone or text}|{kind}"
