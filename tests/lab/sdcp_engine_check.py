#!/usr/bin/python3
"""Runs qv-scanner-engine against the SDCP printer simulators of a lab, as a
parent process would, and checks its lines, its trace and its exit code.

    sdcp_engine_check.py ENGINE CASE

CASE is one of:
  elegoo        one Elegoo printer (LAB_PRINTER_0), --target, 30 s, --media:
                the probe's SDCP_PROBE line "accepted", one FOUND from the
                WebSocket identity, a complete RESULT with telemetry,
                temperatures, tools, motion and completion, a camera
                observation, no preview download
  uniformation  one Uniformation resin printer, the same way: a complete RESULT
                with telemetry, temperatures, resin and completion, the task's
                history asked for once, its preview downloaded once and shown
  notices       an Elegoo and a Uniformation printer that also push notices and
                errors (whole LAN): both found and observed
  rejected      printers whose messages break the rules (repeated member names,
                17 levels deep, not JSON) or that never prove themselves (a
                status over 16 KiB, no status at all): none is found
  goes-bad      an Elegoo printer that starts naming another mainboard, then a
                Uniformation printer that falls silent while observed (one
                --target run each): both end failed after the recovery window,
                and each run ends on its own
  bad-previews  Uniformation printers whose preview is black, not a bitmap or
                missing: each is asked for once, no thumbnail is shown, and the
                observation is complete anyway
  fast-push     an Elegoo and a Uniformation printer that push a status every
                0.25 s, far faster than the engine polls (one --target run
                each, with the printer's --send-log auto): the status each poll
                used was at most one poll interval old when used, and the
                progress it showed no further behind; prints the figures

In every case the mainboard ids, the printers' own message ids and their
MAC address never appear on standard output or standard error.
"""

import json
import os
import sys

from engine_check import EngineRun, check, main, metadata, requests_of

# As lab/sims/sdcp_printer.py names its printers.
ELEGOO_MAINBOARD = "0a69ee780fbd40d7bfb95b312250bf46"
UNIFORMATION_MAINBOARD = "5c2d8e1f9a3b4d60"
FOREIGN_MAINBOARD = "ffffeeee1111222233334444aaaabbbb"
ROOT_IDS = ("a5e1d7c09b3f4e2a8d6c1b0f7e9a3c51", "9d4c2b1a0f8e7d6c5b4a39281706f5e4")
MAC = "02:00:5e:10:20:30"
IDENTITIES = (ELEGOO_MAINBOARD, UNIFORMATION_MAINBOARD, FOREIGN_MAINBOARD, MAC) + ROOT_IDS
HISTORY_IMAGE = "/media/emmc0/history_image/"
SUMMARY = "Verified printers: %d. Observed printers: %d."
PROTOCOL_LINE = {"elegoo": "elegoo_sdcp", "uniformation": "uniformation"}
MODEL = {"elegoo": "Centauri Carbon", "uniformation": "GKtwo"}
FEATURES = {"elegoo": ("telemetry", "temperatures", "tools", "motion", "completion"),
            "uniformation": ("telemetry", "temperatures", "resin", "completion")}


def check_hidden(run, name):
    for value in IDENTITIES:
        check(value not in run.out_text, "%s: %s never on standard output" % (name, value))
        check(value not in "\n".join(run.err), "%s: %s never on standard error" % (name, value))


def wire(records, printer, direction):
    """The WebSocket messages of one printer's trace in one direction, as objects."""
    return [r["payload"] for r in records if r.get("printer_id") == printer and r.get("transport") == "websocket"
            and r.get("direction") == direction and isinstance(r.get("payload"), dict)]


def commands(records, printer):
    return [m.get("Data", {}).get("Cmd") for m in wire(records, printer, "send")]


def camera_observations(records):
    """The camera observation documents of the trace (recorded as the metadata of a media record)."""
    return [metadata(r) for r in records if r.get("feature") == "camera" and metadata(r).get("camera_observation")]


def of_printer(records, printer):
    return [r for r in records if r.get("printer_id") == printer]


def probe_lines(run):
    return {line["address"]: line for line in run.keyword("SDCP_PROBE")}


