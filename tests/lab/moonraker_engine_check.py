#!/usr/bin/python3
"""Runs qv-scanner-engine against the Moonraker simulator of a lab, as a parent
process would, and checks its lines, its trace and its exit code.

    moonraker_engine_check.py ENGINE CASE

CASE is one of:
  observe      one printer observed for 30 s: requests and responses in the
               trace, the normalised documents at stop, a complete RESULT
  api-key      a printer that wants LAB_KEY (the simulator's --api-key):
               skipped without --interactive; the right key answered at the
               prompt leads to a complete observation; wrong keys re-prompt
               and end skipped; no key ever reaches the output
  goes-away    the printer disappears (or stops answering) during the
               observation: a failed RESULT after the recovery window, and the
               run ends on its own
  stdout-closed
               the parent closes its end of standard output once the
               observation has begun: the engine ends at once with exit code
               1, without GAP lines or a summary, and leaves nothing running
"""

import json
import os
import sys

from engine_check import (EngineRun, check, check_observed_complete, check_secrets_hidden,
                          check_wrong_credential_skipped, main, metadata, payload_with, requests_of, responses_of)

LAB_KEY = "lab-moon-key-5Q7"
WRONG_KEY = "not-the-key-9Z1"
SUMMARY_NONE_OBSERVED = "Verified printers: 1. Observed printers: 0."
OBSERVING = "Observing moonraker printer 1."
LAYERS = 12  # the simulated job's --layers


def check_observed(run, name):
    check(OBSERVING in run.err, "%s: the backend announces the observation" % name)
    # The "layers" feature is about layer images, which Klipper printers do
    # not have; their layer counts are checked in the trace below.
    check_observed_complete(run, name, ("telemetry", "temperatures", "tools", "materials", "motion", "completion"))

    records = run.records()
    for path in ("/server/info", "/printer/info", "/printer/gcode/help", "/printer/objects/list",
                 "/printer/objects/query?webhooks"):
        check(requests_of(records, path) and responses_of(records, path),
              "%s: request and response of %s in the trace" % (name, path))
    check(not requests_of(records, "/server/files/config/printer.cfg"),
          "%s: printer.cfg stays out of the trace" % name)
    check(requests_of(records, "/server/files/metadata?filename="), "%s: the file's metadata is read" % name)
    queries = responses_of(records, "/printer/objects/query?")
    check(len(queries) >= 10, "%s: about one object query per 2 s, got %d" % (name, len(queries)))
    check(all(r.get("outcome") == "ok" for r in queries), "%s: every query answered" % name)
    parser = [r for r in records if r.get("direction") == "internal" and "parser_context" in metadata(r)]
    check(len(parser) >= len(queries), "%s: each query's parser input is traced" % name)
    contexts = [metadata(r)["parser_context"] for r in parser]
    check(any(c.get("total_layers") == LAYERS for c in contexts),
          "%s: the file's layer count (%d) reaches the parser" % (name, LAYERS))
    layers_seen = {r["payload"]["result"]["status"].get("print_stats", {}).get("info", {}).get("current_layer")
                   for r in queries if isinstance(r.get("payload"), dict) and "result" in r["payload"]}
    check(len({n for n in layers_seen if isinstance(n, int) and n > 0}) >= 3,
          "%s: the printer's current layer is followed: %s" % (name, sorted(map(str, layers_seen))))
    identity = payload_with(records, "identity_evidence")
    check(identity and identity[0].get("model") == "Voron 2.4 R2", "%s: the printer.cfg identity" % name)
    materials = payload_with(records, "normalized_materials")
    nozzles = payload_with(records, "normalized_nozzles")
    check(len(materials) == 1 and len(nozzles) == 1, "%s: normalised documents recorded once at stop" % name)
    if nozzles:
        check("nozzles" in json.dumps(nozzles[0]), "%s: the nozzles document lists nozzles" % name)
    return records


def observe(binary):
    run = EngineRun([binary], ["--scan", "--seconds", "30"])
    check_observed(run, "observe")


