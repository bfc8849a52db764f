"""Shared plumbing of the printer-lab HTTP simulators.

Every simulator is one script that builds a `SimServer` first thing (so the
address is bound before anything else happens), answers GET requests through a
`SimHandler` subclass, and serves until SIGTERM or SIGINT, after which it exits
with status 0. Once it listens it writes the line "READY" to standard error;
standard output stays silent.

Arguments every simulator takes (see `add_common_arguments`):

  --address A          IPv4 (or IPv6) address to bind; required
  --port P             TCP port; each simulator has its own default
  --variant V          normal (default), long-body, slow, bad-encoding, bad-json
  --variant-scope S    all (default): every reply is hostile; status: only the
                       replies a session polls (so discovery still succeeds)
  --slow-seconds S     for the slow variant: silence after the headers (30)
  --long-bytes N       for the long-body variant: body size (8 MiB)
  --stop-after S       after S seconds the printer goes away (see --stop-mode)
  --stop-mode M        close (default): the listener and open connections are
                       closed, new connections are refused; hang: connections
                       are still accepted but never answered
  --api-key K          answer 401 to requests without "X-Api-Key: K"
  --verbose            log every request to standard error

The job that a simulated printer runs is a `JobTimeline`: idle, then preparing
(heating, no layer yet), then printing layer by layer, then ended (complete,
cancelled or error), with temperatures and a toolhead that follow it.
"""

from __future__ import annotations

import argparse
import dataclasses
import gzip
import http.server
import json
import math
import signal
import socket
import socketserver
import struct
import sys
import threading
import time
import zlib
from urllib.parse import parse_qsl, urlsplit

VARIANTS = ("normal", "long-body", "slow", "bad-encoding", "bad-json")


# --- arguments --------------------------------------------------------------

def add_common_arguments(parser: argparse.ArgumentParser, default_port: int, api_key: bool = True) -> None:
    parser.add_argument("--address", required=True, help="address to bind")
    parser.add_argument("--port", type=int, default=default_port, help="TCP port (default %(default)s)")
    parser.add_argument("--variant", choices=VARIANTS, default="normal", help="hostile reply variant")
    parser.add_argument("--variant-scope", choices=("all", "status"), default="all",
                        help="which replies the variant spoils")
    parser.add_argument("--slow-seconds", type=float, default=30.0, help="slow variant: silence after headers")
    parser.add_argument("--long-bytes", type=int, default=8 << 20, help="long-body variant: body size")
    parser.add_argument("--stop-after", type=float, default=None, help="go away after this many seconds")
    parser.add_argument("--stop-mode", choices=("close", "hang"), default="close", help="how to go away")
    if api_key:
        parser.add_argument("--api-key", default="", help="require this X-Api-Key")
    parser.add_argument("--verbose", action="store_true", help="log requests to stderr")


def log(message: str) -> None:
    sys.stderr.write(message + "\n")
    sys.stderr.flush()


# --- replies ----------------------------------------------------------------

@dataclasses.dataclass
class Reply:
    """One answer before the hostile variant (if any) is applied to it."""
    status: int = 200
    body: bytes = b""
    content_type: str = "application/json; charset=UTF-8"
    headers: list[tuple[str, str]] = dataclasses.field(default_factory=list)
    gzipped: bool = False       # send the body gzip-compressed with Content-Encoding: gzip
    ranges: bool = False        # honour a Range request header (static files)
    polled: bool = False        # a status reply that a session polls (for --variant-scope status)
    is_json: bool = False       # the body is JSON (the bad-json variant spoils only JSON)


def json_reply(document, status: int = 200, polled: bool = False, headers=None) -> Reply:
    return Reply(status=status, body=json.dumps(document).encode(), polled=polled, is_json=True,
                 headers=list(headers or []))


def text_reply(text: str, content_type: str, status: int = 200, **extra) -> Reply:
    return Reply(status=status, body=text.encode(), content_type=content_type, **extra)


def parse_query(query: str) -> list[tuple[str, str]]:
    """Query pairs in order; a bare name ("?webhooks&fan") has an empty value."""
    return parse_qsl(query, keep_blank_values=True)


