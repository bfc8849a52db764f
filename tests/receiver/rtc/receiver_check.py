#!/usr/bin/env python3
"""The camera receiver driven as its parent drives it, one case per run:

    receiver_check.py --program PATH --work DIR CASE

Each case starts qv-scanner-rtc on the fixture pages of fixtures/ (a stand-in
receiver page whose commands' "do" member asks it to echo, start the worker,
post a message of a given size or shape, navigate, post from a frame of its
own making, frame a copy of itself, or make receiveCommand throw) and checks
what reaches standard output and how the program ends.
Needs a display (run it under tests/support/run_under_xvfb.sh) and no network.
"""
import argparse
import contextlib
import json
import os
import signal
import sys
import time

from receiver_harness import FAILURE_LINE, Receiver, killed_by

MAX_COMMAND = 196607
MAX_MESSAGE = 2097152
# A local page loads in a frame within a few hundred milliseconds even on a
# busy machine; a framed copy that was let through has posted by then.
FRAME_LOAD_SECONDS = 3.0


def command_of_size(size, end=b"\n"):
    """A "start" command whose line is exactly size bytes before its end."""
    head, tail = b'{"type":"start","pad":"', b'"}'
    return head + b"x" * (size - len(head) - len(tail)) + tail + end


def echo_of(message):
    assert message.get("type") == "echo", "expected an echo, got %r" % str(message)[:200]
    return message["command"]


def case_longest_command(ctx):
    # The longest line is forwarded, with either line end; one byte more
    # ends the program without a line.
    with ctx.receiver() as receiver:
        receiver.write(command_of_size(MAX_COMMAND))
        assert len(echo_of(receiver.read_message())["pad"]) == MAX_COMMAND - 25
        receiver.write(command_of_size(MAX_COMMAND, b"\r\n"))
        assert len(echo_of(receiver.read_message())["pad"]) == MAX_COMMAND - 25
        receiver.write(command_of_size(MAX_COMMAND + 1))
        receiver.expect_end()


def case_refused_lines(ctx):
    # After an accepted command, each of these ends the program quietly.
    refused = [
        b'{"type":"stop"}',
        b'{}',
        b'[{"type":"start"}]',
        b'"start"',
        b'not json',
        b'{"type":"start","name":"\xc3"}',
        b'{"type":"start"} trailing',
        b'',
    ]
    with ctx.receivers(len(refused)) as receivers:
        for receiver, line in zip(receivers, refused):
            receiver.send({"type": "start", "n": 1})
            receiver.send(line)
        for receiver, line in zip(receivers, refused):
            assert echo_of(receiver.read_message()) == {"type": "start", "n": 1}, line
            receiver.expect_end()


def case_empty_input(ctx):
    with ctx.receiver() as receiver:
        receiver.close_input()
        started = time.monotonic()
        receiver.expect_end(timeout=10)
        print("empty input: ended %.0f ms after its input closed" % ((time.monotonic() - started) * 1000))


def case_page_message_size(ctx):
    with ctx.receiver() as receiver:
        receiver.send({"type": "start", "do": "size", "size": MAX_MESSAGE - 1})
        line = receiver.read_line()
        assert len(line) == MAX_MESSAGE and line.endswith(b"\n") and line.count(b"\n") == 1, len(line)
        assert json.loads(line)["type"] == "big"
        receiver.send({"type": "start", "do": "size", "size": MAX_MESSAGE})
        receiver.expect_end([FAILURE_LINE])


def case_refused_page_messages(ctx):
    # Bodies that are no object, or that JSON cannot write, lose the page.
    bodies = ["string", "array", "number", "null", "date", "cyclic"]
    with ctx.receivers(len(bodies)) as receivers:
        for receiver, body in zip(receivers, bodies):
            receiver.send({"type": "start", "do": "post", "body": body})
        for receiver, body in zip(receivers, bodies):
            line = receiver.read_line()
            assert line == FAILURE_LINE, "%s: %r" % (body, line)
            receiver.expect_end()


