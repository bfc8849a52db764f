#!/usr/bin/python3
"""A Bambu printer in LAN mode on the lab LAN: its MQTT broker on TLS, the
printer itself as a client of that broker, its TLS camera and its SSDP
announcements.

    /usr/bin/python3 lab/sims/bambu_printer.py --address A --ca-dir DIR [options]

What runs:
  mosquitto   the printer's broker on A:8883, MQTT 3.1.1 on TLS with a leaf
              from the lab CA in DIR whose one common name is the serial; it
              takes the user "bblp" with the access code (password_file), and
              a loopback listener (127.0.0.1:1884, anonymous) for the printer
  the printer a paho client of that loopback listener: answers "get_version"
              (which also starts its job anew) and "pushall" on
              device/SN/request with reports on device/SN/report, and pushes
              partial reports of the job every --push-interval seconds: idle
              for --start-after s, preparing (heating) for --prepare-seconds,
              printing --layers layers over --job-seconds, then finished
  camera      TLS on A:6000 with the same leaf: checks the 80-byte login
              (user "bblp", the access code) and sends a JPEG frame (16-byte
              header and image) every 0.1 s
  SSDP        a NOTIFY every --notify-interval s to 239.255.255.250:1990 and
              to the broadcast address 255.255.255.255:2021; M-SEARCHes for
              the printer's search target on UDP 1900 (unicast or to the
              group) are answered by unicast

Options:
  --serial SN, --access-code C   default 01P00A000000001 (a P1S) and Lab1Code
  --model M          normal: a P1S; x1: an X1 Carbon (serial 00M..., a camera
                     this scanner does not sample); two-extruders: an H2D
                     (serial 094...) whose extruders come in the "device" object
  --tls T            normal; unknown-ca (a leaf of a CA nobody trusts),
                     foreign-cn (a common name that is not the serial),
                     two-cns (the serial twice as common name), ca-leaf (a
                     leaf marked as a CA), stall (TCP on 8883 accepted, no
                     handshake ever; no broker)
  --camera C         normal, bad-header (a size of 3), no-jpeg (a body that is
                     no JPEG), close (closed after the login), stall (nothing
                     after the login), off (port 6000 closed)
  --ssdp S           normal, bad-notify (a serial with a hyphen in every
                     NOTIFY and search reply), off (no SSDP at all)
  --quiet-after S    S seconds after the job starts the printer stops pushing;
                     each "pushall" is still answered with a full report
  --deaf             with --quiet-after: once quiet, "pushall" goes unanswered too
  --request-log P    one line per search, request and camera login: "search
                     unicast|group PORT", "mqtt COMMAND", "camera login ok|refused";
                     "auto" is /tmp/bambu-requests-A.log (removed at the end)
"""

import sys

sys.dont_write_bytecode = True

import argparse  # noqa: E402
import json  # noqa: E402
import os  # noqa: E402
import select  # noqa: E402
import shutil  # noqa: E402
import signal  # noqa: E402
import socket  # noqa: E402
import ssl  # noqa: E402
import struct  # noqa: E402
import tempfile  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402

import labmosquitto  # noqa: E402
import labtls  # noqa: E402

MQTT_PORT = 8883
PRINTER_PORT = labmosquitto.PRINTER_PORT
CAMERA_PORT = 6000
SEARCH_PORT = 1900
NOTIFY_PORTS = (1990, 2021)
SSDP_GROUP = "239.255.255.250"
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)  # Linux; Python 3.11 does not name it
SEARCH_TARGET = "urn:bambulab-com:device:3dprinter:1"

MODELS = {
    # serial, DevModel header, product name of the version report
    "normal": ("01P00A000000001", "C12", "Bambu Lab P1S"),
    "x1": ("00M00A000000001", "BL-P001", "Bambu Lab X1 Carbon"),
    "two-extruders": ("09400A000000001", "O1D", "Bambu Lab H2D"),
}


def compact(value):
    return json.dumps(value, separators=(",", ":"))


class Log:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()
        if path:
            open(path, "w").close()

    def write(self, text):
        print(text, flush=True)
        if not self.path:
            return
        with self.lock, open(self.path, "a") as f:
            f.write(text + "\n")


# --- the printer's state over time ---------------------------------------------

