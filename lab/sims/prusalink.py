#!/usr/bin/python3
"""A PrusaLink printer (open, no authentication unless --api-key).

    /usr/bin/python3 lab/sims/prusalink.py --address A [options]

Serves on port 80 (--port):
  GET /api/version      "api", "server", "text" ("PrusaLink" or "PrusaLink MINI"),
                        "printer", "firmware", "hostname", "nozzle_diameter"
  GET /api/v1/info      nozzle, MMU, serial number, host name
  GET /api/v1/status    "printer" (state, temperatures, axes, speed, flow, fans),
                        "job" (id, progress, times) while a job is known, "storage"
  GET /api/v1/job       the job with its file and thumbnail references; 204 without a job
  GET /thumb/l/usb/...  the job's thumbnail (PNG 64x64); /thumb/s/usb/... the icon
  GET /api/printer      legacy API: telemetry, temperatures, state text and flags
  GET /api/job          legacy API: job file, progress and state text
  GET /                 the web interface's index page (gzip-encoded with --gzip-index)

States: IDLE before the job, PRINTING while it heats and prints, then FINISHED
(--finish complete), STOPPED (cancelled) or ERROR (error).

Options (besides those of simhttp: --variant, --stop-after, --api-key, ...):
  --model MK4|MINI|XL    what /api/version says: MK4 sends "printer": "1.4.0",
                         MINI the text "PrusaLink MINI", XL "printer": "2.0.0"
  --gzip-index           send the index page with Content-Encoding: gzip
  --no-v1                older firmware: /api/v1/... answers 404 (legacy API only)
  --hostname H           the printer's host name
  --job-id N             the job's id (default 297)
  --behind-proxy         run behind prusalink_digest.py's web server: the address
                         must be a loopback address and the port defaults to 8080
  job timeline: --start-after, --heat-seconds, --job-seconds, --layers, --finish
                (see simhttp.add_job_arguments)

The --variant-scope status setting spoils only /api/v1/status, /api/printer and
/api/job.
"""

import sys

sys.dont_write_bytecode = True

import argparse  # noqa: E402
import ipaddress  # noqa: E402

import simhttp  # noqa: E402
from simhttp import Reply, json_reply, text_reply  # noqa: E402

SHORT_NAME = "LABCUB~1.BGC"
DISPLAY_NAME = "lab_cube_0.4n_0.2mm_PLA_MK4_5m.bgcode"
FILE_SIZE = 1_204_733
MODELS = {  # model: (text, printer version or None)
    "MK4": ("PrusaLink", "1.4.0"),
    "MINI": ("PrusaLink MINI", None),
    "XL": ("PrusaLink", "2.0.0"),
}

INDEX = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>PrusaLink</title>
<link rel="icon" type="image/png" href="/favicon.png">
<link rel="stylesheet" href="/main.css">
</head>
<body>
<nav class="navbar">
  <a href="/#dashboard" class="brand-logo"><img src="/prusa-link-logo.svg" alt="PrusaLink"></a>
  <ul class="nav-links">
    <li><a href="/#dashboard">Dashboard</a></li>
    <li><a href="/#storage">Storage</a></li>
    <li><a href="/#settings">Settings</a></li>
  </ul>
</nav>
<main>
  <aside id="telemetry-wrapper" class="telemetry"></aside>
  <section id="page"></section>
