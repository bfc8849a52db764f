#!/usr/bin/python3
"""A resin printer running the TinyMaker firmware ("Prusa SLA (TinyMaker)").

    /usr/bin/python3 lab/sims/tinymaker.py --address A [options]

Serves on port 80 (--port):
  GET /api/version   {"api": "0.1", "server": ..., "text": "Prusa SLA (TinyMaker)"}
  GET /api/status    "ok", "stateCode", "state", "busy", "paused", "pausing",
                     "resuming", "stopping", "vatLow", "dryRun", "zKnown", "zMm",
                     "receiving", "sdJob", "model" (the job's file), "currentLayer",
                     "totalLayers", "firmwareVersion", "runSecs", "remainingSecs",
                     "layerHeight", "phaseTotalMs", "phaseElapsedMs",
                     "vatRemainingMl", "resinUsedMl", "liveN", "liveCaptured",
                     "sdRev", "uptimeSecs"
  GET /api/config    the running print's layer settings ("locked" while it runs)
  GET /              a small status page

State codes: 0 homing, 1 exposing, 2 lifting, 3 lowering, 4 stopping, 5 pausing,
6 paused, 7 preparing (lowering), 8 finishing, 9 idle, 10 paused for attention.
A job homes (preparing), then repeats lowering, exposing and lifting per layer,
then finishes (8) for --settle-seconds before the printer falls idle; a
cancelled job stops (4, "stopping") instead; --finish error leaves it paused
for attention (10) with "vatLow" set.

Options (besides those of simhttp: --variant, --stop-after, ...):
  --file F             the job's file (default "lab_part_0.05mm.sl1")
  --settle-seconds S   how long finishing or stopping lasts (6)
  --firmware V         the firmware version (default "2.3.1")
  job timeline: --start-after, --heat-seconds (homing time), --job-seconds,
                --layers, --finish (see simhttp.add_job_arguments)

The --variant-scope status setting spoils only /api/status.
"""

import sys

sys.dont_write_bytecode = True

import argparse  # noqa: E402

import simhttp  # noqa: E402
from simhttp import json_reply, text_reply  # noqa: E402

STATE_TEXTS = {0: "HOMING", 1: "EXPOSING", 2: "LIFTING", 3: "LOWERING", 4: "STOPPING", 5: "PAUSING",
               6: "PAUSED", 7: "PREPARING", 8: "FINISHING", 9: "IDLE", 10: "ATTENTION"}
LAYER_HEIGHT = 0.05
VAT_FULL_ML = 220.0
ML_PER_LAYER = 0.42
LIVE_FRAMES = 12


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="TinyMaker resin printer simulator")
    simhttp.add_common_arguments(parser, default_port=80, api_key=False)
    simhttp.add_job_arguments(parser)
    parser.add_argument("--file", default="lab_part_0.05mm.sl1")
    parser.add_argument("--settle-seconds", type=float, default=6.0)
    parser.add_argument("--firmware", default="2.3.1")
    return parser.parse_args(argv)


class TinyMakerPrinter:
    def __init__(self, options):
        self.options = options
        self.timeline = simhttp.JobTimeline(options, nozzle_target=0.0, bed_target=0.0, layer_height=LAYER_HEIGHT)

    def layer_phase(self, s):
        """(state code, phase total ms, phase elapsed ms) within the current layer."""
        layer_seconds = self.timeline.job_seconds / self.timeline.layers
        into_layer = s.print_seconds - (s.layer - 1) * layer_seconds
        share = min(max(into_layer / layer_seconds, 0.0), 1.0)
        if share < 0.2:
            return 3, 0, 0
        if share < 0.7:
            total = int(layer_seconds * 0.5 * 1000)
            return 1, total, min(total, int((share - 0.2) * layer_seconds * 1000))
        return 2, 0, 0

    def status(self, uptime):
        options, s = self.options, self.timeline.sample()
        after_end = s.total_seconds - self.timeline.heat_seconds - s.print_seconds if s.stage == "ended" else 0.0
        settling = s.stage == "ended" and after_end < options.settle_seconds
        code, busy, stopping, vat_low = 9, False, False, False
        phase_total = phase_elapsed = 0
        if s.stage == "preparing":
            code, busy = 0, True
        elif s.stage == "printing":
            code, phase_total, phase_elapsed = self.layer_phase(s)
            busy = True
        elif s.stage == "ended" and s.outcome == "error":
            code, busy, vat_low = 10, True, True
        elif settling and s.outcome == "complete":
            code, busy = 8, True
        elif settling:
            code, busy, stopping = 4, True, True
        used = round(s.layer * ML_PER_LAYER, 2) if s.has_job else 0.0
        captured = min(LIVE_FRAMES, s.layer * LIVE_FRAMES // s.layers) if s.has_job else 0
        return {
            "ok": True, "stateCode": code, "state": STATE_TEXTS[code], "busy": busy, "paused": code == 10,
            "pausing": False, "resuming": False, "stopping": stopping, "vatLow": vat_low, "dryRun": False,
            "zKnown": s.homed, "zMm": round(s.layer * LAYER_HEIGHT, 3) if s.has_job else 0.0,
            "receiving": False, "sdJob": "", "model": options.file if s.has_job else "",
            "currentLayer": s.layer if s.has_job else 0, "totalLayers": s.layers if s.has_job else 0,
            "firmwareVersion": options.firmware,
            "runSecs": int(min(s.total_seconds, self.timeline.heat_seconds + s.print_seconds)),
            "remainingSecs": int(s.remaining_seconds), "layerHeight": LAYER_HEIGHT,
            "phaseTotalMs": phase_total, "phaseElapsedMs": phase_elapsed,
            "vatRemainingMl": round(VAT_FULL_ML - used, 2) if not vat_low else 4.5, "resinUsedMl": used,
            "liveN": LIVE_FRAMES, "liveCaptured": captured, "sdRev": 3, "uptimeSecs": int(uptime),
        }

    def config(self):
        s = self.timeline.sample()
        return {"ok": True, "locked": s.active, "layerHeight": LAYER_HEIGHT, "baseExposure": 25.0,
                "regularExposure": 2.5, "baseLayers": 5, "transitionLayers": 10, "slowLiftDistance": 4.0,
                "fastLiftDistance": 2.0, "slowLiftFeedrate": 60.0, "fastLiftFeedrate": 300.0,
                "dropBackFeedrate": 180.0}


class TinyMakerHandler(simhttp.SimHandler):
    server_header = "TinyMaker"
    printer: TinyMakerPrinter = None

    def route(self, path, query):
        options = self.server.options
        if path == "/api/version":
            return json_reply({"api": "0.1", "server": options.firmware, "text": "Prusa SLA (TinyMaker)"})
        if path == "/api/status":
            return json_reply(self.printer.status(self.server.uptime()), polled=True)
        if path == "/api/config":
            return json_reply(self.printer.config())
        if path in ("/", "/index.html"):
            return text_reply("<!DOCTYPE html><html><head><title>TinyMaker</title></head>"
                              "<body><h1>Prusa SLA (TinyMaker)</h1><p>See /api/status.</p></body></html>\n",
                              "text/html; charset=utf-8")
        return json_reply({"ok": False, "error": "not found"}, status=404)


if __name__ == "__main__":
    sys.exit(simhttp.run(parse_arguments(sys.argv[1:]), TinyMakerHandler, TinyMakerPrinter))
