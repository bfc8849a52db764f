#!/usr/bin/python3
"""Runs qv-scanner-engine's discovery as a parent process would, inside a
lab's scanner namespace, and checks its PROGRESS, FOUND and GAP lines and its
exit codes.

    discovery_engine_check.py ENGINE CASE

CASE is one of:
  http-printers  the lab's printers are, in order: moonraker (port 7125),
                 octoprint, tinymaker, prusalink and prusalink_digest (port 80);
                 --discover-only across the LAN finds each once, and with one
                 printer as the target the progress reads 0, 16, ... 83, 100
  empty-lan      a LAN without printers: nothing located, exit 3, and the run
                 is complete; without any LAN the run is incomplete
"""

import json
import os
import sys

from engine_check import check, main, run_engine

GAP_INCOMPLETE = {"reason": "discovery_incomplete", "count": 1}


def engine(command, *args):
    """Runs the engine (command: its path, or a wrapper and its arguments);
    returns (exit code, the keyword lines of stderr as (word, object))."""
    code, _, err = run_engine(command, *args)
    parsed = []
    for line in err:
        word, _, rest = line.partition(" ")
        if word.isupper() and rest.startswith("{"):
            try:
                parsed.append((word, json.loads(rest)))
            except ValueError:
                check(False, "a keyword line that is not JSON: %r" % line)
    return code, parsed


def of(lines, word):
    return [obj for keyword, obj in lines if keyword == word]


def check_progress(lines, name):
    percents = [obj.get("percent") for obj in of(lines, "PROGRESS")]
    check(percents[:1] == [0], "%s: progress starts at 0, got %s" % (name, percents[:1]))
    check(percents[-1:] == [100] and percents.count(100) == 1, "%s: 100 once, at the end" % name)
    steps = percents[1:-1]
    check(all(b >= a + 2 for a, b in zip([0] + steps, steps)) and all(p < 100 for p in steps),
          "%s: steps of at least 2 below 100: %s" % (name, percents))
    return percents


def http_printers(binary):
    printers = [os.environ["LAB_PRINTER_%d" % i] for i in range(5)]
    expected = {
        printers[0] + ":7125": {"protocol": "moonraker", "model": "Voron 2.4 R2", "brand": "Voron Design"},
        printers[1] + ":80": {"protocol": "octoprint", "model": "OctoPrint", "brand": "OctoPrint",
                              "archive_brand": "OctoPrint", "archive_model": "OctoPrint"},
        printers[2] + ":80": {"protocol": "tinymaker", "model": "TinyMaker", "brand": "TinyMaker",
                              "archive_brand": "TinyMaker", "archive_model": "TinyMaker"},
        printers[3] + ":80": {"protocol": "prusalink", "model": "MK4", "brand": "Prusa Research",
                              "archive_brand": "Prusa Research", "archive_model": "MK4"},
        printers[4] + ":80": {"protocol": "prusalink", "brand": "Prusa Research",
                              "archive_brand": "Prusa Research"},
    }
    code, lines = engine([binary], "--scan", "--discover-only")
    check(code == 0, "--discover-only: exit code 0, got %d" % code)
    check_progress(lines, "--discover-only")
    found = of(lines, "FOUND")
    check(len(found) == len(expected), "one FOUND line per printer, got %d" % len(found))
    check(sorted(f.get("printer_id") for f in found) == list(range(1, len(expected) + 1)),
          "printer ids 1 to %d" % len(expected))
    for line in found:
        where = line.get("endpoint")
        want = expected.get(where)
        check(want is not None, "no printer expected at %s" % where)
        if want is None:
            continue
        check(line.get("source") == "http_port_identity", "%s: source http_port_identity" % where)
        got = {k: v for k, v in line.items() if k not in ("printer_id", "endpoint", "source")}
        check(got == want, "%s: %s, expected %s" % (where, got, want))

    # One printer as the target: six ports, one FOUND line.
    code, lines = engine([binary], "--scan", "--discover-only", "--target", printers[1])
    check(code == 0, "--target: exit code 0, got %d" % code)
    percents = check_progress(lines, "--target")
    check(percents == [0, 16, 33, 50, 66, 83, 100], "--target: progress %s" % percents)
    found = of(lines, "FOUND")
    check([f.get("endpoint") for f in found] == [printers[1] + ":80"], "--target: the target alone")


def empty_lan(binary):
    code, lines = engine([binary], "--scan", "--discover-only")
    check(code == 3, "--discover-only: exit code 3, got %d" % code)
    check(not of(lines, "FOUND"), "--discover-only: nothing found")
    check_progress(lines, "--discover-only")

    # A full scan reports an incomplete discovery as a gap; this one is complete.
    code, lines = engine([binary], "--scan")
    check(code == 3, "--scan: exit code 3, got %d" % code)
    check(GAP_INCOMPLETE not in of(lines, "GAP"), "--scan: discovery complete")

    # Without any LAN interface (a private namespace with loopback only) there
    # is no host to probe: the run is incomplete.
    alone = ["unshare", "--net", binary]
    code, lines = engine(alone, "--scan", "--discover-only")
    check(code == 3, "no LAN, --discover-only: exit code 3, got %d" % code)
    check([obj.get("percent") for obj in of(lines, "PROGRESS")] == [0, 100], "no LAN: progress 0 and 100")
    code, lines = engine(alone, "--scan")
    check(code == 3, "no LAN, --scan: exit code 3, got %d" % code)
    check(GAP_INCOMPLETE in of(lines, "GAP"), "no LAN, --scan: discovery incomplete")


if __name__ == "__main__":
    sys.exit(main(__doc__, {"http-printers": http_printers, "empty-lan": empty_lan}))
