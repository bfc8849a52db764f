#!/usr/bin/python3
"""Runs qv-scanner-engine against the Elegoo CC2 simulator of a lab
(lab/sims/cc2_printer.py, printer 0), as a parent process would, and checks
its lines, its trace and its exit code.

    cc2_engine_check.py ENGINE CASE

CASE is one of:
  token        a printer with an access code of its owner (LAB_CODE): found
               by the target's UDP reply; skipped without --interactive; the
               right code answered at the prompt leads to a complete
               observation; a wrong one is refused, prompted for again and
               ends skipped; the code never reaches the output
  no-token     a printer without an access code of its own is observed
               without a prompt (its firmware's default code)
  cloud        a printer in cloud mode is found but never connected
  whole-lan    the whole LAN asked by broadcast finds the printer; a target
               with --port 1883 runs the CC2 lane alone
  push-gap     a printer that skips a push id is still observed to the end
  no-connack   a broker that never answers CONNECT: the printer fails soon
               after the session's start deadline, and the run ends
"""

import os
import sys

from engine_check import (EngineRun, check, check_observed_complete, check_secrets_hidden,
                          check_wrong_credential_skipped, main)

LAB_CODE = "lab-cc2-code-7K"
WRONG_CODE = "not-the-code-3X"
SERIAL = "F01CC2LAB0001"
OBSERVING = "Observing elegoo_cc2 printer 1."
SUMMARY_NONE_OBSERVED = "Verified printers: 1. Observed printers: 0."


def target():
    return os.environ["LAB_PRINTER_0"]


def scan(*extra):
    return ["--scan", "--target", target(), "--seconds", "30", *extra]


def check_found(run, name, source="cc2_udp_target"):
    found = run.keyword("FOUND")
    check(len(found) == 1, "%s: one FOUND line, got %d" % (name, len(found)))
    if found:
        line = found[0]
        check(line.get("protocol") == "elegoo_cc2", "%s: FOUND protocol: %s" % (name, line))
        check(line.get("endpoint") == target() + ":1883", "%s: FOUND endpoint: %s" % (name, line))
        check(line.get("source") == source, "%s: FOUND source %s: %s" % (name, source, line))
        check(line.get("model") == "Centauri Carbon 2" and line.get("brand") == "ELEGOO",
              "%s: FOUND model and brand: %s" % (name, line))


def check_observed(run, name):
    check_found(run, name)
    check(OBSERVING in run.err, "%s: the backend announces the observation" % name)
    check_observed_complete(run, name, ("telemetry", "temperatures", "tools", "motion", "completion"))

    records = run.records()
    mqtt = [r for r in records if r.get("transport") == "mqtt"]
    sent = [r for r in mqtt if r.get("direction") == "send"]
    received = [r for r in mqtt if r.get("direction") == "receive"]
    check(any(isinstance(r.get("payload"), dict) and r["payload"].get("method") == 1002 for r in sent),
          "%s: status queries in the trace" % name)
    pushes = [r for r in received if isinstance(r.get("payload"), dict) and r["payload"].get("method") == 6000]
    check(len(pushes) >= 20, "%s: status pushes in the trace, got %d" % (name, len(pushes)))
    check(SERIAL not in run.out_text, "%s: the serial reaches the trace only as an alias" % name)
    materials = [r for r in records if isinstance(r.get("payload"), dict) and "normalized_nozzles" in r["payload"]]
    check(len(materials) == 1, "%s: the normalised nozzles recorded once at stop" % name)
    return records


def token(binary):
    run = EngineRun([binary], scan())
    check_found(run, "no prompt")
    check(not run.keyword("AUTH"), "no prompt without --interactive")
    check(run.result()["state"] == "skipped", "skipped without --interactive")
    check(OBSERVING not in run.err, "not connected without the code")
    check(run.err[-1:] == [SUMMARY_NONE_OBSERVED] and run.code == 3, "nothing observed without the code")
    runs = [run]

    run = EngineRun([binary], scan("--interactive"), answers=[{"mode": "access_code", "access_code": LAB_CODE}])
    prompts = run.keyword("AUTH")
    check(len(prompts) == 1, "right code: one prompt, got %d" % len(prompts))
    if prompts:
        check(prompts[0] == {"printer_id": 1, "protocol": "elegoo_cc2", "endpoint": target() + ":1883"},
              "the AUTH line: %s" % prompts[0])
    check_observed(run, "right code")
    runs.append(run)

    run = EngineRun([binary], scan("--interactive"), answers=[{"mode": "access_code", "access_code": WRONG_CODE}] * 5)
    check_wrong_credential_skipped(run, "a wrong code")
    runs.append(run)
    check_secrets_hidden(runs, (LAB_CODE, WRONG_CODE))


def no_token(binary):
    run = EngineRun([binary], scan("--interactive"))
    check(not run.keyword("AUTH"), "no-token: no prompt")
    check_observed(run, "no-token")
    check_secrets_hidden([run], ("123456",))


def cloud(binary):
    run = EngineRun([binary], scan())
    check_found(run, "cloud")
    check(OBSERVING not in run.err, "cloud: never connected")
    check(not run.keyword("AUTH"), "cloud: no prompt")
    check(run.result()["state"] != "complete", "cloud: not observed")
    check(run.code == 3, "cloud: exit code 3, got %d" % run.code)
    check(run.seconds < 20, "cloud: the run ends without an observation (%.1f s)" % run.seconds)


def whole_lan(binary):
    run = EngineRun([binary], ["--scan", "--discover-only"])
    found = [line for line in run.keyword("FOUND") if line.get("protocol") == "elegoo_cc2"]
    check(len(found) == 1 and found[0].get("source") == "cc2_udp_broadcast",
          "whole LAN: FOUND by broadcast: %s" % found)
    check(run.code == 0, "whole LAN: exit code 0, got %d" % run.code)

    run = EngineRun([binary], ["--scan", "--target", target(), "--port", "1883", "--discover-only"])
    check_found(run, "port 1883")
    check(run.code == 0, "port 1883: exit code 0, got %d" % run.code)
    check(run.seconds < 6, "port 1883: the CC2 lane alone (%.1f s)" % run.seconds)


def push_gap(binary):
    run = EngineRun([binary], scan())
    check_observed(run, "push gap")


def no_connack(binary):
    run = EngineRun([binary], scan())
    check(OBSERVING in run.err, "no CONNACK: the connection opened")
    result = run.result()
    check(result["state"] == "failed", "no CONNACK: RESULT state failed, got %s" % result["state"])
    check(run.code == 3, "no CONNACK: exit code 3, got %d" % run.code)
    # Discovery, the 12 s start deadline and the 8 s recovery window.
    check(run.seconds < 30, "no CONNACK: the run ends well before the observation would (%.1f s)" % run.seconds)


if __name__ == "__main__":
    sys.exit(main(__doc__, {"token": token, "no-token": no_token, "cloud": cloud, "whole-lan": whole_lan,
                            "push-gap": push_gap, "no-connack": no_connack}))
