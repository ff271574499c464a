"""The RMI driver against the fake controller: configuration, handshake, sending with flow control,
reply matching, the controller's faults, disconnecting, and waits that leave Python running."""

import ipaddress
import json
import logging
import math
import os
import signal
import threading
import time

import pytest

from _kestrow_core import ThreadConfig, rmi
from fakes import rmi_controller as fc

pytestmark = pytest.mark.timeout(60)

DISCONNECTED = "Fanuc appears to be disconnected"


@pytest.fixture
def controller(fake):
    fake.reset()
    return fake


@pytest.fixture
def connect(controller):
    """Connects drivers to the fake controller and disconnects them after the test."""
    drivers = []

    def make(**config):
        config.setdefault("timeout_secs", 1.0)
        driver = rmi.RmiDriver(rmi.RmiDriverConfig(controller.address, **config))
        driver.connect()
        drivers.append(driver)
        return driver

    yield make
    for driver in drivers:
        try:
            driver.disconnect()
        except OSError:
            pass


def wait_until(predicate, timeout=3.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


# --- configuration ---------------------------------------------------------------------------------

def test_config_defaults_and_address_forms():
    config = rmi.RmiDriverConfig("192.168.1.10")
    assert (config.address, config.expected_major_version, config.software_options, config.buffer_cnt,
            config.timeout_secs) == ("192.168.1.10", 7, [], 8, 2.0)
    assert rmi.RmiDriverConfig(ipaddress.IPv6Address("0:0::1")).address == "::1"
    assert rmi.RmiDriverConfig(ipaddress.IPv4Address("10.0.0.1")).address == "10.0.0.1"
    assert rmi.RmiDriverConfig("2001:db8:0:0:1:0:0:1").address == "2001:db8::1:0:0:1"
    config = rmi.RmiDriverConfig("10.0.0.1", 9, [rmi.SoftwareOptions.R921], 3, 0.1)
    assert (config.expected_major_version, config.software_options, config.buffer_cnt, config.timeout_secs) == (
        9, [rmi.SoftwareOptions.R921], 3, 0.1)


class Packed:
    packed = b"\x01\x02\x03\x04\x05"


@pytest.mark.parametrize("kwargs, exc, text", [
    ({"address": "robot.local"}, ValueError, "invalid IP address syntax"),
    ({"address": "10.0.0.1:16001"}, ValueError, "invalid IP address syntax"),
    ({"address": "[::1]"}, ValueError, "invalid IP address syntax"),
    ({"address": Packed()}, ValueError, "invalid packed length"),
    ({"address": "10.0.0.1", "buffer_cnt": 0, "timeout_secs": 0},
     RuntimeError, "Rmi packet structure error: buffer_cnt must be at least 1"),
    ({"address": "10.0.0.1", "timeout_secs": -0.0},
     RuntimeError, "Rmi packet structure error: timeout_secs must be positive"),
    ({"address": "10.0.0.1", "timeout_secs": -3},
     RuntimeError, "Rmi packet structure error: timeout_secs must be positive"),
    ({"address": "10.0.0.1", "timeout_secs": math.nan},
     RuntimeError, "Rmi packet structure error: timeout_secs must be a finite number of seconds below 2^64"),
    ({"address": "10.0.0.1", "timeout_secs": math.inf},
     RuntimeError, "Rmi packet structure error: timeout_secs must be a finite number of seconds below 2^64"),
    ({"address": "10.0.0.1", "timeout_secs": 2.0 ** 64},
     RuntimeError, "Rmi packet structure error: timeout_secs must be a finite number of seconds below 2^64"),
    ({"address": "10.0.0.1", "buffer_cnt": 256}, OverflowError, "out of range integral type conversion attempted"),
    ({"address": "10.0.0.1", "software_options": "R921"}, TypeError, None),
])
def test_config_refuses(kwargs, exc, text):
    with pytest.raises(exc) as err:
        rmi.RmiDriverConfig(**kwargs)
    if text is not None:
        assert str(err.value) == text


def test_config_setters():
    config = rmi.RmiDriverConfig("10.0.0.1")
    config.address = "::ffff:10.0.0.2"
    assert config.address == "::ffff:10.0.0.2"
    for attr, value, text in [
        ("address", "10.0.0.256", "Rmi packet structure error: Invalid IP address: invalid IP address syntax"),
        ("timeout_secs", 0.0, "Rmi packet structure error: Timeout must be positive"),
        ("buffer_cnt", 0, "Rmi packet structure error: buffer_cnt must be at least 1"),
    ]:
        before = getattr(config, attr)
        with pytest.raises(RuntimeError) as err:
            setattr(config, attr, value)
        assert str(err.value) == text
        assert getattr(config, attr) == before
    with pytest.raises(TypeError):
        config.software_options = None
    with pytest.raises(TypeError):
        config.address = ipaddress.IPv4Address("10.0.0.3")
    with pytest.raises(AttributeError, match="property has no deleter"):
        del config.buffer_cnt
    config.timeout_secs = 1e-12  # accepted: it becomes a zero time-out, refused at connect
    assert config.timeout_secs == 0.0


# --- handshake -------------------------------------------------------------------------------------

def test_connect_reports_the_controller(controller):
    controller.set_version(263, 5)  # only the low 8 bits of the major version count: 7
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(controller.address))
    assert driver.version() is None and not driver.is_connected()
    reply = driver.connect()
    assert (reply.error_id, reply.port_number, reply.major_version, reply.minor_version) == (
        0, controller.port, 263, 5)
    assert driver.version() == (7, 5)
    assert driver.is_connected() and not driver.has_connection_errored()
    with pytest.raises(RuntimeError, match="^Rmi packet structure error: Driver already started$"):
        driver.connect()
    driver.disconnect().wait_timeout(2)
    assert driver.version() is None and not driver.is_connected()


