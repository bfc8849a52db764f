#!/usr/bin/python3
"""Runs qv-scanner-engine as a parent process would, inside a lab's scanner
namespace, and checks its lines, its trace output and its exit codes.

    engine_run_check.py ENGINE CASE

CASE is one of:
  empty-lan      a scan of a LAN without printers (whole LAN, then one target)
  discover-only  --discover-only on that LAN
  refusals       command lines refused in silence, and targets the gate refuses
"""

import os
import sys

from engine_check import check, keyword, main, run_engine

STARTED = "Looking for supported printers on the local network."
SUMMARY_NONE = "Verified printers: 0. Observed printers: 0."
TARGET_REFUSED = "Enter a private IPv4 printer address on a directly connected LAN."


def engine(binary, *args):
    return run_engine([binary], *args)


def tx_packets():
    path = "/sys/class/net/%s/statistics/tx_packets" % os.environ["LAB_IFACE"]
    with open(path) as counter:
        return int(counter.read())


def empty_lan(binary):
    for args in (["--scan"], ["--scan", "--target", os.environ["LAB_GATEWAY"], "--seconds", "30"]):
        code, out, err = engine(binary, *args)
        name = " ".join(args)
        check(code == 3, "%s: exit code 3, got %d" % (name, code))
        check(err[:1] == [STARTED], "%s: the start sentence comes first" % name)
        check(err[-1:] == [SUMMARY_NONE], "%s: the summary sentence comes last" % name)
        check(err.count(STARTED) == 1 and err.count(SUMMARY_NONE) == 1, "%s: each sentence once" % name)
        for word in ("RESULT", "AUTH", "FOUND"):
            check(not keyword(err, word), "%s: no %s line" % (name, word))
        check(out == "", "%s: no trace records" % name)


def discover_only(binary):
    code, out, err = engine(binary, "--scan", "--discover-only")
    check(code == 3, "--discover-only: exit code 3, got %d" % code)
    check(STARTED not in err and SUMMARY_NONE not in err, "--discover-only: no scan sentences")
    check(not keyword(err, "FOUND"), "--discover-only: nothing found")
    check(out == "", "--discover-only: nothing on standard output")


def refusals(binary):
    sent_before = tx_packets()
    silent = [
        [],
        ["--media"],
        ["--scan", "--port", "80"],
        ["--scan", "--target", "10.0.0.1", "--port", "8080"],
        ["--scan", "--seconds", "601"],
        ["--scan", "--target", "192.168.100.100x"],
        ["--scan", "--unknown"],
        ["--scan", "--port"],
    ]
    for args in silent:
        code, out, err = engine(binary, *args)
        check(code == 2, "%s: exit code 2, got %d" % (args, code))
        check(err == [] and out == "", "%s: refused in silence" % args)
    for target in ("8.8.8.8", "198.51.100.7", os.environ["LAB_SCANNER_ADDR"], "printer.local"):
        for extra in ([], ["--discover-only"]):
            args = ["--scan", *extra, "--target", target]
            code, out, err = engine(binary, *args)
            check(code == 2, "%s: exit code 2, got %d" % (args, code))
            check(err == [TARGET_REFUSED], "%s: only the gate's sentence" % args)
            check(out == "", "%s: nothing on standard output" % args)
    check(tx_packets() == sent_before, "the gate sent nothing")


if __name__ == "__main__":
    sys.exit(main(__doc__, {"empty-lan": empty_lan, "discover-only": discover_only, "refusals": refusals}))
