import _native


def test_module_holds_only_registered_functions():
    names = [n for n in dir(_native) if not n.startswith("__")]
    assert sorted(names) == sorted(getattr(_native, "__all__", []))
    assert _native.__doc__ == "The native Python module."
    for name in getattr(_native, "__all__", []):
        fn = getattr(_native, name)
        assert fn.__self__ is _native
        assert fn.__module__ == "_native"



def test_a_second_interpreter_is_refused_the_module(tmp_path):
    # The internal-failure exception type belongs to the whole process, so
    # the module declares that no other interpreter may import it; one that
    # checks its extensions, even sharing the main interpreter's lock, says
    # so with an ImportError.
    import os

    import pytest

    testcapi = pytest.importorskip("_testcapi")
    where = os.path.dirname(_native.__file__)
    report = tmp_path / "report"
    code = (f"import sys; sys.path.insert(0, {where!r})\n"
            f"try:\n    import _native\n    answer = 'imported'\n"
            f"except ImportError as e:\n    answer = str(e)\n"
            f"open({str(report)!r}, 'w').write(answer)\n")
    rc = testcapi.run_in_subinterp_with_config(
        code, use_main_obmalloc=True, allow_fork=True, allow_exec=True, allow_threads=True,
        allow_daemon_threads=True, check_multi_interp_extensions=True, gil=1)  # 1: the shared lock
    assert rc == 0
    assert report.read_text() == "module _native does not support loading in subinterpreters"
    assert _native.parse_template("name: x")["name"] == "x"


def test_a_keyword_that_cannot_be_encoded_names_no_parameter():
    # A lone surrogate has no UTF-8 form; the name is compared as text, so it
    # is an unexpected keyword like any other, whatever else is passed.
    import pytest

    for name in _native.__all__:
        fn = getattr(_native, name)
        for kwargs in ({"\ud800": 1}, {"x\udfff": 1, "\ud800": 2}):
            with pytest.raises(TypeError) as e:
                fn(**kwargs)
            first = next(iter(kwargs))
            assert str(e.value) == f"{name}() got an unexpected keyword argument '{first}'"
    with pytest.raises(TypeError) as e:
        _native.parse_template(source="x", **{"\ud800": 1})
    assert str(e.value) == "parse_template() got an unexpected keyword argument '\ud800'"
