#!/usr/bin/env python3
"""End-to-end tests of configuration sources fetched by HTTP and HTTPS.

    in_namespaces.sh python3 http_e2e.py path/to/Fernhollow [TestClass ...]

Without a class named, every case runs but those in SEPARATE, which wait out the
program's real time limits and run as tests of their own.

Runs in a network namespace of its own holding nothing but loopback (as root, or as root
of a user namespace), where all its servers listen on 127.0.0.1, so no request can leave
the machine; it refuses to run anywhere else. Trusting the test's certificate happens in a further mount namespace per
run, so the machine's trust store is never touched."""

import fcntl
import os
import re
import shlex
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402
from servers import Reply, redirect  # noqa: E402

BINARY = None
# A cross build runs the program through the emulator that runs its tests (the words of
# CMAKE_CROSSCOMPILING_EMULATOR, from CTest); the command is the emulator and the binary.
EMULATOR = shlex.split(os.environ.get("FERNHOLLOW_EMULATOR", ""))
COMMAND = None
SYSTEM_CA_FILE = "/etc/ssl/certs/ca-certificates.crt"
PROXY_VARIABLES = {"http_proxy", "https_proxy", "no_proxy", "all_proxy"}
MESSAGE = re.compile(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} config: (.*)")
# Output is compared byte for byte: bytes that are not UTF-8 map to lone surrogates
# and back, so a message that quotes binary garbage compares like any other.
ENCODING = {"encoding": "utf-8", "errors": "surrogateescape"}
# The sanitizers' shadow memory and quarantine make the resident size say nothing about
# the program's own use.
SANITIZED = os.environ.get("FERNHOLLOW_SANITIZE", "") != ""
MIB = 1024 * 1024

CONFIG = None  # plain HTTP
OTHER = None  # plain HTTP on another port
SECURE = None  # HTTPS with a self-signed certificate
PROXY = None
CERT_DIR = None


def interfaces():
    with open("/proc/self/net/dev") as f:
        return [line.split(":")[0].strip() for line in f.readlines()[2:]]


# The programs the suite runs, with the Debian package that has each.
NEEDED_PROGRAMS = {"openssl": "openssl", "ip": "iproute2", "mount": "mount",
                   "unshare": "util-linux", "/usr/bin/time": "time"}


def check_needed_programs():
    missing = [f"{program} (package {package})" for program, package in NEEDED_PROGRAMS.items()
               if shutil.which(program) is None]
    if missing:
        sys.exit("http_e2e: needs " + ", ".join(missing))


