#!/usr/bin/env python3
"""End-to-end tests of the limits of one read of the configuration, against loopback
servers that misbehave without end: one that answers every path with one more import,
and bodies that never end, as one endless line or as endless short lines.

    in_namespaces.sh python3 limits_e2e.py path/to/Fernhollow

Like http_e2e.py it runs in network and mount namespaces of its own, holding nothing but
loopback, and refuses to run anywhere else."""

import fcntl
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
from dataclasses import dataclass

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import servers  # noqa: E402
from servers import Reply  # noqa: E402

BINARY = None
MESSAGE = re.compile(r"\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} config: (.*)")
ENCODING = {"encoding": "utf-8", "errors": "surrogateescape"}
# The sanitizers' shadow memory and quarantine make the resident size say nothing about
# the program's own use.
SANITIZED = os.environ.get("FERNHOLLOW_SANITIZE", "") != ""
MIB = 1024 * 1024
LIMIT = 64 * MIB  # what one read may hold
DEPTH = 64  # levels of #import
# How long a step may take before the test gives up on it; never a measure of speed.
PATIENCE_SECONDS = 120
F_SETPIPE_SZ = 1031

SERVER = None


def enter_test_namespaces():
    with open("/proc/self/net/dev") as f:
        interfaces = [line.split(":")[0].strip() for line in f.readlines()[2:]]
    if interfaces != ["lo"]:
        sys.exit("limits_e2e: refusing to run outside a network namespace of its own "
                 "(start it through in_namespaces.sh)")
    outer = os.environ.get("FERNHOLLOW_OUTER_MOUNT_NAMESPACE", "")
    if outer == "" or os.readlink("/proc/self/ns/mnt") == outer:
        sys.exit("limits_e2e: refusing to run outside a mount namespace of its own "
                 "(start it through in_namespaces.sh)")
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def setUpModule():
    global SERVER
    SERVER = servers.Server()


def tearDownModule():
    SERVER.stop()


def text(data):
    return data.decode(**ENCODING)


def messages_of(stderr):
    """The configuration messages, without date, time and prefix; anything else fails."""
    messages = []
    for line in stderr.split("\n")[:-1]:
        match = MESSAGE.fullmatch(line)
        if match is None:
            raise AssertionError(f"not a configuration message: {line!r}")
        messages.append(match.group(1))
    return messages


def too_large(url, line):
    return f"config file [{url}] is too large at line {line}: a read holds at most 64 MiB"


def too_deep(url):
    return f"import chain too deep at [{url}]: more than {DEPTH} levels of #import"


def endless_imports():
    """Every path answered with one more import below it: /a.ini imports /x/a.ini, which
    imports /x/x/a.ini, and so on, each URL a new one."""
    return Reply(200, "#import x/a.ini\n")


def deepest_refused():
    """The path of the first import below the limit: the one the message names."""
    return "/" + "x/" * (DEPTH + 1) + "a.ini"


# What the endless bodies repeat, and the line of the message about each: the one during
# which the read reaches its limit.
SHORT_LINE = b"dryRun = true\n"
ENDLESS_BODIES = [
    ("an endless body of short lines", Reply(200, endless=SHORT_LINE),
     LIMIT // len(SHORT_LINE) + 1),
    ("one endless line", Reply(200, b"imagesRootPath = /", endless=b"x"), 1),
]


@dataclass
class Result:
    status: int
    stdout: str
    messages: list
    peak: int  # the largest resident set size, in bytes


def fernhollow_measured(*args):
    """Runs the binary under /usr/bin/time, without proxy settings, to its end."""
    environment = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
    with tempfile.NamedTemporaryFile("r") as report:
        process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, BINARY, *args],
                                 env=environment, capture_output=True,
                                 timeout=PATIENCE_SECONDS)
        # On a non-zero status the report begins with a line of its own.
        peak = int(report.read().split()[-1]) * 1024
    return Result(process.returncode, text(process.stdout), messages_of(text(process.stderr)),
                  peak)