def case_missing_worker_source(ctx):
    with ctx.receiver(leave_out=("camera-rtc.js",)) as receiver:
        # Nothing written: the failure comes at launch.
        receiver.expect_end([FAILURE_LINE])


def case_missing_page(ctx):
    with ctx.receiver(leave_out=("receiver.html",)) as receiver:
        receiver.send({"type": "start"})
        receiver.expect_end([FAILURE_LINE])


def case_navigation_cancelled(ctx):
    # Another file of the folder, the page itself with a query, a new window
    # and a frame: none loads, and the receiver page stays and answers.
    for target in ["other.html", "receiver.html?again", "about:blank"]:
        with ctx.receiver() as receiver:
            receiver.send({"type": "start", "do": "navigate", "to": target})
            stayed = receiver.read_message()
            assert stayed["type"] == "stayed", "%s: %r" % (target, stayed)
            assert stayed["href"].endswith("/Resources/rtc/receiver.html"), stayed["href"]
            receiver.send({"type": "answer", "after": target})
            assert echo_of(receiver.read_message()) == {"type": "answer", "after": target}
            receiver.close_input()
            receiver.expect_end()


def case_frame_posts_refused(ctx):
    # A frame of the page's own making that posts to the message handler
    # itself loses the page: nothing it posted, and nothing after it, is
    # relayed; neither is a wrapper like the bridge's without this run's
    # token. The page's own posts are relayed until then.
    posts = ["message", "guessed", "untokened"]
    with ctx.receivers(len(posts)) as receivers:
        for receiver, post in zip(receivers, posts):
            receiver.send({"type": "start", "n": 1})
            receiver.send({"type": "start", "do": "blank-frame", "post": post})
        for receiver, post in zip(receivers, posts):
            assert echo_of(receiver.read_message()) == {"type": "start", "n": 1}, post
            line = receiver.read_line()
            assert line == FAILURE_LINE, "%s: %r" % (post, line)
            receiver.expect_end()


def case_framed_copy_refused(ctx):
    # The receiver page itself in a frame passes the navigation's address
    # check; only the main-frame check keeps it out. A copy that loaded
    # would post at once, so the receiver is given a quiet while in which a
    # loaded copy would have posted; the page then still answers.
    elements = ["iframe", "object"]
    with ctx.receivers(len(elements)) as receivers:
        for receiver, element in zip(receivers, elements):
            receiver.send({"type": "start", "do": "framed-copy", "element": element})
        for receiver, element in zip(receivers, elements):
            assert echo_of(receiver.read_message())["element"] == element
        quiet_until = time.monotonic() + FRAME_LOAD_SECONDS
        for receiver, element in zip(receivers, elements):
            receiver.expect_quiet(quiet_until)
            receiver.send({"type": "answer", "after": element})
            assert echo_of(receiver.read_message()) == {"type": "answer", "after": element}
            receiver.close_input()
            receiver.expect_end()


def case_nested_values(ctx):
    command = {
        "type": "answer",
        "sdp": "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n",
        "nothing": None,
        "list": [None, 0, -1.5, 1e300, True, False, "", [], {}, [[None]]],
        "deep": {"a": {"b": {"c": [1, {"d": None}]}}},
        "text": "\u0142\u00f3d\u017a \u2028 \"quoted\" \\ \t \u0001 \U0001f4f7",
    }
    with ctx.receiver() as receiver:
        receiver.send(command)
        receiver.send(json.dumps(command, ensure_ascii=False, indent=1).replace("\n", " ").encode())
        assert echo_of(receiver.read_message()) == command
        assert echo_of(receiver.read_message()) == command
        receiver.close_input()
        receiver.expect_end()


