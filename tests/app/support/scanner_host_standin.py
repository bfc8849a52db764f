#!/usr/bin/python3
"""A scripted stand-in for the scan process the app starts (qv-scanner-host).

Only the line protocol is fixed between the app and the real host: one JSON
object per line each way. This script plays the host's side of it, one
scripted behaviour per run, chosen by the environment (the app passes its
environment on to the child):

    STANDIN_MODE     the behaviour of a scan run (no arguments); see MODES
    STANDIN_PREFORM  the behaviour with --detect-preform: available (default), none
    STANDIN_LOG      a file to which every line read on standard input is appended
    STANDIN_FLOOD    for the mode "flood": "SECONDS LINES", how long and how many
                     lines at most it writes (either may be 0: no limit)
    STANDIN_COUNT    for the mode "flood": a file that holds the number of lines
                     written so far, and "done N" once the flood is over
    STANDIN_FLOOD_END  for the mode "flood": "bad" ends the flood with a line
                     that is not JSON instead of its "end", noting
                     {"pid": its pid, "at": the monotonic time} in
                     STANDIN_COUNT + ".bad" just before, and waits to be killed
    STANDIN_NOTE     a file to which the modes "end-then-linger" and "bad-line-watch"
                     append what they did, one {"event": ..., "at": the monotonic
                     time} a line

It writes nothing but protocol lines to standard output.
"""

import json
import os
import signal
import subprocess
import sys
import time

MAX_LINE = 8388608


def emit(obj, end=b"\n"):
    sys.stdout.buffer.write(json.dumps(obj, separators=(",", ":")).encode() + end)
    sys.stdout.buffer.flush()


def raw(data):
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()


def log(line):
    path = os.environ.get("STANDIN_LOG")
    if path:
        with open(path, "ab") as f:
            f.write(line)


def read_line():
    line = sys.stdin.buffer.readline()
    if line:
        log(line)
    return line


def read_until_eof():
    while read_line():
        pass


def wait_forever():
    while True:
        time.sleep(60)


def padded(type_name, length):
    """A message line of exactly `length` bytes, line feed not counted."""
    head = b'{"type":"%s","pad":"' % type_name.encode()
    tail = b'"}'
    return head + b"x" * (length - len(head) - len(tail)) + tail


def scan():
    read_line()  # the scan order
    emit({"type": "progress", "stage": "before-begin"})
    emit({"type": "begin", "scanId": "lab"})
    emit({"type": "progress", "n": 1})
    emit({"type": "progress", "n": 2})
    emit({"type": "end", "outcome": "done", "printers": 0})
    emit({"type": "progress", "n": 3})


def hold():
    """Begins, relays what it is sent to its log, answers "cancel" with its own end."""
    read_line()
    emit({"type": "begin"})
    while True:
        line = read_line()
        if not line:
            return
        try:
            kind = json.loads(line).get("type")
        except ValueError:
            kind = None
        if kind in ("cancel", "viewError"):
            emit({"type": "progress", "n": 9})
            emit({"type": "end", "outcome": "host-stopped"})
        elif kind in ("ack", "credential"):
            emit({"type": "progress", "echo": kind})


def framing(bad):
    emit({"type": "progress", "n": 1})
    raw(bad + b"\n")
    try:
        emit({"type": "progress", "n": 2})
    except BrokenPipeError:
        # The app stops reading at the bad line; ending here on our own would
        # hide whether the app kills us, so wait for that as before.
        pass
    wait_forever()


