"""Runs qv-scanner-rtc as its parent does: a bundle laid out around a copy of
the program, JSON lines written to its standard input, its standard output
read back line by line with deadlines.

The bundle is <work>/<name>/bin/qv-scanner-rtc with the fixture pages in
<work>/<name>/Resources/rtc, the place the receiver looks for its page (its
own path, two components up, then Resources/rtc). The program is hard-linked
(copied across file systems), since a symbolic link would resolve to the
build tree.
"""
import json
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from own_leaks import own_leaks  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
FAILURE_LINE = b'{"type":"failure","result":"receiver_unavailable"}\n'
# Leaks inside GTK's font cache and the JavaScript engine's own start-up
# data are the libraries', not the receiver's.
LSAN_SUPPRESSIONS = os.path.join(HERE, "lsan.supp")


class Receiver:
    def __init__(self, program, work, leave_out=(), env=None):
        # A space and a non-ASCII letter in the path: the page's file URL is
        # escaped, and the receiver must still know its own page.
        self.bundle = tempfile.mkdtemp(dir=work, prefix="bundle \u0142 ")
        os.makedirs(os.path.join(self.bundle, "bin"))
        pages = os.path.join(self.bundle, "Resources", "rtc")
        os.makedirs(pages)
        for name in os.listdir(FIXTURES):
            if name not in leave_out:
                shutil.copy(os.path.join(FIXTURES, name), pages)
        self.program = os.path.join(self.bundle, "bin", "qv-scanner-rtc")
        try:
            os.link(program, self.program)
        except OSError:
            shutil.copy2(program, self.program)
        environment = dict(os.environ if env is None else env)
        lsan = environment.get("LSAN_OPTIONS", "")
        # Leaks are reported but leave the exit status alone: wait() sorts the
        # receiver's own from what an unloaded library left behind.
        environment["LSAN_OPTIONS"] = ((lsan + ":" if lsan else "") + "suppressions=" + LSAN_SUPPRESSIONS
                                       + ":exitcode=0")
        self.stderr = open(os.path.join(self.bundle, "stderr.txt"), "wb")
        self.started = time.monotonic()
        # Started from its bin folder by a bare name, as a parent that finds
        # it on PATH would: argv[0] says nothing of where it lives.
        self.process = subprocess.Popen(["qv-scanner-rtc"], executable=self.program, cwd="/",
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.stderr, env=environment)
        self.buffer = b""
        self.output_open = True

    # Standard input.
    def send(self, line):
        """Writes one line: an object as compact JSON, bytes as they are."""
        data = line if isinstance(line, bytes) else json.dumps(line, separators=(",", ":")).encode()
        self.write(data + b"\n")

    def write(self, data):
        self.process.stdin.write(data)
        self.process.stdin.flush()

    def close_input(self):
        self.process.stdin.close()

    # Standard output.
    def read_line(self, timeout=20.0):
        """The next line with its line feed; None at end of output.
        Raises AssertionError when no line comes within the timeout."""
        deadline = time.monotonic() + timeout
        fd = self.process.stdout.fileno()
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no line from the receiver within %.0f s (stderr: %s)"
                                     % (timeout, self.stderr_text()[-2000:]))
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                continue
            chunk = os.read(fd, 1 << 20)
            if not chunk:
                if self.buffer:
                    raise AssertionError("output ended inside a line: %r" % self.buffer[:200])
                return None
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line + b"\n"

    def expect_quiet(self, until):
        """Asserts that no output comes before the monotonic time until: for
        what must not happen at all, which no event marks."""
        fd = self.process.stdout.fileno()
        while not self.buffer:
            left = until - time.monotonic()
            ready, _, _ = select.select([fd], [], [], max(left, 0))
            if ready:
                chunk = os.read(fd, 1 << 20)
                if not chunk:
                    raise AssertionError("output ended; stderr: %s" % self.stderr_text()[-2000:])
                self.buffer += chunk
            elif left <= 0:
                return
        raise AssertionError("unexpected output %r" % self.buffer[:300])

    def read_message(self, timeout=20.0):
        line = self.read_line(timeout)
        assert line is not None, "output ended; stderr: %s" % self.stderr_text()[-2000:]
        return json.loads(line)

    def close_output(self):
        self.process.stdout.close()
        self.output_open = False

    # The process.
    def wait(self, timeout=20.0):
        """The exit status once the receiver has ended by itself."""
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the receiver did not end within %.0f s" % timeout)
        self.stderr.flush()
        leaks = own_leaks(self.stderr_text())
        assert not leaks, "leaks:\n" + "\n".join(leaks)[-6000:]
        return status

    def expect_end(self, lines=(), timeout=20.0):
        """Reads the given lines, then the end of output and a clean exit."""
        for expected in lines:
            got = self.read_line(timeout)
            assert got == expected, "expected %r, got %r" % (expected, got)
        extra = self.read_line(timeout)
        assert extra is None, "unexpected line %r" % extra[:200]
        status = self.wait(timeout)
        assert status == 0, "exit status %d; stderr: %s" % (status, self.stderr_text()[-3000:])

    def web_processes(self):
        """Pids of the receiver's own web content processes (its descendants,
        wherever the engine's sandbox put them in the tree)."""
        parents = {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry, "rb") as f:
                    stat = f.read()
            except OSError:
                continue
            # The command name is in parentheses and may hold spaces.
            after = stat[stat.rindex(b")") + 2:].split()
            parents[int(entry)] = (int(after[1]), stat[stat.index(b"(") + 1:stat.rindex(b")")])
        found, todo = [], [self.process.pid]
        while todo:
            parent = todo.pop()
            for pid, (ppid, name) in parents.items():
                if ppid == parent:
                    todo.append(pid)
                    if name.startswith(b"WebKitWebProces"):
                        found.append(pid)
        return found

    def stderr_text(self):
        self.stderr.flush()
        with open(self.stderr.name, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for stream in (self.process.stdin, self.process.stdout):
            try:
                if stream and not stream.closed:
                    stream.close()
            except BrokenPipeError:
                pass
        self.stderr.close()
        shutil.rmtree(self.bundle, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def killed_by(status):
    """The signal that ended a process, from its Popen return code."""
    return signal.Signals(-status).name if status < 0 else None
