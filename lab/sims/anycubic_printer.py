#!/usr/bin/python3
"""An Anycubic printer in LAN mode on the lab LAN: its identity document, its
SSDP answers, its MQTT broker on TLS, the printer itself as a client of that
broker, and its FLV camera.

    /usr/bin/python3 lab/sims/anycubic_printer.py --address A [options]

What runs:
  HTTP on A:18910   "/info": the identity document (model id and name, cn,
                    usn, a 32-character token, LAN control mode, the control
                    endpoint http://A:18910/ctrl); anything else 404
  SSDP on UDP 1900  answers M-SEARCH for "ac:3dprinter" or "ssdp:all" (to the
                    group 239.255.255.250 or to A) with ST ac:3dprinter and a
                    LOCATION of http://A:18910/info?modelName=...
  mosquitto         the printer's broker on A:9883 with TLS (a self-signed
                    certificate made per run with the openssl CLI, naming
                    another host; its key pin is printed as "pin HEX"), MQTT
                    3.1.1, the user --username/--password from a password_file;
                    a loopback listener (127.0.0.1:1884, anonymous) for the
                    printer itself
  the printer       a paho client of that loopback listener: answers each query
                    published on "anycubic/anycubicCloud/v1/web/printer/M/D/TYPE"
                    on ".../printer/public/M/D/TYPE/report", and publishes
                    "print/report" unasked every --print-interval seconds
  FLV on A:18088    "/flv": a live H.264 camera stream (a committed fixture made
                    by fixtures/anycubic/make_flv_fixtures.sh), paced as it
                    would arrive

The job runs on the wall clock from the start: idle for --start-after seconds,
preheating for --heat-seconds, printing --layers layers over --job-seconds,
finished for the rest of the run.

Options:
  --model-id ID, --model-name N, --cn CN, --device-id D, --token T
  --username U, --password P     the MQTT login the owner gives the scanner
  --key-type ec|rsa              the broker's key (default ec)
  --fixture NAME                 the FLV fixture (default camera_baseline_aud.flv)
  --variant V                    normal (default) or:
      cloud             "/info" says ctrlType "cloud"
      foreign-location  SSDP LOCATION names another host
      foreign-control   "/info" names a control endpoint on another host
      changing-cn       "/info" names another cn from its second answer on
      oversize          SSDP replies of 1600 bytes
      foreign-topics    the printer publishes only where the scanner must not
                        take it: other topics under the device's prefix, and
                        reports whose type is not the topic's
      no-reports        the printer never publishes
      camera-503        "/flv" answers 503
      non-flv           "/flv" answers 200 with an HTML page
      no-keyframe       "/flv" streams the fixture without its IDR pictures
      stalled-broker    no broker: A:9883 accepts connections and never answers
      no-broker         no broker: nothing listens on A:9883
"""

import sys

sys.dont_write_bytecode = True

import argparse  # noqa: E402
import hashlib  # noqa: E402
import http.server  # noqa: E402
import json  # noqa: E402
import os  # noqa: E402
import shutil  # noqa: E402
import signal  # noqa: E402
import socket  # noqa: E402
import socketserver  # noqa: E402
import struct  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402
import urllib.parse  # noqa: E402

import labmosquitto  # noqa: E402

INFO_PORT = 18910
MQTT_PORT = 9883
CAMERA_PORT = 18088
SSDP_PORT = 1900
SSDP_GROUP = "239.255.255.250"
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "anycubic")
VARIANTS = ("normal", "cloud", "foreign-location", "foreign-control", "changing-cn", "oversize",
            "foreign-topics", "no-reports", "camera-503", "non-flv", "no-keyframe", "stalled-broker", "no-broker")


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def now_ms():
    return int(time.time() * 1000)


def other_host(address):
    parts = address.split(".")
    parts[3] = str((int(parts[3]) + 100) % 250 + 1)
    return ".".join(parts)


