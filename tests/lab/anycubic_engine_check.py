#!/usr/bin/python3
"""Runs qv-scanner-engine against Anycubic simulators of a lab
(lab/sims/anycubic_printer.py), as a parent process would, and checks its
lines, its trace and its exit code. The key pin is taken from the printer's
broker with the openssl CLI, as an owner would take it.

    anycubic_engine_check.py ENGINE CASE

CASE is one of:
  observe         LAN printer 0, --target, --interactive, --media, 30 s: found
                  by its direct "/info" and by SSDP with its model label, the
                  right answer pins the key and observes it completely, one
                  camera sample with both media records; no token, password,
                  device id or pin on either output, topics traced with
                  "printer-device", the "/info" exchange never traced
  wrong-pin       the pin of another key: the trust note says
                  "verification_failed" and the printer fails
  wrong-password  the broker refuses the login: prompted again, then skipped
  cloud           a printer in cloud mode is found but never connected
  no-reports      a printer that never reports fails 18 s after the start
  foreign-topics  reports only where the session must not take them: the same
  camera-503      the camera is off: "camera_inactive"
  non-flv         the camera answers a web page: "invalid_flv"
  no-keyframe     the camera never sends a keyframe: "no_keyframe"
  whole-lan       no target, --discover-only: SSDP finds the printers (p0
                  normal, p1 with a foreign location, p2 with oversized
                  replies), the port probe of 18910 finds them too
"""

import hashlib
import os
import subprocess
import sys

from engine_check import EngineRun, check, check_observed_complete, check_wrong_credential_skipped, main, metadata

DEVICE_ID = "labdev0042"
USERNAME = "lab-kobra-user"
PASSWORD = "lab-kobra-pass-9Z"
TOKEN = "Lab0Token0For0The0Kobra0Printer0"
CN = "CN42LAB0001"
MODEL = "Kobra 3 Max"
PROTOCOL = "anycubic_kobra_signed"
OBSERVING = "Observing anycubic_kobra_signed printer 1."


def target(index=0):
    return os.environ["LAB_PRINTER_%d" % index]


def scan(*extra):
    return ["--scan", "--target", target(), "--seconds", "30", *extra]


def der_pin(public_pem):
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=public_pem, check=True,
                         capture_output=True).stdout
    return hashlib.sha256(der).hexdigest()


def printer_pin():
    """The pin of the key the printer's broker presents."""
    hello = subprocess.run(["openssl", "s_client", "-connect", "%s:9883" % target()], stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=10).stdout
    public = subprocess.run(["openssl", "x509", "-pubkey", "-noout"], input=hello, check=True,
                            capture_output=True).stdout
    return der_pin(public)


def another_pin():
    """The pin of a key that is not the printer's."""
    key = subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"],
                         check=True, capture_output=True).stdout
    public = subprocess.run(["openssl", "pkey", "-pubout"], input=key, check=True, capture_output=True).stdout
    return der_pin(public)


def answer(pin, password=PASSWORD):
    return {"mode": "anycubic_mqtt", "device_id": DEVICE_ID, "fingerprint": pin, "username": USERNAME,
            "password": password}


def notes(records):
    """The session's (stage, outcome) notes, in order."""
    found = []
    for r in records:
        payload = r.get("payload")
        if r.get("transport") == "tcp" and isinstance(payload, dict) and "stage" in payload:
            found.append((payload.get("stage"), payload.get("outcome")))
    return found


def camera_observations(records):
    return [r["metadata"] for r in records if metadata(r).get("camera_observation") is True]


def check_found(run, name):
    found = run.keyword("FOUND")
    sources = sorted(line.get("source") for line in found)
    check(sources == ["anycubic_info", "anycubic_ssdp_info"], "%s: FOUND by /info and SSDP: %s" % (name, found))
    for line in found:
        check(line.get("protocol") == PROTOCOL and line.get("endpoint") == target() + ":18910",
              "%s: FOUND protocol and endpoint: %s" % (name, line))
        check(line.get("model") == MODEL, "%s: FOUND model label: %s" % (name, line))
    lanes = run.keyword("ANYCUBIC_SSDP")
    check(len(lanes) == 1, "%s: one ANYCUBIC_SSDP line, got %d" % (name, len(lanes)))
    if lanes:
        lane = lanes[0]
        check(lane.get("direct_probe") == {"outcome": "verified", "http_status": 200}, "%s: direct probe verified: %s" % (name, lane))
        check(lane.get("searches_sent") == 2, "%s: two searches: %s" % (name, lane))
        candidates = lane.get("candidates", [])
        check(len(candidates) == 1 and candidates[0].get("outcome") == "verified"
              and candidates[0].get("model") == MODEL, "%s: the SSDP candidate verified: %s" % (name, candidates))


