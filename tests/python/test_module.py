import _native


def test_module_holds_only_registered_functions():
    names = [n for n in dir(_native) if not n.startswith("__")]
    assert sorted(names) == sorted(getattr(_native, "__all__", []))
    assert _native.__doc__ == "The native Python module."
    for name in getattr(_native, "__all__", []):
        fn = getattr(_native, name)
        assert fn.__self__ is _native
        assert fn.__module__ == "_native"
