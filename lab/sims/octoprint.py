#!/usr/bin/python3
"""A printer driven by OctoPrint, seen through OctoPrint's REST API.

    /usr/bin/python3 lab/sims/octoprint.py --address A [options]

Serves on port 80 (--port):
  GET /api/version      {"api": "0.1", "server": "1.10.2", "text": "OctoPrint 1.10.2"}
  GET /api/server       version and safe mode
  GET /api/connection   the serial connection and its options
  GET /api/printer      temperatures (tool0..toolN-1, bed, chamber with --chamber),
                        SD state and state text with flags; 409 while the printer
                        is not operational (offline, or after an error)
  GET /api/job          the selected file, progress and state text
  GET /                 the web interface's login page

Options (besides those of simhttp: --variant, --stop-after, --api-key, ...):
  --api-key K            every /api/ request without "X-Api-Key: K" is refused
                         with --auth-status (403, as OctoPrint does; or 401)
  --keyless-path P       with --api-key, path P answers without the key too
                         (repeatable), e.g. /api/version for an OctoPrint whose
                         guests may read its version
  --tools N              hotends tool0..tool(N-1) (1 to 12)
  --chamber              the printer profile has a heated chamber
  --offline              the printer is not connected ("Offline", 409)
  --file F               the selected file (default "lab_cube_0.2mm_PLA.gcode")
  --origin O             the file's origin: local (default) or sdcard
  job timeline: --start-after, --heat-seconds, --job-seconds, --layers, --finish,
                --tool-change-layers (see simhttp.add_job_arguments); a job that
                ends with --finish error leaves the printer "Offline after error"

The --variant-scope status setting spoils only /api/printer and /api/job.
"""

import sys

sys.dont_write_bytecode = True

import argparse  # noqa: E402

import simhttp  # noqa: E402
from simhttp import json_reply, text_reply  # noqa: E402

VERSION = "1.10.2"

FLAG_NAMES = ("operational", "paused", "printing", "pausing", "cancelling", "resuming", "finishing",
              "closedOrError", "error", "ready", "sdReady")

