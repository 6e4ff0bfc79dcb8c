"""Fixtures of the end-to-end tests: the built binary, a sandbox that runs it
with a controlled environment, the fake service in plain and TLS form, a black
hole, a refused port, a forward proxy and a recording browser opener."""

import json
import os
import shutil
import signal
import socket
import subprocess
import time
from collections import namedtuple
from pathlib import Path

import pytest

import certs
import texts
from fake_service import BlackHole, FakeService, refused_port
from listener import free_port


def _default_signals_for_children():
    """Every process the tests start gets default signal handling and an empty
    signal mask, whatever this run inherited (a background shell ignores
    SIGINT, nohup ignores SIGHUP, a parent may block signals): an ignored
    signal is inherited across exec, a caught one is reset to its default.
    This process itself keeps ignoring, in effect, what it was told to ignore;
    Ctrl-C stops it as usual."""
    for signo in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        if signal.getsignal(signo) == signal.SIG_IGN:
            signal.signal(signo, signal.default_int_handler if signo == signal.SIGINT
                          else lambda *_: None)
    signal.pthread_sigmask(signal.SIG_SETMASK, [])


_default_signals_for_children()
REPO = Path(__file__).resolve().parents[2]
SAFE_PATH = "/usr/bin:/bin"
# Variables a sanitizer build needs; everything else is left out of velmar's environment.
PASSED_THROUGH = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS")

Run = namedtuple("Run", "code out err")
OpenerCall = namedtuple("OpenerCall", "program args")

OPENER_STUB = """#!/bin/sh
# Records one call without a shell re-reading it: program name, argument
# count, then each argument on its own line.
f="{calls}/$$"
{{ printf '%s\\n' "${{0##*/}}" "$#"; for a in "$@"; do printf '%s\\n' "$a"; done; }} > "$f.tmp"
/bin/mv "$f.tmp" "$f.call"
"""


@pytest.fixture(scope="session")
def velmar_bin():
    path = Path(os.environ.get("VELMAR_BIN") or REPO / "build" / "velmar").resolve()
    if not (path.is_file() and os.access(path, os.X_OK)):
        pytest.fail(f"velmar binary not built: {path}")
    return path


