import math

import pytest

from _kestrow_core import JointFormat, JointTemplate, JointType

R, L = JointType.Rotary, JointType.Linear
F = JointFormat


def test_premade_templates():
    assert [str(getattr(JointTemplate, n)) for n in
            ("SIX", "SIX_LINEAR_TRACK", "FOUR", "FOUR_LINEAR_TRACK", "FIVE", "FIVE_LINEAR_TRACK")] == [
        "JointTemplate[R, R, R, R, R, R]",
        "JointTemplate[R, R, R, R, R, R, L]",
        "JointTemplate[R, R, R, R]",
        "JointTemplate[R, R, R, R, L]",
        "JointTemplate[R, R, R, R, R]",
        "JointTemplate[R, R, R, R, R, L]",
    ]
    assert JointTemplate.SIX is JointTemplate.SIX
    assert str(JointTemplate([])) == "JointTemplate[]"
    assert str(JointTemplate((L,))) == "JointTemplate[L]"
    assert repr(JointTemplate.SIX).startswith("<builtins.JointTemplate object at ")


@pytest.mark.parametrize(
    "arg, text",
    [
        ("RR", "argument 'axis': Can't extract `str` to `Vec`"),
        ([R, 1], "argument 'axis': 'int' object is not an instance of 'JointType'"),
        (5, None),
    ],
)
def test_template_refuses_bad_axis(arg, text):
    with pytest.raises(TypeError) as err:
        JointTemplate(arg)
    if text is not None:
        assert str(err.value) == text


D = 180.0 / math.pi
CASES = [
    # target, source, template, joints, expected
    (F.AbsDeg, F.FanucDeg, JointTemplate.SIX, [0, 10, 20, 0, 0, 0], [0.0, 10.0, 30.0, 0.0, 0.0, 0.0]),
    (F.FanucDeg, F.AbsDeg, JointTemplate.SIX, [0, 10, 30, 0, 0, 0], [0.0, 10.0, 20.0, 0.0, 0.0, 0.0]),
    (F.AbsRad, F.AbsDeg, JointTemplate.SIX_LINEAR_TRACK, [180] * 7, [math.pi] * 6 + [180.0]),
    (F.AbsDeg, F.AbsRad, JointTemplate.FOUR, [math.pi, 0, 0, 0], [180.0, 0.0, 0.0, 0.0]),
    (F.AbsRad, F.FanucRad, JointTemplate.SIX, [0, 1, 1, 0, 0, 0], [0.0, 1.0, 2.0, 0.0, 0.0, 0.0]),
    (F.FanucRad, F.AbsRad, JointTemplate.SIX, [0, 1, 3, 0, 0, 0], [0.0, 1.0, 2.0, 0.0, 0.0, 0.0]),
    # coupling in the source's units, then the unit change
    (F.AbsRad, F.FanucDeg, JointTemplate.SIX, [0, 90, 90, 0, 0, 0], [0.0, math.pi / 2, math.pi, 0.0, 0.0, 0.0]),
    (F.FanucDeg, F.AbsRad, JointTemplate.SIX, [0, 1, 2, 0, 0, 0], [0.0, (1 * 180.0) / math.pi, (1 * 180.0) / math.pi, 0.0, 0.0, 0.0]),
    (F.AbsDeg, F.FanucRad, JointTemplate.SIX, [0, 1, 1, 0, 0, 0], [0.0, (1 * 180.0) / math.pi, (2 * 180.0) / math.pi, 0.0, 0.0, 0.0]),
    (F.FanucRad, F.AbsDeg, JointTemplate.SIX, [0, 90, 180, 0, 0, 0], [0.0, math.pi / 2, math.pi / 2, 0.0, 0.0, 0.0]),
    # same format: unchanged, as floats
    (F.FanucDeg, F.FanucDeg, JointTemplate.SIX, [1, 2, 3, 4, 5, 6], [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]),
    # longer than the template: extra values are coupled but never unit-converted
    (F.AbsRad, F.FanucDeg, JointTemplate([R, R]), [180, 180, 180], [math.pi, math.pi, 360.0]),
    # empty template: only the coupling, and only for 3 or more values
    (F.AbsDeg, F.FanucDeg, JointTemplate([]), [], []),
    (F.AbsDeg, F.FanucDeg, JointTemplate([]), [1, 2, 3], [1.0, 2.0, 5.0]),
    (F.AbsDeg, F.FanucDeg, JointTemplate([R, R]), [1, 2], [1.0, 2.0]),
    # a linear J3 still takes part in the coupling, and keeps its unit
    (F.AbsRad, F.FanucDeg, JointTemplate([R, R, L]), [0, 180, 10], [0.0, math.pi, 190.0]),
]


@pytest.mark.parametrize("target, source, template, joints, expected", CASES)
def test_convert_from(target, source, template, joints, expected):
    before = list(joints)
    out = target.convert_from(source, template, joints)
    assert out == pytest.approx(expected, rel=1e-15, abs=1e-15)
    assert all(type(v) is float for v in out)
    assert joints == before


def test_convert_round_trip_and_iterables():
    out = F.AbsDeg.convert_from(F.FanucDeg, JointTemplate.SIX, (x for x in [0, 10, 20, 0, 0, 0]))
    assert F.FanucDeg.convert_from(F.AbsDeg, JointTemplate.SIX, out) == [0.0, 10.0, 20.0, 0.0, 0.0, 0.0]


@pytest.mark.parametrize(
    "args, exc, text",
    [
        ((F.AbsDeg, JointTemplate.SIX, [1, 2]), ValueError, "joints list must have at least 6 elements"),
        ((0, JointTemplate.SIX, [0] * 6), TypeError, "argument 'format': 'int' object is not an instance of 'JointFormat'"),
        ((F.AbsDeg, None, [0] * 6), TypeError, "argument 'template': 'None' is not an instance of 'JointTemplate'"),
        ((F.AbsDeg, JointTemplate.SIX, 5), TypeError, None),
        ((F.AbsDeg, JointTemplate.SIX, ["a"] * 6), TypeError, None),
    ],
)
def test_convert_from_errors(args, exc, text):
    with pytest.raises(exc) as err:
        F.AbsRad.convert_from(*args)
    if text is not None:
        assert str(err.value) == text
