"""A scriptable stand-in for the corpus service, on raw sockets (standard library only).

Each route (method + request target) answers with a scripted Response: status
line, headers and a list of steps (send bytes, pause, close, reset, hang), in
Content-Length, chunked, close-delimited or raw framing. Every request is
recorded. Run as a program it serves a canned scenario:
    python3 tests/e2e/fake_service.py --port 0 --scenario demo
prints the port on its first stdout line and serves until killed.
"""

import argparse
import http
import re
import signal
import socket
import ssl
import struct
import sys
import threading
import time

import client_hello
from listener import BlackHole, Listener, refused_port  # noqa: F401
from replies import (  # noqa: F401  (re-exported for tests and demo scripts)
    FRAMINGS, Close, Hang, Pause, Request, Reset, Response, Send, json_reply, reply, sse,
    sse_event)


def _reason(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Status"


class FakeService(Listener):
    """The scriptable service. tls: (certfile, keyfile) to serve HTTPS; alpn:
    the protocols it prefers, in order."""

    def __init__(self, host="127.0.0.1", port=0, tls=None, alpn=("h2", "http/1.1")):
        super().__init__(host, port)
        self.requests = []
        self.alpn_offered = []  # one list per TLS connection, as the client sent it
        self.alpn_selected = []
        self.tls_errors = []
        self._routes = []
        self._ctx = None
        if tls:
            self._ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self._ctx.load_cert_chain(*tls)
            self._ctx.set_alpn_protocols(list(alpn))

    @property
    def url(self):
        return f"{'https' if self._ctx else 'http'}://{self.host}:{self.port}"

    def route(self, method, target, *responses):
        """Answers method + target (a string matched exactly, or a compiled
        pattern matched in full) with the responses in turn, the last repeating.
        A response may be a callable taking the Request. Later routes win."""
        if not responses:
            raise ValueError("route needs a response")
        with self._lock:
            self._routes.insert(0, [method, target, list(responses)])
        return self

    def wait_for(self, predicate, timeout=5.0):
        """Waits until predicate() holds for what the service recorded; returns its value."""
        with self._lock:
            return self._lock.wait_for(predicate, timeout)

    def _pick(self, req):
        with self._lock:
            for entry in self._routes:
                method, target, responses = entry
                if method != req.method:
                    continue
                if isinstance(target, re.Pattern):
                    if not target.fullmatch(req.target):
                        continue
                elif target != req.target:
                    continue
                resp = responses.pop(0) if len(responses) > 1 else responses[0]
                break
            else:
                return json_reply({"error": f"no route for {req.method} {req.target}"}, 404)
        return resp(req) if callable(resp) else resp

    # --- connection handling ---

    def _recv(self, conn):
        """Next bytes from the peer; b"" at its end or when the service stops."""
        conn.settimeout(0.05)
        while not self._stop.is_set():
            try:
                return conn.recv(65536)
            except socket.timeout:
                continue
            except (OSError, ssl.SSLError):
                return b""
        return b""

    def _peek_alpn(self, raw):
        raw.settimeout(0.05)
        deadline = time.monotonic() + 5
        while not self._stop.is_set() and time.monotonic() < deadline:
            try:
                data = raw.recv(65536, socket.MSG_PEEK)
            except socket.timeout:
                continue
            if not data:
                return None
            try:
                return client_hello.alpn_offered(data)
            except client_hello.NeedMore:
                time.sleep(0.01)
            except client_hello.NotTLS as e:
                self._note_tls_error(f"not TLS: {e}")
                return None
        return None

    def _note_tls_error(self, text):
        with self._lock:
            self.tls_errors.append(text)
            self._lock.notify_all()

    def serve(self, conn):
        if self._ctx:
            offered = self._peek_alpn(conn)
            if offered is None:
                return
            with self._lock:
                self.alpn_offered.append(offered)
            conn.settimeout(5)
            try:
                conn = self._ctx.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError) as e:
                self._note_tls_error(str(e))
                return
            with self._lock:
                self._conns.append(conn)
                self.alpn_selected.append(conn.selected_alpn_protocol())
                self._lock.notify_all()
            try:
                if conn.selected_alpn_protocol() != "h2":  # no HTTP/2 here: just close
                    self._exchange(conn)
            finally:
                conn.close()  # the wrapped socket owns the descriptor now
            return
        self._exchange(conn)

    def _exchange(self, conn):
        req = self._read_request(conn)
        if req is None:
            return
        with self._lock:
            self.requests.append(req)
            self._lock.notify_all()
        self._write(conn, self._pick(req))

    def _read_request(self, conn):
        buf = b""
        while b"\r\n\r\n" not in buf:
            chunk = self._recv(conn)
            if not chunk or len(buf) > (1 << 20):
                return None
            buf += chunk
        head, rest = buf.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, target, version = (lines[0].split(" ", 2) + ["", ""])[:3]
        headers = []
        for line in lines[1:]:
            k, _, v = line.partition(":")
            headers.append((k.strip(), v.strip()))
        req = Request(method, target, version, headers, b"")
        if (req.header("Expect") or "").lower() == "100-continue":
            conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        if "chunked" in (req.header("Transfer-Encoding") or "").lower():
            body = self._read_chunked(conn, rest)
        else:
            want = int(req.header("Content-Length") or 0)
            while len(rest) < want:
                chunk = self._recv(conn)
                if not chunk:
                    break
                rest += chunk
            body = rest[:want]
        if body is None:
            return None
        req.body = body
        req.at = time.monotonic()
        return req

    def _read_chunked(self, conn, buf):
        body = b""
        while True:
            while b"\r\n" not in buf:
                more = self._recv(conn)
                if not more:
                    return None
                buf += more
            size_line, buf = buf.split(b"\r\n", 1)
            size = int(size_line.split(b";")[0], 16)
            while len(buf) < size + 2:
                more = self._recv(conn)
                if not more:
                    return None
                buf += more
            if size == 0:
                return body
            body += buf[:size]
            buf = buf[size + 2:]

    def _write(self, conn, resp):
        # A peer that takes nothing for 10 s ends the reply; a slow one does not.
        conn.settimeout(10)
        if resp.framing != "raw":
            lines = [f"HTTP/1.1 {resp.status} {resp.reason or _reason(resp.status)}"]
            lines += [f"{k}: {v}" for k, v in resp.headers]
            if resp.framing == "length":
                sent = sum(len(s.data) for s in resp.steps if isinstance(s, Send))
                cl = resp.content_length if resp.content_length is not None else sent
                lines.append(f"Content-Length: {cl}")
            elif resp.framing == "chunked":
                lines.append("Transfer-Encoding: chunked")
            lines.append("Connection: close")
            _send(conn, ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8"))
        for step in resp.steps:
            if isinstance(step, Send):
                data = step.data
                if resp.framing == "chunked":
                    if not data:
                        continue  # an empty chunk would end the body
                    data = b"%x\r\n" % len(data) + data + b"\r\n"
                _send(conn, data)
            elif isinstance(step, Pause):
                if self._stop.wait(step.seconds):
                    return
            elif isinstance(step, Close):
                return
            elif isinstance(step, Reset):
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return
            elif isinstance(step, Hang):
                self._stop.wait()
                return
            else:
                raise TypeError(f"unknown step {step!r}")
        if resp.framing == "chunked":
            _send(conn, b"0\r\n\r\n")


def _send(conn, data):
    """Sends all of data. The socket's timeout bounds each wait for the peer to
    take more, not the whole transfer as a plain socket's sendall does: a peer
    busy with what it read (a slow inflate on a loaded machine) is not cut off."""
    view = memoryview(data)
    while view:
        view = view[conn.send(view):]


def start_scenario(name, host="127.0.0.1", port=0, tls=None, pace=0.4):
    """Starts a FakeService with a canned scenario; the caller stops it."""
    import scenarios
    return scenarios.start(name, FakeService(host, port, tls=tls), pace=pace)


def main(argv=None):
    p = argparse.ArgumentParser(description="Fake corpus service with a canned scenario.")
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--scenario", default="demo", choices=["demo"])
    p.add_argument("--pace", type=float, default=0.4, help="seconds between stream steps")
    p.add_argument("--tls-cert", help="serve HTTPS with this certificate (PEM)")
    p.add_argument("--tls-key", help="key of --tls-cert (PEM)")
    args = p.parse_args(argv)
    tls = (args.tls_cert, args.tls_key) if args.tls_cert else None
    stop = threading.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: stop.set())
    svc = start_scenario(args.scenario, args.host, args.port, tls=tls, pace=args.pace)
    print(svc.port, flush=True)
    while not stop.wait(0.5):
        pass
    svc.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
