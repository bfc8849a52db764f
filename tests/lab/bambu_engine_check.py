#!/usr/bin/python3
"""Runs the scanner engine against Bambu printer simulators of a lab
(lab/sims/bambu_printer.py), as a parent process would, and checks its
lines, its trace and its exit code. ENGINE is qv-scanner-engine-lab (which
trusts the lab's CA) unless the case says otherwise.

    bambu_engine_check.py ENGINE CASE

CASE is one of:
  observe        p0 a P1S: found by its announcement; skipped without
                 --interactive; with the right access code observed
                 completely, with one camera sample of three frames; a wrong
                 code is refused, prompted for again and ends skipped; the
                 code never reaches the output
  certificate    p0 a P1S without SSDP: found by its TLS certificate, observed
  other-models   p0 an X1 Carbon (its camera is not sampled), p1 an H2D with
                 two extruders: both observed
  release        ENGINE is qv-scanner-engine, which does not trust the lab CA:
                 p0 (a P1S) is found by its announcement only and never observed
  refused-tls    p0..p3 certificates that are no printer's (another common
                 name, an unknown CA, two common names, a CA leaf) and p4 a
                 printer that never answers the handshake: each found by its
                 announcement alone; the session refuses the first two and
                 the stalled one within its limits, and observes the two whose
                 chain and name are right
  cameras        p0..p3 cameras with a bad header, no JPEG, closing after the
                 login and stalling: each observation names its outcome
  whole-lan      p0 a P1S: a whole-LAN discovery waits the announcement
                 window; a target ends it as soon as the printer is found
"""

import os
import sys
import threading

from engine_check import (EngineRun, check, check_observed_complete, check_secrets_hidden,
                          check_wrong_credential_skipped, main, metadata, payload_with)

ACCESS_CODE = "Lab1Code"
WRONG_CODE = "Not2Code"
SERIALS = {"normal": "01P00A000000001", "x1": "00M00A000000001", "two-extruders": "09400A000000001"}
COMPLETE_FEATURES = ("telemetry", "temperatures", "tools", "materials", "motion", "warnings", "completion")
ANNOUNCEMENT_WINDOW_S = 32


def printer(index=0):
    return os.environ["LAB_PRINTER_%d" % index]


def scan(index=0, *extra):
    return ["--scan", "--target", printer(index), "--seconds", "30", *extra]


def right_code():
    return [{"mode": "bambu", "access_code": ACCESS_CODE}]


def camera_observations(records):
    """The camera observation documents of the trace."""
    return [metadata(r) for r in records if r.get("feature") == "camera" and metadata(r).get("camera_observation")]


def camera_frames(records):
    return [r for r in records if r.get("feature") == "camera" and metadata(r).get("codec") == "jpeg"]


def check_found(run, name, index=0, sources=("bambu_announcement",), only=False, model="P1S"):
    """FOUND lines for printer `index` from each of `sources` (with `only`, from
    no other): the announcement and the certificate probe race, and the later
    of the two adds a line of its own."""
    found = run.keyword("FOUND")
    ours = [line for line in found if line.get("endpoint") == printer(index) + ":8883"]
    check(ours and all(line.get("protocol") == "bambu" and line.get("printer_id") == 1 for line in ours),
          "%s: FOUND as Bambu printer 1 on 8883: %s" % (name, found))
    seen = [line.get("source") for line in ours]
    for source in sources:
        check(seen.count(source) == 1, "%s: one FOUND line from %s: %s" % (name, source, seen))
    if only:
        check(len(seen) == len(sources), "%s: FOUND only from %s: %s" % (name, sources, seen))
    for line in ours:
        check(line.get("model") == model and line.get("brand") == "Bambu Lab",
              "%s: FOUND model and brand: %s" % (name, line))


def check_prompt(run, name, index=0):
    prompts = run.keyword("AUTH")
    check(len(prompts) == 1, "%s: one prompt, got %d" % (name, len(prompts)))
    if prompts:
        check(prompts[0] == {"printer_id": 1, "protocol": "bambu", "endpoint": printer(index) + ":8883"},
              "%s: the AUTH line: %s" % (name, prompts[0]))


