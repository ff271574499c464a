"""Movement-limit records: evaluation at a speed and payload, construction rules, text forms and
the JSON document."""

import json
import math

import pytest

import _kestrow_core as core

stmo = core.stmo

NO = [float(10 * k) for k in range(20)]        # entry k: 10 k
MAX = [float(1000 + 10 * k) for k in range(20)]


def constraint(no=NO, mx=MAX):
    return stmo.AxisMotionConstraint(no, mx)


def limits(n=6, vmax=2000):
    joints = [stmo.JointMovementLimit(constraint([a + v for v in NO], MAX), constraint(), constraint())
              for a in range(n)]
    return stmo.JointMovementLimits(vmax, joints)


@pytest.mark.parametrize("tcp_speed, payload, vmax, max_payload, expected", [
    (0, 0, 1000, 10, 0.0),                 # entry 0
    (-50, 0, 1000, 10, 0.0),               # below zero counts as zero
    (250, 0, 1000, 10, 50.0),              # entry 5
    (275, 0, 1000, 10, 55.0),              # halfway between entries 5 and 6
    (960, 0, 1000, 10, 190.0),             # from 95 % the last entry holds
    (1000, 0, 1000, 10, 190.0),
    (5000, 0, 1000, 10, 190.0),            # above vmax counts as vmax
    (10, 0, 0, 10, 190.0),                 # vmax 0: ratio clamped to 1
    (0, 0, 0, 10, 190.0),                  # vmax 0, speed 0: the ratio is no number
    (0, -1, 1000, 10, 0.0),                # payload at or below 0: no-payload table
    (0, 20, 1000, 10, 1000.0),             # payload at or above max: max-payload table
    (0, 5, 1000, 10, 500.0),               # half payload: the mean
    (0, 5, 1000, 0, 1000.0),               # max_payload 0 with a payload: max-payload value
])
def test_calculate(tcp_speed, payload, vmax, max_payload, expected):
    assert constraint().calculate(tcp_speed, payload, vmax, max_payload) == pytest.approx(expected, abs=1e-9)


def test_calculate_nan_payload_ratio_and_joint_tuple():
    assert math.isnan(constraint().calculate(0, 0, 1000, 0))
    joint = stmo.JointMovementLimit(constraint(), constraint(MAX, NO), constraint())
    c = (300, 2, 1000, 10)
    assert joint.calculate(*c) == (constraint().calculate(*c), constraint(MAX, NO).calculate(*c),
                                   constraint().calculate(*c))
    with pytest.raises(TypeError, match="argument 'vmax'"):
        joint.calculate(1, 2, "fast", 4)


def test_tables_hold_singles():
    c = stmo.AxisMotionConstraint([0.1] * 20, (0.2,) * 20)
    assert c.no_payload[0] == 0.10000000149011612 and len(c.max_payload) == 20


@pytest.mark.parametrize("no, mx, exc, text", [
    ([0] * 19, [0] * 21, ValueError, "no_payload must have exactly 20 elements"),
    ([0] * 20, [0] * 21, ValueError, "max_payload must have exactly 20 elements"),
    ("x" * 20, [0] * 19, TypeError, "argument 'no_payload': Can't extract `str` to `Vec`"),
    ([0] * 20, 5, TypeError, "argument 'max_payload': 'int' object is not an instance of 'Sequence'"),
])
def test_constraint_constructor_errors(no, mx, exc, text):
    with pytest.raises(exc) as err:
        stmo.AxisMotionConstraint(no, mx)
    assert str(err.value) == text


def test_joint_and_limits_constructor_errors():
    c = constraint()
    with pytest.raises(TypeError, match="argument 'acceleration': 'None' is not an instance of 'AxisMotionConstraint'"):
        stmo.JointMovementLimit(c, None, c)
    joint = stmo.JointMovementLimit(c, c, c)
    for n, text in [(5, "joints must have at least 6 elements"), (10, "joints must have at most 9 elements")]:
        with pytest.raises(ValueError, match=text):
            stmo.JointMovementLimits(1, [joint] * n)
    with pytest.raises(OverflowError, match="out of range integral type conversion attempted"):
        stmo.JointMovementLimits(-1, [joint] * 6)
    with pytest.raises(TypeError, match="argument 'joints'"):
        stmo.JointMovementLimits(1, [joint] * 5 + [c])


def test_text_forms():
    c = stmo.AxisMotionConstraint([1.0] * 19 + [1e-5], [3.4028234663852886e38] + [-0.0] * 19)
    assert str(c) == ("AxisMotionConstraint(no_payload: [" + "1.0, " * 19 + "1e-5], max_payload: [3.4028235e38, "
                      + ", ".join(["-0.0"] * 19) + "])")
    joint = stmo.JointMovementLimit(c, c, c)
    assert str(joint) == f"JointMovementLimit(velocity: {c}, acceleration: {c}, jerk: {c})"
    record = str(c).replace("AxisMotionConstraint(", "AxisMotionConstraint { ")[:-1] + " }"
    text = str(stmo.JointMovementLimits(7, [joint] * 6))
    assert text.startswith(f"JointMovementLimits(vmax: 7, joints: [JointMovementLimit {{ velocity: {record}, "
                           f"acceleration: {record}, jerk: {record} }}, JointMovementLimit {{ ")
    assert text.endswith(" }])")