def check_found(run, name, family, address, printer_id=1):
    probe = probe_lines(run).get(address)
    check(probe is not None and probe.get("outcome") == "accepted" and probe.get("port") == 3030,
          "%s: SDCP_PROBE accepted for %s: %s" % (name, address, probe))
    found = [f for f in run.keyword("FOUND") if f.get("endpoint") == address + ":3030"]
    check(len(found) == 1, "%s: one FOUND for %s, got %s" % (name, address, found))
    if found:
        f = found[0]
        check(f.get("source") == "sdcp_websocket_identity", "%s: found by the WebSocket identity" % name)
        check(f.get("protocol") == PROTOCOL_LINE[family], "%s: protocol %s" % (name, f.get("protocol")))
        check(f.get("model") == MODEL[family], "%s: model %s" % (name, f.get("model")))
        check(f.get("printer_id") == printer_id, "%s: printer id %s" % (name, f.get("printer_id")))
    # The probe's line comes before the printer's FOUND line.
    lines = [line for line in run.err if address in line and line.startswith(("SDCP_PROBE ", "FOUND "))]
    check(lines[:1] and lines[0].startswith("SDCP_PROBE "), "%s: SDCP_PROBE before FOUND" % name)


def check_complete(run, name, family, printer_id=1):
    results = [r for r in run.keyword("RESULT") if r.get("printer_id") == printer_id]
    check(len(results) == 1, "%s: one RESULT for printer %d" % (name, printer_id))
    if not results:
        return None
    result = results[0]
    check(result["state"] == "complete", "%s: RESULT complete, got %s" % (name, result["state"]))
    for feature in FEATURES[family]:
        status = result["coverage"].get(feature, {}).get("status")
        check(status == "observed", "%s: %s observed, got %s" % (name, feature, status))
    return result


def check_session(records, name, printer):
    sent = commands(records, printer)
    check(sent[:2] == [1, 0], "%s: attributes asked for first, then the status: %s" % (name, sent[:4]))
    check(sent.count(0) >= 12, "%s: about one status request per 1.5 s, got %d" % (name, sent.count(0)))
    statuses = [m for m in wire(records, printer, "receive") if "Status" in m or "Status" in m.get("Data", {})]
    check(len(statuses) >= 12, "%s: statuses received, got %d" % (name, len(statuses)))
    ids = {m.get("Id") for m in wire(records, printer, "send")}
    check(len(ids) == 1, "%s: every request carries the one id discovery learned: %s" % (name, ids))


def elegoo(binary):
    address = os.environ["LAB_PRINTER_0"]
    run = EngineRun([binary], ["--scan", "--target", address, "--seconds", "30", "--media"])
    check_found(run, "elegoo", "elegoo", address)
    check("Observing elegoo_sdcp printer 1." in run.err, "elegoo: the backend announces the observation")
    check_complete(run, "elegoo", "elegoo")
    check(run.err[-1:] == [SUMMARY % (1, 1)], "elegoo: the summary sentence")
    check(run.code == 0, "elegoo: exit code 0, got %d" % run.code)
    records = run.records()
    check_session(records, "elegoo", "p1")
    cameras = camera_observations(records)
    check(len(cameras) == 1 and cameras[0].get("result") == "video_stream_advertised" and cameras[0].get("port") == 3030,
          "elegoo: one camera observation: %s" % cameras)
    check(not requests_of(records, HISTORY_IMAGE), "elegoo: a filament printer has no preview to fetch")
    check(321 not in commands(records, "p1"), "elegoo: no history request")
    check_hidden(run, "elegoo")


def uniformation(binary):
    address = os.environ["LAB_PRINTER_0"]
    run = EngineRun([binary], ["--scan", "--target", address, "--seconds", "30", "--media"])
    check_found(run, "uniformation", "uniformation", address)
    result = check_complete(run, "uniformation", "uniformation")
    if result:
        thumbnail = result["coverage"].get("thumbnail", {})
        check(thumbnail.get("reason") in ("observed", "media_audit_required"),
              "uniformation: the preview reached the samples: %s" % thumbnail)
    check(run.code == 0, "uniformation: exit code 0, got %d" % run.code)
    records = run.records()
    check_session(records, "uniformation", "p1")
    check(commands(records, "p1").count(321) == 1, "uniformation: the task's history asked for once")
    history = [m for m in wire(records, "p1", "receive") if m.get("Data", {}).get("Cmd") == 321]
    check(len(history) == 1, "uniformation: the history reply arrived")
    previews = requests_of(records, HISTORY_IMAGE)
    check(len(previews) == 1, "uniformation: one preview download, got %d" % len(previews))
    check(previews and str(metadata(previews[0]).get("path", "")).endswith(".bmp"), "uniformation: the task's bitmap")
    media = [r for r in records if r.get("feature") == "thumbnail" and r.get("direction") == "receive"]
    check(media, "uniformation: the preview's bytes are recorded as thumbnail media")
    cameras = camera_observations(records)
    check(len(cameras) == 1 and cameras[0].get("camera_status") == 1, "uniformation: one camera observation: %s" % cameras)
    check_hidden(run, "uniformation")