class Sandbox:
    """A home, a credentials directory and a PATH of stubs for one test."""

    def __init__(self, root, binary):
        self.root = Path(root)
        self.binary = binary
        self.home = self.root / "home"
        self.config_dir = self.root / "braxlund"
        self.stub_bin = self.root / "bin"
        self.calls_dir = self.root / "opener-calls"
        for d in (self.home, self.config_dir, self.stub_bin, self.calls_dir):
            d.mkdir()
        for name in ("xdg-open", "open"):
            stub = self.stub_bin / name
            stub.write_text(OPENER_STUB.format(calls=self.calls_dir))
            stub.chmod(0o755)

    @property
    def credentials_path(self):
        return self.config_dir / "credentials.json"

    def env(self, extra=None):
        env = {
            "HOME": str(self.home),
            "BRAXLUND_CONFIG_DIR": str(self.config_dir),
            "PATH": f"{self.stub_bin}:{SAFE_PATH}",
            "LANG": "C.UTF-8",
        }
        env.update({k: os.environ[k] for k in PASSED_THROUGH if k in os.environ})
        for k, v in (extra or {}).items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return env

    def run(self, args, env_extra=None, timeout=10):
        """Runs velmar; returns Run(code, out, err) with stdout and stderr as bytes."""
        try:
            p = subprocess.run([str(self.binary), *args], env=self.env(env_extra),
                               stdin=subprocess.DEVNULL, capture_output=True,
                               timeout=timeout, cwd=self.root)
        except subprocess.TimeoutExpired as e:
            pytest.fail(f"velmar {args} still running after {timeout}s\n"
                        f"stdout: {e.stdout!r}\nstderr: {e.stderr!r}")
        return Run(p.returncode, p.stdout, p.stderr)

    def write_credentials(self, content):
        """Writes credentials.json: bytes or text as they are, anything else as JSON."""
        if isinstance(content, str):
            content = content.encode("utf-8")
        elif not isinstance(content, bytes):
            content = json.dumps(content).encode("utf-8")
        self.credentials_path.write_bytes(content)

    def opener_calls(self):
        calls = []
        for f in sorted(self.calls_dir.glob("*.call"), key=lambda p: p.stat().st_mtime_ns):
            lines = f.read_text().split("\n")
            n = int(lines[1])
            calls.append(OpenerCall(lines[0], lines[2:2 + n]))
        return calls

    def wait_opener_calls(self, n=1, timeout=5.0):
        """Waits until n opener calls are recorded (the opener is not waited for)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and len(self.opener_calls()) < n:
            time.sleep(0.02)
        return self.opener_calls()

    def settle_opener(self, grace=0.3):
        """Gives a detached opener time to record itself, then returns the calls."""
        time.sleep(grace)
        return self.opener_calls()


@pytest.fixture
def sandbox(tmp_path, velmar_bin):
    return Sandbox(tmp_path, velmar_bin)


@pytest.fixture
def run_velmar(sandbox):
    return sandbox.run


@pytest.fixture
def credentials(sandbox):
    """A credentials file with a token that must never show up in any output."""
    sandbox.write_credentials({"token": texts.TOKEN, "user_id": "u-e2e-7",
                               "endpoint": "https://ignored.invalid", "refresh": "r-1"})
    return texts.TOKEN


def _stopped(listener):
    leftover = listener.stop()
    assert not leftover, f"threads still running after stop: {leftover}"


@pytest.fixture
def fake_service():
    svc = FakeService().start()
    yield svc
    _stopped(svc)


@pytest.fixture(scope="session")
def tls_material(tmp_path_factory):
    if not shutil.which("openssl"):
        pytest.skip("openssl command not available")
    return certs.make_tls_material(tmp_path_factory.mktemp("tls"))


@pytest.fixture
def tls_service(tls_material):
    svc = FakeService(tls=tls_material.server_pair).start()
    yield svc
    _stopped(svc)


@pytest.fixture
def black_hole():
    hole = BlackHole().start()
    yield hole
    _stopped(hole)


@pytest.fixture
def closed_port():
    return refused_port()


class Proxy(namedtuple("Proxy", "url log_path")):
    def log(self):
        return self.log_path.read_text(errors="replace") if self.log_path.exists() else ""


def _wait_accepting(port, proc, log, timeout=5.0):
    """Whether proc came to accept on port: its log says it listens (so the port
    is its own, not another process's) and a connection is taken."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline and proc.poll() is None:
        if not (log.exists() and b"Accepting connections" in log.read_bytes()):
            time.sleep(0.02)
            continue
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return True
        except OSError:
            time.sleep(0.02)
    return False


def _start_tinyproxy(exe, d):
    """(port, process) of tinyproxy on a free loopback port, or (None, None) with
    its stderr kept in d when it did not come up (another process took the port
    first)."""
    port = free_port()
    (d / "tinyproxy.log").unlink(missing_ok=True)
    conf = d / "tinyproxy.conf"
    conf.write_text(
        f"Port {port}\nListen 127.0.0.1\nTimeout 10\nAllow 127.0.0.1\n"
        f'LogFile "{d / "tinyproxy.log"}"\nLogLevel Info\nPidFile "{d / "tinyproxy.pid"}"\n'
        f'MaxClients 20\nViaProxyName "velmar-e2e-proxy"\n')
    with open(d / "stderr.txt", "wb") as errf:
        proc = subprocess.Popen([exe, "-d", "-c", str(conf)], stdin=subprocess.DEVNULL,
                                stdout=errf, stderr=errf)
    if _wait_accepting(port, proc, d / "tinyproxy.log"):
        return port, proc
    _stop_process(proc)
    return None, None


def _stop_process(proc):
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


@pytest.fixture
def forward_proxy(tmp_path):
    """tinyproxy on loopback, in the foreground, logging to a temp file."""
    exe = shutil.which("tinyproxy") or "/usr/bin/tinyproxy"
    if not os.access(exe, os.X_OK):
        pytest.skip("tinyproxy not installed")
    d = tmp_path / "proxy"
    d.mkdir()
    for _ in range(5):
        port, proc = _start_tinyproxy(exe, d)
        if proc:
            break
    else:
        pytest.fail(f"tinyproxy did not start: {(d / 'stderr.txt').read_text()}")
    try:
        yield Proxy(f"http://127.0.0.1:{port}", d / "tinyproxy.log")
    finally:
        _stop_process(proc)