TWO_LINES = b'{"Communication":"FRC_Connect","ErrorID":0}\r\n{"Communication":"FRC_Connect"}\r\n'


@pytest.mark.parametrize("setup, config, exc, text", [
    (lambda c: c.set_handshake("error", error_id=2556937), {},
     RuntimeError, "Fanuc returned error#: RMI is Not Running. (2556937)"),
    (lambda c: c.set_version(6), {},
     RuntimeError, "Failed to initialize: Robot major version 6 is lower than expected 7"),
    (lambda c: c.set_handshake("raw", data=TWO_LINES), {},
     RuntimeError, 'Rmi packet structure error: Expected single response from FRC_Connect, got: Multiple(['
                   '"{\\"Communication\\":\\"FRC_Connect\\",\\"ErrorID\\":0}", '
                   '"{\\"Communication\\":\\"FRC_Connect\\"}"])'),
    (lambda c: c.set_handshake("raw", data=b"\r\n\r\n"), {},
     RuntimeError, "Rmi packet structure error: Expected single response from FRC_Connect, got: None"),
    (lambda c: c.set_handshake("raw", data=b'{"ErrorID":0,"PortNumber":1,"MajorVersion":7}\r\n'), {},
     RuntimeError, "JSON error: missing field `MinorVersion` at line 1 column 45"),
    (lambda c: c.set_handshake("raw", data=b"\xff\r\n"), {}, UnicodeDecodeError, None),
    (lambda c: c.set_handshake("silent"), {"timeout_secs": 0.3},
     OSError, "Resource temporarily unavailable (os error 11)"),
    (lambda c: c.set_handshake("refuse"), {}, OSError, "Connection refused (os error 111)"),
    (lambda c: None, {"timeout_secs": 1e-12}, OSError, "cannot set a 0 duration timeout"),
], ids=["error-id", "old-major", "two-lines", "no-line", "bad-json", "not-utf8", "silent", "refused", "zero-timeout"])
def test_connect_fails(controller, setup, config, exc, text):
    setup(controller)
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(controller.address, **config))
    with pytest.raises(exc) as err:
        driver.connect()
    if text is not None:
        assert str(err.value) == text
    assert not driver.is_connected() and driver.version() is None
    with pytest.raises(ConnectionError, match=DISCONNECTED):
        driver.send(rmi.FrcGetStatus())


