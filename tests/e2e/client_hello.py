"""Reads the ALPN protocol list out of a TLS ClientHello without consuming it.

The fake service peeks at the first bytes of a connection before handing the
socket to the ssl module, so a test can see exactly what the client offered.
"""

TLS_HANDSHAKE = 22
CLIENT_HELLO = 1
EXT_ALPN = 16


class NeedMore(Exception):
    """The bytes seen so far end before the ClientHello does."""


class NotTLS(Exception):
    """The connection did not start with a TLS handshake record."""


def _u16(b, at):
    if at + 2 > len(b):
        raise NotTLS("truncated ClientHello")
    return int.from_bytes(b[at:at + 2], "big")


def _handshake_bytes(data):
    """Joins handshake fragments across records until one whole message is there."""
    hs = b""
    pos = 0
    while True:
        if len(hs) >= 4 and len(hs) >= 4 + int.from_bytes(hs[1:4], "big"):
            return hs
        if pos + 5 > len(data):
            raise NeedMore()
        if data[pos] != TLS_HANDSHAKE:
            raise NotTLS(f"record type {data[pos]}")
        length = int.from_bytes(data[pos + 3:pos + 5], "big")
        if pos + 5 + length > len(data):
            raise NeedMore()
        hs += data[pos + 5:pos + 5 + length]
        pos += 5 + length


def alpn_offered(data):
    """Returns the protocol names of the ALPN extension ([] when it is absent).

    Raises NeedMore while data holds only part of the ClientHello, NotTLS when
    the bytes are not a ClientHello at all.
    """
    hs = _handshake_bytes(bytes(data))
    if hs[0] != CLIENT_HELLO:
        raise NotTLS(f"handshake type {hs[0]}")
    body = hs[4:4 + int.from_bytes(hs[1:4], "big")]
    p = 2 + 32  # legacy version, random
    if p >= len(body):
        raise NotTLS("truncated ClientHello")
    p += 1 + body[p]  # session id
    p += 2 + _u16(body, p)  # cipher suites
    if p >= len(body):
        raise NotTLS("truncated ClientHello")
    p += 1 + body[p]  # compression methods
    if p >= len(body):
        return []
    end = p + 2 + _u16(body, p)
    p += 2
    while p + 4 <= end:
        ext_type, ext_len = _u16(body, p), _u16(body, p + 2)
        ext = body[p + 4:p + 4 + ext_len]
        p += 4 + ext_len
        if ext_type != EXT_ALPN:
            continue
        names = []
        q = 2
        while q < len(ext):
            n = ext[q]
            names.append(ext[q + 1:q + 1 + n].decode("ascii", "replace"))
            q += 1 + n
        return names
    return []