def check_hidden(runs, *extra):
    secrets = (TOKEN, PASSWORD, USERNAME, DEVICE_ID, *extra)
    for number, run in enumerate(runs):
        for secret in secrets:
            check(secret not in run.out_text, "run %d: %s... not on standard output" % (number, secret[:6]))
            check(secret not in "\n".join(run.err), "run %d: %s... not on standard error" % (number, secret[:6]))


def observe(binary):
    pin = printer_pin()
    run = EngineRun([binary], scan("--interactive", "--media"), answers=[answer(pin)])
    check_found(run, "observe")
    prompts = run.keyword("AUTH")
    check(prompts == [{"printer_id": 1, "protocol": PROTOCOL, "endpoint": target() + ":18910"}],
          "one AUTH line: %s" % prompts)
    check(OBSERVING in run.err, "the backend announces the observation")
    check_observed_complete(run, "observe", ("telemetry", "temperatures", "materials", "motion", "warnings"),
                            summary=False)

    records = run.records()
    said = notes(records)
    for note in (("server_trust", "pinned"), ("mqtt_subscription", "accepted"), ("valid_status", "parsed")):
        check(note in said, "the trace notes %s: %s" % (note, said))
    negotiated = [r["payload"] for r in records if isinstance(r.get("payload"), dict)
                  and r["payload"].get("stage") == "tls_negotiated"]
    check(len(negotiated) == 1 and negotiated[0].get("tls_version", "").startswith("TLSv1")
          and negotiated[0].get("cipher", "").startswith("TLS_"), "the TLS negotiation: %s" % negotiated)

    mqtt = [r for r in records if r.get("transport") == "mqtt"]
    topics = {metadata(r).get("topic", "") for r in mqtt}
    check(mqtt and all("/printer-device/" in t for t in topics), "traced topics read printer-device: %s" % topics)
    sent = [r["payload"] for r in mqtt if r.get("direction") == "send" and isinstance(r.get("payload"), dict)]
    check([p.get("type") for p in sent[:6]] == ["info", "tempature", "fan", "light", "peripherie", "multiColorBox"],
          "the first burst of queries: %s" % [p.get("type") for p in sent])
    check(sent and sent[0].get("msgid") == "qv-1", "the first query's message id: %s" % sent[:1])

    observations = camera_observations(records)
    check(len(observations) == 1 and observations[0].get("result") == "encoded_keyframe"
          and observations[0].get("status") == 200 and observations[0].get("keyframes_received", 0) >= 1,
          "one camera observation, encoded_keyframe: %s" % observations)
    media = [r for r in records if r.get("feature") == "camera" and metadata(r).get("codec") == "h264"]
    framings = sorted(metadata(r).get("framing") for r in media)
    check(framings == ["annex-b", "flv"], "two camera media records: %s" % framings)
    check(not [r for r in records if "/info" in str(metadata(r).get("path", ""))],
          "the /info exchange, which carries the token, is not traced")
    check_hidden([run], pin)


def wrong_pin(binary):
    other = another_pin()
    run = EngineRun([binary], scan("--interactive"), answers=[answer(other)])
    check(OBSERVING in run.err, "wrong pin: the connection opened")
    check(run.result()["state"] == "failed", "wrong pin: RESULT failed")
    said = notes(run.records())
    check(("server_trust", "verification_failed") in said and ("server_trust", "pinned") not in said,
          "wrong pin: the trust note: %s" % said)
    check(run.code == 3, "wrong pin: exit code 3, got %d" % run.code)
    check_hidden([run], other)


def wrong_password(binary):
    pin = printer_pin()
    run = EngineRun([binary], scan("--interactive"), answers=[answer(pin, "not-the-password-1")] * 5)
    check_wrong_credential_skipped(run, "a refused login")
    check(("server_trust", "pinned") in notes(run.records()), "the pin itself was right")
    check_hidden([run], pin, "not-the-password-1")