class StartUp(unittest.TestCase):
    """A read at start-up that reaches a limit fails, as any failed read does: status 1,
    nothing on standard output, the one message."""

    def setUp(self):
        SERVER.routes.clear()
        SERVER.every_other_path = None
        SERVER.taken_requests()
        SERVER.taken_hang_ups()

    def test_endless_distinct_imports_end_at_the_depth_limit(self):
        SERVER.every_other_path = endless_imports()
        result = fernhollow_measured(f"-config={SERVER.url('/a.ini')}", "-dumpflags")
        self.assertEqual((result.status, result.stdout, result.messages),
                         (1, "", [too_deep(SERVER.url(deepest_refused()))]))
        # The source and the levels below it, and not one more.
        requests = SERVER.taken_requests()
        self.assertEqual(len(requests), DEPTH + 1)
        self.assertEqual(requests[-1], "/" + "x/" * DEPTH + "a.ini")

    def test_endless_bodies_end_at_the_text_limit(self):
        for what, reply, line in ENDLESS_BODIES:
            with self.subTest(what):
                SERVER.routes["/endless.ini"] = reply
                url = SERVER.url("/endless.ini")
                result = fernhollow_measured(f"-config={url}", "-dumpflags")
                print(f"{what}: peak RSS {result.peak / MIB:.1f} MiB", file=sys.stderr)
                self.assertEqual((result.status, result.stdout, result.messages),
                                 (1, "", [too_large(url, line)]))
                # The program hung up: the read stopped at the limit, not the server.
                self.assertEqual(SERVER.taken_hang_ups(), [("/endless.ini", True)])
                if not SANITIZED:
                    # The text it may hold, about once over, and the program's own.
                    self.assertLess(result.peak, LIMIT * 3 // 2 + 30 * MIB,
                                    f"peak {result.peak / MIB:.1f} MiB")