class Printer:
    """What the printer knows and says, whoever carries its messages."""

    def __init__(self, args):
        self.args = args
        self.started = time.monotonic()
        self.info_answers = 0
        self.lock = threading.Lock()

    def job(self):
        a = self.args
        t = time.monotonic() - self.started
        heat_end = a.start_after + a.heat_seconds
        print_end = heat_end + a.job_seconds
        if t < a.start_after:
            return {"state": "free"}
        if t < heat_end:
            return {"state": "preheating", "heat": (t - a.start_after) / max(a.heat_seconds, 0.01)}
        if t < print_end:
            return {"state": "printing", "done": (t - heat_end) / max(a.job_seconds, 0.01)}
        return {"state": "finished"}

    def temperatures(self):
        job = self.job()
        if job["state"] == "preheating":
            h = job["heat"]
            return {"curr_nozzle_temp": round(25 + 185 * h, 1), "target_nozzle_temp": 210,
                    "curr_hotbed_temp": round(25 + 35 * h, 1), "target_hotbed_temp": 60}
        if job["state"] == "printing":
            return {"curr_nozzle_temp": 209.5, "target_nozzle_temp": 210, "curr_hotbed_temp": 60.0,
                    "target_hotbed_temp": 60}
        return {"curr_nozzle_temp": 26.0, "target_nozzle_temp": 0, "curr_hotbed_temp": 25.0,
                "target_hotbed_temp": 0}

    def project(self):
        a = self.args
        job = self.job()
        layers = a.layers
        if job["state"] == "printing":
            layer = min(layers, 1 + int(job["done"] * layers))
            progress = int(job["done"] * 100)
            remain = max(0, int(a.job_seconds * (1 - job["done"]) / 60))
        elif job["state"] == "finished":
            layer, progress, remain = layers, 100, 0
        else:
            layer, progress, remain = 0, 0, 0
        return {"state": job["state"], "pause": 0,
                "filename": "lab_cube_kobra.gcode", "progress": progress, "remain_time": remain,
                "curr_layer": layer, "total_layers": layers,
                "settings": {"target_nozzle_temp": self.temperatures()["target_nozzle_temp"],
                             "target_hotbed_temp": self.temperatures()["target_hotbed_temp"],
                             "fan_speed_pct": 100 if job["state"] == "printing" else 0}}

    def camera_url(self):
        return "http://%s:%d/flv" % (self.args.address, CAMERA_PORT)

    # --- the identity document ------------------------------------------------

    def info_document(self):
        a = self.args
        with self.lock:
            self.info_answers += 1
            answers = self.info_answers
        control_host = other_host(a.address) if a.variant == "foreign-control" else a.address
        cn = a.cn
        if a.variant == "changing-cn" and answers > 1:
            cn = a.cn + "X"
        return {"modelId": a.model_id, "modelName": a.model_name, "deviceType": "fdm",
                "firmwareVersion": a.firmware, "ctrlType": "cloud" if a.variant == "cloud" else "lan",
                "cn": cn, "usn": "uuid:fdm:" + a.mac, "token": a.token,
                "ctrlInfoUrl": "http://%s:%d/ctrl" % (control_host, INFO_PORT)}

    # --- MQTT reports -----------------------------------------------------------

    def report_data(self, kind):
        job = self.job()
        if kind == "info":
            data = {"state": "free" if job["state"] in ("free", "finished") else "busy",
                    "temp": self.temperatures(), "fan_speed_pct": 100 if job["state"] == "printing" else 0,
                    "camera": 1, "urls": {"rtspUrl": self.camera_url()}}
            if data["state"] == "busy":
                data["project"] = self.project()
            elif job["state"] == "finished":
                data["last_project"] = dict(self.project(), state="finished")
            return data
        if kind == "tempature":
            return self.temperatures()
        if kind == "fan":
            return {"fan_speed_pct": 100 if job["state"] == "printing" else 0}
        if kind == "light":
            return {"lights": [{"type": 2, "status": 1 if job["state"] == "printing" else 0, "brightness": 80}]}
        if kind == "peripherie":
            return {"camera": 1, "urls": {"rtspUrl": self.camera_url()}}
        if kind == "multiColorBox":
            return {"multi_color_box": [{"id": 0, "loaded_slot": 1, "slots": [
                {"index": 0, "type": "PLA", "color": [255, 0, 0], "consumables_percent": 80},
                {"index": 1, "type": "PETG", "color": [0, 128, 255], "consumables_percent": 45},
                {"index": 2, "type": "", "color": [0, 0, 0], "consumables_percent": 0},
                {"index": 3, "type": "ABS", "color": [250, 250, 250], "consumables_percent": 100}]}]}
        return None

    def print_report(self):
        data = self.project()
        data.update(self.temperatures())
        return {"type": "print", "action": "report", "msgid": "p-%d" % now_ms(), "timestamp": now_ms(),
                "data": data}


# --- HTTP: the identity document ---------------------------------------------------

class InfoHandler(http.server.BaseHTTPRequestHandler):
    printer = None

    def do_GET(self):
        if urllib.parse.urlsplit(self.path).path != "/info":
            self.send_error(404)
            return
        body = compact(self.printer.info_document()).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *_):
        pass


