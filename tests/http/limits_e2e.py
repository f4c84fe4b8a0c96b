#!/usr/bin/env python3
"""End-to-end tests of the limits of one read of the configuration, against loopback
servers that misbehave without end: one that answers every path with one more import,
and bodies that never end, as one endless line or as endless short lines; and against a
server that trickles and a FIFO whose writer stays idle, which the read's time limit ends.

    in_namespaces.sh python3 limits_e2e.py path/to/Fernhollow [TestClass ...]

The classes of the time limit wait it out, two minutes each: the build runs them as tests
of their own, in one build only (tests/http/CMakeLists.txt).

Like http_e2e.py it runs in network and mount namespaces of its own, holding nothing but
loopback, and refuses to run anywhere else."""

import fcntl
import os
import re
import shlex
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
# A cross build runs the program through the emulator that runs its tests (the words of
# CMAKE_CROSSCOMPILING_EMULATOR, from CTest); the command is the emulator and the binary.
EMULATOR = shlex.split(os.environ.get("FERNHOLLOW_EMULATOR", ""))
COMMAND = None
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
# The program's time limit for one read, and the pause of the trickling server before
# each byte: under the program's limit without data (60 s), so that only the read's own
# limit can end it.
TIME_LIMIT_SECONDS = 120
TRICKLE_SECONDS = 50
# A step that waits out the time limit.
TIME_LIMIT_PATIENCE_SECONDS = TIME_LIMIT_SECONDS + PATIENCE_SECONDS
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


def too_slow(source, line):
    return (f"config file [{source}] is too slow at line {line}: a read takes at most "
            f"{TIME_LIMIT_SECONDS} seconds")


def trickling(body):
    """A body sent a byte at a time, TRICKLE_SECONDS before each."""
    return Reply(200, body, drip=(0, len(body), TRICKLE_SECONDS))