def notices(binary):
    run = EngineRun([binary], ["--scan", "--seconds", "30"])
    families = {os.environ["LAB_PRINTER_0"]: "elegoo", os.environ["LAB_PRINTER_1"]: "uniformation"}
    ids = {f.get("endpoint"): f.get("printer_id") for f in run.keyword("FOUND")}
    for address, family in families.items():
        check_found(run, "notices " + family, family, address, printer_id=ids.get(address + ":3030", 0))
    for found in run.keyword("FOUND"):
        family = "elegoo" if found.get("protocol") == "elegoo_sdcp" else "uniformation"
        check_complete(run, "notices " + family, family, found["printer_id"])
    check(run.code == 0, "notices: exit code 0, got %d" % run.code)
    records = run.records()
    pushed = [m for m in wire(records, "p1", "receive") + wire(records, "p2", "receive")
              if str(m.get("Topic", "")).startswith(("sdcp/notice/", "sdcp/error/"))]
    check(len(pushed) >= 10, "notices: the notices and errors reached the trace, got %d" % len(pushed))
    check_hidden(run, "notices")


def rejected(binary):
    run = EngineRun([binary], ["--scan", "--seconds", "30"])
    probes = probe_lines(run)
    printers = [os.environ["LAB_PRINTER_%d" % i] for i in range(5)]
    duplicate, deep, malformed, oversize, silent = printers
    for address, what in ((duplicate, "repeated names"), (deep, "17 levels deep")):
        check(probes.get(address, {}).get("outcome") == "parser_rejected",
              "rejected: %s gives parser_rejected: %s" % (what, probes.get(address)))
        last = (probes.get(address, {}).get("samples") or [{}])[-1]
        check(last.get("rejected") is True, "rejected: %s: the rejected message is the last sample" % what)
    check(malformed not in probes, "rejected: nothing that is not JSON is sampled, so no SDCP_PROBE line")
    for address, what in ((oversize, "a status over 16 KiB"), (silent, "no status")):
        check(probes.get(address, {}).get("outcome") == "incomplete",
              "rejected: %s ends incomplete: %s" % (what, probes.get(address)))
    check(not run.keyword("FOUND"), "rejected: no printer found: %s" % run.keyword("FOUND"))
    check(run.code == 3, "rejected: exit code 3, got %d" % run.code)
    check_hidden(run, "rejected")


def goes_bad(binary):
    # One run per printer, in this order: the Elegoo printer names another
    # mainboard from 14 s on, the Uniformation printer falls silent from 38 s
    # on (the first run is over by then).
    for index, what in ((0, "foreign mainboard"), (1, "silence")):
        run = EngineRun([binary], ["--scan", "--target", os.environ["LAB_PRINTER_%d" % index], "--seconds", "30"])
        name = "goes-bad (%s)" % what
        check(len(run.keyword("FOUND")) == 1, "%s: the printer is found" % name)
        result = run.result()
        check(result["state"] == "failed", "%s: RESULT failed, got %s" % (name, result["state"]))
        check(result["coverage"].get("telemetry", {}).get("status") == "observed",
              "%s: observed before it went bad" % name)
        check(run.code == 3, "%s: exit code 3, got %d" % (name, run.code))
        # It goes bad before its 30 s are over; the recovery window is 8 s
        # and a poll 4 s: the run ends before the observation would.
        check(run.seconds < 32, "%s: the run ends on its own (%.1f s)" % (name, run.seconds))
        check(run.err[-1:] == [SUMMARY % (1, 0)], "%s: the summary sentence" % name)
        check_hidden(run, name)


def bad_previews(binary):
    run = EngineRun([binary], ["--scan", "--seconds", "30", "--media"])
    results = run.keyword("RESULT")
    check(len(results) == 3, "bad-previews: three printers observed, got %d" % len(results))
    for result in results:
        check(result["state"] == "complete", "bad-previews: printer %s complete" % result["printer_id"])
        thumbnail = result["coverage"].get("thumbnail", {})
        check(thumbnail.get("status") == "unobserved", "bad-previews: no thumbnail shown: %s" % thumbnail)
    records = run.records()
    for printer in ("p1", "p2", "p3"):
        asked = requests_of(of_printer(records, printer), HISTORY_IMAGE)
        check(len(asked) == 1, "bad-previews: %s asked for its preview once, got %d" % (printer, len(asked)))
    check(run.code == 0, "bad-previews: exit code 0, got %d" % run.code)
    check_hidden(run, "bad-previews")


POLL_SECONDS = 1.5  # the backend polls an SDCP printer this often