INDEX = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>OctoPrint Login</title>
<link rel="stylesheet" href="/static/webassets/packed_login.css"></head>
<body><div id="login"><form class="form-signin"><h2>Please log in</h2>
<input type="text" id="login-user" placeholder="Username">
<input type="password" id="login-password" placeholder="Password">
<button class="btn btn-primary" type="submit">Log in</button></form></div>
<script src="/static/webassets/packed_login.js"></script></body></html>
"""


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="OctoPrint printer simulator")
    simhttp.add_common_arguments(parser, default_port=80)
    simhttp.add_job_arguments(parser)
    parser.add_argument("--auth-status", type=int, choices=(401, 403), default=403)
    parser.add_argument("--keyless-path", action="append", default=[],
                        help="with --api-key, a path that answers without the key (repeatable)")
    parser.add_argument("--tools", type=int, default=1)
    parser.add_argument("--chamber", action="store_true")
    parser.add_argument("--offline", action="store_true")
    parser.add_argument("--file", default="lab_cube_0.2mm_PLA.gcode")
    parser.add_argument("--origin", choices=("local", "sdcard"), default="local")
    options = parser.parse_args(argv)
    if not 1 <= options.tools <= 12:
        parser.error("--tools must be 1 to 12")
    return options


class OctoPrintPrinter:
    def __init__(self, options):
        self.options = options
        self.timeline = simhttp.JobTimeline(options, tools=options.tools)

    def state(self, s):
        """(state text, flags) of the printer connection for a job sample."""
        flags = dict.fromkeys(FLAG_NAMES, False)
        if self.options.offline or (s.stage == "ended" and s.outcome == "error"):
            text = "Offline" if self.options.offline else "Offline after error"
            flags["closedOrError"] = True
            flags["error"] = not self.options.offline
            return text, flags
        flags.update(operational=True, sdReady=True)
        if s.active:
            flags["printing"] = True
            return "Printing", flags
        flags["ready"] = True
        return "Operational", flags

    def printer(self):
        s = self.timeline.sample()
        text, flags = self.state(s)
        if not flags["operational"]:
            return None
        temperature = {}
        for index in range(self.options.tools):
            active = index == s.tool
            temperature["tool%d" % index] = {
                "actual": s.nozzle_c if active else round(simhttp.AMBIENT_C + index * 0.3, 2),
                "target": s.nozzle_target_c if active else 0.0, "offset": 0}
        temperature["bed"] = {"actual": s.bed_c, "target": s.bed_target_c, "offset": 0}
        if self.options.chamber:
            temperature["chamber"] = {"actual": s.chamber_c, "target": None, "offset": 0}
        return {"temperature": temperature, "sd": {"ready": True}, "state": {"text": text, "flags": flags}}

    def job(self):
        options, s = self.options, self.timeline.sample()
        text, flags = self.state(s)
        selected = s.has_job and not options.offline
        estimate = s.estimate_seconds + self.timeline.heat_seconds
        path = options.file
        file_info = {
            "name": path.rsplit("/", 1)[-1] if selected else None, "origin": options.origin if selected else None,
            "size": 4812733 if selected else None, "date": int(self.timeline.wall_origin) - 3600 if selected else None,
            "path": path if selected else None, "display": path.rsplit("/", 1)[-1] if selected else None,
        }
        if selected:
            completion = 100.0 if s.stage == "ended" and s.outcome == "complete" else round(s.progress * 100, 3)
            print_time = int(s.total_seconds) if s.stage != "ended" else int(
                self.timeline.heat_seconds + s.print_seconds)
            left = int(s.remaining_seconds) if s.active else 0
            progress = {"completion": completion, "filepos": int(4812733 * s.progress), "printTime": print_time,
                        "printTimeLeft": left if s.active else None,
                        "printTimeLeftOrigin": "estimate" if s.active else None}
        else:
            progress = {"completion": None, "filepos": None, "printTime": None, "printTimeLeft": None,
                        "printTimeLeftOrigin": None}
        job = {"file": file_info, "estimatedPrintTime": estimate if selected else None,
               "averagePrintTime": None, "lastPrintTime": None,
               "filament": {"tool0": {"length": 5321.7, "volume": 12.8}} if selected else None,
               "user": "lab" if selected else None}
        document = {"job": job, "progress": progress, "state": text}
        if text == "Offline after error":
            document["error"] = "Heater tool0 not heating at expected rate"
        return document


class OctoPrintHandler(simhttp.SimHandler):
    server_header = "TornadoServer/6.4.1"
    printer: OctoPrintPrinter = None

    def route(self, path, query):
        options = self.server.options
        if path in ("/", "/index.html"):
            return text_reply(INDEX, "text/html; charset=utf-8")
        if not path.startswith("/api/"):
            return text_reply("<h1>Not Found</h1>", "text/html; charset=utf-8", status=404)
        if path not in options.keyless_path and not self.authorised():
            return json_reply({"error": "You don't have the permission to access the requested resource. It is "
                                        "either read-protected or not readable by the server."},
                              status=options.auth_status)
        if path == "/api/version":
            return json_reply({"api": "0.1", "server": VERSION, "text": "OctoPrint %s" % VERSION})
        if path == "/api/server":
            return json_reply({"version": VERSION, "safemode": None})
        if path == "/api/connection":
            text, _ = self.printer.state(self.printer.timeline.sample())
            connected = not options.offline
            return json_reply({
                "current": {"state": text, "port": "/dev/ttyACM0" if connected else None,
                            "baudrate": 115200 if connected else None,
                            "printerProfile": "_default"},
                "options": {"ports": ["/dev/ttyACM0"], "baudrates": [250000, 230400, 115200, 57600],
                            "printerProfiles": [{"name": "Lab printer", "id": "_default"}],
                            "portPreference": "/dev/ttyACM0", "baudratePreference": 115200,
                            "printerProfilePreference": "_default", "autoconnect": True}})
        if path == "/api/printer":
            document = self.printer.printer()
            if document is None:
                return json_reply({"error": "Printer is not operational"}, status=409, polled=True)
            return json_reply(document, polled=True)
        if path == "/api/job":
            return json_reply(self.printer.job(), polled=True)
        return json_reply({"error": "The requested URL was not found on the server."}, status=404)


if __name__ == "__main__":
    sys.exit(simhttp.run(parse_arguments(sys.argv[1:]), OctoPrintHandler, OctoPrintPrinter))