class Printer:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.started = time.monotonic()
        self.pushes = 0
        self.quiet = False

    def restart(self):
        with self.lock:
            self.started = time.monotonic()
            self.quiet = False

    def elapsed(self):
        return time.monotonic() - self.started

    def job(self):
        a = self.args
        t = self.elapsed()
        prepare_end = a.start_after + a.prepare_seconds
        print_end = prepare_end + a.job_seconds
        if t < a.start_after:
            return {"state": "IDLE"}
        if t < prepare_end:
            return {"state": "PREPARE", "heat": (t - a.start_after) / max(a.prepare_seconds, 0.01)}
        if t < print_end:
            return {"state": "RUNNING", "done": (t - prepare_end) / max(a.job_seconds, 0.01)}
        return {"state": "FINISH"}

    def status(self):
        """Every status member as the job stands now."""
        a = self.args
        job = self.job()
        state = job["state"]
        active = state in ("PREPARE", "RUNNING")
        if state == "PREPARE":
            nozzle, bed = 25 + 195 * job["heat"], 25 + 35 * job["heat"]
        elif state == "RUNNING":
            nozzle, bed = 219.5, 60.0
        else:
            nozzle, bed = 26.0, 25.0
        if state == "RUNNING":
            layer = min(a.layers, 1 + int(job["done"] * a.layers))
            percent = int(job["done"] * 100)
            remaining = max(0, int(a.job_seconds * (1 - job["done"]) / 60))
        elif state == "FINISH":
            layer, percent, remaining = a.layers, 100, 0
        else:
            layer, percent, remaining = 0, 0, 0
        status = {
            "gcode_state": state,
            "mc_percent": percent,
            "mc_remaining_time": remaining,
            "layer_num": layer,
            "total_layer_num": a.layers if state != "IDLE" else 0,
            "stg_cur": 2 if state == "PREPARE" and job["heat"] < 0.5 else (7 if state == "PREPARE" else 0),
            "spd_mag": 100,
            "spd_lvl": 2,
            "cooling_fan_speed": "15" if state == "RUNNING" else "0",
            "chamber_temper": 31.0,
            "bed_temper": round(bed, 1),
            "bed_target_temper": 60 if active else 0,
        }
        if state != "IDLE":
            status.update({"subtask_name": "lab_cube", "subtask_id": "2471",
                           "gcode_file": "/data/Metadata/plate_1.gcode", "file": "lab_cube.3mf"})
        if self.args.model == "two-extruders":
            target = 220 if active else 0
            packed = (target << 16) | int(round(nozzle))
            status["device"] = {
                "extruder": {"state": 0x12, "info": [
                    {"id": 0, "temp": (target << 16) | 26, "snow": 0x0001},
                    {"id": 1, "temp": packed, "snow": 0x0000}]},
                "bed": {"info": {"temp": ((60 if active else 0) << 16) | int(round(bed))}},
                "ctc": {"info": {"temp": 31}},
                "nozzle": {"info": [{"id": 0, "diameter": 0.4}, {"id": 1, "diameter": 0.4}]},
            }
        else:
            status.update({"nozzle_temper": round(nozzle, 1), "nozzle_target_temper": 220 if active else 0,
                           "nozzle_diameter": "0.4"})
        return status

    def materials(self):
        printing = self.job()["state"] in ("PREPARE", "RUNNING")
        return {
            "ams": {"ams": [{"id": "0", "humidity": "4", "temp": "24.5", "tray": [
                {"id": "0", "tray_type": "PLA", "tray_color": "FFFFFFFF", "remain": 87, "tray_uuid": "A1B2C3D4"},
                # A spool without RFID: its remainder is unknown.
                {"id": "1", "tray_type": "PETG", "tray_color": "161616FF", "remain": -1},
                {"id": "2"},
                {"id": "3", "tray_type": "PLA", "tray_color": "C12E1FFF", "remain": 40}]}],
                "tray_now": "1" if printing else "255"},
            "vt_tray": {"id": "254", "tray_type": "", "tray_color": "00000000", "remain": 0},
        }

    def full_report(self, sequence_id):
        print_object = {"command": "push_status", "msg": 0, "sequence_id": sequence_id}
        print_object.update(self.status())
        print_object.update(self.materials())
        print_object.update({
            "hms": [{"attr": 0x03000100, "code": 0x00010007}],
            "lights_report": [{"node": "chamber_light", "mode": "on"}, {"node": "work_light", "mode": "flashing"}],
            "ipcam": {"ipcam_dev": "1", "rtsp_url": "disable"},
            "net": {"info": [{"ip": 0, "mask": 0}]},
        })
        return {"print": print_object}

    def partial_report(self):
        with self.lock:
            self.pushes += 1
            pushes = self.pushes
        print_object = {"command": "push_status", "msg": 1, "sequence_id": str(1000 + pushes)}
        print_object.update(self.status())
        if pushes % 5 == 0:
            print_object.update(self.materials())
        return {"print": print_object}

    def version_report(self, sequence_id):
        serial, _, product = MODELS[self.args.model]
        return {"info": {"command": "get_version", "sequence_id": sequence_id, "module": [
            {"name": "ams/0", "product_name": "AMS", "sw_ver": "00.00.06.40", "sn": "006A00000000000"},
            {"name": "ota", "product_name": product, "sw_ver": "01.08.02.00", "sn": serial},
            {"name": "mc", "sw_ver": "00.00.32.14"}]}}