def test_as_json_and_back():
    lim = limits(6)
    doc = json.loads(lim.as_json())
    assert list(doc) == ["vmax", "joints"] and doc["vmax"] == 2000
    assert len(doc["joints"]) == 9 and doc["joints"][6:] == [None] * 3
    assert list(doc["joints"][0]) == ["velocity", "acceleration", "jerk"]
    assert " " not in lim.as_json()
    back = stmo.JointMovementLimits.from_json(lim.as_json())
    assert back.vmax == 2000 and len(back.joints) == 6
    assert back.as_json() == lim.as_json()


def test_json_number_forms():
    c = stmo.AxisMotionConstraint([1.0, 1e-5, 1e13, 0.000001, 1e-7, -0.0, 250.0, 12.5] + [0.0] * 12,
                                  [3.4028234663852886e38] + [0.0] * 19)
    text = stmo.JointMovementLimits(1, [stmo.JointMovementLimit(c, c, c)] * 6).as_json()
    assert '"no_payload":[1.0,0.00001,1e+13,0.000001,1e-7,-0.0,250.0,12.5,0.0,' in text
    assert '"max_payload":[3.4028235e+38,0.0,' in text


def test_from_json_slots_and_array_forms():
    table = list(range(20))
    joint = {"velocity": {"no_payload": table, "max_payload": table}, "acceleration": [table, table],
             "jerk": {"max_payload": table, "no_payload": table, "other": {"a": [1, {"b": None}]}}}
    doc = {"other": 1, "joints": [None, None, joint] + [None] * 6, "vmax": 5}
    lim = stmo.JointMovementLimits.from_json(" \n" + json.dumps(doc) + "\t")
    assert lim.vmax == 5 and len(lim.joints) == 1
    assert json.loads(lim.as_json())["joints"][2]["acceleration"]["no_payload"] == table
    empty = stmo.JointMovementLimits.from_json(json.dumps([0, [None] * 9]))
    assert empty.joints == [] and str(empty) == "JointMovementLimits(vmax: 0, joints: [])"
    arrays = stmo.JointMovementLimits.from_json(json.dumps([3, [[[table, table]] * 3] * 9]))
    assert len(arrays.joints) == 9


NULLS = [None] * 9
TABLE = list(range(20))


def doc_with_table(table):
    c = {"no_payload": TABLE, "max_payload": table}
    return json.dumps({"vmax": 1, "joints": [{"velocity": c, "acceleration": c, "jerk": c}] + [None] * 8})


@pytest.mark.parametrize("text, message", [
    ('{"vmax": 1}', "missing field `joints`"),
    (json.dumps({"joints": NULLS}), "missing field `vmax`"),
    ('{"vmax": 1, "vmax": 2, "joints": []}', "duplicate field `vmax`"),
    (json.dumps([1]), "invalid length 1, expected struct JointMovementLimits with 2 elements"),
    (json.dumps([1, NULLS, 3]), "trailing characters"),
    (json.dumps({"vmax": 1, "joints": [None] * 8}), "invalid length 8, expected an array of length 9"),
    (json.dumps({"vmax": 1, "joints": [None] * 10}), "trailing characters"),
    (json.dumps({"vmax": -1, "joints": NULLS}), "invalid value: integer `-1`, expected u32"),
    (json.dumps({"vmax": 4294967296, "joints": NULLS}), "invalid value: integer `4294967296`, expected u32"),
    (json.dumps({"vmax": 1.5, "joints": NULLS}), "invalid type: floating point `1.5`, expected u32"),
    (json.dumps({"vmax": 1, "joints": [5] + [None] * 8}), "invalid type: integer `5`, expected struct JointMovementLimit"),
    (json.dumps("x"), 'invalid type: string "x", expected struct JointMovementLimits'),
    (doc_with_table(TABLE[:19]), "invalid length 19, expected an array of length 20"),
    (doc_with_table(TABLE[:19] + [None]), "invalid type: null, expected f32"),
    (doc_with_table(TABLE[:19] + [True]), "invalid type: boolean `true`, expected f32"),
    ('{"vmax": 1, "joints": ', "EOF while parsing a value"),
    ('{"vmax": 1, "joints": [null,null,null,null,null,null,null,null,null]} x', "trailing characters"),
    ('{"vmax": 1, "joints": %s, "x": %s}' % (json.dumps(NULLS), "[" * 200 + "]" * 200), "recursion limit exceeded"),
])
def test_from_json_errors(text, message):
    with pytest.raises(ValueError) as err:
        stmo.JointMovementLimits.from_json(text)
    assert str(err.value).startswith("Deserialization error: " + message + " at line ")


NINE_NULLS = json.dumps(NULLS, separators=(",", ":"))