def check_observed(run, name, serial, camera_result="captured", frames=3):
    check("Observing bambu printer 1." in run.err, "%s: the backend announces the observation" % name)
    check_observed_complete(run, name, COMPLETE_FEATURES)

    records = run.records()
    mqtt = [r for r in records if r.get("transport") == "mqtt"]
    sent = [r["payload"] for r in mqtt if r.get("direction") == "send" and isinstance(r.get("payload"), dict)]
    check(any(p.get("info", {}).get("command") == "get_version" for p in sent), "%s: versions asked for" % name)
    check(any(p.get("pushing", {}).get("command") == "pushall" for p in sent), "%s: a full report asked for" % name)
    reports = [r for r in mqtt if r.get("direction") == "receive"]
    check(len(reports) >= 20, "%s: reports in the trace, got %d" % (name, len(reports)))
    check(serial not in run.out_text, "%s: the serial reaches the trace only as an alias" % name)
    cameras = camera_observations(records)
    check(len(cameras) == 1, "%s: one camera observation, got %s" % (name, cameras))
    if cameras:
        check(cameras[0].get("result") == camera_result, "%s: camera %s: %s" % (name, camera_result, cameras[0]))
        if camera_result != "unsupported_camera_protocol":
            check(cameras[0].get("frames_received") == frames, "%s: %d frames: %s" % (name, frames, cameras[0]))
    check(len(camera_frames(records)) == frames, "%s: %d camera frames recorded" % (name, frames))
    nozzles = payload_with(records, "normalized_nozzles")
    materials = payload_with(records, "normalized_materials")
    check(len(nozzles) == 1 and len(materials) == 1, "%s: the normalised nozzles and materials recorded at stop" % name)
    return records, (nozzles[0]["normalized_nozzles"] if nozzles else {}), \
        (materials[0]["normalized_materials"] if materials else {})


def observe(binary):
    run = EngineRun([binary], scan())
    check_found(run, "no prompt")
    check(not run.keyword("AUTH"), "no prompt without --interactive")
    check(run.result()["state"] == "skipped", "skipped without --interactive")
    runs = [run]

    run = EngineRun([binary], scan(0, "--interactive", "--media"), answers=right_code())
    check_found(run, "right code")
    check_prompt(run, "right code")
    _, _, materials = check_observed(run, "right code", SERIALS["normal"])
    slots = materials.get("slots", []) if isinstance(materials, dict) else []
    # The PETG spool has no RFID tag: its remainder is unknown, not empty.
    petg = [slot for slot in slots if isinstance(slot, dict) and slot.get("material") == "PETG"]
    check(len(petg) == 1 and petg[0].get("remaining_percent") is None,
          "an untagged spool's remainder stays unknown: %s" % petg)
    runs.append(run)

    run = EngineRun([binary], scan(0, "--interactive"), answers=[{"mode": "bambu", "access_code": WRONG_CODE}] * 5)
    check_wrong_credential_skipped(run, "a wrong code")
    runs.append(run)
    check_secrets_hidden(runs, (ACCESS_CODE, WRONG_CODE))


def certificate(binary):
    run = EngineRun([binary], scan(0, "--interactive", "--media"), answers=right_code())
    check_found(run, "certificate", sources=("bambu_tls_identity",), only=True)
    check_observed(run, "certificate", SERIALS["normal"])
    check_secrets_hidden([run], (ACCESS_CODE,))


# Engines side by side in one namespace share the announcement ports, and a
# unicast search reply reaches only one of them: a printer may then be found
# by its certificate alone, as the target's run ends once it is found.
EITHER_SOURCE = ()


