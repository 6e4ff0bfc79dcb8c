"""The include-arrow check of the source tree: clean on the tree as it is, and
each kind of broken arrow planted in a copy is reported with its file and the
rule it breaks. Runs without the velmar binary."""

import shutil
import subprocess
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]


def run_check(root):
    return subprocess.run(["bash", str(root / "scripts" / "check-layers.sh")], cwd=root,
                          capture_output=True, text=True, timeout=60)


def test_tree_is_clean():
    r = run_check(ROOT)
    assert r.returncode == 0, r.stdout + r.stderr
    assert r.stdout == ""


@pytest.mark.parametrize("file, header, rule", [
    ("src/mcp/server.cpp", "terminal/status_line.h",
     "mcp -> platform, client, outcome, service, jobs, query, operations, mcp"),
    ("src/outcome/printer.cpp", "client/http_client.h", "outcome -> platform, outcome"),
    ("src/service/job.cpp", "query/query.h", "service -> platform, client, auth, outcome, service"),
    ("src/query/stream.cpp", "cmd/commands.h", "query -> platform, client, outcome, service, jobs, query"),
    ("src/terminal/status_line.cpp", "client/http_client.h", "terminal -> platform, terminal"),
    ("src/platform/strings.cpp", "cmd/root.h", "platform -> platform"),
    ("src/jobs/follow.cpp", "query/query.h", "jobs -> platform, client, outcome, service, jobs"),
    ("src/operations/params.cpp", "mcp/tools.h",
     "operations -> platform, client, outcome, service, jobs, query, operations"),
])
def test_broken_arrow_is_named(tmp_path, file, header, rule):
    shutil.copytree(ROOT / "src", tmp_path / "src")
    (tmp_path / "scripts").mkdir()
    shutil.copy(ROOT / "scripts" / "check-layers.sh", tmp_path / "scripts")
    target = tmp_path / file
    lines = target.read_text().splitlines(keepends=True)
    lines.insert(3, f'#include "{header}"\n')
    target.write_text("".join(lines))
    r = run_check(tmp_path)
    assert r.returncode == 1
    assert r.stdout == f'{file}:4: {file.split("/")[1]} must not include "{header}" (rule: {rule})\n'