class Run:
    """The binary on a tree, with its standard output on a pipe of one page that the test
    reads only when it chooses to: once the deletion loop has begun, and the test stops
    reading, the run cannot end before the test reads on. Both pipes are read through
    their descriptors only, so that nothing is held in a buffer that another read skips."""

    def __init__(self, args):
        environment = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        self.process = subprocess.Popen([BINARY, *args], env=environment, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        fcntl.fcntl(self.process.stdout.fileno(), F_SETPIPE_SZ, 4096)
        self._taken = {self.process.stdout.fileno(): b"", self.process.stderr.fileno(): b""}
        self._ended = set()

    def _take(self, fds, seconds):
        """Reads what arrives on the descriptors within the time given; False once they
        are all at their end."""
        open_fds = [fd for fd in fds if fd not in self._ended]
        if not open_fds:
            return False
        readable, _, _ = select.select(open_fds, [], [], seconds)
        for fd in readable:
            chunk = os.read(fd, 65536)
            if chunk == b"":
                self._ended.add(fd)
            self._taken[fd] += chunk
        return any(fd not in self._ended for fd in fds)

    def log(self):
        return text(self._taken[self.process.stdout.fileno()])

    def messages(self):
        err = self._taken[self.process.stderr.fileno()]
        return messages_of(text(err[:err.rfind(b"\n") + 1]))

    def read_output_until(self, prefix):
        """Reads the log, and only the log, until a line holds prefix."""
        deadline = time.monotonic() + PATIENCE_SECONDS
        while prefix not in self.log():
            if time.monotonic() >= deadline or not self._take([self.process.stdout.fileno()], 0.5):
                raise AssertionError(f"no {prefix!r} in the log: {self.log()[-2000:]}")

    def wait_for_message(self, message, hang_up_again=False):
        """Whether the message is written within the patience, reading standard error
        only; with hang_up_again, a hang-up signal is sent again at each pause, since one
        that arrives while a re-read is still running is dropped."""
        deadline = time.monotonic() + PATIENCE_SECONDS
        while message not in self.messages():
            if time.monotonic() >= deadline:
                return False
            if hang_up_again:
                self.process.send_signal(signal.SIGHUP)
            if not self._take([self.process.stderr.fileno()], 0.5):
                return message in self.messages()
        return True

    def finish(self):
        """Reads both to their end and waits for the process: its status."""
        fds = [self.process.stdout.fileno(), self.process.stderr.fileno()]
        deadline = time.monotonic() + PATIENCE_SECONDS
        while self._take(fds, 0.5):
            if time.monotonic() >= deadline:
                raise AssertionError("the run did not end")
        return self.process.wait(timeout=PATIENCE_SECONDS)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


class HangUpDuringARun(unittest.TestCase):
    """A re-read that reaches a limit while the run deletes fails like any other: the run
    goes on with the values it had, and a later re-read reads again."""

    JPEGS = 300  # far more "Deleting" lines than the pipe holds

    def setUp(self):
        SERVER.routes.clear()
        SERVER.every_other_path = None

    def make_tree(self):
        """One pair, so that the guard lets the run go on, and JPEGS without their RAW."""
        tree = tempfile.mkdtemp(prefix="fernhollow-limits-")
        self.addCleanup(shutil.rmtree, tree)
        for name in ["keep.jpg", "keep.cr2"] + [f"lost{i:03}.jpg" for i in range(self.JPEGS)]:
            open(os.path.join(tree, name), "w").close()
        return tree

    def test_the_run_goes_on_and_so_does_rereading(self):
        # What /c.ini answers in the re-read, what every other path does, and the message.
        cases = [("endless distinct imports", endless_imports(), endless_imports(),
                  too_deep(SERVER.url(deepest_refused())))]
        for what, reply, line in ENDLESS_BODIES:
            cases.append((what, reply, None, too_large(SERVER.url("/c.ini"), line)))
        for what, reply, every_other_path, message in cases:
            with self.subTest(what):
                self.check_failed_reread(reply, every_other_path, message)

    def check_failed_reread(self, reply, every_other_path, message):
        tree = self.make_tree()
        SERVER.routes["/c.ini"] = Reply(200, "dryRun = false\n")
        run = Run([f"-config={SERVER.url('/c.ini')}", f"-imagesRootPath={tree}"])
        self.addCleanup(run.kill)
        run.read_output_until("Starting to delete")

        # The deletion loop is under way, and cannot end while the pipe stays full.
        SERVER.routes["/c.ini"] = reply
        SERVER.every_other_path = every_other_path
        run.process.send_signal(signal.SIGHUP)
        self.assertTrue(run.wait_for_message(message), run.messages())
        self.assertIsNone(run.process.poll(), "the failed re-read ended the run")

        # Re-reading goes on: a good file is read on a later hang-up.
        SERVER.routes["/c.ini"] = Reply(200, "dryRun = false\nlogLevel = debug\n")
        SERVER.every_other_path = None
        changed = "read updated config. Modified flags are: map[logLevel:debug]"
        self.assertTrue(run.wait_for_message(changed, hang_up_again=True), run.messages())

        status = run.finish()
        log = run.log()
        self.assertEqual(status, 0, log[-2000:])
        self.assertEqual(run.messages(), [message, changed])
        # dryRun = false from before the failed re-read held: every lost JPEG went.
        self.assertEqual(log.count("Deleting "), self.JPEGS)
        self.assertEqual(sorted(os.listdir(tree)), ["keep.cr2", "keep.jpg"])


def main():
    global BINARY
    if len(sys.argv) < 2:
        sys.exit("usage: in_namespaces.sh limits_e2e.py PATH_TO_FERNHOLLOW [unittest arguments]")
    BINARY = os.path.abspath(sys.argv.pop(1))
    for program, package in (("ip", "iproute2"), ("/usr/bin/time", "time")):
        if shutil.which(program) is None:
            sys.exit(f"limits_e2e: needs {program} (package {package})")
    enter_test_namespaces()
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
