#!/usr/bin/python3
"""Runs qv-scanner-engine against the PrusaLink simulators of a lab, as a parent
process would, and checks its lines, its trace and its exit code. PrusaLink
printers always need credentials, so every observation goes through a prompt.

    prusalink_engine_check.py ENGINE CASE

CASE is one of:
  api-key   an open PrusaLink printer: skipped without --interactive; an API
            key answered at the prompt leads to a complete observation over
            the v1 API, with the job's details and (--media) its thumbnail;
            the key never reaches the output
  digest    PrusaLink behind apache2 Digest (user LAB_USER, password
            LAB_PASSWORD): the right login answered leads to a complete
            observation after one 401 round trip; a user name longer than
            the client takes (65 bytes) is asked for again at the prompt and
            the right login then leads on; a wrong password is refused,
            prompted for again and ends skipped; neither password ever
            reaches the output
  legacy    older firmware without the v1 API: one refused v1 status, then
            the printer is observed through /api/printer and /api/job until
            its job completes (the refusal's plain-text body is a trace loss,
            so the features are only partly backed and the scan ends with
            no printer counted as observed, exit code 3)
"""

import os
import sys

from engine_check import (EngineRun, check, check_wrong_credential_skipped, main, metadata, payload_with, requests_of,
                          responses_of)

LAB_KEY = "lab-prusa-key-4N8"
LAB_USER = "lab-maker"
LAB_PASSWORD = "lab-digest-pass-7Q"
WRONG_PASSWORD = "not-the-pass-3K2"
SUMMARY_ONE = "Verified printers: 1. Observed printers: 1."
SUMMARY_NONE_OBSERVED = "Verified printers: 1. Observed printers: 0."
OBSERVING = "Observing prusalink printer 1."
THUMBNAIL = "/thumb/l/usb/"


def scan(*extra):
    return ["--scan", "--seconds", "30", *extra]


def check_prompt(run, name, count=1):
    prompts = run.keyword("AUTH")
    check(len(prompts) == count, "%s: %d prompt(s), got %d" % (name, count, len(prompts)))
    if prompts:
        expected = {"printer_id": 1, "protocol": "prusalink", "endpoint": os.environ["LAB_PRINTER_0"] + ":80"}
        check(prompts[0] == expected, "%s: the AUTH line: %s" % (name, prompts[0]))


def check_observed(run, name, features, status_path, sourced=True):
    """A complete observation; with `sourced`, every feature is backed by a
    trace without losses, and the printer counts as observed."""
    check(OBSERVING in run.err, "%s: the backend announces the observation" % name)
    result = run.result()
    check(result["state"] == "complete", "%s: RESULT state complete, got %s" % (name, result["state"]))
    for feature in features:
        status = result["coverage"].get(feature, {}).get("status")
        wanted = ("observed",) if sourced else ("observed", "partial")
        check(status in wanted, "%s: %s %s, got %s" % (name, feature, "/".join(wanted), status))
    if sourced:
        check(run.err[-1:] == [SUMMARY_ONE], "%s: the summary sentence counts one observed printer" % name)
        check(run.code == 0, "%s: exit code 0, got %d" % (name, run.code))

    records = run.records()
    check(requests_of(records, "/api/version") and responses_of(records, "/api/version"),
          "%s: the identity is read" % name)
    statuses = [r for r in responses_of(records, status_path) if metadata(r).get("status") == 200]
    check(len(statuses) >= 10, "%s: about one %s per 2 s, got %d" % (name, status_path, len(statuses)))
    check(all(r.get("outcome") == "ok" for r in statuses), "%s: every status read completely" % name)
    materials = payload_with(records, "normalized_materials")
    nozzles = payload_with(records, "normalized_nozzles")
    check(len(materials) == 1 and len(nozzles) == 1, "%s: normalised documents recorded once at stop" % name)
    return records


def check_quiet(runs, secrets):
    for number, each in enumerate(runs):
        for secret in secrets:
            check(secret not in "\n".join(each.out), "run %d: %s... not on standard output" % (number, secret[:3]))
            check(secret not in "\n".join(each.err), "run %d: %s... not on standard error" % (number, secret[:3]))


