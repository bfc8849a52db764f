#!/usr/bin/python3
"""Runs qv-scanner-engine as a parent process would, inside a lab whose
printers advertise themselves by DNS-SD (lab/sims/avahi_printer.py, Debian's
avahi-daemon) or answer multicast DNS in hostile ways (lab/sims/mdns_hostile.py),
and checks its BONJOUR and FOUND lines, its run time and its exit code.

    dns_sd_engine_check.py ENGINE CASE

CASE is one of:
  moonraker  p0: a Moonraker on 7125 advertised as _moonraker._tcp: one
             BONJOUR line (evidence "moonraker_service") and two FOUND lines
             for printer 1, from its port probe and from the advertisement
  octoprint  p0: an OctoPrint whose /api/version answers 403 without LAB_KEY,
             advertised as _octoprint._tcp: found through the advertisement
             alone, then observed with --interactive and the key
  vendors    p0: a Creality K1 (UDP type), a Snapmaker U1 and an IPP printer
             with pdl model/3mf; the scanner's own avahi advertises a
             Snapmaker too: three BONJOUR lines of p0, nothing probed,
             nothing of the scanner's
  target     p0: the Moonraker of "moonraker", p1: the printers of "vendors";
             with --target p0 nothing of p1 is printed
  hostile    p0: a proper responder, p1..: malformed, wrong-id and goodbye
             replies: BONJOUR lines of p0 only, and the run ends in time
"""

import os
import sys

from engine_check import EngineRun, check, check_observed_complete, main

LAB_KEY = "lab-octo-key-D5S"
# A discovery run on the lab's /28: the port sweep (about 32 s), beside which
# the DNS-SD lane's stages (7.8 s, plus 3.8 s per batch) run.
DISCOVERY_SECONDS = 45


def printer(index):
    return os.environ["LAB_PRINTER_%d" % index]


def discover(binary, *extra):
    return EngineRun([binary], ["--scan", "--discover-only", *extra])


def bonjour_of(run, address):
    return [line for line in run.keyword("BONJOUR") if line.get("address") == address]


def moonraker(binary):
    run = discover(binary)
    p0 = printer(0)
    check(bonjour_of(run, p0) == [{"evidence": "moonraker_service", "transport": "tcp", "address": p0,
                                   "port": 7125}], "one BONJOUR line for the Moonraker: %s" % run.keyword("BONJOUR"))
    found = run.keyword("FOUND")
    check(sorted(f.get("source") for f in found) == ["bonjour_http_identity", "http_port_identity"],
          "two FOUND lines, one per source: %s" % found)
    check({f.get("printer_id") for f in found} == {1}, "one printer id for both")
    check(all(f.get("endpoint") == p0 + ":7125" and f.get("protocol") == "moonraker" for f in found),
          "both at the Moonraker's port")
    check(run.code == 0, "exit code 0, got %d" % run.code)


def octoprint(binary):
    p0 = printer(0)
    run = discover(binary)
    check(bonjour_of(run, p0) == [{"evidence": "octoprint_service", "transport": "tcp", "address": p0, "port": 80}],
          "one BONJOUR line for the OctoPrint")
    found = run.keyword("FOUND")
    check([(f.get("source"), f.get("protocol"), f.get("endpoint")) for f in found] ==
          [("bonjour_http_identity", "octoprint", p0 + ":80")],
          "found through its advertisement only (its port answers 403): %s" % found)
    check(run.code == 0, "--discover-only: exit code 0, got %d" % run.code)

    run = EngineRun([binary], ["--scan", "--seconds", "30", "--interactive"],
                    answers=[{"mode": "api_key", "api_key": LAB_KEY}])
    prompts = run.keyword("AUTH")
    check(prompts[:1] == [{"printer_id": 1, "protocol": "octoprint", "endpoint": p0 + ":80"}],
          "the key is asked for: %s" % prompts)
    check_observed_complete(run, "observed with the key", ("telemetry",), summary=False)
    check(LAB_KEY not in run.out_text and LAB_KEY not in "\n".join(run.err), "the key is shown nowhere")


def check_vendors(run, address):
    lines = bonjour_of(run, address)
    expected = [
        {"brand": "Creality", "transport": "udp", "address": address, "port": 8899, "model": "K1 Max"},
        {"brand": "Snapmaker", "transport": "tcp", "address": address, "port": 8080, "model": "U1",
         "firmware_version": "v1.2.3", "service": "mqtt"},
        {"evidence": "pdl_model_3mf", "transport": "tcp", "address": address, "port": 631},
    ]
    key = lambda line: (line.get("port"), line.get("brand", ""))
    check(sorted(lines, key=key) == sorted(expected, key=key), "the vendors' BONJOUR lines: %s" % lines)


def vendors(binary):
    run = discover(binary)
    check_vendors(run, printer(0))
    scanner = os.environ["LAB_SCANNER_ADDR"]
    check(all(line.get("address") == printer(0) for line in run.keyword("BONJOUR")),
          "nothing but p0 advertised (the scanner's own avahi changes nothing)")
    check(not run.keyword("FOUND"), "no printer probed or found")
    check(scanner not in "\n".join(run.err), "the scanner's address appears nowhere")
    check(run.code == 3, "nothing located: exit code 3, got %d" % run.code)


def target(binary):
    run = discover(binary, "--target", printer(0))
    check(len(bonjour_of(run, printer(0))) == 1, "the target's BONJOUR line")
    check(not bonjour_of(run, printer(1)), "nothing of another address")
    check(printer(1) not in "\n".join(run.err), "the other address appears nowhere")
    check({f.get("endpoint") for f in run.keyword("FOUND")} == {printer(0) + ":7125"}, "the target alone is found")
    check(run.code == 0, "exit code 0, got %d" % run.code)


def hostile(binary):
    run = discover(binary)
    p0 = printer(0)
    lines = run.keyword("BONJOUR")
    check(sorted((line.get("address"), line.get("port")) for line in lines) == [(p0, 631), (p0, 7125)],
          "BONJOUR lines of the proper responder only: %s" % lines)
    check(not run.keyword("FOUND"), "nothing found (no printer behind the advertisements)")
    check(run.seconds < DISCOVERY_SECONDS, "the run ends in time: %.1f s" % run.seconds)
    check(run.code == 3, "exit code 3, got %d" % run.code)


if __name__ == "__main__":
    sys.exit(main(__doc__, {"moonraker": moonraker, "octoprint": octoprint, "vendors": vendors, "target": target,
                            "hostile": hostile}))
