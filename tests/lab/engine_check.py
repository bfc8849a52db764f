"""What the engine checkers share: failed checks collected, the engine run as
a parent process would run it, keyword lines and trace records picked out and
the case chosen from the command line.

A checker is started as `CHECKER ENGINE CASE` inside a lab's scanner namespace
and ends with `main(__doc__, {case name: function(engine path)})`.
"""

import json
import subprocess
import sys
import threading
import time

RUN_TIMEOUT = 150
WHOLE_LAN_TIMEOUT = 200  # a whole-LAN discovery may take its full budget

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED: " + what, file=sys.stderr)
    return condition


def keyword(lines, word):
    """The lines of `lines` that carry the keyword `word`."""
    return [line for line in lines if line.startswith(word + " ")]


def metadata(record):
    """A trace record's metadata object ({} when it has none)."""
    value = record.get("metadata")
    return value if isinstance(value, dict) else {}


def requests_of(records, path_prefix):
    """The HTTP requests of the trace whose path begins with `path_prefix`."""
    return [r for r in records if r.get("direction") == "send" and r.get("transport") == "http"
            and str(metadata(r).get("path", "")).startswith(path_prefix)]


def responses_of(records, path_prefix):
    """The HTTP responses of the trace whose path begins with `path_prefix`."""
    return [r for r in records if r.get("direction") == "receive" and r.get("transport") == "http"
            and str(metadata(r).get("path", "")).startswith(path_prefix)]


def payload_with(records, key):
    """The payloads of the trace records whose payload object has the member `key`."""
    return [r["payload"] for r in records if isinstance(r.get("payload"), dict) and key in r["payload"]]


class EngineRun:
    """One engine run (command: its path, or a wrapper and its arguments).

    Reads standard error line by line and answers AUTH prompts with
    `answers`, in order; once they are used up, the next prompt closes the
    engine's standard input. With `close_stdout_after` set, the read end of
    standard output is closed once a trace record has arrived and that line
    has appeared on standard error; `closed_at` then says when (a run that
    ended first is closed after `ended_at`).
    """

    def __init__(self, command, args, answers=None, stdin=subprocess.PIPE, timeout=RUN_TIMEOUT,
                 close_stdout_after=None):
        self.args = args
        self.answers = list(answers or [])
        self.err = []
        self.closed_at = None
        self._close_after = close_stdout_after
        self._close_line_seen = threading.Event()
        self._raw_out = []
        started = time.monotonic()
        process = subprocess.Popen([*command, *args], stdin=stdin, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        reader = threading.Thread(target=self._read_stdout, args=(process.stdout, timeout), daemon=True)
        reader.start()
        timer = threading.Timer(timeout, process.kill)
        timer.start()
        try:
            for raw in process.stderr:
                line = raw.decode("utf-8", "replace").rstrip("\n")
                self.err.append(line)
                if line == self._close_after:
                    self._close_line_seen.set()
                if line.startswith("AUTH "):
                    self._answer(process, json.loads(line[5:]))
            process.wait()
        finally:
            timer.cancel()
        self.ended_at = time.monotonic()
        self._close_line_seen.set()  # a reader still waiting for the line gives up
        reader.join(10)
        self.seconds = self.ended_at - started
        self.code = process.returncode
        self.out_text = "".join(self._raw_out)
        self.out = [line.rstrip("\n") for line in self._raw_out]
        shown = " ".join([*command[1:], *args])  # a wrapper's arguments, then the engine's
        print("$ engine %s -> %d in %.1f s\n%s" % (shown, self.code, self.seconds, "\n".join(self.err)),
              file=sys.stderr)

    def _read_stdout(self, stream, timeout):
        for raw in stream:
            self._raw_out.append(raw.decode("utf-8", "replace"))
            if self._close_after is not None:
                self._close_line_seen.wait(timeout)
                stream.close()
                self.closed_at = time.monotonic()
                return

    def _answer(self, process, prompt):
        if process.stdin is None:
            return
        if not self.answers:
            process.stdin.close()
            return
        answer = dict(self.answers.pop(0), printer_id=prompt.get("printer_id"))
        process.stdin.write((json.dumps(answer) + "\n").encode())
        process.stdin.flush()

    def keyword(self, word):
        """The objects of the stderr lines that carry the keyword `word`."""
        return [json.loads(line[len(word) + 1:]) for line in keyword(self.err, word)]

    def records(self):
        parsed = []
        for line in self.out:
            try:
                parsed.append(json.loads(line))
            except ValueError:
                check(False, "trace line is JSON: %.200s" % line)
        return parsed

    def result(self):
        results = self.keyword("RESULT")
        check(len(results) == 1, "one RESULT line, got %d" % len(results))
        return results[0] if results else {"state": None, "coverage": {}}


def check_observed_complete(run, name, features, summary=True):
    """A run that observed its one printer: RESULT "complete" with each of
    `features` observed, exit code 0 and, with `summary`, the summary sentence
    counting one observed printer. Returns the RESULT."""
    result = run.result()
    check(result["state"] == "complete", "%s: RESULT state complete, got %s" % (name, result["state"]))
    for feature in features:
        status = result["coverage"].get(feature, {}).get("status")
        check(status == "observed", "%s: %s observed, got %s" % (name, feature, status))
    if summary:
        check(run.err[-1:] == ["Verified printers: 1. Observed printers: 1."],
              "%s: the summary sentence counts one observed printer" % name)
    check(run.code == 0, "%s: exit code 0, got %d" % (name, run.code))
    return result


def check_wrong_credential_skipped(run, what, refusal_traced=True):
    """A run whose every prompt was answered with the same wrong credential:
    prompted again, but not forever (2 or 3 AUTH lines), the printer ends
    skipped and the engine exits 3; with `refusal_traced`, the printer's
    refusal is in the trace. Returns the prompts."""
    prompts = run.keyword("AUTH")
    check(len(prompts) >= 2, "%s prompts again, got %d prompts" % (what, len(prompts)))
    check(len(prompts) <= 3, "prompts end, got %d" % len(prompts))
    check(run.result()["state"] == "skipped", "%s ends skipped" % what)
    check(run.code == 3, "%s: exit code 3, got %d" % (what, run.code))
    if refusal_traced:
        check([r for r in run.records() if r.get("outcome") == "auth_required"],
              "%s: the refusal is recorded in the trace" % what)
    return prompts


def check_secrets_hidden(runs, secrets):
    """No secret on any run's standard output or standard error."""
    for number, each in enumerate(runs):
        for secret in secrets:
            check(secret not in "\n".join(each.out), "run %d: no key on standard output" % number)
            check(secret not in "\n".join(each.err), "run %d: no key on standard error" % number)


def run_engine(command, *args):
    """Runs the engine (command: its path, or a wrapper and its arguments) with
    nothing on its standard input; returns (exit code, stdout text, stderr lines)."""
    run = EngineRun(command, args, stdin=subprocess.DEVNULL, timeout=WHOLE_LAN_TIMEOUT)
    return run.code, run.out_text, run.err


def main(doc, cases):
    """Runs the case named on the command line; exit status 1 when a check failed."""
    if len(sys.argv) != 3 or sys.argv[2] not in cases:
        print(doc, file=sys.stderr)
        return 2
    binary, case = sys.argv[1], sys.argv[2]
    cases[case](binary)
    if failures:
        print("%d check(s) failed" % len(failures), file=sys.stderr)
        return 1
    print("all checks passed", file=sys.stderr)
    return 0
