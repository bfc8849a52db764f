#!/usr/bin/python3
"""Runs qv-scanner-engine against a Moonraker simulator that falls silent for
a while during the observation (--pause-at, --pause-seconds 5) and then
answers again, as a parent process would run it, and checks that the printer
was resumed rather than failed.

    recovery_engine_check.py ENGINE CASE

CASE is one of:
  comes-back   the poll that meets the silence blocks to its deadline, and so
               does the next one; the printer answers again some 4.6 s after
               the first offline snapshot arrived, inside the adapter-recovery
               window counted from that snapshot: one adapter-recovery record,
               a complete RESULT and exit code 0
"""

import os
import sys

from engine_check import EngineRun, check, check_observed_complete, main, responses_of

OBSERVING = "Observing moonraker printer 1."


def comes_back(binary):
    run = EngineRun([binary], ["--scan", "--target", os.environ["LAB_PRINTER_0"], "--port", "7125",
                               "--seconds", "30"])
    check(OBSERVING in run.err, "comes-back: the printer was observed")
    records = run.records()
    recoveries = [r for r in records if r.get("correlation_id") == "adapter-recovery"]
    check(len(recoveries) == 1, "comes-back: one adapter-recovery record (the silence fell inside the "
          "observation), got %d" % len(recoveries))
    queries = responses_of(records, "/printer/objects/query?")
    unanswered = [r for r in queries if r.get("outcome") != "ok"]
    print("comes-back: %d object queries, %d unanswered" % (len(queries), len(unanswered)), file=sys.stderr)
    check(len(unanswered) >= 2, "comes-back: the silence outlasted one poll, got %d unanswered queries"
          % len(unanswered))
    check(any(r.get("outcome") == "ok" for r in queries[queries.index(unanswered[-1]) + 1:])
          if unanswered else False, "comes-back: the printer answered again after the silence")
    check_observed_complete(run, "comes-back", ("telemetry",))


if __name__ == "__main__":
    sys.exit(main(__doc__, {"comes-back": comes_back}))