def test_connect_applies_thread_config_and_logs_its_failure(controller, caplog):
    cpus = os.sysconf("SC_NPROCESSORS_CONF")
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(controller.address))
    with caplog.at_level(logging.ERROR, logger="kestrow.thread_util"):
        driver.connect(thread_config=ThreadConfig(cpu_affinity=cpus))
        expected = f"Failed to configure thread scheduling: CPU {cpus} out of range 0..{cpus - 1}"

        def logged():
            return [r for r in caplog.records if r.name == "kestrow.thread_util" and r.getMessage() == expected]

        assert wait_until(logged)
        assert logged()[0].levelno == logging.ERROR
    # The failure is logged, not fatal: the connection works.
    assert driver.send(rmi.FrcGetStatus()).wait_timeout(2).servo_ready == 1
    driver.disconnect()


# --- sending ---------------------------------------------------------------------------------------

def test_requests_go_out_as_compact_lines_and_replies_come_back(controller, connect):
    driver = connect()
    dins = [driver.send(rmi.FrcReadDIN(port)) for port in (3, 4)]
    status = driver.send(rmi.FrcGetStatus())
    assert [h.wait_timeout(2).port_number for h in dins] == [3, 4]
    assert isinstance(status.wait_timeout(2), rmi.FrcGetStatusResponse)
    assert controller.lines() == ['{"Command":"FRC_ReadDIN","PortNumber":3}',
                                  '{"Command":"FRC_ReadDIN","PortNumber":4}', '{"Command":"FRC_GetStatus"}']


def test_unconnected_driver_refuses(controller):
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(controller.address))
    for call in (lambda: driver.send(rmi.FrcAbort()), driver.disconnect, driver.send_full_reset):
        with pytest.raises(ConnectionError) as err:
            call()
        assert str(err.value) == DISCONNECTED
    with pytest.raises(TypeError):
        rmi.RmiDriver("10.0.0.1")


def test_a_reply_reaches_its_own_request_when_answers_come_out_of_order(controller, connect):
    driver = connect()
    # The controller answers the second request first.
    controller.script("FRC_ReadCartesianPosition", fc.delayed(0.3, fc.reply(
        fc.default_reply({"Command": "FRC_ReadCartesianPosition"}))))
    position = driver.send(rmi.FrcReadCartesianPosition())
    status = driver.send(rmi.FrcGetStatus())
    assert status.wait_timeout(2).number_uframe == 9
    assert not position.is_set()
    assert position.wait_timeout(2).time_tag == 1234


def sequence_ids(lines):
    return [json.loads(line).get("SequenceID") for line in lines if '"Instruction"' in line]


def wire(lines):
    """(packet name, sequence number or None) of each line the controller got."""
    return [(fc.packet_name(r), r.get("SequenceID")) for r in map(json.loads, lines)]


# --- the instruction window ------------------------------------------------------------------------

def test_commands_pass_instructions_waiting_for_room(controller, connect):
    driver = connect(buffer_cnt=2)
    controller.set_instruction_delay(0.4)  # motions of 0.4 s, run one after the other
    motions = [driver.send(rmi.FrcWaitTime(0.4)) for _ in range(6)]
    status, abort = driver.send(rmi.FrcGetStatus()), driver.send(rmi.FrcAbort())
    assert status.wait_timeout(2).servo_ready == 1
    assert isinstance(abort.wait_timeout(2), rmi.FrcAbortResponse)
    # Answered while the motions run: the third cannot have ended before 1.2 s.
    assert not motions[2].is_set()
    assert [m.wait_timeout(10).sequence_id for m in motions] == list(range(1, 7))
    sent = wire(controller.lines())
    assert [s for s in sent if s[1] is not None] == [("FRC_WaitTime", n) for n in range(1, 7)]
    assert [s[0] for s in sent if s[1] is None] == ["FRC_GetStatus", "FRC_Abort"]
    assert controller.stats()["max_instructions_outstanding"] == 2


def finished(*numbers):
    """What the controller sends as paused motions end."""
    return b"".join(fc.encode({"Instruction": "FRC_WaitTime", "ErrorID": 0, "SequenceID": n}) for n in numbers)


@pytest.fixture
def paused(controller, connect):
    """A driver with a window of two filled by motions the controller holds (paused), and a third
    motion queued behind them."""
    driver = connect(buffer_cnt=2)
    controller.script("FRC_WaitTime", fc.silent(), fc.silent())
    motions = [driver.send(rmi.FrcWaitTime(0.4)) for _ in range(3)]
    controller.wait_lines(2)
    return driver, motions