def api_key(binary):
    secrets = (LAB_KEY, WRONG_KEY)

    run = EngineRun([binary], ["--scan", "--seconds", "30"])
    check(not run.keyword("AUTH"), "no prompt without --interactive")
    check(run.result()["state"] == "skipped", "skipped without --interactive")
    check(run.err[-1:] == [SUMMARY_NONE_OBSERVED] and run.code == 3, "nothing observed without the key")
    refused = [r for r in run.records() if r.get("outcome") == "auth_required"]
    check(refused, "the refusal is recorded in the trace")
    runs = [run]

    run = EngineRun([binary], ["--scan", "--seconds", "30", "--interactive"],
                    answers=[{"mode": "api_key", "api_key": LAB_KEY}])
    prompts = run.keyword("AUTH")
    check(len(prompts) == 1, "one prompt for the key, got %d" % len(prompts))
    if prompts:
        check(prompts[0] == {"printer_id": 1, "protocol": "moonraker",
                             "endpoint": os.environ["LAB_PRINTER_0"] + ":7125"}, "the AUTH line: %s" % prompts[0])
    check_observed(run, "right key")
    runs.append(run)

    run = EngineRun([binary], ["--scan", "--seconds", "30", "--interactive"],
                    answers=[{"mode": "api_key", "api_key": WRONG_KEY}] * 5)
    check_wrong_credential_skipped(run, "a wrong key", refusal_traced=False)
    runs.append(run)

    check_secrets_hidden(runs, secrets)


def goes_away(binary):
    run = EngineRun([binary], ["--scan", "--seconds", "60"])
    check(OBSERVING in run.err, "goes-away: the printer was observed")
    result = run.result()
    check(result["state"] == "failed", "goes-away: RESULT state failed, got %s" % result["state"])
    check(result["coverage"].get("telemetry", {}).get("status") == "observed",
          "goes-away: telemetry observed before it went")
    check(run.code == 3, "goes-away: exit code 3, got %d" % run.code)
    # Gone at 52 s (the whole-LAN discovery takes 32 s of it), then the
    # recovery window of 8 s (a hanging printer adds a poll's 4.5 s deadline):
    # well before the 60 s observation would end (at some 93 s).
    check(run.seconds < 77, "goes-away: the run ends soon after the printer went (%.1f s)" % run.seconds)
    check(run.err[-1:] == [SUMMARY_NONE_OBSERVED], "goes-away: the summary sentence")


def others_in_namespace():
    """The processes besides this checker in the scanner's network namespace."""
    mine = os.readlink("/proc/self/ns/net")
    others = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if int(pid) != os.getpid() and os.readlink("/proc/%s/ns/net" % pid) == mine:
                with open("/proc/%s/cmdline" % pid, "rb") as cmdline:
                    others.append("%s %s" % (pid, cmdline.read().replace(b"\0", b" ").decode(errors="replace")))
        except OSError:
            pass  # gone meanwhile
    return others


def stdout_closed(binary):
    # Killed long before its 60 s would end (after the 32 s of discovery), so
    # that an engine that keeps running is reported here and not by the lab's
    # time-out.
    run = EngineRun([binary], ["--scan", "--seconds", "60"], close_stdout_after=OBSERVING, timeout=60)
    check(run.closed_at is not None, "stdout-closed: a trace record arrived and the observation began")
    check(run.code == 1, "stdout-closed: exit code 1, got %d" % run.code)
    if run.closed_at is not None:
        # A failed trace write is noticed within a poll (2 s) and ends the loop
        # at once; the rest is joining threads and closing one connection.
        after = run.ended_at - run.closed_at
        print("stdout closed after %d trace record(s); the engine ended %.1f s later" % (len(run.out), after),
              file=sys.stderr)
        check(after >= 0, "stdout-closed: the engine still ran when its output was closed")
        check(after < 10, "stdout-closed: the engine ends promptly after the close (%.1f s)" % after)
    check(not [line for line in run.err if line.startswith(("GAP ", "Verified printers:"))],
          "stdout-closed: no GAP line and no summary sentence")
    left = others_in_namespace()
    check(not left, "stdout-closed: nothing left running: %s" % left)


if __name__ == "__main__":
    sys.exit(main(__doc__, {"observe": observe, "api-key": api_key, "goes-away": goes_away,
                            "stdout-closed": stdout_closed}))