# --- mosquitto and the paho printer -------------------------------------------------

def start_broker(args, workdir, leaf):
    return labmosquitto.start(workdir, args.address, MQTT_PORT, "bblp", args.access_code, certfile=leaf.chain,
                              keyfile=leaf.key, printer_port=PRINTER_PORT)


def run_paho_printer(printer, args, log, stop, ready):
    serial = args.serial
    report_topic = "device/%s/report" % serial

    def on_message(c, _userdata, message):
        try:
            request = json.loads(message.payload)
        except ValueError:
            return
        if not isinstance(request, dict):
            return
        for group in ("info", "pushing", "print", "system"):
            body = request.get(group)
            if isinstance(body, dict):
                break
        else:
            return
        command = body.get("command")
        sequence_id = body.get("sequence_id", "0")
        log.write("mqtt %s" % command)
        if command == "get_version":
            printer.restart()
            c.publish(report_topic, compact(printer.version_report(sequence_id)))
        elif command == "pushall":
            if printer.quiet and args.deaf:
                return
            c.publish(report_topic, compact(printer.full_report(sequence_id)))

    client = labmosquitto.printer_client("bambu-printer-%s" % serial, ["device/%s/request" % serial], on_message,
                                         PRINTER_PORT)
    ready()
    while not stop.wait(args.push_interval):
        if args.quiet_after is not None and printer.elapsed() >= args.quiet_after:
            if not printer.quiet:
                log.write("quiet")
            printer.quiet = True
            continue
        client.publish(report_topic, compact(printer.partial_report()))
    client.loop_stop()
    client.disconnect()


def stall_listener(server, stop):
    """Accepts TCP connections and never says a word."""
    held = []
    labtls.serve_connections(server, stop, held.append)
    for connection in held:
        connection.close()


# --- the camera ----------------------------------------------------------------------

def jpeg_frame(number):
    body = b"\xff\xd8\xff\xe0" + bytes((number * 7 + i) % 251 for i in range(2000)) + b"\xff\xd9"
    return body


def serve_camera(connection, context, args, log):
    try:
        tls = context.wrap_socket(connection, server_side=True)
        login = b""
        while len(login) < 80:
            piece = tls.recv(80 - len(login))
            if not piece:
                return
            login += piece
        words = struct.unpack("<4I", login[:16])
        user = login[16:48].rstrip(b"\0")
        code = login[48:80].rstrip(b"\0")
        if words != (0x40, 0x3000, 0, 0) or user != b"bblp" or code != args.access_code.encode():
            log.write("camera login refused")
            return
        log.write("camera login ok")
        if args.camera == "close":
            tls.unwrap()
            return
        if args.camera == "stall":
            time.sleep(30)
            return
        number = 0
        while True:
            number += 1
            body = jpeg_frame(number)
            size = len(body)
            if args.camera == "bad-header":
                size = 3
            if args.camera == "no-jpeg":
                body = b"\x00\x00" + body[2:]
            tls.sendall(struct.pack("<4I", size, 0, 0, 0) + body)
            time.sleep(0.1)
    except (OSError, ssl.SSLError):
        pass
    finally:
        connection.close()


def camera_listener(server, args, context, log, stop):
    labtls.serve_connections(server, stop, lambda connection: threading.Thread(
        target=serve_camera, args=(connection, context, args, log), daemon=True).start())


# --- SSDP ----------------------------------------------------------------------------

def ssdp_headers(args, first_line, target_header):
    _, model_code, _ = MODELS[args.model]
    serial = args.serial if args.ssdp != "bad-notify" else args.serial[:6] + "-" + args.serial[7:]
    lines = [first_line, "HOST: %s:%d" % (SSDP_GROUP, SEARCH_PORT), "Server: UPnP/1.0", "Location: %s" % args.address,
             "%s: %s" % (target_header, SEARCH_TARGET), "USN: %s" % serial, "Cache-Control: max-age=1800",
             "DevModel.bambu.com: %s" % model_code, "DevName.bambu.com: Lab %s" % args.model,
             "DevSignal.bambu.com: -44", "DevConnect.bambu.com: lan", "DevBind.bambu.com: free",
             "Devseclink.bambu.com: secure"]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def ssdp_sockets(args):
    """The NOTIFY sender and the M-SEARCH listener, bound before READY."""
    sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sender.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sender.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(args.address))
    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("", SEARCH_PORT))
    listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                        socket.inet_aton(SSDP_GROUP) + socket.inet_aton(args.address))
    listener.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
    return sender, listener


