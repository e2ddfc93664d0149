"""The committed Unicode tables are what their generator makes of the
interpreter's Unicode data, so no table lags behind another."""
import os
import pathlib
import subprocess
import sys
import unicodedata

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
UCD = pathlib.Path("/usr/share/unicode")
TABLES = ["lower_case.inc", "upper_case.inc", "title_case.inc", "properties.inc"]


def ucd_version():
    path = UCD / "DerivedCoreProperties.txt"
    if not path.exists():
        return None
    with open(path, encoding="utf-8") as f:
        return f.readline().strip().removeprefix("# DerivedCoreProperties-").removesuffix(".txt")


@pytest.mark.skipif(ucd_version() != unicodedata.unidata_version,
                    reason="needs the Unicode data files of the interpreter's version (unicode-data)")
def test_generated_tables_are_committed_as_generated(tmp_path):
    subprocess.run([sys.executable, str(ROOT / "tools" / "gen_unicode_tables.py"), "--ucd", str(UCD),
                    "--out", str(tmp_path)], check=True)
    for name in TABLES:
        assert (tmp_path / name).read_bytes() == (ROOT / "core" / "unicode" / "internal" / name).read_bytes(), name
    assert sorted(os.listdir(tmp_path)) == sorted(TABLES)