class IdleFifo:
    """A FIFO in folder whose writer, the test, is there from the start and sends only
    what it is given at first."""

    def __init__(self, folder, name, sent=b""):
        self.path = os.path.join(folder, name)
        os.mkfifo(self.path)
        # Opened for reading too, so that opening does not wait for a reader.
        self.fd = os.open(self.path, os.O_RDWR | os.O_NONBLOCK)
        os.write(self.fd, sent)

    def close(self):
        os.close(self.fd)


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
        process = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name, *COMMAND, *args],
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
        self.process = subprocess.Popen([*COMMAND, *args], env=environment, stdout=subprocess.PIPE,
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

    def wait_for_message(self, message, hang_up_again=False, patience=PATIENCE_SECONDS):
        """Whether the message is written within the patience, reading standard error
        only; with hang_up_again, a hang-up signal is sent again at each pause, since one
        that arrives while a re-read is still running is dropped."""
        deadline = time.monotonic() + patience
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


# JPEGs without their RAW in a tree that a run cleans: far more "Deleting" lines than the
# run's output pipe holds.
LOST_JPEGS = 300


def tree_to_clean(case):
    """One pair, so that the guard lets the run go on, and LOST_JPEGS without their RAW;
    removed when the case ends."""
    tree = tempfile.mkdtemp(prefix="fernhollow-limits-")
    case.addCleanup(shutil.rmtree, tree)
    for name in ["keep.jpg", "keep.cr2"] + [f"lost{i:03}.jpg" for i in range(LOST_JPEGS)]:
        open(os.path.join(tree, name), "w").close()
    return tree


def finish_deleting_every_lost_jpeg(case, run, tree, messages):
    """Lets the run of tree_to_clean(case) go on to its end: status 0, the messages, and,
    since dryRun = false from before any failed re-read held, every lost JPEG gone."""
    status = run.finish()
    log = run.log()
    case.assertEqual(status, 0, log[-2000:])
    case.assertEqual(run.messages(), messages)
    case.assertEqual(log.count("Deleting "), LOST_JPEGS)
    case.assertEqual(sorted(os.listdir(tree)), ["keep.cr2", "keep.jpg"])


class HangUpDuringARun(unittest.TestCase):
    """A re-read that reaches a limit while the run deletes fails like any other: the run
    goes on with the values it had, and a later re-read reads again."""

    def setUp(self):
        SERVER.routes.clear()
        SERVER.every_other_path = None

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
        tree = tree_to_clean(self)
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
        finish_deleting_every_lost_jpeg(self, run, tree, [message, changed])


class TimeLimitAtStartUp(unittest.TestCase):
    """A read at start-up held by a server that sends a byte now and then, or by a FIFO
    whose writer stays idle, fails at the time limit, as any failed read does: status 1,
    nothing on standard output, the one message; -allowMissingConfig changes nothing."""

    def test_a_trickle_and_an_idle_fifo_end_at_the_time_limit(self):
        SERVER.routes["/trickle.ini"] = trickling("dryRun = false\n")
        url = SERVER.url("/trickle.ini")
        folder = tempfile.mkdtemp(prefix="fernhollow-limits-")
        self.addCleanup(shutil.rmtree, folder)
        fifo = IdleFifo(folder, "idle.fifo", b"dryRun = false\n")
        self.addCleanup(fifo.close)
        main = os.path.join(folder, "main.ini")
        with open(main, "w") as f:
            f.write("logLevel = debug\n#import idle.fifo\n")
        cases = [
            ("a trickling server", [f"-config={url}"], too_slow(url, 1)),
            ("an idle FIFO, imported, with -allowMissingConfig",
             [f"-config={main}", "-allowMissingConfig"], too_slow(fifo.path, 2)),
        ]
        environment = {k: v for k, v in os.environ.items() if not k.lower().endswith("_proxy")}
        # All at once: each waits out the same limit.
        started = time.monotonic()
        processes = [subprocess.Popen([*COMMAND, *args, "-dumpflags"], env=environment,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                     for _, args, _ in cases]
        for process in processes:
            self.addCleanup(process.wait)
            self.addCleanup(process.kill)
        for (what, _, message), process in zip(cases, processes):
            with self.subTest(what):
                stdout, stderr = process.communicate(timeout=TIME_LIMIT_PATIENCE_SECONDS)
                self.assertGreaterEqual(time.monotonic() - started, TIME_LIMIT_SECONDS)
                self.assertEqual((process.returncode, text(stdout), messages_of(text(stderr))),
                                 (1, "", [message]))


class TimeLimitDuringARun(unittest.TestCase):
    """A re-read held by a trickling server or an idle FIFO while the run deletes fails at
    the time limit: the run goes on with the values it had, and the next hang-up reads the
    configuration as it is then, so that an edit made meanwhile is not lost."""

    def test_a_held_reread_ends_at_the_time_limit_and_rereading_goes_on(self):
        folder = tempfile.mkdtemp(prefix="fernhollow-limits-")
        self.addCleanup(shutil.rmtree, folder)
        fifo = IdleFifo(folder, "idle.fifo")
        self.addCleanup(fifo.close)
        main = os.path.join(folder, "main.ini")
        url = SERVER.url("/c.ini")
        SERVER.routes["/c.ini"] = Reply(200, "dryRun = false\n")

        def write_main(text):
            with open(main + ".new", "w") as f:
                f.write(text)
            os.replace(main + ".new", main)

        write_main("dryRun = false\n")
        # The source each run reads, and how to make it hold a re-read and let it go.
        cases = [
            ("a trickling server", url,
             lambda: SERVER.routes.__setitem__("/c.ini", trickling("dryRun = true\n")),
             lambda: SERVER.routes.__setitem__(
                 "/c.ini", Reply(200, "dryRun = false\nlogLevel = debug\n")),
             too_slow(url, 1)),
            ("an idle FIFO, imported", main,
             lambda: write_main("dryRun = false\n#import idle.fifo\n"),
             lambda: write_main("dryRun = false\nlogLevel = debug\n"),
             too_slow(fifo.path, 1)),
        ]
        runs = []
        for what, source, _, _, _ in cases:
            tree = tree_to_clean(self)
            run = Run([f"-config={source}", f"-imagesRootPath={tree}"])
            self.addCleanup(run.kill)
            runs.append((run, tree))
        for run, _ in runs:
            run.read_output_until("Starting to delete")

        # The deletion loops are under way, and cannot end while their pipes stay full.
        hung_up = time.monotonic()
        for (_, _, hold, _, _), (run, _) in zip(cases, runs):
            hold()
            run.process.send_signal(signal.SIGHUP)
        for (what, _, _, _, message), (run, _) in zip(cases, runs):
            with self.subTest(what):
                self.assertTrue(run.wait_for_message(message,
                                                     patience=TIME_LIMIT_PATIENCE_SECONDS),
                                run.messages())
                self.assertGreaterEqual(time.monotonic() - hung_up, TIME_LIMIT_SECONDS)
                self.assertIsNone(run.process.poll(), "the failed re-read ended the run")

        # Re-reading goes on: the configuration as edited meanwhile is read on a later
        # hang-up.
        changed = "read updated config. Modified flags are: map[logLevel:debug]"
        for (what, _, _, release, message), (run, tree) in zip(cases, runs):
            with self.subTest(what):
                release()
                self.assertTrue(run.wait_for_message(changed, hang_up_again=True),
                                run.messages())
                finish_deleting_every_lost_jpeg(self, run, tree, [message, changed])


def main():
    global BINARY, COMMAND
    if len(sys.argv) < 2:
        sys.exit("usage: in_namespaces.sh limits_e2e.py PATH_TO_FERNHOLLOW [unittest arguments]")
    BINARY = os.path.abspath(sys.argv.pop(1))
    COMMAND = [*EMULATOR, BINARY]
    for program, package in (("ip", "iproute2"), ("/usr/bin/time", "time")):
        if shutil.which(program) is None:
            sys.exit(f"limits_e2e: needs {program} (package {package})")
    enter_test_namespaces()
    unittest.main(verbosity=2)


if __name__ == "__main__":
    main()
