#!/usr/bin/python3
"""Runs qv-scanner-engine against the OctoPrint simulator of a lab, as a parent
process would, and checks its lines, its trace and its exit code.

    octoprint_engine_check.py ENGINE CASE

CASE is one of:
  api-key      an OctoPrint that wants LAB_KEY (the simulator's --api-key;
               its version is open to guests so that discovery finds it):
               skipped without --interactive; the right key answered at the
               prompt leads to a complete observation with the key on every
               poll; wrong keys are refused by the printer, prompt again and
               end skipped; no key ever reaches the output
"""

import os
import sys

from engine_check import (EngineRun, check, check_observed_complete, check_secrets_hidden,
                          check_wrong_credential_skipped, main, payload_with, requests_of, responses_of)

LAB_KEY = "lab-octo-key-4R2"
WRONG_KEY = "not-the-octo-key-8T3"
SUMMARY_NONE_OBSERVED = "Verified printers: 1. Observed printers: 0."
OBSERVING = "Observing octoprint printer 1."


def check_prompt(run, name):
    prompts = run.keyword("AUTH")
    if prompts:
        check(prompts[0] == {"printer_id": 1, "protocol": "octoprint",
                             "endpoint": os.environ["LAB_PRINTER_0"] + ":80"}, "%s: the AUTH line: %s" % (name, prompts[0]))
    return prompts


def check_observed(run):
    check(len(check_prompt(run, "right key")) == 1, "right key: one prompt for the key")
    check(OBSERVING in run.err, "right key: the backend announces the observation")
    check_observed_complete(run, "right key", ("telemetry", "temperatures", "tools", "completion"))

    records = run.records()
    check(len(responses_of(records, "/api/version")) == 1, "right key: the server is identified once")
    printers = responses_of(records, "/api/printer")
    jobs = responses_of(records, "/api/job")
    check(len(printers) >= 10 and len(jobs) == len(printers),
          "right key: printer and job read on each poll, got %d and %d" % (len(printers), len(jobs)))
    check(all(r.get("outcome") == "ok" for r in printers + jobs), "right key: every poll answered")
    states = [r["payload"].get("state") for r in jobs if isinstance(r.get("payload"), dict)]
    check("Printing" in states and states[-1:] == ["Operational"],
          "right key: the print was followed to its end: %s" % states)
    nozzles = payload_with(records, "normalized_nozzles")
    check(len(nozzles) == 1 and len(payload_with(records, "normalized_materials")) == 1,
          "right key: normalised documents recorded once at stop")


def api_key(binary):
    run = EngineRun([binary], ["--scan", "--seconds", "30"])
    check(not run.keyword("AUTH"), "no prompt without --interactive")
    check(run.result()["state"] == "skipped", "skipped without --interactive")
    check(run.err[-1:] == [SUMMARY_NONE_OBSERVED] and run.code == 3, "nothing observed without the key")
    check(not requests_of(run.records(), "/api/printer"), "nothing asked of the printer without the key")
    runs = [run]

    run = EngineRun([binary], ["--scan", "--seconds", "30", "--interactive"],
                    answers=[{"mode": "api_key", "api_key": LAB_KEY}])
    check_observed(run)
    runs.append(run)

    run = EngineRun([binary], ["--scan", "--seconds", "30", "--interactive"],
                    answers=[{"mode": "api_key", "api_key": WRONG_KEY}] * 5)
    check_prompt(run, "wrong key")
    check_wrong_credential_skipped(run, "a wrong key")
    runs.append(run)

    check_secrets_hidden(runs, (LAB_KEY, WRONG_KEY))


if __name__ == "__main__":
    sys.exit(main(__doc__, {"api-key": api_key}))
