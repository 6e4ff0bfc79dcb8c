"""A client end of `velmar mcp` for the tests: the server on pipes, a reader
thread that collects every stdout line, and helpers for requests, responses
and notifications."""

import json
import queue
import subprocess
import threading
import time

import pytest


class McpSession:
    def __init__(self, sandbox, args=(), env_extra=None, preexec_fn=None):
        self.proc = subprocess.Popen([str(sandbox.binary), *args, "mcp"],
                                     env=sandbox.env(env_extra), cwd=sandbox.root,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, preexec_fn=preexec_fn)
        self.lines = []  # every stdout line as bytes, in order
        self._queue = queue.Queue()
        self._next_id = 0
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self._stderr = b""
        self._err_reader = threading.Thread(target=self._read_err, daemon=True)
        self._err_reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line)
            self._queue.put(line)
        self._queue.put(None)

    def _read_err(self):
        self._stderr = self.proc.stderr.read()

    def send_raw(self, data):
        self.proc.stdin.write(data)
        self.proc.stdin.flush()

    def send(self, message):
        self.send_raw(json.dumps(message, ensure_ascii=False).encode() + b"\n")

    def request(self, method, params=None, id=None):
        """Sends a request; returns its id."""
        if id is None:
            self._next_id += 1
            id = self._next_id
        msg = {"jsonrpc": "2.0", "id": id, "method": method}
        if params is not None:
            msg["params"] = params
        self.send(msg)
        return id

    def notify(self, method, params=None):
        msg = {"jsonrpc": "2.0", "method": method}
        if params is not None:
            msg["params"] = params
        self.send(msg)

    def next(self, timeout=15):
        """The next message; fails when none comes in time or stdout ends."""
        try:
            line = self._queue.get(timeout=timeout)
        except queue.Empty:
            pytest.fail(f"no message from velmar mcp within {timeout}s; stderr: {self.stderr()}")
        if line is None:
            pytest.fail(f"velmar mcp closed stdout; stderr: {self.stderr()}")
        assert line.endswith(b"\n") and b"\n" not in line[:-1]
        return json.loads(line)

    def quiet(self, seconds):
        """Asserts that no message arrives for the given time."""
        try:
            line = self._queue.get(timeout=seconds)
        except queue.Empty:
            return
        pytest.fail(f"unexpected message: {line!r}")

    def until_response(self, id, timeout=15):
        """Reads up to the response to id; returns (response, messages before it)."""
        before = []
        deadline = time.monotonic() + timeout
        while True:
            msg = self.next(max(0.1, deadline - time.monotonic()))
            if msg.get("id") == id and "method" not in msg:
                return msg, before
            before.append(msg)

    def call(self, method, params=None, timeout=15):
        resp, before = self.until_response(self.request(method, params), timeout)
        assert not before, f"unexpected messages: {before}"
        return resp

    def initialize(self, version="2025-11-25"):
        resp = self.call("initialize", {"protocolVersion": version, "capabilities": {},
                                        "clientInfo": {"name": "e2e", "version": "0"}})
        self.notify("notifications/initialized")
        return resp

    def close_stdin(self):
        self.proc.stdin.close()

    def wait(self, timeout=10):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            pytest.fail(f"velmar mcp still running {timeout}s after stdin closed")

    def stderr(self):
        return self._stderr.decode("utf-8", "replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._reader.join(5)
        self._err_reader.join(5)
