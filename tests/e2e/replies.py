"""Scripted replies of the fake service and the requests it records.

A Response is a status line, headers and a list of steps (send bytes, pause,
close, reset, hang) written in one of four framings.
"""

import json
from dataclasses import dataclass, field


@dataclass(frozen=True)
class Send:
    data: bytes


@dataclass(frozen=True)
class Pause:
    seconds: float


@dataclass(frozen=True)
class Close:
    """Closes the connection at once (FIN), leaving any framing unfinished."""


@dataclass(frozen=True)
class Reset:
    """Closes with SO_LINGER 0, so the peer sees a connection reset."""


@dataclass(frozen=True)
class Hang:
    """Sends nothing more until the service is stopped."""


FRAMINGS = ("length", "chunked", "close", "raw")


@dataclass
class Response:
    """A scripted reply. framing "raw" writes no status line or headers: the
    steps are the bytes on the wire. content_length overrides the declared
    length of "length" framing (declare more than is sent to cut a body short)."""
    status: int = 200
    headers: list = field(default_factory=list)
    steps: list = field(default_factory=list)
    framing: str = "length"
    content_length: int = None
    reason: str = None

    def __post_init__(self):
        if self.framing not in FRAMINGS:
            raise ValueError(f"unknown framing {self.framing!r}")
        self.steps = [Send(s) if isinstance(s, (bytes, bytearray)) else s for s in self.steps]


def reply(status=200, body=b"", content_type="application/json", headers=(), framing="length"):
    if isinstance(body, str):
        body = body.encode("utf-8")
    hdrs = ([("Content-Type", content_type)] if content_type else []) + list(headers)
    return Response(status, hdrs, [Send(body)] if body else [], framing)


def json_reply(obj, status=200, **kw):
    return reply(status, json.dumps(obj, ensure_ascii=False).encode("utf-8"), **kw)


def sse_event(name, data):
    """One event in wire form; data is bytes, text, or a value to encode as JSON."""
    if not isinstance(data, (bytes, str)):
        data = json.dumps(data, ensure_ascii=False)
    if isinstance(data, str):
        data = data.encode("utf-8")
    head = b"event: " + name.encode("utf-8") + b"\n" if name is not None else b""
    return head + b"".join(b"data: " + line + b"\n" for line in data.split(b"\n")) + b"\n"


def sse(*steps, framing="chunked", status=200, headers=()):
    hdrs = [("Content-Type", "text/event-stream"), ("Cache-Control", "no-cache")] + list(headers)
    return Response(status, hdrs, list(steps), framing)


@dataclass
class Request:
    method: str
    target: str
    version: str
    headers: list
    body: bytes
    at: float = 0.0  # time.monotonic() when the request had arrived whole

    @property
    def path(self):
        return self.target.split("?", 1)[0]

    def header(self, name):
        """The first value of the header (any letter case), or None."""
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def header_names(self):
        return [k.lower() for k, _ in self.headers]

    def json(self):
        return json.loads(self.body)