def group_leader():
    os.setpgid(0, 0)
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    grandchild = subprocess.Popen(["sleep", "60"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
    emit({"type": "begin", "grandchild": grandchild.pid})
    wait_forever()


def detached_reader():
    """Begins, then leaves its input to a grandchild in a session of its own,
    which logs every line until end of input: what the app wrote just before
    killing this process can still be seen."""
    read_line()
    code = ("import os,sys\n"
            "for line in sys.stdin.buffer:\n"
            "    open(os.environ['STANDIN_LOG'],'ab').write(line)\n")
    subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                     start_new_session=True)
    emit({"type": "begin"})
    wait_forever()


def flood():
    """Begins, then writes numbered "progress" lines of 200 bytes each as fast
    as its output takes them, for a while or a number of lines, then its own
    "end" with the count. A blocked write blocks it, as a real host blocks."""
    read_line()
    seconds, lines = (float(part) for part in os.environ.get("STANDIN_FLOOD", "20 0").split())
    count_file = os.environ.get("STANDIN_COUNT")

    def note(text):
        if count_file:
            with open(count_file + ".new", "w") as f:
                f.write(text)
            os.replace(count_file + ".new", count_file)

    emit({"type": "begin", "flood": True})
    head = b'{"type":"progress","n":%d,"pad":"'
    out = sys.stdout.buffer
    deadline = time.monotonic() + seconds if seconds else None
    n = 0
    batch = 64
    while (deadline is None or time.monotonic() < deadline) and (not lines or n < lines):
        take = min(batch, int(lines) - n) if lines else batch
        chunk = bytearray()
        for i in range(n, n + take):
            line = head % i
            chunk += line + b"x" * (199 - len(line) - 2) + b'"}\n'
        out.write(chunk)
        out.flush()
        n += take
        note(str(n))
    if os.environ.get("STANDIN_FLOOD_END") == "bad":
        # Noted first: the app may kill this process as soon as it reads the line.
        if count_file:
            with open(count_file + ".bad.new", "w") as f:
                json.dump({"pid": os.getpid(), "at": time.monotonic()}, f)
            os.replace(count_file + ".bad.new", count_file + ".bad")
        raw(b"this line is not JSON\n")
        wait_forever()
    emit({"type": "end", "outcome": "done", "lines": n})
    note("done %d" % n)


def note(event):
    path = os.environ.get("STANDIN_NOTE")
    if path:
        with open(path, "a") as f:
            f.write(json.dumps({"event": event, "at": time.monotonic()}) + "\n")


def end_then_linger():
    """Ends its scan, then goes on running for 2 s before it exits, as a host
    that still tidies up after its last message."""
    read_line()
    emit({"type": "begin"})
    emit({"type": "progress", "n": 1})
    emit({"type": "end", "outcome": "done"})
    note("end")
    time.sleep(2)
    emit({"type": "progress", "n": 2})
    note("exit")


def bad_line_watch():
    """Writes a line, then a bad one, then keeps writing until its output is
    closed: the app's reader has met the bad line. Notes that, and waits."""
    emit({"type": "progress", "n": 1})
    raw(b"\n")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            emit({"type": "progress", "n": 2})
        except BrokenPipeError:
            note("output-closed")
            wait_forever()
        time.sleep(0.01)


def report():
    emit({"type": "begin", "cwd": os.getcwd(), "stderr": os.readlink("/proc/self/fd/2"),
          "fds": sorted(int(fd) for fd in os.listdir("/proc/self/fd")), "args": sys.argv[1:]})


MODES = {
    "scan": scan,
    "hold": hold,
    "denied": lambda: (read_line(), emit({"type": "denied", "status": "hostSaysNo", "detail": [1, 2]})),
    "crash-after-begin": lambda: (read_line(), emit({"type": "begin"}), os._exit(70)),
    "exit-silently": lambda: None,
    "empty-line": lambda: framing(b""),
    "blank-line": lambda: framing(b"   "),
    "array": lambda: framing(b'[{"type":"progress"}]'),
    "true": lambda: framing(b"true"),
    "broken": lambda: framing(b'{"type":"progress",'),
    "bad-utf8": lambda: framing(b'{"type":"progress","name":"\xc3\x28"}'),
    "duplicate-key": lambda: framing(b'{"type":"progress","type":"end"}'),
    "two-in-one-write": lambda: raw(b'{"type":"progress","n":1}\n{"type":"progress","n":2}\n'),
    "split": lambda: [(raw(piece), time.sleep(0.05)) for piece in (b'{"type":"pro', b'gress","n"', b':1}\n')],
    "crlf": lambda: raw(b'{"type":"progress","n":1}\r\n'),
    "no-final-newline": lambda: raw(b'{"type":"progress","n":1}\n{"type":"progress","n":2}'),
    "line-8388608": lambda: (raw(padded("record", MAX_LINE) + b"\n"), emit({"type": "progress", "n": 2})),
    "line-8388609": lambda: (raw(padded("record", MAX_LINE + 1) + b"\n"), emit({"type": "progress", "n": 2}),
                             wait_forever()),
    "tail-8388609": lambda: (emit({"type": "progress", "n": 1}), raw(b"x" * (MAX_LINE + 1)), wait_forever()),
    "exit-on-eof": lambda: (emit({"type": "begin"}), read_until_eof()),
    "ignore-term": lambda: (signal.signal(signal.SIGTERM, signal.SIG_IGN), emit({"type": "begin"}),
                            read_until_eof(), wait_forever()),
    "term-only": lambda: (emit({"type": "begin"}), read_until_eof(), wait_forever()),
    "group-leader": group_leader,
    "stop-reading": lambda: (emit({"type": "begin"}), wait_forever()),
    "detached-reader": detached_reader,
    "report": report,
    "flood": flood,
    "end-then-linger": end_then_linger,
    "bad-line-watch": bad_line_watch,
}


def main():
    if sys.argv[1:] == ["--detect-preform"]:
        if os.environ.get("STANDIN_PREFORM", "available") == "available":
            emit({"type": "progress"})
            emit({"type": "preformAvailable", "version": "lab"})
        return 0
    MODES[os.environ.get("STANDIN_MODE", "scan")]()
    return 0


if __name__ == "__main__":
    sys.exit(main())