# --- FLV camera ------------------------------------------------------------------------

def flv_tags(stream):
    """(header, [(tag bytes with PreviousTagSize, is IDR video)])."""
    offset = struct.unpack(">I", stream[5:9])[0]
    header = stream[:offset + 4]
    at = offset + 4
    tags = []
    while at + 11 <= len(stream):
        size = int.from_bytes(stream[at + 1:at + 4], "big")
        body = stream[at + 11:at + 11 + size]
        idr = False
        if stream[at] == 9 and len(body) > 5 and body[1] == 1:
            i = 5
            while i + 4 <= len(body):
                length = int.from_bytes(body[i:i + 4], "big")
                if i + 4 < len(body) and body[i + 4] & 0x1F == 5:
                    idr = True
                i += 4 + length
        tags.append((stream[at:at + 11 + size + 4], idr))
        at += 11 + size + 4
    return header, tags


class CameraHandler(http.server.BaseHTTPRequestHandler):
    printer = None
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        a = self.printer.args
        if urllib.parse.urlsplit(self.path).path != "/flv":
            self.send_error(404)
            return
        if a.variant == "camera-503":
            self.send_error(503, "camera off")
            return
        if a.variant == "non-flv":
            body = b"<html><head><title>Camera</title></head><body>no stream here</body></html>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        with open(os.path.join(FIXTURES, a.fixture), "rb") as f:
            stream = f.read()
        header, tags = flv_tags(stream)
        if a.variant == "no-keyframe":
            tags = [t for t in tags if not t[1]]
        self.send_response(200)
        self.send_header("Content-Type", "video/x-flv")
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.write(header)
            # A camera sends each picture as it is taken: 10 per second.
            for tag, _ in tags:
                self.wfile.write(tag)
                self.wfile.flush()
                if tag[0] == 9:
                    time.sleep(0.1)
        except OSError:
            pass
        self.close_connection = True

    def log_message(self, *_):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def server_bind(self):
        # The stock bind asks for the host's full name, which waits on a
        # resolver a lab namespace does not have.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def serve_http(address, port, handler):
    server = Server((address, port), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


# --- SSDP ----------------------------------------------------------------------------------

def ssdp_reply(args):
    location = "http://%s:%d/info?modelName=%s" % (
        other_host(args.address) if args.variant == "foreign-location" else args.address, INFO_PORT,
        urllib.parse.quote(args.model_name))
    lines = ["HTTP/1.1 200 OK", "CACHE-CONTROL: max-age=1800", "EXT:", "ST: ac:3dprinter",
             "USN: uuid:fdm:%s::urn:ac:3dprinter" % args.mac, "LOCATION: " + location,
             "SERVER: Linux/5.10 UPnP/1.0 lab/1.0"]
    if args.variant == "oversize":
        text = "\r\n".join(lines) + "\r\n"
        lines.append("X-PAD: " + "p" * (1600 - len(text) - len("X-PAD: ") - 4))
    reply = ("\r\n".join(lines) + "\r\n\r\n").encode()
    return reply


def ssdp_responder(args, stop):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("", SSDP_PORT))
    membership = socket.inet_aton(SSDP_GROUP) + socket.inet_aton(args.address)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    sock.settimeout(0.2)
    while not stop.is_set():
        try:
            data, source = sock.recvfrom(4096)
        except socket.timeout:
            continue
        text = data.decode("latin-1")
        if not text.startswith("M-SEARCH * HTTP/1.1"):
            continue
        targets = [line.split(":", 1)[1].strip() for line in text.split("\r\n") if line.upper().startswith("ST:")]
        if not targets or targets[0] not in ("ac:3dprinter", "ssdp:all"):
            continue
        sock.sendto(ssdp_reply(args), source)


# --- mosquitto and the paho printer ------------------------------------------------------