# The document is read in order: the first fault met while reading is the one reported, with the
# place where the reading stopped (after a scalar, at the bracket of an array found where a number
# or a record belongs, at the brace that closes an object missing a key).
IN_ORDER = [
    ("repeat-before-eof", '{"vmax":1,"vmax":2', "duplicate field `vmax` at line 1 column 16"),
    ("repeat-at-key", '{"vmax":1,"vmax" \n :2}', "duplicate field `vmax` at line 2 column 1"),
    ("type-before-eof", '{"vmax":"x",', 'invalid type: string "x", expected u32 at line 1 column 11'),
    ("missing-before-trailing", '{"vmax":1} x', "missing field `joints` at line 1 column 10"),
    ("type-before-nesting", "[1, " + "[" * 200, "invalid type: sequence, expected f32 at line 1 column 8"),
    ("array-for-u32", '{"vmax":[1]}', "invalid type: sequence, expected u32 at line 1 column 8"),
    ("joint-before-eof", '{"vmax":1,"joints":[5', "invalid type: integer `5`, expected struct JointMovementLimit at line 1 column 21"),
    ("extra-entry", '[1,%s,"abc"]' % NINE_NULLS, "trailing characters at line 1 column 51"),
    ("trailing", '{"vmax":1,"joints":%s} x' % NINE_NULLS, "trailing characters at line 1 column 68"),
    ("skipped-at-limit", '{"vmax":1,"x":%s%s,"joints":[' % ("[" * 126, "]" * 126),
     "EOF while parsing a list at line 1 column 277"),
    ("skipped-too-deep", '{"vmax":1,"x":%s' % ("[" * 200), "recursion limit exceeded at line 1 column 141"),
    ("empty", "", "EOF while parsing a value at line 1 column 0"),
    ("valid", '{"x":1,"joints":%s,"vmax":7}' % NINE_NULLS, None),
]


@pytest.mark.parametrize("text, error", [c[1:] for c in IN_ORDER], ids=[c[0] for c in IN_ORDER])
def test_from_json_reports_the_first_fault_in_reading_order(text, error):
    expect_from_json(text, error)


def expect_from_json(text, error):
    """The document gives vmax 7 (error None), or is refused with `error`."""
    if error is None:
        assert stmo.JointMovementLimits.from_json(text).vmax == 7
        return
    with pytest.raises(ValueError) as err:
        stmo.JointMovementLimits.from_json(text)
    assert str(err.value) == "Deserialization error: " + error


def skipping(value):
    return '{"x":%s,"vmax":7,"joints":%s}' % (value, NINE_NULLS)


TABLE_TEXT = json.dumps(TABLE)
CONSTRAINT_WITH_EXTRA = '{"no_payload":%s,"x":"\\udc00","max_payload":%s}' % (TABLE_TEXT, TABLE_TEXT)
JOINT_WITH_EXTRAS = '{"velocity":%s,"acceleration":%s,"jerk":%s,"x":-1e999}' % ((CONSTRAINT_WITH_EXTRA,) * 3)


# Nothing reads the value under an unknown key, so only its syntax and its nesting are checked: a
# number no type holds or a lone surrogate escape stands there unread. The key itself is a text
# that is read, and must be one.
SKIPPED = [
    ("number-out-of-range", skipping("1e400"), None),
    ("lone-surrogate", skipping('"\\ud800"'), None),
    ("inside-skipped", skipping('{"\\ud800":[1e999,"\\udc00x",{"a":null}]}'), None),
    ("joint-and-constraint", '{"vmax":7,"joints":[%s%s]}' % (JOINT_WITH_EXTRAS, ",null" * 8), None),
    ("nesting-at-limit", skipping("[" * 126 + "]" * 126), None),
    ("nesting-past-limit", skipping("[" * 127 + "]" * 127), "recursion limit exceeded at line 1 column 132"),
    ("trailing-comma", skipping("[1,]"), "trailing comma at line 1 column 9"),
    ("bad-escape", skipping('"\\uZZZZ"'), "invalid escape at line 1 column 12"),
    ("leading-zero", skipping("01"), "invalid number at line 1 column 7"),
    ("control-character", skipping('"a\tb"'),
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"),
    ("cut-literal", skipping("nul"), "expected ident at line 1 column 9"),
    ("lone-surrogate-key", '{"\\ud800":1,"vmax":7,"joints":%s}' % NINE_NULLS,
     "unexpected end of hex escape at line 1 column 9"),
]


@pytest.mark.parametrize("text, error", [c[1:] for c in SKIPPED], ids=[c[0] for c in SKIPPED])
def test_values_of_unknown_keys_are_checked_for_syntax_only(text, error):
    expect_from_json(text, error)


def test_non_finite_entries_write_null_which_reads_back_refused():
    c = stmo.AxisMotionConstraint([math.inf] + [0] * 19, [0] * 20)
    text = stmo.JointMovementLimits(1, [stmo.JointMovementLimit(c, c, c)] * 6).as_json()
    assert '"no_payload":[null,0.0' in text
    with pytest.raises(ValueError, match=r"^Deserialization error: invalid type: null, expected f32 at line 1 column"):
        stmo.JointMovementLimits.from_json(text)
    with pytest.raises(TypeError, match="argument 'json_str'"):
        stmo.JointMovementLimits.from_json(b"{}")
