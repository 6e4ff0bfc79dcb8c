"""Loopback listeners for the end-to-end tests: a base whose accept loop and
connection threads all stop with it, a black hole that never answers, a
port on which nothing listens, and a port free for another program."""

import socket
import threading
import time


class Listener:
    """A loopback listener whose accept loop and connection threads stop with it."""

    def __init__(self, host="127.0.0.1", port=0):
        self._stop = threading.Event()
        self._lock = threading.Condition()
        self._threads = []
        self._conns = []
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind((host, port))
        self._sock.listen(64)
        self._sock.settimeout(0.05)
        self.host, self.port = self._sock.getsockname()[:2]

    def start(self):
        self._spawn(self._accept_loop)
        return self

    def _spawn(self, target, *args):
        t = threading.Thread(target=target, args=args, daemon=True)
        with self._lock:
            self._threads.append(t)
        t.start()

    def _accept_loop(self):
        while not self._stop.is_set():
            try:
                conn, _ = self._sock.accept()
            except (socket.timeout, BlockingIOError):
                continue
            except OSError:
                return
            with self._lock:
                self._conns.append(conn)
            self._spawn(self._serve_guarded, conn)

    def _serve_guarded(self, conn):
        try:
            self.serve(conn)
        except Exception:  # a broken peer must not kill the service
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def serve(self, conn):
        self._stop.wait()

    def stop(self):
        """Stops the listener and every connection thread; returns threads still alive."""
        self._stop.set()
        self._sock.close()
        with self._lock:
            conns, threads = list(self._conns), list(self._threads)
        for c in conns:
            try:
                socket.socket.shutdown(c, socket.SHUT_RDWR)
            except OSError:
                pass
        deadline = time.monotonic() + 3
        for t in threads:
            t.join(max(0.0, deadline - time.monotonic()))
        return [t for t in threads if t.is_alive()]

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class BlackHole(Listener):
    """Accepts connections and never answers or reads."""

    @property
    def url(self):
        return f"http://{self.host}:{self.port}"


# The sockets that keep refused ports bound, for the life of the process.
_refused = []


def refused_port(host="127.0.0.1"):
    """A port on which nothing listens, and nothing will while this process
    runs: it stays bound, without SO_REUSEADDR and never listening, so a
    connection to it is refused and no listener of a test running beside this
    one (another worker of a parallel run) can be given it."""
    s = socket.socket()
    s.bind((host, 0))
    _refused.append(s)
    return s.getsockname()[1]


def free_port(host="127.0.0.1"):
    """A port free when this returns (bound once, then released), for a program
    that binds it itself; another process may take it first, so that program's
    start is retried on a new port when it fails."""
    s = socket.socket()
    s.bind((host, 0))
    port = s.getsockname()[1]
    s.close()
    return port