def in_parallel(jobs):
    """Runs each job (a function of no arguments) on a thread of its own."""
    threads = [threading.Thread(target=job) for job in jobs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


def other_models(binary):
    def x1():
        run = EngineRun([binary], scan(0, "--interactive", "--media"), answers=right_code())
        check_found(run, "X1", sources=EITHER_SOURCE, model="X1C")
        check_observed(run, "X1", SERIALS["x1"], camera_result="unsupported_camera_protocol", frames=0)

    def h2d():
        run = EngineRun([binary], scan(1, "--interactive", "--media"), answers=right_code())
        check_found(run, "H2D", index=1, sources=EITHER_SOURCE, model="H2D")
        _, nozzles, _ = check_observed(run, "H2D", SERIALS["two-extruders"],
                                       camera_result="unsupported_camera_protocol", frames=0)
        entries = nozzles.get("nozzles", []) if isinstance(nozzles, dict) else []
        check(len(entries) == 2, "H2D: two nozzles: %s" % nozzles)

    in_parallel([x1, h2d])


def release(binary):
    run = EngineRun([binary], scan(0, "--interactive", "--media"), answers=right_code())
    check_found(run, "release", only=True)
    check(run.result()["state"] != "complete", "release: the lab CA is not trusted, so never observed")
    check(run.code == 3, "release: exit code 3, got %d" % run.code)
    check(not camera_frames(run.records()), "release: no camera frame")
    check_secrets_hidden([run], (ACCESS_CODE,))


def refused_tls(binary):
    # The session wants a chain to the anchors and the serial as the name;
    # the certificate probe also wants one common name and no CA flag.
    printers = [("another common name", False), ("an unknown CA", False), ("two common names", True),
                ("a CA leaf", True), ("a stalled handshake", False)]

    def one(index):
        name, observed = printers[index]
        run = EngineRun([binary], scan(index, "--interactive"), answers=right_code())
        if index == 0:
            # The certificate probe passes a lab certificate that names
            # another printer (it expects no serial), so on a busy machine it
            # may find this one before the announcement does.
            check_found(run, name, index=index, sources=EITHER_SOURCE)
        else:
            check_found(run, name, index=index, only=True)
        check("Observing bambu printer 1." in run.err, "%s: the connection opened" % name)
        result = run.result()
        if observed:
            check(result["state"] == "complete", "%s: RESULT complete, got %s" % (name, result["state"]))
            return
        check(result["state"] == "failed", "%s: RESULT failed, got %s" % (name, result["state"]))
        check(run.code == 3, "%s: exit code 3, got %d" % (name, run.code))
        # Discovery (a stalled certificate probe gives up after 11 s), the
        # session's connection (1 s and 10 s for the handshake) and the
        # recovery window come to about 30 s; the bound stays below the 45 s
        # a connection that never comes up would cost, with room for a busy
        # machine.
        check(run.seconds < 42, "%s: the run ends without waiting for the observation (%.1f s)" % (name, run.seconds))

    in_parallel([lambda i=index: one(i) for index in range(len(printers))])


def cameras(binary):
    outcomes = [("a bad header", "invalid_header"), ("no JPEG", "invalid_jpeg"), ("closed after the login", "stream_closed"),
                ("a stalled camera", "timeout")]

    def one(index):
        name, outcome = outcomes[index]
        run = EngineRun([binary], scan(index, "--interactive", "--media"), answers=right_code())
        check_found(run, name, index=index, sources=EITHER_SOURCE)
        observed = camera_observations(run.records())
        check(len(observed) == 1 and observed[0].get("result") == outcome,
              "%s: one camera observation %s: %s" % (name, outcome, observed))
        check(not camera_frames(run.records()), "%s: no frame recorded" % name)
        if observed:
            duration = observed[0].get("duration_us", 0)
            check(duration % 1000 == 0, "%s: a duration in whole milliseconds: %s" % (name, duration))
            if outcome == "timeout":
                check(8400000 <= duration <= 9500000, "%s: the sample ends at its 8.5 s limit: %s" % (name, duration))
            else:
                check(duration < 3000000, "%s: the sample ends at once: %s" % (name, duration))
        check(run.result()["state"] == "complete", "%s: the printer is still observed" % name)

    in_parallel([lambda i=index: one(i) for index in range(len(outcomes))])


def whole_lan(binary):
    run = EngineRun([binary], ["--scan", "--discover-only"])
    found = [line for line in run.keyword("FOUND") if line.get("protocol") == "bambu"]
    check(len(found) == 1, "whole LAN: one Bambu printer: %s" % found)
    check(run.code == 0, "whole LAN: exit code 0, got %d" % run.code)
    check(run.seconds >= ANNOUNCEMENT_WINDOW_S, "whole LAN: the announcement window is waited out (%.1f s)" % run.seconds)

    run = EngineRun([binary], ["--scan", "--target", printer(), "--discover-only"])
    check_found(run, "target")
    check(run.code == 0, "target: exit code 0, got %d" % run.code)
    check(run.seconds < 10, "target: ends once the printer is found (%.1f s)" % run.seconds)


if __name__ == "__main__":
    sys.exit(main(__doc__, {"observe": observe, "certificate": certificate, "other-models": other_models,
                            "release": release, "refused-tls": refused_tls, "cameras": cameras,
                            "whole-lan": whole_lan}))
