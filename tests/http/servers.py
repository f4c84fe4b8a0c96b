"""Loopback servers for the HTTP tests: a configuration server (plain or TLS) that
answers from a table of routes, and a forward proxy that answers absolute-form GET
requests itself, from a table of URLs. Both record what they were asked for.

A reply can also misbehave the way a real server or network does: send some bytes of
its body slowly, drop the connection part-way through the body, stall part-way until
the client hangs up, never answer at all, or send a body that never ends."""

import http.server
import select
import ssl
import sys
import threading
import time

# However long a stalled reply waits for its client to hang up, it gives up after this,
# so that no server thread outlives a failed test by much.
STALL_LIMIT_SECONDS = 60
# A reply that never comes waits longer than the program's own limit without data (60 s),
# so that it is always the program that hangs up.
NEVER_ANSWER_LIMIT_SECONDS = 180
WRITE_CHUNK = 1 << 20
# An endless body stops by itself after this many bytes, long after any client should
# have hung up, so that a failed test cannot fill the machine's time.
ENDLESS_LIMIT_BYTES = 4 << 30


class Reply:
    """status, body and headers as sent; Content-Length always announces the whole body.

    drip: (start, count, seconds) sends body[start:start + count] one byte at a time,
      with a pause of that many seconds before each byte.
    cut_at: sends only body[:cut_at], then closes the connection.
    stall_at: sends only body[:stall_at], then waits for the client to hang up.
    never_answer: sends nothing at all, not even a status line, and waits for the client
      to hang up.
    endless: a unit of bytes sent again and again after the body, without Content-Length,
      until the client hangs up."""

    def __init__(self, status=200, body=b"", headers=(), drip=None, cut_at=None, stall_at=None,
                 never_answer=False, endless=None):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode()
        self.headers = list(headers)
        self.drip = drip
        self.cut_at = cut_at
        self.stall_at = stall_at
        self.never_answer = never_answer
        self.endless = endless if endless is None or isinstance(endless, bytes) else endless.encode()


def redirect(status, location):
    return Reply(status, b"moved\n", [("Location", location)])


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        owner = self.server.owner
        with owner.lock:
            owner.requests.append(self.path)
            reply = owner.routes.get(self.path, owner.every_other_path or Reply(404, b"not found\n"))
        if reply.never_answer:
            hung_up = self._wait_for_hang_up(NEVER_ANSWER_LIMIT_SECONDS)
            with owner.lock:
                owner.hang_ups.append((self.path, hung_up))
            self.close_connection = True
            return
        self.send_response(reply.status)
        for name, value in reply.headers:
            self.send_header(name, value)
        if reply.endless is not None:
            self._send_endless(reply)
            return
        self.send_header("Content-Length", str(len(reply.body)))
        self.end_headers()
        body = memoryview(reply.body)
        if reply.drip is not None:
            start, count, seconds = reply.drip
            self._write(body[:start])
            for at in range(start, start + count):
                time.sleep(seconds)
                self._write(body[at:at + 1])
            self._write(body[start + count:])
        elif reply.cut_at is not None:
            self._write(body[:reply.cut_at])
            self.close_connection = True
        elif reply.stall_at is not None:
            self._write(body[:reply.stall_at])
            hung_up = self._wait_for_hang_up()
            with owner.lock:
                owner.hang_ups.append((self.path, hung_up))
            self.close_connection = True
        else:
            self._write(body)

    def _send_endless(self, reply):
        """The body, then reply.endless for ever; the body ends only when the connection
        does, and the client's hanging up is recorded like a stalled reply's."""
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        chunk = reply.endless * max(1, WRITE_CHUNK // len(reply.endless))
        hung_up = False
        try:
            self._write(reply.body)
            for _ in range(ENDLESS_LIMIT_BYTES // len(chunk)):
                self.wfile.write(chunk)
        except OSError:
            hung_up = True
        with self.server.owner.lock:
            self.server.owner.hang_ups.append((self.path, hung_up))

    def _write(self, data):
        for at in range(0, len(data), WRITE_CHUNK):
            self.wfile.write(data[at:at + WRITE_CHUNK])
        self.wfile.flush()

    def _wait_for_hang_up(self, limit=STALL_LIMIT_SECONDS):
        """True once the client has closed its end; False when the limit ran out first."""
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            readable, _, _ = select.select([self.connection], [], [], 0.5)
            if readable:
                try:
                    if self.connection.recv(4096) == b"":
                        return True
                except OSError:
                    return True
        return False

    def log_message(self, *args):
        pass


class _QuietServer(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that drop the connection, or reject the certificate as some tests
        # expect, are no server fault.
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


class Server:
    """Serves routes (request target -> Reply) on 127.0.0.1 at a port of the system's
    choice. For the proxy, the targets are absolute URLs."""

    def __init__(self, tls_context=None):
        self.routes = {}
        self.every_other_path = None  # the Reply for a target that no route names
        self.requests = []
        self.hang_ups = []  # (path, whether the client hung up) of each stalled or unanswered reply
        self.lock = threading.Lock()
        self._httpd = _QuietServer(("127.0.0.1", 0), _Handler)
        self._httpd.owner = self
        if tls_context is not None:
            # The handshake then happens on the first read, in the connection's own thread,
            # so a client that gives up on the certificate cannot stall the others.
            self._httpd.socket = tls_context.wrap_socket(
                self._httpd.socket, server_side=True, do_handshake_on_connect=False
            )
        self.port = self._httpd.server_address[1]
        self.scheme = "https" if tls_context is not None else "http"
        self._thread = threading.Thread(target=self._httpd.serve_forever, daemon=True)
        self._thread.start()

    def url(self, path):
        return f"{self.scheme}://127.0.0.1:{self.port}{path}"

    def taken_requests(self):
        with self.lock:
            taken, self.requests = self.requests, []
        return taken

    def taken_hang_ups(self):
        with self.lock:
            taken, self.hang_ups = self.hang_ups, []
        return taken

    def stop(self):
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join(timeout=10)


def tls_context(cert_file, key_file):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_file, key_file)
    return context