</main>
<script src="/main.js"></script>
</body>
</html>
"""


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="PrusaLink printer simulator")
    simhttp.add_common_arguments(parser, default_port=0)
    simhttp.add_job_arguments(parser)
    parser.add_argument("--model", choices=sorted(MODELS), default="MK4")
    parser.add_argument("--gzip-index", action="store_true")
    parser.add_argument("--no-v1", action="store_true")
    parser.add_argument("--hostname", default="prusa-lab")
    parser.add_argument("--job-id", type=int, default=297)
    parser.add_argument("--behind-proxy", action="store_true")
    options = parser.parse_args(argv)
    if options.behind_proxy:
        try:
            loopback = ipaddress.ip_address(options.address).is_loopback
        except ValueError:
            loopback = False
        if not loopback:
            parser.error("--behind-proxy needs a loopback --address")
    if options.port == 0:
        options.port = 8080 if options.behind_proxy else 80
    return options


class PrusaLinkPrinter:
    def __init__(self, options):
        self.options = options
        self.timeline = simhttp.JobTimeline(options)

    def state(self, s):
        if s.active:
            return "PRINTING"
        if s.stage == "ended":
            return {"complete": "FINISHED", "cancelled": "STOPPED", "error": "ERROR"}[s.outcome]
        return "IDLE"

    def version(self):
        text, printer = MODELS[self.options.model]
        document = {"api": "2.0.0", "server": "2.1.2", "nozzle_diameter": 0.4, "text": text,
                    "hostname": self.options.hostname, "firmware": "6.1.3+8008",
                    "capabilities": {"upload-by-put": True}}
        if printer:
            document["printer"] = printer
        return document

    def job_times(self, s):
        return {"id": self.options.job_id, "progress": round(s.progress * 100, 2),
                "time_remaining": int(s.remaining_seconds),
                "time_printing": int(min(s.total_seconds, self.timeline.heat_seconds + s.print_seconds))}

    def status(self):
        s = self.timeline.sample()
        printer = {"state": self.state(s), "temp_bed": s.bed_c, "target_bed": s.bed_target_c,
                   "temp_nozzle": s.nozzle_c, "target_nozzle": s.nozzle_target_c, "axis_z": s.z,
                   "flow": 100, "speed": 100, "fan_hotend": 3100 if s.nozzle_c > 50 else 0,
                   "fan_print": 5200 if s.stage == "printing" else 0,
                   "status_connect": {"ok": True, "message": "OK"}}
        if s.stage != "printing":
            printer["axis_x"], printer["axis_y"] = s.x, s.y
        document = {"storage": {"path": "/usb/", "name": "usb", "read_only": False}, "printer": printer}
        if s.has_job:
            document["job"] = self.job_times(s)
        return document

    def job(self):
        s = self.timeline.sample()
        if not s.has_job:
            return None
        document = self.job_times(s)
        document["state"] = self.state(s)
        document["file"] = {
            "refs": {"icon": "/thumb/s/usb/" + SHORT_NAME, "thumbnail": "/thumb/l/usb/" + SHORT_NAME,
                     "download": "/usb/" + SHORT_NAME},
            "name": SHORT_NAME, "display_name": DISPLAY_NAME, "path": "/usb", "size": FILE_SIZE,
            "m_timestamp": int(self.timeline.wall_origin) - 3600}
        return document

    def legacy_printer(self):
        s = self.timeline.sample()
        state = self.state(s)
        flags = {"operational": state in ("IDLE", "FINISHED", "STOPPED"), "paused": False, "printing": state == "PRINTING",
                 "cancelling": False, "pausing": False, "error": state == "ERROR", "sdReady": True,
                 "closedOrError": state == "ERROR", "ready": state == "IDLE", "busy": state == "PRINTING",
                 "finished": state == "FINISHED", "link_state": state}
        return {"telemetry": {"temp-bed": s.bed_c, "temp-nozzle": s.nozzle_c, "print-speed": 100,
                              "z-height": s.z, "material": "PLA", "axis_x": s.x, "axis_y": s.y, "axis_z": s.z},
                "temperature": {"tool0": {"actual": s.nozzle_c, "target": s.nozzle_target_c, "display": 0.0,
                                          "offset": 0},
                                "bed": {"actual": s.bed_c, "target": s.bed_target_c, "offset": 0}},
                "state": {"text": state.capitalize(), "flags": flags}}

    def legacy_job(self):
        s = self.timeline.sample()
        state = self.state(s)
        texts = {"IDLE": "Operational", "PRINTING": "Printing", "FINISHED": "Finished", "STOPPED": "Stopped",
                 "ERROR": "Error"}
        if not s.has_job:
            return {"state": texts[state], "job": {"estimatedPrintTime": None, "file": {}},
                    "progress": {"completion": None, "printTime": None, "printTimeLeft": None}}
        times = self.job_times(s)
        return {"state": texts[state],
                "job": {"estimatedPrintTime": int(self.timeline.job_seconds),
                        "file": {"name": SHORT_NAME, "path": "/usb/" + SHORT_NAME, "display": DISPLAY_NAME,
                                 "size": FILE_SIZE, "origin": "local"}},
                "progress": {"completion": round(s.progress, 4), "printTime": times["time_printing"],
                             "printTimeLeft": times["time_remaining"], "pos_z_mm": s.z, "printSpeed": 100,
                             "flow_factor": 100}}


class PrusaLinkHandler(simhttp.SimHandler):
    server_header = "PrusaLink"
    printer: PrusaLinkPrinter = None

    def route(self, path, query):
        options, printer = self.server.options, self.printer
        if path in ("/", "/index.html"):
            return text_reply(INDEX, "text/html", gzipped=options.gzip_index)
        if not self.authorised():
            return json_reply({"title": "Unauthorized", "message": "Missing or wrong API key"}, status=401)
        if path == "/api/version":
            return json_reply(printer.version())
        if path.startswith("/api/v1/") and options.no_v1:
            return text_reply("404: Not Found", "text/plain", status=404)
        if path == "/api/v1/info":
            return json_reply({"nozzle_diameter": 0.4, "mmu": False, "serial": "10589-3742441633125",
                               "hostname": options.hostname, "min_extrusion_temp": 170})
        if path == "/api/v1/status":
            return json_reply(printer.status(), polled=True)
        if path == "/api/v1/job":
            document = printer.job()
            return json_reply(document) if document is not None else Reply(status=204, content_type="text/plain")
        if path in ("/thumb/l/usb/" + SHORT_NAME, "/thumb/s/usb/" + SHORT_NAME):
            if not printer.timeline.sample().has_job:
                return text_reply("404: Not Found", "text/plain", status=404)
            size = 64 if path.startswith("/thumb/l/") else 16
            return Reply(body=simhttp.png_image(size, size), content_type="image/png")
        if path == "/api/printer":
            return json_reply(printer.legacy_printer(), polled=True)
        if path == "/api/job":
            return json_reply(printer.legacy_job(), polled=True)
        return text_reply("404: Not Found", "text/plain", status=404)


if __name__ == "__main__":
    sys.exit(simhttp.run(parse_arguments(sys.argv[1:]), PrusaLinkHandler, PrusaLinkPrinter))
