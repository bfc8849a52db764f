#!/usr/bin/python3
"""Runs qv-scanner-engine against the TinyMaker simulator of a lab, as a parent
process would, and checks its lines, its trace and its exit code.

    tinymaker_engine_check.py ENGINE CASE

CASE is one of:
  observe      one resin printer observed for 30 s while its print runs and
               ends: the version asked once, one status per poll in the
               trace, the print's configuration kept out of it, the
               normalised documents at stop, a complete RESULT
"""

import sys

from engine_check import EngineRun, check, check_observed_complete, main, payload_with, requests_of, responses_of

OBSERVING = "Observing tinymaker printer 1."
EXPOSING = 1  # the firmware's state codes
FINISHING = 8
IDLE = 9


def observe(binary):
    run = EngineRun([binary], ["--scan", "--seconds", "30"])
    check(OBSERVING in run.err, "the backend announces the observation")
    check_observed_complete(run, "observe", ("telemetry", "resin", "completion"))

    records = run.records()
    check(len(requests_of(records, "/api/version")) == 1 and len(responses_of(records, "/api/version")) == 1,
          "the server is identified once")
    statuses = responses_of(records, "/api/status")
    check(len(statuses) >= 10, "about one status per 2 s, got %d" % len(statuses))
    check(all(r.get("outcome") == "ok" for r in statuses), "every status answered")
    check(not requests_of(records, "/api/config"), "the print's configuration stays out of the trace")
    codes = [r["payload"].get("stateCode") for r in statuses if isinstance(r.get("payload"), dict)]
    check(EXPOSING in codes, "a layer was seen exposing: %s" % codes)
    check(codes[-1:] in ([FINISHING], [IDLE]), "the print ended within the observation: %s" % codes)
    layers = {r["payload"].get("currentLayer") for r in statuses if isinstance(r.get("payload"), dict)}
    check(len({n for n in layers if isinstance(n, int) and n > 0}) >= 3, "the layers are followed: %s" % layers)
    materials = payload_with(records, "normalized_materials")
    nozzles = payload_with(records, "normalized_nozzles")
    check(len(materials) == 1 and len(nozzles) == 1, "normalised documents recorded once at stop")


if __name__ == "__main__":
    sys.exit(main(__doc__, {"observe": observe}))