def test_a_continue_behind_paused_motions_is_written(controller, paused):
    driver, motions = paused
    assert isinstance(driver.send(rmi.FrcContinue()).wait_timeout(2), rmi.FrcContinueResponse)
    assert not motions[2].is_set()
    controller.send_raw(finished(1, 2))
    assert [m.wait_timeout(2).sequence_id for m in motions] == [1, 2, 3]
    assert wire(controller.lines()) == [("FRC_WaitTime", 1), ("FRC_WaitTime", 2), ("FRC_Continue", None),
                                        ("FRC_WaitTime", 3)]


def test_initialize_waits_for_the_instructions_numbered_before_it(controller, paused):
    driver, motions = paused
    abort = driver.send(rmi.FrcAbort())
    initialize = driver.send(rmi.FrcInitialize())
    renumbered, status = driver.send(rmi.FrcWaitTime(0.4)), driver.send(rmi.FrcGetStatus())
    assert isinstance(abort.wait_timeout(2), rmi.FrcAbortResponse)
    controller.send_raw(finished(1, 2))
    assert [m.wait_timeout(2).sequence_id for m in motions] == [1, 2, 3]
    assert isinstance(initialize.wait_timeout(2), rmi.FrcInitializeResponse)
    assert renumbered.wait_timeout(2).sequence_id == 1
    assert status.wait_timeout(2).servo_ready == 1
    # The third motion still carries a number from before the restart, so it goes first; what was
    # queued after the initialize (a command too) follows it.
    assert wire(controller.lines()) == [("FRC_WaitTime", 1), ("FRC_WaitTime", 2), ("FRC_Abort", None),
                                        ("FRC_WaitTime", 3), ("FRC_Initialize", None), ("FRC_WaitTime", 1),
                                        ("FRC_GetStatus", None)]


def test_instructions_are_numbered_from_one_after_connect_and_initialize(controller):
    controller.set_instruction_delay(0)
    controller.set_version(3)
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(controller.address, expected_major_version=3))
    for _ in range(2):  # the numbers start again on every connection
        driver.connect()
        wait = rmi.FrcWaitTime(0.5)
        handles = [driver.send(wait), driver.send(rmi.FrcGetStatus()), driver.send(wait)]
        # An instruction the capability rules refuse is not sent and takes no number.
        with pytest.raises(RuntimeError) as err:
            driver.send(rmi.FrcCall("PROG"))
        assert str(err.value) == "Rmi feature gate validation error: FRC_Call: Requires major version 4 or higher"
        handles.append(driver.send(wait))
        handles.append(driver.send(rmi.FrcInitialize()))
        handles.append(driver.send(wait))
        for h in handles:
            h.wait_timeout(2)
        assert sequence_ids(controller.lines()) == [1, 2, 3, 1]
        assert "null" in str(wait)  # the object that was sent keeps its own (unset) number
        driver.disconnect().wait_timeout(2)
        controller.clear()


def test_instruction_replies_reach_their_own_requests(controller, connect):
    driver = connect(buffer_cnt=8)
    controller.set_instruction_delay(0.05)
    # The controller finishes the second instruction first, and refuses the third.
    controller.script("FRC_WaitTime", fc.auto(), fc.delayed(0, fc.reply(
        {"Instruction": "FRC_WaitTime", "ErrorID": 0, "SequenceID": 2})), fc.error_id(2556957))
    waits = [driver.send(rmi.FrcWaitTime(0.1)) for _ in range(4)]
    position = driver.send(rmi.FrcReadCartesianPosition())
    # A command is answered at once, while the motions are still running.
    assert position.wait_timeout(2).time_tag == 1234
    assert not waits[0].is_set()
    assert waits[1].wait_timeout(2).sequence_id == 2
    assert waits[0].wait_timeout(2).sequence_id == 1
    with pytest.raises(RuntimeError, match=r"^Fanuc returned error#: Invalid sequence ID number\. \(2556957\)$"):
        waits[2].wait_timeout(2)
    assert waits[3].wait_timeout(2).sequence_id == 4


# --- the controller's faults ------------------------------------------------------------------------

ERROR_REPLY = {"Command": "FRC_ReadDIN", "ErrorID": 2556930, "PortNumber": 1, "PortValue": 0}

