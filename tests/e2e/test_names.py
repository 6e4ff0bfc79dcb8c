"""The casing check of functions across the folders of src/: clean on the tree
as it is, and a lower-case function planted in a header of one folder and used
from another is reported with its declaration, the using folder and a using
file; uses that stay inside the folder, or only look like one, are not. Runs
without the velmar binary."""

import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def run_check(root):
    return subprocess.run(["bash", str(root / "scripts" / "check-names.sh")], cwd=root,
                          capture_output=True, text=True, timeout=60)


def test_tree_is_clean():
    r = run_check(ROOT)
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stdout == ""
    assert r.stderr.startswith("names: clean (")


def copy_tree(tmp_path):
    """src/ and the check copied under tmp_path; the check's run on the copy."""
    shutil.copytree(ROOT / "src", tmp_path / "src")
    (tmp_path / "scripts").mkdir()
    shutil.copy(ROOT / "scripts" / "check-names.sh", tmp_path / "scripts")
    return run_check(tmp_path)


HEADER = """// A planted header.
#pragma once

namespace velmar::{ns} {{

int {name}(int n);

}}  // namespace velmar::{ns}
"""


@pytest.mark.parametrize("header, ns, name, user, use, folder", [
    ("src/platform/planted.h", "platform", "plantedHelper", "src/cmd/jobs.cpp",
     "int u() { return velmar::platform::plantedHelper(1); }", "cmd"),
    ("src/platform/json/planted.h", "platform::json", "plantedHelper", "src/client/trace.cpp",
     "auto* u = &velmar::platform::json::plantedHelper;", "client"),
    ("src/outcome/planted.h", "outcome", "plantedHelper", "src/main.cpp",
     "int u() { return velmar::outcome::plantedHelper(1); }", "main"),
    ("src/service/planted.h", "service", "plantedHelper", "src/query/query.cpp",
     "namespace velmar::service { int u() { return plantedHelper(1); } }", "query"),
    # Inside the folder: a subfolder of platform, a test beside the code.
    ("src/platform/json/planted.h", "platform::json", "plantedHelper", "src/platform/strings.cpp",
     "int u() { return velmar::platform::json::plantedHelper(1); }", None),
    ("src/outcome/planted.h", "outcome", "plantedHelper", "src/outcome/printer_test.cpp",
     "int u() { return velmar::outcome::plantedHelper(1); }", None),
    # Capitalised: free to use anywhere.
    ("src/platform/planted.h", "platform", "PlantedHelper", "src/cmd/jobs.cpp",
     "int u() { return velmar::platform::PlantedHelper(1); }", None),
    # Only the same word: a member, another namespace's function, the using
    # folder's own function, a comment, a string.
    ("src/platform/planted.h", "platform", "plantedHelper", "src/cmd/jobs.cpp",
     "int u(const S& s) { return s.plantedHelper(1) + p->plantedHelper(2); }", None),
    ("src/platform/planted.h", "platform", "plantedHelper", "src/cmd/jobs.cpp",
     "int u() { return other::plantedHelper(1); }", None),
    ("src/platform/planted.h", "platform", "plantedHelper", "src/cmd/jobs.cpp",
     "static int plantedHelper(int n) { return n; }\nint u() { return plantedHelper(1); }", None),
    ("src/platform/planted.h", "platform", "plantedHelper", "src/cmd/jobs.cpp",
     '// plantedHelper(1)\nconst char* u = "plantedHelper(1)";', None),
])
def test_use_from_another_folder_is_named(tmp_path, header, ns, name, user, use, folder):
    before = copy_tree(tmp_path)
    (tmp_path / header).write_text(HEADER.format(ns=ns, name=name))
    target = tmp_path / user
    include = header.removeprefix("src/")
    target.write_text(f'#include "{include}"\n' + target.read_text() + use + "\n")
    r = run_check(tmp_path)
    old = before.stdout.splitlines()
    new = r.stdout.splitlines()
    assert [line for line in new if line not in old] == \
        ([f"{header}:6: {name} is used from {folder} ({user})"] if folder else [])
    assert set(old) <= set(new)
    assert r.returncode == (1 if folder or old else 0), r.stdout + r.stderr


def test_a_file_that_cannot_see_the_header_is_no_user(tmp_path):
    """A call of the name from a file that includes neither the header nor
    anything that does is a call of some other function."""
    before = copy_tree(tmp_path)
    (tmp_path / "src/platform/planted.h").write_text(HEADER.format(ns="platform", name="plantedHelper"))
    target = tmp_path / "src/cmd/jobs.cpp"
    target.write_text(target.read_text() + "int u() { return plantedHelper(1); }\n")
    r = run_check(tmp_path)
    assert r.stdout == before.stdout
