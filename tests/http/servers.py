"""Loopback servers for the HTTP tests: a configuration server (plain or TLS) that
answers from a table of routes, and a forward proxy that answers absolute-form GET
requests itself, from a table of URLs. Both record what they were asked for."""

import http.server
import ssl
import sys
import threading


class Reply:
    def __init__(self, status=200, body=b"", headers=()):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode()
        self.headers = list(headers)


def redirect(status, location):
    return Reply(status, b"moved\n", [("Location", location)])


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        owner = self.server.owner
        with owner.lock:
            owner.requests.append(self.path)
            reply = owner.routes.get(self.path, Reply(404, b"not found\n"))
        self.send_response(reply.status)
        for name, value in reply.headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(reply.body)))
        self.end_headers()
        self.wfile.write(reply.body)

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
        self.requests = []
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

    def stop(self):
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join(timeout=10)


def tls_context(cert_file, key_file):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert_file, key_file)
    return context