FAULTS = [
    ("garbage", fc.raw(b"hello\r\n"), RuntimeError, "JSON error: expected value at line 1 column 1"),
    ("trailing", fc.raw(b'{"Command":"FRC_ReadDIN"} x\r\n'), RuntimeError,
     "JSON error: trailing characters at line 1 column 27"),
    ("unknown-packet", fc.reply({"Command": "FRC_Nope", "ErrorID": 0}), RuntimeError,
     "JSON error: data did not match any variant of untagged enum ResponsePacket at line 1 column 34"),
    ("not-utf8", fc.raw(b'{"Command":"FRC_ReadDIN\xff"}\r\n'), UnicodeDecodeError, None),
    ("wrong-name", fc.reply(fc.default_reply({"Command": "FRC_GetStatus"})), RuntimeError,
     "Packet type does not match expected type"),
    ("error-id", fc.reply(ERROR_REPLY), RuntimeError, "Fanuc returned error#: Invalid UTool Number. (2556930)"),
    ("unknown-error-id", fc.error_id(12345), RuntimeError, "Fanuc returned error#: Unrecognized FANUC Error ID (12345)"),
    ("controller-refuses", fc.reply({"Command": "Unknown", "ErrorID": 2556941}), RuntimeError,
     "Fanuc returned error#: Invalid RMI Command. (2556941)"),
    ("system-fault", fc.reply({"Communication": "FRC_SystemFault", "SequenceID": 3}), RuntimeError,
     "Rmi system fault or terminate received"),
    ("terminate", fc.reply({"Communication": "FRC_Terminate"}), RuntimeError, "Rmi system fault or terminate received"),
    ("silent", fc.silent(), RuntimeError, "Operation timed out"),
    ("closed", fc.close(), ConnectionError, DISCONNECTED),
    ("reset", fc.reset(), ConnectionError, DISCONNECTED),
]


@pytest.mark.parametrize("action, exc, text", [f[1:] for f in FAULTS], ids=[f[0] for f in FAULTS])
def test_a_faulty_reply_ends_its_request(controller, connect, action, exc, text):
    driver = connect()
    controller.script("FRC_ReadDIN", action)
    with pytest.raises(exc) as err:
        driver.send(rmi.FrcReadDIN(1)).wait_timeout(0.5)
    if text is not None:
        assert str(err.value) == text
    if exc is ConnectionError:
        # A dead connection does not report itself alive, and says why it ended.
        assert wait_until(lambda: not driver.is_connected())
        assert driver.has_connection_errored()
        with pytest.raises(ConnectionError):
            driver.send(rmi.FrcGetStatus())
    else:
        # The connection goes on.
        assert driver.send(rmi.FrcGetStatus()).wait_timeout(2).servo_ready == 1


def test_a_system_fault_fails_only_the_oldest_request(controller, connect):
    driver = connect()
    controller.script("FRC_ReadDIN", fc.silent())  # the controller faults instead of answering
    controller.hold()
    handles = [driver.send(rmi.FrcReadDIN(port)) for port in range(3)]
    controller.wait_lines(3)
    controller.send_raw(fc.encode({"Communication": "FRC_SystemFault", "SequenceID": 0}))
    with pytest.raises(RuntimeError, match="^Rmi system fault or terminate received$"):
        handles[0].wait_timeout(2)
    assert not handles[1].is_set() and not handles[2].is_set()
    controller.release()
    assert [h.wait_timeout(2).port_number for h in handles[1:]] == [1, 2]