def cloud(binary):
    run = EngineRun([binary], scan("--interactive"), answers=[answer("0" * 64)])
    found = run.keyword("FOUND")
    check(found and all(line.get("control_mode") == "cloud" for line in found), "cloud: found: %s" % found)
    check(OBSERVING not in run.err, "cloud: never connected")
    check(run.result()["state"] != "complete", "cloud: not observed")
    check(run.code == 3, "cloud: exit code 3, got %d" % run.code)


def silent(binary, name):
    pin = printer_pin()
    run = EngineRun([binary], scan("--interactive"), answers=[answer(pin)])
    check(OBSERVING in run.err, "%s: the connection opened" % name)
    check(run.result()["state"] == "failed", "%s: RESULT failed" % name)
    records = run.records()
    said = notes(records)
    check(("mqtt_subscription", "accepted") in said and ("valid_status", "timeout") in said
          and ("valid_status", "parsed") not in said, "%s: subscribed, then timed out: %s" % (name, said))
    times = {}
    for r in records:
        payload = r.get("payload")
        if isinstance(payload, dict) and payload.get("stage") in ("server_trust", "valid_status"):
            times[payload["stage"]] = r.get("time_us", r.get("timestamp_us", 0))
    check(len(times) == 2 and all(times.values()), "%s: both notes carry their time: %s" % (name, times))
    if len(times) == 2 and all(times.values()):
        waited = (times["valid_status"] - times["server_trust"]) / 1e6
        check(17.0 <= waited <= 19.5, "%s: given up 18 s after the start: %.1f s" % (name, waited))
    check(run.code == 3, "%s: exit code 3, got %d" % (name, run.code))
    return records


def no_reports(binary):
    silent(binary, "no reports")


def foreign_topics(binary):
    records = silent(binary, "foreign topics")
    received = [r for r in records if r.get("transport") == "mqtt" and r.get("direction") == "receive"]
    check(received, "foreign topics: reports on report topics are traced even when refused")
    check(all("/printer-device/" in metadata(r).get("topic", "") for r in received), "foreign topics: aliased")


def camera(result):
    def case(binary):
        run = EngineRun([binary], scan("--interactive", "--media"), answers=[answer(printer_pin())])
        observations = camera_observations(run.records())
        check(len(observations) == 1 and observations[0].get("result") == result
              and observations[0].get("keyframes_received") == 0,
              "camera %s: one observation: %s" % (result, observations))
        check(run.result()["state"] == "complete", "camera %s: the printer is still observed" % result)
    return case


def whole_lan(binary):
    run = EngineRun([binary], ["--scan", "--discover-only"])
    found = [line for line in run.keyword("FOUND") if line.get("protocol") == PROTOCOL]
    by_address = {}
    for line in found:
        by_address.setdefault(line["endpoint"].split(":")[0], []).append(line["source"])
    check(sorted(by_address.get(target(0), [])) == ["anycubic_info", "anycubic_ssdp_info"],
          "p0: found by the port probe and by SSDP: %s" % by_address)
    for index in (1, 2):
        check(by_address.get(target(index)) == ["anycubic_info"],
              "p%d: found by the port probe only: %s" % (index, by_address))
    lanes = run.keyword("ANYCUBIC_SSDP")
    check(len(lanes) == 1, "one ANYCUBIC_SSDP line, got %d" % len(lanes))
    if lanes:
        lane = lanes[0]
        check("direct_probe" not in lane, "no direct probe without a target")
        check(lane.get("rejected_location") == 2 and lane.get("other_replies") == 0,
              "the foreign location is rejected (once per search), the oversized replies dropped: %s" % lane)
        check([c.get("address") for c in lane.get("candidates", [])] == [target(0)], "one candidate: %s" % lane)
    check(run.code == 0, "whole LAN: exit code 0, got %d" % run.code)


if __name__ == "__main__":
    sys.exit(main(__doc__, {"observe": observe, "wrong-pin": wrong_pin, "wrong-password": wrong_password,
                            "cloud": cloud, "no-reports": no_reports, "foreign-topics": foreign_topics,
                            "camera-503": camera("camera_inactive"), "non-flv": camera("invalid_flv"),
                            "no-keyframe": camera("no_keyframe"), "whole-lan": whole_lan}))