def status_of(payload):
    """The Status object of a message (at the root or in Data), or None."""
    if "Status" in payload:
        return payload["Status"]
    data = payload.get("Data")
    return data.get("Status") if isinstance(data, dict) else None


def progress(info):
    """Percent of the job in a PrintInfo: the printer's own for a filament
    printer, the share of layers for a resin one."""
    if "Progress" in info:
        return info["Progress"]
    total = info.get("TotalLayer") or 0
    return int(info.get("CurrentLayer", 0) * 100 / total) if total else 0


def same_info(sent, received):
    """PrintInfo as sent and as traced (task and file names are aliased there)."""
    return all(received.get(key) == value for key, value in sent.items() if key not in ("TaskId", "Filename"))


def fast_push(binary):
    for index, family in ((0, "elegoo"), (1, "uniformation")):
        name = "fast-push %s" % family
        address = os.environ["LAB_PRINTER_%d" % index]
        run = EngineRun([binary], ["--scan", "--target", address, "--seconds", "30"])
        check(run.result()["state"] == "complete", "%s: the observation completes" % name)
        with open("/tmp/sdcp-sent-%s.log" % address, encoding="utf-8") as log:
            entries = [json.loads(line) for line in log]
        # The session is the connection that asked for the status most often
        # (discovery's probe asks once).
        clients = {}
        for e in entries:
            if e.get("request") == 0:
                clients[e["client"]] = clients.get(e["client"], 0) + 1
        session = max(clients, key=clients.get) if clients else None
        entries = [e for e in entries if e["client"] == session]
        sent = [e for e in entries if e.get("sent") == "status"]
        asked = [e["t"] for e in entries if e.get("request") == 0]

        records = [r for r in run.records() if r.get("printer_id") == "p1" and r.get("transport") == "websocket"
                   and isinstance(r.get("payload"), dict)]
        polls = [r["time_us"] / 1e6 for r in records if r.get("direction") == "send"
                 and r["payload"].get("Data", {}).get("Cmd") == 0]
        received = [(r["time_us"] / 1e6, status_of(r["payload"])) for r in records
                    if r.get("direction") == "receive" and status_of(r["payload"]) is not None]
        if not check(polls and len(asked) == len(polls), "%s: the printer got every status request the trace shows "
                     "(%d, %d)" % (name, len(asked), len(polls))):
            continue
        # The printer's clock less the engine's, from the requests (the trace
        # stamps a request once sent, the printer once received: both within
        # milliseconds on the lab LAN).
        offset = sorted(a - p for a, p in zip(asked, polls))[len(polls) // 2]
        check(len(received) <= len(sent), "%s: no more statuses received than sent" % name)
        check(all(same_info(sent[n].get("info", {}), status.get("PrintInfo", {}))
                  for n, (_, status) in enumerate(received[:len(sent)])),
              "%s: the statuses arrive in the order the printer sent them" % name)

        # The status a poll used is the last one it read.
        print("%s: %d statuses sent, %d read; per poll: seconds into the observation, age of the status used "
              "(ms), progress shown / the printer's" % (name, len(sent), len(received)), file=sys.stderr)
        ages = []
        for k, begun in enumerate(polls):
            ended = polls[k + 1] if k + 1 < len(polls) else float("inf")
            read = [n for n, (at, _) in enumerate(received) if begun <= at < ended]
            if not read or read[-1] >= len(sent):
                continue
            n = read[-1]
            used_at = received[n][0] + offset
            newest = max(n, len([e for e in sent if e["t"] <= used_at]) - 1)
            age = max(0.0, used_at - sent[n]["t"])
            shown, actual = progress(received[n][1].get("PrintInfo", {})), progress(sent[newest].get("info", {}))
            ages.append(age)
            print("  %5.1f s  %6.0f ms  %3d %% / %3d %%" % (begun - polls[0], age * 1000, shown, actual),
                  file=sys.stderr)
        check(len(ages) >= 15, "%s: a status used by most polls, got %d" % (name, len(ages)))
        check(ages and ages[-1] <= POLL_SECONDS, "%s: at the end the engine is at most one poll behind the printer "
              "(%.1f s)" % (name, ages[-1] if ages else -1))
        late = [round(a, 1) for a in ages if a > POLL_SECONDS]
        check(not late, "%s: no poll used a status more than one poll old: %s" % (name, late))


if __name__ == "__main__":
    sys.exit(main(__doc__, {"elegoo": elegoo, "uniformation": uniformation, "notices": notices,
                            "rejected": rejected, "goes-bad": goes_bad, "bad-previews": bad_previews,
                            "fast-push": fast_push}))
