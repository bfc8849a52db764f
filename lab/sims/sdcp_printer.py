#!/usr/bin/python3
"""An SDCP printer for the printer lab: JSON messages over a WebSocket at
ws://ADDRESS:PORT/websocket, and (resin printers) the task's preview bitmap
over plain HTTP on the same port.

    sdcp_printer.py --address A [--family elegoo|uniformation] [--port P] [--model M]
                    [--mainboard HEX] [--root-id HEX] [--start-after S] [--prepare-seconds S]
                    [--job-seconds S] [--layers N] [--complete-seconds S] [--repeat-after S]
                    [--push-seconds S]
                    [--push-attributes] [--length-prefix] [--variant V] [--variant-after S]
                    [--request-log PATH] [--send-log PATH] [--verbose]

Families:
  elegoo         a filament printer (Centauri Carbon): Attributes and Status at the
                 root of the message; its status messages carry no root "Id"
                 (as the real printer sends them); nozzle, bed and box temperatures,
                 fan and speed
  uniformation   a resin printer (GKtwo): Attributes and Status inside "Data", every
                 message with the printer's own root "Id"; a UUID task with layers in
                 lowering, exposing and lifting, the job clock in ms, vat temperature,
                 resin volume and feeder; Cmd 321 answers the task's history with its
                 slice information; GET /media/emmc0/history_image/TASK.bmp serves the
                 task's preview bitmap

Requests: Cmd 1 is answered with an "sdcp/response/" acknowledgement and the
Attributes, Cmd 0 with an acknowledgement and the Status, Cmd 321 with the
history. A status is also pushed every --push-seconds (5; 0: never; fractions
allowed), with --push-attributes the Attributes too. With --length-prefix every
message is preceded by the decimal length of its JSON text, as some firmware
writes them.

The job runs on the wall clock from the start: idle for --start-after (2),
preparing for --prepare-seconds (4), --layers layers (12) over --job-seconds (18),
complete for --complete-seconds (4), then idle; with --repeat-after S it starts
over, as a new task, after S seconds idle.

Variants (from --variant-after seconds on, default 0):
  normal           as above
  notices          also pushes "sdcp/notice/" and "sdcp/error/" messages, which carry
                   neither Attributes nor Status (real printers do)
  foreign-id       messages name another mainboard
  malformed        messages are cut short (not JSON)
  duplicate-key    messages repeat their "Topic" member
  deep             statuses carry a value nested 17 levels deep
  oversize         statuses are padded beyond 16384 bytes
  silent           no answer at all (connections stay open)
  attributes-only  Cmd 0 is acknowledged but no status is ever sent
  black-preview    the preview bitmap is all black
  non-bmp-preview  the preview is not a bitmap
  missing-preview  the preview answers 404

--request-log PATH appends every received request text (one per line) and every
HTTP request ("GET /path") to PATH; "auto" means /tmp/sdcp-requests-ADDRESS.log
(each lab has its own addresses), emptied at the start and removed at the end.
--send-log PATH appends one JSON line per message sent and per request received,
in wire order: {"t": CLOCK_MONOTONIC seconds, "sent": "status" | "attributes" |
"response" | "history" | "notice" | "error", "info": the status's PrintInfo} or
{"t": .., "request": Cmd}, each with "client", the WebSocket connection's number
(1 for the first); "auto" means /tmp/sdcp-sent-ADDRESS.log, emptied at
the start and removed at the end. Every namespace reads the same monotonic
clock, so a lab test can tell how old a status was when the engine used it.
Prints READY once it listens; serves until SIGTERM.
"""

import argparse
import asyncio
import http
import json
import math
import os
import signal
import struct
import sys
import time
import uuid

import websockets

ELEGOO_MAINBOARD = "0a69ee780fbd40d7bfb95b312250bf46"
UNIFORMATION_MAINBOARD = "5c2d8e1f9a3b4d60"
FOREIGN_MAINBOARD = "ffffeeee1111222233334444aaaabbbb"
ROOT_IDS = {"elegoo": "a5e1d7c09b3f4e2a8d6c1b0f7e9a3c51", "uniformation": "9d4c2b1a0f8e7d6c5b4a39281706f5e4"}
MODELS = {"elegoo": "Centauri Carbon", "uniformation": "GKtwo"}
BRANDS = {"elegoo": "ELEGOO", "uniformation": "UNIFORMATION"}
HISTORY_IMAGE = "/media/emmc0/history_image/"
TASK_NAME = "/media/usb/Lab Part.ctb"
PRINT_FILE = "lab_part.gcode"