def test_reply_lines_are_framed_across_reads(controller, connect):
    driver = connect()
    first = fc.encode({"Command": "FRC_ReadError", "ErrorID": 0, "Count": 1, "ErrorData": "Störung"})
    cut = first.index("ö".encode()) + 1  # inside the two bytes of ö
    controller.script("FRC_ReadError", fc.chunks(first[:cut], first[cut:-1], first[-1:]))
    controller.script("FRC_ReadDIN", fc.raw(fc.encode(fc.default_reply({"Command": "FRC_ReadDIN", "PortNumber": 7}))
                                           + fc.encode(fc.default_reply({"Command": "FRC_ReadDIN", "PortNumber": 8}))),
                      fc.silent())
    assert driver.send(rmi.FrcReadError()).wait_timeout(2).error_data == "Störung"
    # Two replies in one write complete the two requests in order. The write waits for both
    # requests: a reply that arrives before its request was sent matches nothing.
    controller.hold()
    a, b = driver.send(rmi.FrcReadDIN(7)), driver.send(rmi.FrcReadDIN(8))
    assert len(controller.wait_lines(3)) == 3  # FRC_ReadError and the two FRC_ReadDIN
    controller.release()
    assert (a.wait_timeout(2).port_number, b.wait_timeout(2).port_number) == (7, 8)
    # Blank padding is trimmed, a line of white space alone is skipped.
    controller.script("FRC_GetStatus", fc.raw(b" \t \r\n\t" + fc.encode(fc.default_reply(
        {"Command": "FRC_GetStatus"}))[:-2] + b"  \r\n"))
    assert driver.send(rmi.FrcGetStatus()).wait_timeout(2).servo_ready == 1


def test_an_endless_line_is_cut_off(controller, connect):
    driver = connect()
    controller.script("FRC_ReadDIN", fc.chunks(b"x" * (1 << 20), b"x" * 70000 + b"\r\n"))
    with pytest.raises(RuntimeError, match="^JSON error: reply line longer than 1048576 bytes$"):
        driver.send(rmi.FrcReadDIN(1)).wait_timeout(5)
    assert driver.send(rmi.FrcReadDIN(2)).wait_timeout(2).port_number == 2


def test_unsolicited_lines_are_logged_and_dropped(controller, connect, caplog):
    driver = connect()
    with caplog.at_level(logging.WARNING, logger="kestrow.rmi.driver"):
        controller.send_raw(fc.encode({"Communication": "FRC_SystemFault", "SequenceID": 0}))
        expected = 'No response handle to match incoming response: {"Communication":"FRC_SystemFault","SequenceID":0}'
        assert wait_until(lambda: expected in [r.getMessage() for r in caplog.records])
    assert driver.send(rmi.FrcGetStatus()).wait_timeout(2).servo_ready == 1


# --- disconnecting -----------------------------------------------------------------------------------

def test_disconnect_goes_ahead_of_waiting_requests(controller):
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(controller.address, buffer_cnt=1, timeout_secs=0.5))
    driver.connect()
    controller.hold()  # nothing is answered, the disconnect included
    first, *waiting = [driver.send(rmi.FrcWaitTime(0.1)) for _ in range(3)]
    controller.wait_lines(1)
    started = time.monotonic()
    handle = driver.disconnect()
    # The disconnect passes the full window, and its answer is awaited one time-out.
    assert 0.4 < time.monotonic() - started < 5
    assert wire(controller.lines()) == [("FRC_WaitTime", 1), ("FRC_Disconnect", None)]
    for h in [handle, first, *waiting]:
        with pytest.raises(ConnectionError, match=DISCONNECTED):
            h.wait_timeout(1)
    assert controller.wait_eof()
    assert not driver.is_connected() and driver.version() is None


def test_disconnect_and_reconnect(controller):
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(controller.address))
    for _ in range(2):
        driver.connect()
        assert driver.send(rmi.FrcGetStatus()).wait_timeout(2).servo_ready == 1
        reply = driver.disconnect().wait_timeout(2)
        assert isinstance(reply, rmi.FrcDisconnectResponse) and reply.error_id == 0
        with pytest.raises(ConnectionError):
            driver.disconnect()


def test_disconnect_after_the_controller_left(controller, connect, caplog):
    driver = connect()
    with caplog.at_level(logging.WARNING, logger="kestrow.rmi.driver"):
        controller.drop_session()
        assert wait_until(lambda: driver.has_connection_errored())
        assert wait_until(lambda: "RMI Runner encountered an error: Fanuc appears to be disconnected"
                          in [r.getMessage() for r in caplog.records])
    with pytest.raises(OSError, match="^sending on a closed channel$"):
        driver.disconnect()
    assert driver.version() is None and not driver.has_connection_errored()
    driver.connect()
    assert driver.send(rmi.FrcGetStatus()).wait_timeout(2).servo_ready == 1


def test_dropping_a_connected_driver_ends_its_requests(controller):
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(controller.address))
    driver.connect()
    controller.hold()
    handle = driver.send(rmi.FrcGetStatus())
    del driver
    with pytest.raises(ConnectionError, match=DISCONNECTED):
        handle.wait_timeout(2)