def make_certificate(args, workdir):
    key = os.path.join(workdir, "key.pem")
    cert = os.path.join(workdir, "cert.pem")
    algorithm = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256"] if args.key_type == "ec" \
        else ["-newkey", "rsa:2048"]
    subprocess.run(["openssl", "req", "-x509", *algorithm, "-nodes", "-keyout", key, "-out", cert, "-days", "2",
                    "-subj", "/CN=printer-%s.invalid" % args.cn], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    public = subprocess.run(["openssl", "x509", "-in", cert, "-pubkey", "-noout"], check=True,
                            capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=public, check=True,
                         capture_output=True).stdout
    print("pin %s" % hashlib.sha256(der).hexdigest(), flush=True)
    return key, cert


def start_broker(args, workdir):
    key, cert = make_certificate(args, workdir)
    return labmosquitto.start(workdir, args.address, MQTT_PORT, args.username, args.password,
                              certfile=cert, keyfile=key)


def run_paho_printer(printer, args, stop):
    a = args
    commands = "anycubic/anycubicCloud/v1/web/printer/%s/%s/" % (a.model_id, a.device_id)
    reports = "anycubic/anycubicCloud/v1/printer/public/%s/%s/" % (a.model_id, a.device_id)

    def on_message(c, _userdata, message):
        if a.variant == "no-reports":
            return
        try:
            query = json.loads(message.payload)
        except ValueError:
            return
        kind = message.topic[len(commands):]
        if not isinstance(query, dict) or query.get("type") != kind:
            return
        data = printer.report_data(kind)
        if data is None:
            return
        answer = {"type": kind, "action": query.get("action"), "msgid": query.get("msgid"),
                  "timestamp": now_ms(), "code": 200, "state": "done", "data": data}
        if a.variant == "foreign-topics":
            # Under the device's prefix, but no report topic of it; and a
            # report topic whose payload names another type.
            c.publish(reports + kind + "/report/extra", compact(answer))
            c.publish(reports + "status/report", compact(answer))
            c.publish(reports + ("fan" if kind != "fan" else "light") + "/report", compact(answer))
            return
        c.publish(reports + kind + "/report", compact(answer))

    client = labmosquitto.printer_client("anycubic-printer-%s" % a.cn, [commands + "+"], on_message)
    print("READY", flush=True)
    while not stop.wait(a.print_interval):
        if a.variant in ("no-reports", "foreign-topics") or printer.job()["state"] == "free":
            continue
        client.publish(reports + "print/report", compact(printer.print_report()))
    client.loop_stop()
    client.disconnect()


def hold_connections(listener, stop):
    """Accepts every connection and never says a word on it."""
    held = []
    listener.settimeout(0.2)
    while not stop.is_set():
        try:
            held.append(listener.accept()[0])
        except socket.timeout:
            continue


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--address", required=True)
    parser.add_argument("--model-id", default="20025")
    parser.add_argument("--model-name", default="Kobra 3 Max")
    parser.add_argument("--cn", default="CN42LAB0001")
    parser.add_argument("--mac", default="0a-1b-2c-3d-4e-5f")
    parser.add_argument("--device-id", default="labdev0042")
    parser.add_argument("--token", default="Lab0Token0For0The0Kobra0Printer0")
    parser.add_argument("--firmware", default="2.4.1.2")
    parser.add_argument("--username", default="lab-kobra-user")
    parser.add_argument("--password", default="lab-kobra-pass-9Z")
    parser.add_argument("--key-type", choices=("ec", "rsa"), default="ec")
    parser.add_argument("--fixture", default="camera_baseline_aud.flv")
    parser.add_argument("--variant", choices=VARIANTS, default="normal")
    parser.add_argument("--print-interval", type=float, default=1.0)
    parser.add_argument("--start-after", type=float, default=1.0)
    parser.add_argument("--heat-seconds", type=float, default=3.0)
    parser.add_argument("--job-seconds", type=float, default=15.0)
    parser.add_argument("--layers", type=int, default=12)
    args = parser.parse_args()
    if len(args.token) != 32:
        raise SystemExit("the token has 32 characters")

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    printer = Printer(args)
    InfoHandler.printer = printer
    CameraHandler.printer = printer
    workdir = tempfile.mkdtemp(prefix="anycubic-printer-%d-" % os.getpid())
    broker = None
    servers = []
    try:
        servers.append(serve_http(args.address, INFO_PORT, InfoHandler))
        servers.append(serve_http(args.address, CAMERA_PORT, CameraHandler))
        threading.Thread(target=ssdp_responder, args=(args, stop), daemon=True).start()
        if args.variant in ("stalled-broker", "no-broker"):
            if args.variant == "stalled-broker":
                listener = socket.create_server((args.address, MQTT_PORT))
                threading.Thread(target=hold_connections, args=(listener, stop), daemon=True).start()
            print("READY", flush=True)
            stop.wait()
            return
        broker = start_broker(args, workdir)
        run_paho_printer(printer, args, stop)
    finally:
        stop.set()
        for server in servers:
            server.shutdown()
        labmosquitto.stop(broker)
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