def byte_range(header: str, size: int):
    """(first, last) of a single "bytes=a-b" range; None to ignore the header,
    "unsatisfiable" when it starts past the end."""
    if not header.startswith("bytes=") or "," in header:
        return None
    first_text, _, last_text = header[6:].strip().partition("-")
    try:
        if first_text == "":
            suffix = int(last_text)
            if suffix <= 0:
                return None
            return (max(0, size - suffix), size - 1) if size else "unsatisfiable"
        first = int(first_text)
        last = int(last_text) if last_text else size - 1
    except ValueError:
        return None
    if first > last:
        return None
    if first >= size:
        return "unsatisfiable"
    return first, min(last, size - 1)


def png_image(width: int = 64, height: int = 64) -> bytes:
    """A small valid PNG (an RGB gradient) for thumbnails."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # filter type none
        for x in range(width):
            rows += bytes((x * 255 // max(1, width - 1), y * 255 // max(1, height - 1), 128))

    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows)))
            + chunk(b"IEND", b""))


# --- server -----------------------------------------------------------------

class SimServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, options: argparse.Namespace, handler):
        self.options = options
        self.started = time.monotonic()
        self.hanging = threading.Event()
        self._connections: set[socket.socket] = set()
        self._lock = threading.Lock()
        self.address_family = socket.AF_INET6 if ":" in options.address else socket.AF_INET
        super().__init__((options.address, options.port), handler)

    def server_bind(self) -> None:
        # HTTPServer would look up the address's host name here: a DNS query from
        # inside a lab namespace, and a slow start when no resolver answers.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def uptime(self) -> float:
        return time.monotonic() - self.started

    def track(self, connection: socket.socket, add: bool) -> None:
        with self._lock:
            if add:
                self._connections.add(connection)
            else:
                self._connections.discard(connection)

    def drop_connections(self) -> None:
        with self._lock:
            connections, self._connections = list(self._connections), set()
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class SimHandler(http.server.BaseHTTPRequestHandler):
    """Routes GET requests to `route` and sends its Reply, spoiled by the variant."""

    protocol_version = "HTTP/1.1"
    server_header = "SimHTTP"
    server: SimServer

    # Subclasses answer here: path without query, query pairs.
    def route(self, path: str, query: list[tuple[str, str]]) -> Reply:
        raise NotImplementedError

    def unauthorized(self) -> Reply:
        return json_reply({"error": "Unauthorized"}, status=401)

    def not_found(self) -> Reply:
        return json_reply({"error": "Not Found"}, status=404)

    def authorised(self) -> bool:
        key = getattr(self.server.options, "api_key", "")
        return not key or self.headers.get("X-Api-Key", "") == key

    # --- plumbing ---

    def setup(self) -> None:
        super().setup()
        self.server.track(self.connection, True)

    def finish(self) -> None:
        try:
            super().finish()
        except OSError:
            pass
        self.server.track(self.connection, False)

    def handle(self) -> None:
        try:
            super().handle()
        except (ConnectionError, TimeoutError, OSError):
            self.close_connection = True

    def version_string(self) -> str:
        return self.server_header

    def log_message(self, format: str, *args) -> None:
        if self.server.options.verbose:
            log("%s %s" % (self.address_string(), format % args))

    def do_GET(self) -> None:
        if self.server.hanging.is_set():
            self._hang()
        split = urlsplit(self.path)
        try:
            reply = self.route(split.path, parse_query(split.query))
        except Exception as error:  # a simulator fault must not kill the connection silently
            log("simulator error on %s: %r" % (self.path, error))
            reply = json_reply({"error": "internal simulator error"}, status=500)
        self.send(reply)

    def do_POST(self) -> None:
        self.send(json_reply({"error": "Method Not Allowed"}, status=405))

    def _hang(self) -> None:
        while True:
            time.sleep(3600)

    def send(self, reply: Reply) -> None:
        options = self.server.options
        variant = options.variant
        if variant != "normal" and options.variant_scope == "status" and not reply.polled:
            variant = "normal"

        status, body, headers = reply.status, reply.body, list(reply.headers)
        if reply.ranges and status == 200 and variant == "normal":
            wanted = self.headers.get("Range")
            if wanted:
                span = byte_range(wanted.strip(), len(body))
                if span == "unsatisfiable":
                    status, headers, body = 416, headers + [("Content-Range", "bytes */%d" % len(body))], b""
                elif span is not None:
                    first, last = span
                    headers.append(("Content-Range", "bytes %d-%d/%d" % (first, last, len(body))))
                    status, body = 206, body[first:last + 1]
            headers.append(("Accept-Ranges", "bytes"))

        encoding = "gzip" if reply.gzipped else ""
        if variant == "bad-json" and reply.is_json:
            # Cut the document and add two commas: never valid JSON, whatever the cut hit.
            body = body[:max(1, len(body) // 2)] + b",,}"
        if variant == "bad-encoding":
            encoding = "gzip"  # declared, but the body goes out plain
        elif encoding:
            body = gzip.compress(body, mtime=0)

        if variant == "long-body":
            self._send_long(status, reply.content_type, headers, encoding)
            return

        self.send_response(status)
        self.send_header("Content-Type", reply.content_type)
        if encoding:
            self.send_header("Content-Encoding", encoding)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.flush()
        if variant == "slow":
            # Headers at once, then silence, then a trickle of one byte a second.
            time.sleep(options.slow_seconds)
            for index in range(len(body)):
                self.wfile.write(body[index:index + 1])
                self.wfile.flush()
                time.sleep(1.0)
            return
        self.wfile.write(body)

    def _send_long(self, status: int, content_type: str, headers, encoding: str) -> None:
        size = max(64, self.server.options.long_bytes)
        head = b'{"result":{"padding":"'
        tail = b'"}}'
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        if encoding:
            self.send_header("Content-Encoding", encoding)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(size))
        self.end_headers()
        self.wfile.write(head)
        left = size - len(head) - len(tail)
        block = b"A" * 65536
        while left > 0:
            piece = block[:min(left, len(block))]
            self.wfile.write(piece)
            left -= len(piece)
        self.wfile.write(tail)
        self.wfile.flush()


def run(options: argparse.Namespace, handler, make_printer) -> int:
    """Binds first (so early connections wait in the backlog), then builds the
    printer the handler serves, then serves until SIGTERM."""
    server = SimServer(options, handler)
    handler.printer = make_printer(options)
    return serve(server)


def serve(server: SimServer) -> int:
    """Serves until SIGTERM/SIGINT; honours --stop-after. Returns the exit status."""
    def stop(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    options = server.options
    if options.stop_after is not None:
        def go_away():
            if options.stop_mode == "hang":
                server.hanging.set()
            else:
                server.shutdown()  # serve_forever below returns; the main thread closes the rest
        timer = threading.Timer(max(0.0, options.stop_after), go_away)
        timer.daemon = True
        timer.start()
    log("READY")
    try:
        server.serve_forever(poll_interval=0.2)
        # Only --stop-after (close) gets here: the printer is gone until SIGTERM.
        server.socket.close()
        server.drop_connections()
        if options.verbose:
            log("stopped answering after %.1f s" % server.uptime())
        while True:
            signal.pause()
    except SystemExit:
        pass
    finally:
        server.drop_connections()
        server.server_close()
    return 0


# --- the job a printer runs -------------------------------------------------

AMBIENT_C = 25.0


@dataclasses.dataclass
class JobSample:
    stage: str              # idle, preparing, printing, ended
    outcome: str            # for ended: complete, cancelled or error
    progress: float         # 0..1 of the file
    layer: int              # 0 while preparing; 1..layers while printing
    layers: int
    print_seconds: float    # time spent printing (heating excluded)
    total_seconds: float    # time since the job was loaded
    estimate_seconds: float  # the slicer's estimate of the printing time
    nozzle_c: float
    nozzle_target_c: float
    bed_c: float
    bed_target_c: float
    chamber_c: float
    x: float
    y: float
    z: float
    homed: bool
    tool: int               # active tool of a multi-tool printer
    loaded_at: float        # wall-clock time at which the job was loaded (0 while idle)

    @property
    def active(self) -> bool:
        return self.stage in ("preparing", "printing")

    @property
    def has_job(self) -> bool:
        return self.stage != "idle"

    @property
    def remaining_seconds(self) -> float:
        return max(0.0, self.estimate_seconds - self.print_seconds) if self.active else 0.0


def add_job_arguments(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--start-after", type=float, default=2.0, help="idle seconds before the job (2)")
    parser.add_argument("--heat-seconds", type=float, default=8.0, help="preparing/heating seconds (8)")
    parser.add_argument("--job-seconds", type=float, default=300.0, help="printing seconds (300)")
    parser.add_argument("--layers", type=int, default=100, help="layer count (100)")
    parser.add_argument("--finish", choices=("complete", "cancelled", "error"), default="complete",
                        help="how the job ends; cancelled and error end half way")
    parser.add_argument("--tool-change-layers", type=int, default=10,
                        help="multi-tool printers change tool every N layers (10)")


class JobTimeline:
    """One job on the wall clock; `sample` tells where it stands now."""

    def __init__(self, options: argparse.Namespace, tools: int = 1,
                 nozzle_target: float = 215.0, bed_target: float = 60.0, layer_height: float = 0.2):
        self.start_after = max(0.0, options.start_after)
        self.heat_seconds = max(0.0, options.heat_seconds)
        self.job_seconds = max(1.0, options.job_seconds)
        self.layers = max(1, options.layers)
        self.finish = options.finish
        self.tool_change_layers = max(1, options.tool_change_layers)
        self.tools = max(1, tools)
        self.nozzle_target = nozzle_target
        self.bed_target = bed_target
        self.layer_height = layer_height
        self.origin = time.monotonic()
        self.wall_origin = time.time()
        # cancelled and error jobs stop half way through the file
        self.stop_fraction = 1.0 if self.finish == "complete" else 0.5

    def sample(self, now: float | None = None) -> JobSample:
        t = (time.monotonic() if now is None else now) - self.origin
        loaded = t - self.start_after
        printing_for = loaded - self.heat_seconds
        end_print = self.job_seconds * self.stop_fraction
        wobble = 0.4 * math.sin(t)
        if loaded < 0:
            return self._sample("idle", 0.0, 0, 0.0, 0.0, t, ended_for=None)
        if printing_for < 0:
            share = loaded / self.heat_seconds if self.heat_seconds else 1.0
            nozzle = AMBIENT_C + (self.nozzle_target - AMBIENT_C) * share
            bed = AMBIENT_C + (self.bed_target - AMBIENT_C) * min(1.0, share * 1.3)
            return self._sample("preparing", 0.0, 0, 0.0, loaded, t, nozzle=nozzle, bed=bed)
        if printing_for < end_print:
            progress = printing_for / self.job_seconds
            layer = min(self.layers, 1 + int(progress * self.layers))
            return self._sample("printing", progress, layer, printing_for, loaded, t,
                                nozzle=self.nozzle_target + wobble, bed=self.bed_target + wobble / 2)
        progress = self.stop_fraction
        layer = min(self.layers, max(1, int(progress * self.layers)))
        return self._sample("ended", progress, layer, end_print, loaded, t, ended_for=printing_for - end_print)

    def _sample(self, stage, progress, layer, print_seconds, total_seconds, t,
                nozzle=None, bed=None, ended_for=None) -> JobSample:
        if nozzle is None:
            # idle at ambient; after a job the heaters cool towards it
            cooling = math.exp(-(ended_for or 0.0) / 60.0) if ended_for is not None else 0.0
            nozzle = AMBIENT_C + (self.nozzle_target - AMBIENT_C) * cooling + 0.1 * math.sin(t)
            bed = AMBIENT_C + (self.bed_target - AMBIENT_C) * cooling + 0.05 * math.sin(t)
        active = stage in ("preparing", "printing")
        if stage == "printing":
            x, y = 110 + 40 * math.cos(t), 110 + 40 * math.sin(t)
            z = layer * self.layer_height
        elif stage == "ended":
            x, y, z = 5.0, 220.0, layer * self.layer_height + 10.0
        else:
            x, y, z = 0.0, 0.0, 0.0
        tool = ((max(1, layer) - 1) // self.tool_change_layers) % self.tools if stage != "idle" else 0
        return JobSample(
            stage=stage, outcome=self.finish if stage == "ended" else "", progress=progress, layer=layer,
            layers=self.layers, print_seconds=print_seconds, total_seconds=total_seconds,
            estimate_seconds=self.job_seconds, nozzle_c=round(nozzle, 2),
            nozzle_target_c=self.nozzle_target if active else 0.0, bed_c=round(bed, 2),
            bed_target_c=self.bed_target if active else 0.0,
            chamber_c=round(AMBIENT_C + 3.0 + (6.0 if active else 0.0) + 0.2 * math.sin(t / 7), 2),
            x=round(x, 3), y=round(y, 3), z=round(z, 3), homed=stage != "idle", tool=tool,
            loaded_at=self.wall_origin + self.start_after if stage != "idle" else 0.0)