def test_send_full_reset(controller, connect):
    driver = connect()
    controller.script("FRC_Reset", fc.error_id(2556940))  # the outcome of the first reset is not examined
    reply = driver.send_full_reset().wait_timeout(2)
    assert isinstance(reply, rmi.FrcResetResponse)
    assert controller.lines() == ['{"Command":"FRC_Reset"}', '{"Command":"FRC_Abort"}', '{"Command":"FRC_Reset"}']


# --- waits leave Python running -------------------------------------------------------------------

def test_other_threads_run_while_a_handle_is_awaited(controller, connect):
    driver = connect()
    controller.hold()
    handle = driver.send(rmi.FrcGetStatus())
    ticks = []
    stop = threading.Event()

    def count():
        while not stop.is_set():
            ticks.append(1)
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        threading.Timer(0.3, controller.release).start()
        assert handle.wait().servo_ready == 1
    finally:
        stop.set()
        counter.join()
    assert len(ticks) > 20


def test_a_reply_nobody_waits_for_still_completes_its_handle(controller, connect):
    driver = connect()
    driver.send(rmi.FrcGetStatus()).wait_timeout(2)  # the connection is complete
    handle = driver.send(rmi.FrcGetStatus())
    assert wait_until(handle.is_set)  # is_set only looks; something else must read the reply
    assert handle.get().servo_ready == 1


def test_each_of_several_waiting_threads_gets_its_own_reply(controller, connect):
    driver = connect(buffer_cnt=4)
    controller.hold()
    handles = [driver.send(rmi.FrcWaitTime(0.1)) for _ in range(6)]
    controller.wait_lines(4)
    numbers = {}

    def wait(i):
        numbers[i] = handles[i].wait_timeout(5).sequence_id

    waiters = [threading.Thread(target=wait, args=(i,)) for i in reversed(range(6))]
    for waiter in waiters:
        waiter.start()
    time.sleep(0.2)  # every waiter is in its wait by now
    controller.release()  # the two instructions beyond buffer_cnt go out as room frees
    for waiter in waiters:
        waiter.join(10)
    assert numbers == {i: i + 1 for i in range(6)}


@pytest.mark.parametrize("end", ["disconnect", "controller closes", "driver dropped"])
def test_a_waiting_thread_sees_the_connection_end(controller, end):
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(controller.address, timeout_secs=0.5))
    driver.connect()
    controller.hold()
    handle = driver.send(rmi.FrcGetStatus())
    errors = []

    def wait():
        try:
            handle.wait()
        except ConnectionError as e:
            errors.append(str(e))

    waiter = threading.Thread(target=wait)
    waiter.start()
    time.sleep(0.2)  # the waiter is in its wait by now
    if end == "disconnect":
        driver.disconnect()
    elif end == "controller closes":
        controller.drop_session()
        assert wait_until(driver.has_connection_errored)
    else:
        del driver
    waiter.join(5)
    assert not waiter.is_alive() and errors == [DISCONNECTED]


def test_ctrl_c_ends_a_wait(controller, connect, ctrl_c):
    driver = connect()
    controller.hold()
    handle = driver.send(rmi.FrcGetStatus())
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        handle.wait()
    assert time.monotonic() - started < 2


def test_ctrl_c_ends_a_disconnect_that_waits_for_its_answer(controller, ctrl_c):
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(controller.address, timeout_secs=30.0))
    driver.connect()
    controller.script("FRC_Disconnect", fc.silent())
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    started = time.monotonic()
    with pytest.raises(KeyboardInterrupt):
        driver.disconnect()
    assert time.monotonic() - started < 2
    assert not driver.is_connected()


def test_a_second_thread_gets_the_borrow_error_during_connect(controller):
    controller.set_handshake("silent")
    driver = rmi.RmiDriver(rmi.RmiDriverConfig(controller.address, timeout_secs=1.0))
    errors = []
    connecting = threading.Thread(target=lambda: pytest.raises(OSError, driver.connect))
    connecting.start()
    time.sleep(0.3)
    try:
        driver.is_connected()
    except RuntimeError as err:
        errors.append(str(err))
    connecting.join()
    assert errors == ["Already mutably borrowed"]