def log(text):
    print(text, file=sys.stderr, flush=True)


class Job:
    """The job on the wall clock; `stage()` says where it stands now. With
    --repeat-after the job starts over (as a new task) after that long idle."""

    def __init__(self, options):
        self.options = options
        self.origin = time.monotonic()
        self.tasks = {}

    def elapsed(self):
        return time.monotonic() - self.origin

    def _round(self):
        """(round number, seconds into that round)."""
        o = self.options
        t = self.elapsed()
        if o.repeat_after is None:
            return 0, t
        length = o.start_after + o.prepare_seconds + o.job_seconds + o.complete_seconds + o.repeat_after
        return int(t // length), t % length

    @property
    def task(self):
        number, _ = self._round()
        return self.tasks.setdefault(number, str(uuid.uuid4()))

    def stage(self):
        """(stage, seconds into it): idle-before, preparing, printing, complete, idle-after."""
        o = self.options
        _, t = self._round()
        for name, length in (("idle-before", o.start_after), ("preparing", o.prepare_seconds),
                             ("printing", o.job_seconds), ("complete", o.complete_seconds)):
            if t < length:
                return name, t
            t -= length
        return "idle-after", t


class Printer:
    def __init__(self, options):
        self.options = options
        self.family = options.family
        self.job = Job(options)
        self.mainboard = options.mainboard or (ELEGOO_MAINBOARD if self.family == "elegoo" else UNIFORMATION_MAINBOARD)
        self.root_id = options.root_id or ROOT_IDS[self.family]
        self.model = options.model or MODELS[self.family]
        self.preview_requests = 0
        self.clients = 0

    # --- the variant in force ------------------------------------------------

    def variant(self, name):
        return self.options.variant == name and self.job.elapsed() >= self.options.variant_after

    def board(self):
        return FOREIGN_MAINBOARD if self.variant("foreign-id") else self.mainboard

    # --- message shapes ------------------------------------------------------

    def envelope(self, kind, body_name, body, with_id=True):
        board = self.board()
        stamp = int(time.time())
        if self.family == "elegoo":
            message = {} if not with_id else {"Id": self.root_id}
            message.update({body_name: body, "MainboardID": board, "TimeStamp": stamp,
                            "Topic": "sdcp/%s/%s" % (kind, board)})
            return message
        return {"Id": self.root_id, "Data": {body_name: body, "MainboardID": board, "TimeStamp": stamp},
                "Topic": "sdcp/%s/%s" % (kind, board)}

    def attributes(self):
        body = {
            "Name": "Workshop printer", "MachineName": self.model, "BrandName": BRANDS[self.family],
            "ProtocolVersion": "V3.0.0", "FirmwareVersion": "V1.2.7", "MainboardIP": self.options.address,
            "MainboardID": self.board(), "MainboardMAC": "02:00:5e:10:20:30",
            "NumberOfVideoStreamConnected": 0, "MaximumVideoStreamAllowed": 1, "CameraStatus": 1,
            "Capabilities": ["FILE_TRANSFER", "PRINT_CONTROL", "VIDEO_STREAM"],
        }
        return self.envelope("attributes", "Attributes", body)

    def status(self):
        status = self.elegoo_status() if self.family == "elegoo" else self.resin_status()
        if self.variant("deep"):
            nested = 0
            for _ in range(17):
                nested = [nested]
            status["Extra"] = nested
        if self.variant("oversize"):
            status["Padding"] = "p" * 17000
        # The real filament printer leaves the root "Id" out of its statuses.
        return self.envelope("status", "Status", status, with_id=self.family != "elegoo")

    def elegoo_status(self):
        o = self.options
        stage, into = self.job.stage()
        ambient = 24.0 + 0.2 * math.sin(time.monotonic())
        nozzle, bed, machine, code, layer, progress = ambient, ambient, [0], 0, 0, 0
        ticks = 0
        if stage == "preparing":
            share = into / max(o.prepare_seconds, 0.1)
            nozzle, bed, machine = ambient + (210 - ambient) * share, ambient + (60 - ambient) * share, [1]
            code = 16 if share < 0.6 else 1
        elif stage == "printing":
            share = into / o.job_seconds
            nozzle, bed, machine, code = 210.0, 60.0, [1], 13
            layer = min(o.layers, 1 + int(share * o.layers))
            progress = int(share * 100)
            ticks = int(into)
        elif stage == "complete":
            nozzle, bed, machine, code, layer, progress, ticks = 150.0, 55.0, [1], 9, o.layers, 100, int(o.job_seconds)
        elif stage == "idle-after":
            code, layer, progress, ticks = 9, o.layers, 100, int(o.job_seconds)
        active = stage != "idle-before"
        return {
            "CurrentStatus": machine, "TimeLapseStatus": 0, "PlatFormType": 0,
            "TempOfNozzle": round(nozzle, 1), "TempTargetNozzle": 210 if stage in ("preparing", "printing") else 0,
            "TempOfHotbed": round(bed, 1), "TempTargetHotbed": 60 if stage in ("preparing", "printing") else 0,
            "TempOfBox": round(ambient + 2, 1), "TempTargetBox": 0,
            "CurrenCoord": "110.00,110.00,%.2f" % (layer * 0.2),
            "CurrentFanSpeed": {"ModelFan": 100 if stage == "printing" else 0, "AuxiliaryFan": 0, "BoxFan": 0},
            "ZOffset": 0.0, "LightStatus": {"SecondLight": 1},
            "PrintInfo": {
                "Status": code, "CurrentLayer": layer, "TotalLayer": o.layers if active else 0,
                "CurrentTicks": ticks, "TotalTicks": int(o.job_seconds) if active else 0,
                "Filename": PRINT_FILE if active else "", "ErrorNumber": 0,
                "TaskId": self.job.task if active else "", "PrintSpeedPct": 100 if active else 0,
                "Progress": progress,
            },
        }

    def resin_status(self):
        o = self.options
        stage, into = self.job.stage()
        machine, mode, layer, ticks, task = [0], 0, 0, 0, ""
        total_ms = int(o.job_seconds * 1000)
        if stage == "preparing":
            machine, task = [1], self.job.task
            mode = 1 if into < o.prepare_seconds / 2 else 10
        elif stage == "printing":
            machine, task = [1], self.job.task
            per_layer = o.job_seconds / o.layers
            layer = min(o.layers, 1 + int(into / per_layer))
            within = (into % per_layer) / per_layer
            mode = 2 if within < 0.25 else 3 if within < 0.75 else 4
            ticks = int(into * 1000)
        elif stage == "complete":
            machine, mode, layer, ticks, task = [1], 9, o.layers, total_ms, self.job.task
        elif stage == "idle-after" and into < o.complete_seconds:
            # The finished task stays on show a little while after the printer fell idle.
            mode, layer, ticks, task = 9, o.layers, total_ms, self.job.task
        info = {"Status": mode, "CurrentLayer": layer, "TotalLayer": o.layers if task else 0,
                "CurrentTicks": ticks, "TotalTicks": total_ms if task else 0,
                "Filename": TASK_NAME if task else "", "ErrorNumber": 0, "TaskId": task}
        return {"CurrentStatus": machine, "PreviousStatus": 0, "PrintInfo": info,
                "TempOfBox": round(28.0 + 0.3 * math.sin(time.monotonic()), 1), "TempTargetBox": 30,
                "Currentvolum": 350.5, "Feed switch": 1}

    def history(self, request_id, wanted):
        entries = []
        if self.job.task in wanted:
            entries.append({
                "TaskId": self.job.task, "TaskName": TASK_NAME, "BeginTime": int(time.time() - self.job.elapsed()),
                "EndTime": 0, "TaskStatus": 0,
                "SliceInformation": {
                    "layer_height": 0.05, "volume": 12.4, "weight": 13.6, "profile_name": "Grey resin",
                    "bottom_layer_numbers": 2, "transition_layer_numbers": 2,
                    "bottom_layer_lift_height": 8.0, "bottom_layer_lift_height2": 2.0,
                    "bottom_layer_drop_height2": 1.5, "bottom_layer_lift_speed": 1.0,
                    "bottom_layer_lift_speed2": 3.0, "bottom_layer_drop_speed": 3.0,
                    "bottom_layer_drop_speed2": 1.0, "bottom_layer_exposure_time": 30000,
                    "normal_layer_lift_height": 6.0, "normal_layer_lift_height2": 2.0,
                    "normal_layer_drop_height2": 1.5, "normal_layer_lift_speed": 2.0,
                    "normal_layer_lift_speed2": 4.0, "normal_layer_drop_speed": 4.0,
                    "normal_layer_drop_speed2": 2.0, "normal_layer_exposure_time": 2500,
                },
            })
        return self.response(321, request_id, {"Ack": 0, "HistoryDetailList": entries})

    def response(self, cmd, request_id, data):
        board = self.board()
        return {"Id": self.root_id,
                "Data": {"Cmd": cmd, "Data": data, "RequestID": request_id, "MainboardID": board,
                         "TimeStamp": int(time.time())},
                "Topic": "sdcp/response/%s" % board}

    def notice(self, kind):
        board = self.board()
        data = {"Message": "Resin level low"} if kind == "notice" else {"ErrorCode": 0}
        return {"Id": self.root_id, "Data": {"Data": data, "MainboardID": board, "TimeStamp": int(time.time())},
                "Topic": "sdcp/%s/%s" % (kind, board)}

    def text(self, message):
        """The wire text of a message, spoiled as the variant says."""
        out = json.dumps(message, separators=(",", ":"))
        if self.variant("malformed"):
            out = out[: len(out) // 2]
        elif self.variant("duplicate-key"):
            out = out[:-1] + ',"Topic":"sdcp/status/%s"}' % self.board()
        if self.options.length_prefix:
            out = "%d%s" % (len(out), out)
        return out

    def log_sent(self, client, entry):
        if self.options.send_log:
            entry["t"] = time.monotonic()
            entry["client"] = client
            with open(self.options.send_log, "a", encoding="utf-8") as out:
                out.write(json.dumps(entry) + "\n")

    async def send(self, ws, client, message):
        """Sends one message; the log line is written first, so that its order
        is the wire order whichever task sends."""
        topic = message.get("Topic", "")
        kind = topic.split("/")[1] if topic.count("/") == 2 else "other"
        data = message.get("Data", {})
        status = message.get("Status", data.get("Status"))
        if kind == "response" and data.get("Cmd") == 321:
            kind = "history"
        entry = {"sent": kind}
        if status is not None and kind == "status":
            entry["info"] = status.get("PrintInfo", {})
        self.log_sent(client, entry)
        await ws.send(self.text(message))

    # --- the preview bitmap --------------------------------------------------

    def log_request(self, text):
        if self.options.request_log:
            with open(self.options.request_log, "a", encoding="utf-8") as out:
                out.write(text + "\n")

    def preview(self, path):
        self.preview_requests += 1
        if self.options.verbose:
            log("preview request %d: %s" % (self.preview_requests, path))
        if self.family != "uniformation" or path != HISTORY_IMAGE + self.job.task + ".bmp" or \
                self.variant("missing-preview"):
            return http.HTTPStatus.NOT_FOUND, [("Content-Type", "text/plain")], b"not found\n"
        if self.variant("non-bmp-preview"):
            return http.HTTPStatus.OK, [("Content-Type", "image/bmp")], b"\x89PNG\r\n\x1a\n not a bitmap"
        return http.HTTPStatus.OK, [("Content-Type", self.options.preview_type)], bitmap(
            96, 60, black=self.variant("black-preview"))


def bitmap(width, height, black=False):
    """A 24-bit bottom-up Windows bitmap: a grey part on a blue plate, or all black."""
    row = (width * 3 + 3) // 4 * 4
    pixels = bytearray()
    for y in range(height):
        line = bytearray()
        for x in range(width):
            if black:
                line += b"\x00\x00\x00"
            elif (x - width / 2) ** 2 + (y - height / 2) ** 2 < (height / 3) ** 2:
                line += bytes((150, 150, 150))
            else:
                line += bytes((180, 90, 30))
        pixels += line + b"\x00" * (row - len(line))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    return header + info + bytes(pixels)


async def serve_client(printer, ws):
    printer.clients += 1
    client = printer.clients
    push_task = None
    if printer.options.push_seconds > 0:
        push_task = asyncio.ensure_future(push(printer, ws, client))
    try:
        async for raw in ws:
            if not isinstance(raw, str) or printer.variant("silent"):
                continue
            printer.log_request(raw)
            if printer.options.verbose:
                log("request: %s" % raw)
            try:
                request = json.loads(raw)
                data = request["Data"]
                cmd, request_id = data["Cmd"], data.get("RequestID", "")
            except (ValueError, KeyError, TypeError):
                continue
            printer.log_sent(client, {"request": cmd})
            if cmd == 321 and printer.family == "uniformation":
                wanted = data.get("Data", {}).get("Id", []) if isinstance(data.get("Data"), dict) else []
                answers = [printer.history(request_id, wanted)]
            else:
                answers = [printer.response(cmd, request_id, {"Ack": 0})]
            if cmd == 1:
                answers.append(printer.attributes())
            elif cmd == 0 and not printer.variant("attributes-only"):
                answers.append(printer.status())
            if printer.variant("notices"):
                answers += [printer.notice("notice"), printer.notice("error")]
            for answer in answers:
                await printer.send(ws, client, answer)
    except websockets.ConnectionClosed:
        pass
    finally:
        if push_task is not None:
            push_task.cancel()


async def push(printer, ws, client):
    try:
        while True:
            await asyncio.sleep(printer.options.push_seconds)
            if not printer.variant("silent"):
                await printer.send(ws, client, printer.status())
                if printer.options.push_attributes:
                    await printer.send(ws, client, printer.attributes())
    except websockets.ConnectionClosed:
        pass


async def main(options):
    printer = Printer(options)

    async def handler(ws, path):
        await serve_client(printer, ws)

    async def process_request(path, headers):
        if path != "/websocket":
            printer.log_request("GET " + path)
        if path == "/websocket":
            return None
        if path.startswith(HISTORY_IMAGE):
            return printer.preview(path)
        return http.HTTPStatus.NOT_FOUND, [("Content-Type", "text/plain")], b"not found\n"

    server = await websockets.serve(handler, options.address, options.port, process_request=process_request,
                                    ping_interval=None, compression=None, max_size=65536)
    stop = asyncio.get_running_loop().create_future()
    for signum in (signal.SIGTERM, signal.SIGINT):
        asyncio.get_running_loop().add_signal_handler(signum, stop.set_result, None)
    print("READY", flush=True)
    await stop
    server.close()
    for path in options.remove_logs:
        os.remove(path)


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, default=3030)
    parser.add_argument("--family", choices=("elegoo", "uniformation"), default="elegoo")
    parser.add_argument("--model")
    parser.add_argument("--mainboard")
    parser.add_argument("--root-id")
    parser.add_argument("--start-after", type=float, default=2.0)
    parser.add_argument("--prepare-seconds", type=float, default=4.0)
    parser.add_argument("--job-seconds", type=float, default=18.0)
    parser.add_argument("--layers", type=int, default=12)
    parser.add_argument("--complete-seconds", type=float, default=4.0)
    parser.add_argument("--repeat-after", type=float)
    parser.add_argument("--push-seconds", type=float, default=5.0)
    parser.add_argument("--push-attributes", action="store_true")
    parser.add_argument("--preview-type", default="image/bmp")
    parser.add_argument("--variant", default="normal",
                        choices=("normal", "notices", "foreign-id", "malformed", "duplicate-key", "deep", "oversize",
                                 "silent", "attributes-only", "black-preview", "non-bmp-preview", "missing-preview"))
    parser.add_argument("--variant-after", type=float, default=0.0)
    parser.add_argument("--length-prefix", action="store_true")
    parser.add_argument("--request-log")
    parser.add_argument("--send-log")
    parser.add_argument("--verbose", action="store_true")
    options = parser.parse_args()
    options.job_seconds = max(1.0, options.job_seconds)
    options.layers = max(1, options.layers)
    options.remove_logs = []
    for name, auto in (("request_log", "/tmp/sdcp-requests-%s.log"), ("send_log", "/tmp/sdcp-sent-%s.log")):
        path = getattr(options, name)
        if path == "auto":
            path = auto % options.address
            setattr(options, name, path)
            options.remove_logs.append(path)
        if path:
            open(path, "w", encoding="utf-8").close()
    return options


if __name__ == "__main__":
    asyncio.run(main(parse_arguments()))