def case_order_before_refused_line(ctx):
    # Written at once, before the page has even loaded: every command before
    # the refused line reaches the page, in order, and nothing after it.
    with ctx.receiver() as receiver:
        lines = b"".join(b'{"type":"%s","n":%d}\r\n' % (b"start" if n % 2 else b"answer", n) for n in range(40))
        receiver.write(lines + b'{"type":"other"}\n{"type":"start","n":99}\n')
        for n in range(40):
            assert echo_of(receiver.read_message())["n"] == n
        receiver.expect_end()


def case_web_process_killed(ctx):
    with ctx.receiver() as receiver:
        receiver.send({"type": "start"})
        echo_of(receiver.read_message())
        pids = receiver.web_processes()
        assert len(pids) == 1, "web processes: %r" % pids
        os.kill(pids[0], signal.SIGKILL)
        receiver.expect_end([FAILURE_LINE])


def case_receive_command_throws(ctx):
    with ctx.receiver() as receiver:
        receiver.send({"type": "start", "do": "throw"})
        echo_of(receiver.read_message())
        receiver.send({"type": "start"})
        receiver.expect_end([FAILURE_LINE])


def case_closed_output(ctx):
    # A parent that stops reading: the receiver's writes fail, and it ends
    # by its input as usual, not by SIGPIPE.
    with ctx.receiver() as receiver:
        receiver.send({"type": "start"})
        echo_of(receiver.read_message())
        receiver.close_output()
        for n in range(3):
            receiver.send({"type": "start", "n": n})
        receiver.send({"type": "start", "do": "size", "size": 100000})
        time.sleep(1.0)
        status = receiver.process.poll()
        assert status is None, "the receiver ended (%s) with its output closed" % (killed_by(status) or status)
        receiver.close_input()
        status = receiver.wait()
        assert status == 0, "exit %s" % (killed_by(status) or status)


def case_worker_and_probe(ctx):
    # The blob worker starts from the file page; and what the engine offers
    # for camera negotiation, recorded with the launch-to-first-message time.
    with ctx.receiver() as receiver:
        receiver.send({"type": "start", "do": "probe"})
        probe = receiver.read_message()
        first = (time.monotonic() - receiver.started) * 1000
        assert probe["type"] == "probe"
        assert probe["rtc"] in ("undefined", "function"), probe
        print("WebRTC probe: typeof RTCPeerConnection = %s, typeof webkitRTCPeerConnection = %s"
              % (probe["rtc"], probe["webkitRtc"]))
        print("launch to first message: %.0f ms" % first)
        receiver.send({"type": "start", "do": "worker"})
        worker = receiver.read_message()
        assert worker == {"type": "worker", "hello": {"type": "hello", "protocol": "blob:", "hasFetch": True}}, worker
        receiver.close_input()
        receiver.expect_end()


def case_no_display(ctx):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    with ctx.receiver(env=env) as receiver:
        assert receiver.read_line() == FAILURE_LINE
        assert receiver.read_line() is None
        assert receiver.wait() == 1


CASES = {name[len("case_"):]: fn for name, fn in globals().items() if name.startswith("case_")}


class Context:
    def __init__(self, program, work):
        self.program = program
        self.work = work

    def receiver(self, leave_out=(), env=None):
        return Receiver(self.program, self.work, leave_out, env)

    @contextlib.contextmanager
    def receivers(self, count):
        """Receivers run side by side, one for each case of a table."""
        started = []
        try:
            for _ in range(count):
                started.append(self.receiver())
            yield started
        finally:
            for receiver in started:
                receiver.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("cases", nargs="+", choices=sorted(CASES))
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    context = Context(os.path.abspath(args.program), os.path.abspath(args.work))
    passed = failed = 0
    for name in args.cases:
        started = time.monotonic()
        try:
            CASES[name](context)
        except Exception as error:  # noqa: BLE001 - any fault fails the case, the next still runs
            failed += 1
            print("FAIL %s: %s" % (name, error))
            continue
        passed += 1
        print("ok %s (%.1f s)" % (name, time.monotonic() - started))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
