import pytest

import _kestrow_core as core
from _kestrow_core import JointFormat, JointTemplate, JointType, ThreadConfig


def test_top_level_order_and_submodules():
    assert core.__all__ == [
        "hmi", "stmo", "hspo", "rmi", "ThreadConfig", "JointTemplate", "JointFormat", "JointType",
    ]
    assert core.__doc__ == ""
    for name in ("hmi", "stmo", "hspo", "rmi"):
        sub = getattr(core, name)
        assert sub.__name__ == name
        assert sub.__doc__ is None


def test_submodules_are_not_importable_by_dotted_name():
    from _kestrow_core import rmi  # noqa: F401  (attribute import works)

    with pytest.raises(ImportError):
        __import__("_kestrow_core.rmi")


@pytest.mark.parametrize(
    "cls, signature, doc",
    [
        (ThreadConfig, "(priority=0, cpu_affinity=None)", "Configuration for thread scheduling and CPU affinity."),
        (JointTemplate, "(axis)", None),
        (JointFormat, None, None),
        (JointType, None,
         "An enum represnting the unit quantity for a joint and how to handle conversions between different formats."),
    ],
)
def test_class_declarations(cls, signature, doc):
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == cls.__name__
    assert cls.__text_signature__ == signature
    if doc is not None:
        assert cls.__doc__ == doc


def test_convert_from_signature():
    assert JointFormat.convert_from.__text_signature__ == "($self, format, template, joints)"


@pytest.mark.parametrize("cls", [JointFormat, JointType])
def test_enumerations_refuse_construction_and_subclassing(cls):
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


@pytest.mark.parametrize("cls", [ThreadConfig, JointTemplate])
def test_classes_are_final(cls):
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_enumeration_members_are_singletons():
    assert JointType.Linear is JointType.Linear
    assert int(JointFormat.FanucDeg) == 3
    assert repr(JointType.Linear) == "JointType.Linear"
    assert str(JointFormat.AbsRad) == "AbsRad"
    assert JointFormat.AbsRad != JointFormat.FanucRad
    assert JointFormat.AbsRad != 0  # no equality with ints of its own


@pytest.mark.parametrize(
    "kwargs, exc, text",
    [
        ({}, None, None),
        ({"priority": 0, "cpu_affinity": None}, None, None),
        ({"priority": -5, "cpu_affinity": 3}, None, None),
        ({"priority": 2**31}, OverflowError, "out of range integral type conversion attempted"),
        ({"priority": 2**70}, OverflowError, "Python int too large to convert to C long"),
        ({"cpu_affinity": -1}, OverflowError, "can't convert negative int to unsigned"),
        ({"priority": "1"}, TypeError, "argument 'priority': 'str' object cannot be interpreted as an integer"),
        ({"priority": 1.5}, TypeError, "argument 'priority': 'float' object cannot be interpreted as an integer"),
        ({"bogus": 1}, TypeError, "ThreadConfig.__new__() got an unexpected keyword argument 'bogus'"),
    ],
)
def test_thread_config_arguments(kwargs, exc, text):
    if exc is None:
        ThreadConfig(**kwargs)
        return
    with pytest.raises(exc) as err:
        ThreadConfig(**kwargs)
    assert str(err.value) == text


def test_thread_config_positional():
    ThreadConfig(0, None)
    with pytest.raises(TypeError):
        ThreadConfig(1, 2, 3)


def test_second_import_fails_with_logging_error(fresh_python):
    result = fresh_python(
        """
        import sys
        import _kestrow_core
        del sys.modules["_kestrow_core"]
        try:
            import _kestrow_core
        except OSError as e:
            print("OSError:", e)
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == (
        "OSError: Failed to initialize logging: attempted to set a logger after the logging system was already "
        "initialized"
    )


def test_import_without_logging_panics(fresh_python):
    result = fresh_python(
        """
        import sys
        sys.modules["logging"] = None
        try:
            import _kestrow_core
        except BaseException as e:
            print(type(e).__name__, type(e).__module__, isinstance(e, Exception), str(e).split(":")[0])
        """
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "PanicException builtins False Failed to initialize python logging"


def test_argument_errors_carry_over_only_the_original_cause():
    with pytest.raises(TypeError) as err:
        ThreadConfig("1")
    assert str(err.value).startswith("argument 'priority': ")
    assert err.value.__cause__ is None

    class Index:
        def __index__(self):
            raise TypeError("no index") from KeyError("inner")

    with pytest.raises(TypeError) as err:
        ThreadConfig(Index())
    assert str(err.value) == "argument 'priority': no index"
    assert isinstance(err.value.__cause__, KeyError)


def test_module_exports_only_its_init_function():
    import shutil
    import subprocess

    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("no nm")
    out = subprocess.run([nm, "-D", "--defined-only", core.__file__], capture_output=True, text=True, timeout=30,
                         check=True).stdout
    assert [line.split()[-1] for line in out.splitlines() if line.strip()] == ["PyInit__kestrow_core"]