def ssdp(sender, listener, args, log, stop):
    notify = ssdp_headers(args, "NOTIFY * HTTP/1.1", "NT")
    reply = ssdp_headers(args, "HTTP/1.1 200 OK", "ST")
    next_notify = time.monotonic()
    while not stop.is_set():
        now = time.monotonic()
        if now >= next_notify:
            next_notify = now + args.notify_interval
            sender.sendto(notify, (SSDP_GROUP, NOTIFY_PORTS[0]))
            sender.sendto(notify, ("255.255.255.255", NOTIFY_PORTS[1]))
        ready, _, _ = select.select([listener], [], [], max(0.0, min(0.2, next_notify - time.monotonic())))
        if not ready:
            continue
        data, ancillary, _, (host, port) = listener.recvmsg(2048, socket.CMSG_SPACE(12))
        if b"M-SEARCH" not in data or SEARCH_TARGET.encode() not in data:
            continue
        destination = None
        for level, kind, value in ancillary:
            if level == socket.IPPROTO_IP and kind == IP_PKTINFO and len(value) >= 12:
                destination = socket.inet_ntoa(value[8:12])
        log.write("search %s %d" % ("group" if destination == SSDP_GROUP else "unicast", port))
        sender.sendto(reply, (host, port))
    sender.close()
    listener.close()


# --- main ----------------------------------------------------------------------------

def make_leaf(args, workdir):
    tls = args.tls
    names = [args.serial]
    if tls == "foreign-cn":
        names = ["01P99Z000000009" if args.serial != "01P99Z000000009" else "01P99Z000000008"]
    elif tls == "two-cns":
        names = [args.serial, args.serial]
    return labtls.make_leaf(args.ca_dir, workdir, names, ca_flag=tls == "ca-leaf", foreign_ca=tls == "unknown-ca")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--address", required=True)
    parser.add_argument("--ca-dir", required=True)
    parser.add_argument("--model", default="normal", choices=sorted(MODELS))
    parser.add_argument("--serial")
    parser.add_argument("--access-code", default="Lab1Code")
    parser.add_argument("--tls", default="normal", choices=("normal", "unknown-ca", "foreign-cn", "two-cns",
                                                            "ca-leaf", "stall"))
    parser.add_argument("--camera", default="normal", choices=("normal", "bad-header", "no-jpeg", "close", "stall",
                                                               "off"))
    parser.add_argument("--ssdp", default="normal", choices=("normal", "bad-notify", "off"))
    parser.add_argument("--notify-interval", type=float, default=2.0)
    parser.add_argument("--push-interval", type=float, default=1.0)
    parser.add_argument("--quiet-after", type=float)
    parser.add_argument("--deaf", action="store_true")
    parser.add_argument("--start-after", type=float, default=1.0)
    parser.add_argument("--prepare-seconds", type=float, default=3.0)
    parser.add_argument("--job-seconds", type=float, default=14.0)
    parser.add_argument("--layers", type=int, default=12)
    parser.add_argument("--request-log")
    args = parser.parse_args()
    if args.serial is None:
        args.serial = MODELS[args.model][0]
    log_path = args.request_log
    if log_path == "auto":
        log_path = "/tmp/bambu-requests-%s.log" % args.address
    log = Log(log_path)

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    printer = Printer(args)
    workdir = tempfile.mkdtemp(prefix="bambu-printer-%d-" % os.getpid())
    broker = None
    threads = []
    try:
        leaf = None if args.tls == "stall" else make_leaf(args, workdir)
        if args.ssdp != "off":
            sender, listener = ssdp_sockets(args)
            threads.append(threading.Thread(target=ssdp, args=(sender, listener, args, log, stop), daemon=True))
        if args.camera != "off" and leaf is not None:
            context = labtls.server_context(leaf)
            server = socket.create_server((args.address, CAMERA_PORT))
            threads.append(threading.Thread(target=camera_listener, args=(server, args, context, log, stop),
                                            daemon=True))
        if args.tls == "stall":
            server = socket.create_server((args.address, MQTT_PORT))
            threads.append(threading.Thread(target=stall_listener, args=(server, stop), daemon=True))
        else:
            broker = start_broker(args, workdir, leaf)
        for thread in threads:
            thread.start()
        if broker is None:
            print("READY", flush=True)
            stop.wait()
        else:
            run_paho_printer(printer, args, log, stop, lambda: print("READY", flush=True))
    finally:
        stop.set()
        labmosquitto.stop(broker)
        shutil.rmtree(workdir, ignore_errors=True)
        if args.request_log == "auto" and log_path and os.path.exists(log_path):
            os.remove(log_path)


if __name__ == "__main__":
    main()