def enter_test_namespaces():
    if interfaces() != ["lo"]:
        sys.exit("http_e2e: refusing to run outside a network namespace of its own "
                 "(start it through in_namespaces.sh)")
    outer = os.environ.get("FERNHOLLOW_OUTER_MOUNT_NAMESPACE", "")
    if outer == "" or os.readlink("/proc/self/ns/mnt") == outer:
        sys.exit("http_e2e: refusing to run outside a mount namespace of its own "
                 "(start it through in_namespaces.sh)")
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def free_port():
    """A loopback port that nothing listens on: connecting to it is refused."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificate(directory):
    cert = os.path.join(directory, "cert.pem")
    key = os.path.join(directory, "key.pem")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=127.0.0.1",
         "-addext", "subjectAltName=IP:127.0.0.1"],
        check=True, capture_output=True)
    return cert, key


def setUpModule():
    global CONFIG, OTHER, SECURE, PROXY, CERT_DIR
    CERT_DIR = tempfile.TemporaryDirectory()
    cert, key = make_certificate(CERT_DIR.name)
    CONFIG = servers.Server()
    OTHER = servers.Server()
    SECURE = servers.Server(servers.tls_context(cert, key))
    PROXY = servers.Server()


def tearDownModule():
    for server in (CONFIG, OTHER, SECURE, PROXY):
        server.stop()
    CERT_DIR.cleanup()


@dataclass
class Result:
    status: int
    stdout: str
    messages: list  # the configuration messages, without date, time and prefix


def text(data):
    return data.decode(**ENCODING)


def dumped(stdout):
    values = {}
    for line in stdout.splitlines():
        name, rest = line.split(" = ", 1)
        values[name] = rest.split("  # ", 1)[0]
    return values


class FernhollowCase(unittest.TestCase):
    def fernhollow(self, *args, env=None, wrapper=()):
        environment = {k: v for k, v in os.environ.items() if k.lower() not in PROXY_VARIABLES}
        environment.update(env or {})
        process = subprocess.run([*wrapper, *COMMAND, *args], env=environment,
                                 capture_output=True, timeout=120)
        stderr = text(process.stderr)
        self.assertTrue(stderr == "" or stderr.endswith("\n"), repr(stderr))
        messages = []
        for line in stderr.split("\n")[:-1]:
            match = MESSAGE.fullmatch(line)
            self.assertIsNotNone(match, f"not a configuration message: {line!r} in\n{stderr}")
            messages.append(match.group(1))
        return Result(process.returncode, text(process.stdout), messages)

    def fernhollow_measured(self, *args):
        """The result and the largest resident set size of the run, in bytes."""
        with tempfile.NamedTemporaryFile("r") as report:
            result = self.fernhollow(*args, wrapper=("/usr/bin/time", "-f", "%M", "-o",
                                                     report.name))
            # On a non-zero status the report begins with a line of its own.
            return result, int(report.read().split()[-1]) * 1024

    def assertDumped(self, result, **values):
        self.assertEqual((result.status, result.messages), (0, []), result.stdout)
        dump = dumped(result.stdout)
        for name, value in values.items():
            self.assertEqual(dump.get(name), value, f"{name} in\n{result.stdout}")

    def assertFailed(self, result, message):
        self.assertEqual((result.status, result.stdout, result.messages), (1, "", [message]))

    def assertCannotLoad(self, result, url, status=1):
        """The one request-failure message for url, and the status; returns the error text."""
        self.assertEqual(result.status, status, result.messages)
        if status == 1:
            self.assertEqual(result.stdout, "")
        self.assertEqual(len(result.messages), 1, result.messages)
        match = re.fullmatch(r"cannot load config file at \[(.*)\]: \[(.+)\]", result.messages[0])
        self.assertIsNotNone(match, result.messages[0])
        self.assertEqual(match.group(1), url)
        return match.group(2)


def status_message(url, status):
    return f"unexpected http status code when obtaining config file [{url}]: {status}. Expected 200"


class PlainHttp(FernhollowCase):
    def test_body_sets_options(self):
        CONFIG.routes["/ok.ini"] = Reply(200, "dryRun = false\nimagesRootPath = /photos/2024\n")
        result = self.fernhollow(f"-config={CONFIG.url('/ok.ini')}", "-dumpflags")
        self.assertDumped(result, dryRun="false", imagesRootPath="/photos/2024", logLevel="info")

    def test_statuses_other_than_200_fail(self):
        CONFIG.routes["/status/204"] = Reply(204)
        CONFIG.routes["/status/302"] = Reply(302, "no location\n")
        CONFIG.routes["/status/403"] = Reply(403, "dryRun = false\n")
        CONFIG.routes["/status/500"] = Reply(500)
        for status in (404, 204, 302, 403, 500):
            with self.subTest(status=status):
                url = CONFIG.url(f"/status/{status}")
                result = self.fernhollow(f"-config={url}", "-dumpflags")
                self.assertFailed(result, status_message(url, status))

    def test_not_found_with_allow_missing_config_goes_on(self):
        url = CONFIG.url("/absent.ini")
        result = self.fernhollow(f"-config={url}", "-allowMissingConfig", "-dumpflags",
                                 "-imagesRootPath=/cli")
        self.assertEqual(result.status, 0)
        self.assertEqual(result.messages, [status_message(url, 404)])
        self.assertEqual(dumped(result.stdout)["imagesRootPath"], "/cli")

    def test_ten_redirects_are_followed_eleven_are_not(self):
        CONFIG.routes["/chain/0"] = Reply(200, "imagesRootPath = /end/of/chain\n")
        for hop in range(1, 12):
            CONFIG.routes[f"/chain/{hop}"] = redirect(302, f"/chain/{hop - 1}")
        CONFIG.taken_requests()
        self.assertDumped(self.fernhollow(f"-config={CONFIG.url('/chain/10')}", "-dumpflags"),
                          imagesRootPath="/end/of/chain")
        self.assertEqual(CONFIG.taken_requests(), [f"/chain/{hop}" for hop in range(10, -1, -1)])

        url = CONFIG.url("/chain/11")
        error = self.assertCannotLoad(self.fernhollow(f"-config={url}", "-dumpflags"), url)
        self.assertEqual(error, "stopped after 10 redirects")
        self.assertEqual(CONFIG.taken_requests(), [f"/chain/{hop}" for hop in range(11, 0, -1)])

    def test_redirect_locations_resolve_against_the_request(self):
        CONFIG.routes["/target/here.ini"] = Reply(200, "imagesRootPath = /redirected\n")
        OTHER.routes["/elsewhere.ini"] = Reply(200, "imagesRootPath = /other/server\n")
        # Two relative hops: the second resolves against the first's target.
        CONFIG.routes["/rel/a/b/next.ini"] = redirect(307, "../../final.ini")
        CONFIG.routes["/rel/final.ini"] = Reply(200, "imagesRootPath = /relative/chain\n")
        cases = [
            ("/from/1.ini", 301, "../target/here.ini", "/redirected"),
            ("/from/2.ini", 302, "/target/here.ini", "/redirected"),
            ("/target/3.ini", 303, "here.ini", "/redirected"),
            ("/from/4.ini", 307, "./../../../target/./here.ini", "/redirected"),
            ("/from/5.ini", 308, OTHER.url("/elsewhere.ini"), "/other/server"),
            ("/from/6.ini", 302, f"//127.0.0.1:{OTHER.port}/elsewhere.ini", "/other/server"),
            ("/rel/a/start.ini", 302, "b/next.ini", "/relative/chain"),
        ]
        for start, status, location, expected in cases:
            with self.subTest(status=status, location=location):
                CONFIG.routes[start] = redirect(status, location)
                result = self.fernhollow(f"-config={CONFIG.url(start)}", "-dumpflags")
                self.assertDumped(result, imagesRootPath=expected)

    def test_imports_by_relative_url(self):
        CONFIG.routes["/conf/main.ini"] = Reply(
            200, "#import sub/extra.ini\n#import ../top.ini\n#import /abs/x.ini\ndryRun = false\n")
        CONFIG.routes["/conf/sub/extra.ini"] = Reply(200, "imagesRootPath = /from/sub\n")
        CONFIG.routes["/top.ini"] = Reply(200, "logLevel = debug\n")
        CONFIG.routes["/abs/x.ini"] = Reply(200, "configUpdateInterval = 5m\n")
        result = self.fernhollow(f"-config={CONFIG.url('/conf/main.ini')}", "-dumpflags")
        self.assertDumped(result, imagesRootPath="/from/sub", logLevel="debug",
                          configUpdateInterval="5m0s", dryRun="false")

    def test_crlf_lines_and_byte_order_mark(self):
        CONFIG.routes["/crlf.ini"] = Reply(
            200, b"\xef\xbb\xbfdryRun = false\r\n; comment\r\nimagesRootPath = /crlf\r\n")
        result = self.fernhollow(f"-config={CONFIG.url('/crlf.ini')}", "-dumpflags")
        self.assertDumped(result, dryRun="false", imagesRootPath="/crlf")

    def test_connection_refused(self):
        url = f"http://127.0.0.1:{free_port()}/cfg.ini"
        for extra, status in (([], 1), (["-allowMissingConfig"], 0)):
            with self.subTest(extra=extra):
                result = self.fernhollow(f"-config={url}", "-dumpflags", *extra)
                self.assertCannotLoad(result, url, status)

    def test_password_never_shown(self):
        CONFIG.routes["/secret/main.ini"] = Reply(200, "#import missing.ini\n")
        authority = f"user:secret@127.0.0.1:{CONFIG.port}"
        shown = f"user:xxxxx@127.0.0.1:{CONFIG.port}"
        refused = free_port()
        cases = [
            (f"http://{authority}/secret/gone.ini",
             [status_message(f"http://{shown}/secret/gone.ini", 404)]),
            (f"http://{authority}/secret/main.ini",
             [status_message(f"http://{shown}/secret/missing.ini", 404)]),
        ]
        for url, messages in cases:
            with self.subTest(url=url):
                result = self.fernhollow(f"-config={url}")
                self.assertEqual((result.status, result.messages), (1, messages))
        url = f"http://user:secret@127.0.0.1:{refused}/cfg.ini"
        result = self.fernhollow(f"-config={url}")
        error = self.assertCannotLoad(result, f"http://user:xxxxx@127.0.0.1:{refused}/cfg.ini")
        self.assertNotIn("secret", error)


class Https(FernhollowCase):
    def test_untrusted_certificate_fails_verification(self):
        SECURE.routes["/cfg.ini"] = Reply(200, "imagesRootPath = /secure\n")
        SECURE.taken_requests()
        url = SECURE.url("/cfg.ini")
        error = self.assertCannotLoad(self.fernhollow(f"-config={url}", "-dumpflags"), url)
        self.assertIn("certificate", error)
        self.assertEqual(SECURE.taken_requests(), [])

    @staticmethod
    def trusting():
        """A wrapper that runs the program with the test's certificate as the only trusted
        root, in a mount namespace of its own."""
        bundle = os.path.join(CERT_DIR.name, "cert.pem")
        return ["unshare", "-m", "sh", "-c",
                f'mount --bind "$0" {SYSTEM_CA_FILE} && exec "$@"', bundle]

    def test_trusted_certificate(self):
        SECURE.routes["/cfg.ini"] = Reply(200, "imagesRootPath = /secure\n")
        SECURE.taken_requests()
        result = self.fernhollow(f"-config={SECURE.url('/cfg.ini')}", "-dumpflags",
                                 wrapper=self.trusting())
        self.assertDumped(result, imagesRootPath="/secure")
        self.assertEqual(SECURE.taken_requests(), ["/cfg.ini"])

    def test_redirect_from_https_to_http_is_refused(self):
        """Whoever is on the path could answer the plain request: a configuration meant to
        come over a verified channel is never taken from it."""
        CONFIG.routes["/plain.ini"] = Reply(200, "imagesRootPath = /plain\n")
        SECURE.routes["/secure/target.ini"] = Reply(200, "imagesRootPath = /secure/target\n")
        plain = CONFIG.url("/plain.ini")
        with_password = plain.replace("http://", "http://user:secret@")
        refused = [
            ("/down/absolute.ini", 302, plain, plain),
            ("/down/upper-case.ini", 301, plain.replace("http://", "HTTP://"),
             plain.replace("http://", "HTTP://")),
            ("/down/with-password.ini", 307, with_password,
             plain.replace("http://", "http://user:xxxxx@")),
        ]
        for start, status, location, shown in refused:
            with self.subTest(location=location):
                SECURE.routes[start] = redirect(status, location)
                CONFIG.taken_requests()
                url = SECURE.url(start)
                for extra, exit_status in (([], 1), (["-allowMissingConfig"], 0)):
                    result = self.fernhollow(f"-config={url}", "-dumpflags", *extra,
                                             wrapper=self.trusting())
                    self.assertEqual(self.assertCannotLoad(result, url, exit_status),
                                     f"refusing redirect from https to http: {shown}")
                    self.assertEqual(CONFIG.taken_requests(), [])
        # Staying on https, or going up to it, is followed as before.
        SECURE.routes["/stay.ini"] = redirect(302, "/secure/target.ini")
        CONFIG.routes["/up.ini"] = redirect(302, SECURE.url("/secure/target.ini"))
        for url in (SECURE.url("/stay.ini"), CONFIG.url("/up.ini")):
            with self.subTest(url=url):
                result = self.fernhollow(f"-config={url}", "-dumpflags", wrapper=self.trusting())
                self.assertDumped(result, imagesRootPath="/secure/target")


class Proxy(FernhollowCase):
    """config.test is a name only the proxy knows: a fetch that bypasses the proxy fails
    to resolve it."""

    URL = "http://config.test/cfg.ini"

    def setUp(self):
        PROXY.routes[self.URL] = Reply(200, "imagesRootPath = /via/proxy\n")
        PROXY.taken_requests()
        CONFIG.taken_requests()

    def proxy(self):
        return f"http://127.0.0.1:{PROXY.port}"

    def test_environment_decides(self):
        refused = f"http://127.0.0.1:{free_port()}"
        cases = [
            ({"HTTP_PROXY": self.proxy()}, True),
            ({"http_proxy": self.proxy()}, True),
            ({"HTTP_PROXY": self.proxy(), "http_proxy": refused}, True),
            ({"HTTP_PROXY": f"127.0.0.1:{PROXY.port}"}, True),
            ({"HTTP_PROXY": self.proxy(), "NO_PROXY": "other.test"}, True),
            ({"HTTP_PROXY": self.proxy(), "NO_PROXY": "config.test"}, False),
            ({"HTTP_PROXY": self.proxy(), "NO_PROXY": ".test"}, False),
            ({"HTTP_PROXY": self.proxy(), "NO_PROXY": ".config.test"}, True),
            ({"HTTP_PROXY": self.proxy(), "NO_PROXY": "*"}, False),
            ({"HTTP_PROXY": self.proxy(), "no_proxy": "other.test, config.test"}, False),
            ({"HTTPS_PROXY": self.proxy(), "https_proxy": self.proxy()}, False),
            ({"ALL_PROXY": self.proxy(), "all_proxy": self.proxy()}, False),
        ]
        for env, proxied in cases:
            with self.subTest(env=env):
                result = self.fernhollow(f"-config={self.URL}", "-dumpflags", env=env)
                if proxied:
                    self.assertDumped(result, imagesRootPath="/via/proxy")
                    self.assertEqual(PROXY.taken_requests(), [self.URL])
                else:
                    self.assertIn("config.test", self.assertCannotLoad(result, self.URL))
                    self.assertEqual(PROXY.taken_requests(), [])

    def test_loopback_never_proxied(self):
        CONFIG.routes["/direct.ini"] = Reply(200, "imagesRootPath = /direct\n")
        env = {"HTTP_PROXY": self.proxy(), "http_proxy": self.proxy()}
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                url = f"http://{host}:{CONFIG.port}/direct.ini"
                result = self.fernhollow(f"-config={url}", "-dumpflags", env=env)
                self.assertDumped(result, imagesRootPath="/direct")
                self.assertEqual(PROXY.taken_requests(), [])
                self.assertEqual(CONFIG.taken_requests(), ["/direct.ini"])

    def test_decided_again_for_each_redirect(self):
        PROXY.routes["http://config.test/hop.ini"] = redirect(302, CONFIG.url("/hop-target.ini"))
        CONFIG.routes["/hop-target.ini"] = Reply(200, "imagesRootPath = /hop/target\n")
        CONFIG.routes["/to-proxy.ini"] = redirect(302, self.URL)
        env = {"HTTP_PROXY": self.proxy()}
        cases = [
            ("http://config.test/hop.ini", "/hop/target", ["http://config.test/hop.ini"],
             ["/hop-target.ini"]),
            (CONFIG.url("/to-proxy.ini"), "/via/proxy", [self.URL], ["/to-proxy.ini"]),
        ]
        for url, expected, via_proxy, direct in cases:
            with self.subTest(url=url):
                result = self.fernhollow(f"-config={url}", "-dumpflags", env=env)
                self.assertDumped(result, imagesRootPath=expected)
                self.assertEqual(PROXY.taken_requests(), via_proxy)
                self.assertEqual(CONFIG.taken_requests(), direct)


def cannot_split(line, number, url):
    return (f"cannot split [{text(line)}] at line {number} into key and value in config file "
            f"[{url}]")


def poll(condition, seconds=10.0):
    """Whether condition() became true within the time given, asked again and again."""
    deadline = time.monotonic() + seconds
    while True:
        if condition():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.05)


class MisbehavingServers(FernhollowCase):
    def test_slow_body_is_waited_for(self):
        body = b"#import /drip/sub.ini\nimagesRootPath = /dripped\n"
        # Five bytes one second apart around the end of the import line: the import is
        # fetched while this body is still arriving.
        start = body.index(b"\n") - 2
        CONFIG.routes["/drip/main.ini"] = Reply(200, body, drip=(start, 5, 1.0))
        CONFIG.routes["/drip/sub.ini"] = Reply(200, "dryRun = false\n")
        CONFIG.taken_requests()
        result = self.fernhollow(f"-config={CONFIG.url('/drip/main.ini')}", "-dumpflags")
        self.assertDumped(result, imagesRootPath="/dripped", dryRun="false")
        self.assertEqual(CONFIG.taken_requests(), ["/drip/main.ini", "/drip/sub.ini"])

    def test_connection_closed_mid_body(self):
        body = b"imagesRootPath = /partial\ndryRun = false\n"
        cut = body.index(b"\n") + 1  # the first line arrives whole
        CONFIG.routes["/cut.ini"] = Reply(200, body, cut_at=cut)
        url = CONFIG.url("/cut.ini")
        for extra, status in (([], 1), (["-allowMissingConfig"], 0)):
            with self.subTest(extra=extra):
                result = self.fernhollow(f"-config={url}", "-dumpflags", *extra)
                error = self.assertCannotLoad(result, url, status)
                self.assertEqual(error,
                                 f"transfer closed with {len(body) - cut} bytes remaining to read")
                if status == 0:
                    # The line that did arrive counts for nothing, as from any source that
                    # could not be fetched.
                    self.assertEqual(dumped(result.stdout)["imagesRootPath"], "")

    def test_redirect_loop(self):
        CONFIG.routes["/loop/a.ini"] = redirect(302, "/loop/b.ini")
        CONFIG.routes["/loop/b.ini"] = redirect(302, "a.ini")
        url = CONFIG.url("/loop/a.ini")
        for extra, status in (([], 1), (["-allowMissingConfig"], 0)):
            with self.subTest(extra=extra):
                CONFIG.taken_requests()
                result = self.fernhollow(f"-config={url}", "-dumpflags", *extra)
                self.assertEqual(self.assertCannotLoad(result, url, status),
                                 "stopped after 10 redirects")
                self.assertEqual(CONFIG.taken_requests(),
                                 ["/loop/a.ini", "/loop/b.ini"] * 5 + ["/loop/a.ini"])

    def test_binary_garbage(self):
        every_byte = bytes(b for b in range(256) if b not in b"\n=")
        cases = [
            ("NUL bytes only", b"\0\0\0", b"\0\0\0", 1),
            ("white space trimmed, NUL bytes kept",
             b" \t\0GIF89a\x01\xff\xfe\0\x80\0\r\n#never read", b"\0GIF89a\x01\xff\xfe\0\x80\0", 1),
            ("after good lines", b"dryRun = false\n\n\0\xffjunk\0\nimagesRootPath = /x\n",
             b"\0\xffjunk\0", 3),
            ("every byte but line feed and equals sign, across buffer refills",
             every_byte * 20, every_byte * 20, 1),
        ]
        for what, body, line, number in cases:
            with self.subTest(what):
                CONFIG.routes["/garbage.ini"] = Reply(200, body)
                url = CONFIG.url("/garbage.ini")
                result = self.fernhollow(f"-config={url}", "-dumpflags")
                self.assertFailed(result, cannot_split(line, number, url))

    def test_nul_byte_inside_a_value_is_kept(self):
        CONFIG.routes["/nul.ini"] = Reply(200, b"imagesRootPath = /a\0b\n")
        result = self.fernhollow(f"-config={CONFIG.url('/nul.ini')}", "-dumpflags")
        self.assertDumped(result, imagesRootPath="/a\0b")

    def test_bad_line_stops_the_transfer(self):
        # The server sends the bad line and then nothing more until the client hangs up:
        # a client that waited for the whole body would wait for as long as it stalls.
        body = b"dryRun = false\nbroken\n" + b"# never sent\n" * 1000
        CONFIG.routes["/stall.ini"] = Reply(200, body, stall_at=body.index(b"broken\n") + 7)
        CONFIG.taken_hang_ups()
        url = CONFIG.url("/stall.ini")
        self.assertFailed(self.fernhollow(f"-config={url}", "-dumpflags"),
                          cannot_split(b"broken", 2, url))
        self.assertTrue(poll(lambda: CONFIG.hang_ups), "the stalled reply never ended")
        self.assertEqual(CONFIG.taken_hang_ups(), [("/stall.ini", True)])


class Redaction(FernhollowCase):
    """No message shows a URL's password or token, however the URL is written."""

    def assertShown(self, result, messages):
        self.assertEqual((result.status, result.messages), (1, messages))
        for secret in ("secret", "TOKEN"):
            self.assertFalse(any(secret in m for m in result.messages), result.messages)

    def test_the_configuration_url(self):
        address = f"127.0.0.1:{CONFIG.port}"
        CONFIG.routes["/redact/main.ini"] = Reply(
            200, f"#import http://TOKEN@{address}/redact/missing.ini\n")
        cases = [
            ("a token", f"http://TOKEN@{address}/redact/gone.ini",
             [status_message(f"http://xxxxx@{address}/redact/gone.ini", 404)]),
            ("a token in an import", f"http://{address}/redact/main.ini",
             [status_message(f"http://xxxxx@{address}/redact/missing.ini", 404)]),
        ]
        for what, url, messages in cases:
            with self.subTest(what):
                self.assertShown(self.fernhollow(f"-config={url}"), messages)
        # With an unencoded "#", "/" or "?" the password ends the authority for a parser,
        # and libcurl turns the URL down.
        for character in "#/?":
            with self.subTest(password_with=character):
                url = f"http://user:top{character}secret@{address}/redact/cfg.ini"
                result = self.fernhollow(f"-config={url}")
                error = self.assertCannotLoad(result, f"http://user:xxxxx@{address}/redact/cfg.ini")
                self.assertEqual(error, "URL using bad/illegal format or missing URL")

    def test_odd_passwords_are_hidden_whole(self):
        """What a URL parser takes as the password is hidden, whatever it holds. libcurl
        turns some of these URLs down and sends the others."""
        address = f"127.0.0.1:{CONFIG.port}"
        shown = f"http://user:xxxxx@{address}/redact/gone.ini"
        turned_down = "URL using bad/illegal format or missing URL"
        cases = [("top secret", False), ("top\tsecret", False), ("top@secret", False),
                 ('top"secret', True), ("top]secret", True), ("top[secret", True)]
        for password, sent in cases:
            with self.subTest(password=password):
                url = f"http://user:{password}@{address}/redact/gone.ini"
                self.assertShown(self.fernhollow(f"-config={url}"),
                                 [status_message(shown, 404) if sent
                                  else f"cannot load config file at [{shown}]: [{turned_down}]"])

    def test_odd_passwords_of_the_proxy(self):
        """libcurl quotes a proxy that it cannot use: its password is hidden there too.
        One that it can use is used as it is."""
        url = "http://config.test/cfg.ini"
        proxy = f"127.0.0.1:{PROXY.port}"
        # An unencoded "/" together with a quote, "]" or a blank, in either order.
        for password in ("top secret", "top\tsecret", "top@secret", "top/secret", "top#secret",
                         "top?secret", 'top/se"cret', "top/se]cret", "top/se cret", 'to"p/secret',
                         "to]p?secret"):
            for value in (f"http://user:{password}@{proxy}", f"user:{password}@{proxy}"):
                for name in ("HTTP_PROXY", "http_proxy"):
                    with self.subTest(**{name: value}):
                        result = self.fernhollow(f"-config={url}", env={name: value})
                        self.assertShown(result, [f"cannot load config file at [{url}]: "
                                                  "[Unsupported proxy syntax in "
                                                  f"'http://user:xxxxx@{proxy}']"])
        PROXY.routes[url] = Reply(200, "imagesRootPath = /via/proxy\n")
        for password in ('top"secret', "top]secret"):
            with self.subTest(password=password):
                result = self.fernhollow(f"-config={url}", "-dumpflags",
                                         env={"HTTP_PROXY": f"http://user:{password}@{proxy}"})
                self.assertDumped(result, imagesRootPath="/via/proxy")

    def test_lines_quoted_by_parse_messages(self):
        address = f"127.0.0.1:{CONFIG.port}"
        lines = [
            (f'#import "http://user:secret@{address}/x.ini',
             f'unclosed string found ["http://user:xxxxx@{address}/x.ini] at line 2 in config '
             "file [{S}]"),
            ('config = "https://TOKEN@host.test/x.ini',
             'unclosed string found ["https://xxxxx@host.test/x.ini] at line 2 in config file '
             "[{S}]"),
            (f"http://user:secret@{address}/x.ini",
             f"cannot split [http://user:xxxxx@{address}/x.ini] at line 2 into key and value in "
             "config file [{S}]"),
            ("https://user:top/secret@host.test/x.ini",
             "cannot split [https://user:xxxxx@host.test/x.ini] at line 2 into key and value in "
             "config file [{S}]"),
            ("https://TOKEN@host.test/x.ini",
             "cannot split [https://xxxxx@host.test/x.ini] at line 2 into key and value in config "
             "file [{S}]"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            local = os.path.join(folder, "lines.ini")
            fetched = f"http://user:secret@{address}/redact/lines.ini"
            for line, message in lines:
                body = f"dryRun = false\n{line}\n"
                CONFIG.routes["/redact/lines.ini"] = Reply(200, body)
                with open(local, "w") as f:
                    f.write(body)
                sources = [(local, local),
                           (fetched, f"http://user:xxxxx@{address}/redact/lines.ini")]
                for source, shown in sources:
                    with self.subTest(line=line, source=source):
                        self.assertShown(self.fernhollow(f"-config={source}"),
                                         [message.replace("{S}", shown)])


def short_lines(size):
    """About size bytes of comment lines of 63 bytes each."""
    return (b"# " + b"p" * 60 + b"\n") * (size // 63)


class LongBodies(FernhollowCase):
    """What the program holds follows the longest line, not the body."""

    LINE = 50 * MIB
    FIXED = 40 * MIB

    def test_memory_follows_the_longest_line(self):
        line = self.LINE
        cases = [
            # The value is held by its entry, by the option, and twice more while the dump
            # is made: that is where the peak lies.
            ("one enormous assignment", b"imagesRootPath = /" + b"x" * line + b"\n",
             "/" + "x" * line, line, 6),
            # Only the line being gathered, at most twice over while its buffer grows.
            ("a long comment in a longer body",
             b"imagesRootPath = /short # " + b"c" * (line // 5) + b"\n" + short_lines(line),
             "/short", line // 5, 2),
            ("a long body of short lines", short_lines(line) + b"imagesRootPath = /last\n",
             "/last", 63, 4),
        ]
        for what, body, value, longest, factor in cases:
            with self.subTest(what):
                CONFIG.routes["/long.ini"] = Reply(200, body)
                result, peak = self.fernhollow_measured(f"-config={CONFIG.url('/long.ini')}",
                                                        "-dumpflags")
                del CONFIG.routes["/long.ini"]
                print(f"{what}: body {len(body) / MIB:.1f} MiB, peak RSS {peak / MIB:.1f} MiB",
                      file=sys.stderr)
                self.assertEqual((result.status, result.messages), (0, []))
                dumped_value = dumped(result.stdout).get("imagesRootPath")
                self.assertTrue(dumped_value == value,
                                f"{len(dumped_value or '')} bytes dumped, {len(value)} expected")
                if not SANITIZED:
                    limit = factor * longest + self.FIXED
                    self.assertLess(peak, limit,
                                    f"peak {peak / MIB:.1f} MiB, limit {limit / MIB:.1f} MiB")


class HungRereading(FernhollowCase):
    """Waits out the program's own limit without data, 60 s: it runs as a test of its own,
    beside the others (see load_tests).

    The run is held by its standard output, a pipe that the test leaves unread: it fills
    while the scan logs its debug lines, long before the run reads dryRun, while the
    re-reading goes on in threads of its own."""

    PAIRS = 500

    def test_a_reread_held_by_a_server_that_never_answers_ends_and_the_next_one_reads(self):
        with tempfile.TemporaryDirectory() as root:
            for i in range(self.PAIRS):
                for extension in (".jpg", ".cr2"):
                    open(os.path.join(root, f"p{i:03d}{extension}"), "w").close()
            for lonely in ("x1.jpg", "x2.jpg"):
                open(os.path.join(root, lonely), "w").close()
            CONFIG.routes["/hung/c.ini"] = Reply(200, "dryRun = true\n")
            url = CONFIG.url("/hung/c.ini")
            run = HeldRun(self, [f"-config={url}", f"-imagesRootPath={root}", "-logLevel=debug"])
            try:
                self.assertTrue(run.log_began(), "the log never began")

                CONFIG.routes["/hung/c.ini"] = Reply(never_answer=True)
                CONFIG.taken_requests()
                self.assertTrue(run.hang_up_until(lambda: CONFIG.requests),
                                "no re-read came to the server")
                # Taken only by the next request: the one under way has its reply.
                CONFIG.routes["/hung/c.ini"] = Reply(200, "dryRun = false\n")
                self.assertEqual(CONFIG.taken_requests(), ["/hung/c.ini"])
                failed = f"cannot load config file at [{url}]: [no data received for 60 seconds]"
                self.assertTrue(run.message_came(failed, seconds=120), run.messages)
                self.assertTrue(poll(lambda: CONFIG.hang_ups), "the unanswered reply never ended")
                self.assertEqual(CONFIG.taken_hang_ups(), [("/hung/c.ini", True)])

                # SIGHUPs that come before the thread waits again are dropped: hence repeats.
                self.assertTrue(run.hang_up_until(lambda: CONFIG.requests),
                                "re-reading ended with the failed re-read")
                changed = "read updated config. Modified flags are: map[dryRun:false]"
                self.assertTrue(run.message_came(changed), run.messages)
            finally:
                status = run.finish()
            self.assertEqual(status, 0)
            self.assertEqual(run.messages, [failed, changed])
            # The re-read decided the run.
            self.assertEqual(sorted(n for n in os.listdir(root) if n.startswith("x")), [])
            self.assertTrue(os.path.exists(os.path.join(root, "p000.jpg")))


class UnansweredNameServer(FernhollowCase):
    """Waits out the program's real connect limit, 30 s: it runs as a test of its own,
    beside the others (see load_tests).

    The program runs in a mount namespace of its own whose resolv.conf names a name server
    on a loopback UDP port that takes every query and never answers, with the longest
    waits the system's resolver allows (30 s, 5 tries): left to itself the resolver would
    try for minutes. The name lookup is part of the connect limit and is abandoned at it."""

    RESOLV_CONF = "/etc/resolv.conf"
    # A bound on the program's time that the resolver's own tries (150 s and more) would
    # pass: it proves the lookup was abandoned, not waited for. Never a measure of speed.
    WELL_BEFORE_THE_RESOLVER_GIVES_UP = 90

    def test_a_name_that_does_not_resolve_in_time_fails_the_fetch_at_the_connect_limit(self):
        if not os.path.exists(self.RESOLV_CONF):
            self.fail(f"{self.RESOLV_CONF} is missing: the test mounts its own over it")
        url = "http://config.test/c.ini"
        cases = [
            ("the host", [], {}, 1, "could not resolve host config.test within 30 seconds"),
            ("the host, with -allowMissingConfig", ["-allowMissingConfig"], {}, 0,
             "could not resolve host config.test within 30 seconds"),
            ("the proxy", [], {"HTTP_PROXY": "http://user:secret@proxy.test:3128"}, 1,
             "could not resolve proxy proxy.test within 30 seconds"),
        ]
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as silent, \
                tempfile.TemporaryDirectory() as folder:
            silent.bind(("127.0.0.1", 53))
            resolv_conf = os.path.join(folder, "resolv.conf")
            with open(resolv_conf, "w") as f:
                f.write("nameserver 127.0.0.1\noptions timeout:30 attempts:5\n")
            wrapper = ["unshare", "-m", "sh", "-c",
                       f'mount --bind "$0" {self.RESOLV_CONF} && exec "$@"', resolv_conf]
            environment = {k: v for k, v in os.environ.items()
                           if k.lower() not in PROXY_VARIABLES}
            # All at once: each waits out the same limit.
            started = time.monotonic()
            processes = [
                subprocess.Popen([*wrapper, *COMMAND, f"-config={url}", "-dumpflags", *args],
                                 env={**environment, **env}, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
                for _, args, env, _, _ in cases]
            for process in processes:
                self.addCleanup(process.wait)
                self.addCleanup(process.kill)
            for (what, _, _, status, error), process in zip(cases, processes):
                with self.subTest(what):
                    stdout, stderr = process.communicate(timeout=180)
                    elapsed = time.monotonic() - started
                    matches = [MESSAGE.fullmatch(line) for line in text(stderr).splitlines()]
                    self.assertNotIn(None, matches, text(stderr))
                    result = Result(process.returncode, text(stdout),
                                    [match.group(1) for match in matches])
                    self.assertEqual(self.assertCannotLoad(result, url, status), error)
                    self.assertGreaterEqual(elapsed, 30)
                    self.assertLess(elapsed, self.WELL_BEFORE_THE_RESOLVER_GIVES_UP)
            # The queries came: the program did look the names up.
            readable, _, _ = select.select([silent], [], [], 0)
            self.assertTrue(readable, "no query came to the name server")


class HeldRun:
    """The program, started with standard output on a pipe of one page that is read only
    by finish(), and standard error read as it comes."""

    def __init__(self, case, args):
        out_read, out_write = os.pipe()
        err_read, err_write = os.pipe()
        # Before the program can write: a pipe that already holds more cannot shrink.
        fcntl.fcntl(out_write, fcntl.F_SETPIPE_SZ, 4096)
        environment = {k: v for k, v in os.environ.items() if k.lower() not in PROXY_VARIABLES}
        self.process = subprocess.Popen([*COMMAND, *args], stdin=subprocess.DEVNULL,
                                        stdout=out_write, stderr=err_write, env=environment)
        os.close(out_write)
        os.close(err_write)
        self.out = out_read
        self.err = err_read
        self.case = case
        self.stderr = b""
        self.messages = []

    def log_began(self, seconds=30):
        readable, _, _ = select.select([self.out], [], [], seconds)
        return bool(readable)

    def _read_errors(self, seconds):
        """Takes what standard error holds within the time given (None: until it holds
        something); False at its end."""
        readable, _, _ = select.select([self.err], [], [], seconds)
        if not readable:
            return True
        data = os.read(self.err, 65536)
        self.stderr += data
        self.messages = []
        for line in text(self.stderr).split("\n")[:-1]:
            match = MESSAGE.fullmatch(line)
            self.case.assertIsNotNone(match, f"not a configuration message: {line!r}")
            self.messages.append(match.group(1))
        return data != b""

    def message_came(self, message, seconds=30):
        deadline = time.monotonic() + seconds
        while message not in self.messages:
            left = deadline - time.monotonic()
            if left <= 0 or not self._read_errors(left):
                return False
        return True

    def hang_up_until(self, condition, seconds=30):
        """Sends SIGHUP again and again until condition() holds."""
        deadline = time.monotonic() + seconds
        while not condition():
            if time.monotonic() >= deadline:
                return False
            self.process.send_signal(signal.SIGHUP)
            poll(condition, 0.2)
        return True

    def finish(self):
        """Lets the run go on to its end, reading both streams; the exit status."""
        with os.fdopen(self.out, "rb") as out:
            out.read()
        while self._read_errors(None):
            pass
        os.close(self.err)
        return self.process.wait(timeout=60)


# Cases that run as tests of their own, named on the command line, beside this module's
# other tests (tests/http/CMakeLists.txt).
SEPARATE = {HungRereading, UnansweredNameServer}


def load_tests(loader, tests, pattern):
    """The module's tests but the separate ones, when none is named on the command line."""
    def flattened(suite):
        for test in suite:
            if isinstance(test, unittest.TestSuite):
                yield from flattened(test)
            else:
                yield test
    return unittest.TestSuite(t for t in flattened(tests) if type(t) not in SEPARATE)


def main():
    global BINARY, COMMAND
    if len(sys.argv) < 2:
        sys.exit("usage: in_namespaces.sh http_e2e.py PATH_TO_FERNHOLLOW [unittest arguments]")
    BINARY = os.path.abspath(sys.argv.pop(1))
    COMMAND = [*EMULATOR, BINARY]
    check_needed_programs()
    enter_test_namespaces()
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