def api_key(binary):
    run = EngineRun([binary], scan())
    check(not run.keyword("AUTH"), "no prompt without --interactive")
    check(run.result()["state"] == "skipped", "skipped without --interactive")
    check(OBSERVING not in run.err, "not connected without credentials")
    check(run.err[-1:] == [SUMMARY_NONE_OBSERVED] and run.code == 3, "nothing observed without credentials")
    runs = [run]

    run = EngineRun([binary], scan("--interactive", "--media"), answers=[{"mode": "api_key", "api_key": LAB_KEY}])
    check_prompt(run, "api key")
    records = check_observed(run, "api key", ("telemetry", "temperatures", "motion"), "/api/v1/status")
    # A sample's preview alone flags the thumbnail for the media audit.
    thumbnail = run.result()["coverage"].get("thumbnail", {})
    check(thumbnail.get("reason") in ("observed", "media_audit_required"),
          "api key: the preview reached the samples: %s" % thumbnail)
    check(len(requests_of(records, "/api/v1/job")) == 1, "api key: the job's details are read once")
    thumbnails = [r for r in responses_of(records, THUMBNAIL) if metadata(r).get("status") == 200]
    check(len(thumbnails) == 1, "api key: the thumbnail is fetched once, got %d" % len(thumbnails))
    check(not requests_of(records, "/api/printer"), "api key: no legacy API on a v1 printer")
    runs.append(run)
    check_quiet(runs, (LAB_KEY,))


def digest(binary):
    login = {"mode": "digest", "username": LAB_USER, "password": LAB_PASSWORD}
    run = EngineRun([binary], scan("--interactive"), answers=[login])
    check_prompt(run, "digest")
    records = check_observed(run, "digest", ("telemetry", "temperatures", "motion"), "/api/v1/status")
    refused = [r for r in responses_of(records, "/api/") if metadata(r).get("status") == 401]
    check(len(refused) == 1, "digest: one 401 round trip for the whole observation, got %d" % len(refused))
    check(not requests_of(records, THUMBNAIL), "digest: no thumbnail without --media")
    runs = [run]

    too_long = dict(login, username="lab-maker-" + "x" * 55)
    run = EngineRun([binary], scan("--interactive"), answers=[too_long, login])
    check_prompt(run, "long user name", count=2)
    check(len(set(map(str, run.keyword("AUTH")))) == 1, "long user name: the same printer is asked again")
    check_observed(run, "long user name", ("telemetry", "temperatures", "motion"), "/api/v1/status")
    runs.append(run)

    wrong = dict(login, password=WRONG_PASSWORD)
    run = EngineRun([binary], scan("--interactive"), answers=[wrong] * 5)
    check_wrong_credential_skipped(run, "a wrong password")
    check(run.err[-1:] == [SUMMARY_NONE_OBSERVED], "a wrong password: the summary sentence")
    runs.append(run)
    check_quiet(runs, (LAB_PASSWORD, WRONG_PASSWORD, LAB_USER, too_long["username"]))


def legacy(binary):
    run = EngineRun([binary], scan("--interactive"), answers=[{"mode": "api_key", "api_key": LAB_KEY}])
    check_prompt(run, "legacy")
    # The refused v1 status comes back as plain text, which the trace cannot
    # hold and counts as a lost record; the features then lack source evidence.
    records = check_observed(run, "legacy", ("telemetry", "temperatures", "motion", "completion"), "/api/job",
                             sourced=False)
    check(len(requests_of(records, "/api/v1/status")) == 1, "legacy: the v1 API is tried once")
    check(len(responses_of(records, "/api/printer")) >= 10, "legacy: /api/printer polled")
    # Telemetry without source evidence does not make the printer observed.
    check(run.err[-1:] == [SUMMARY_NONE_OBSERVED], "legacy: the summary sentence counts no observed printer")
    check(run.code == 3, "legacy: exit code 3, got %d" % run.code)
    check_quiet([run], (LAB_KEY,))


if __name__ == "__main__":
    sys.exit(main(__doc__, {"api-key": api_key, "digest": digest, "legacy": legacy}))
