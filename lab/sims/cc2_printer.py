#!/usr/bin/python3
"""An Elegoo CC2 printer on the lab LAN: its MQTT broker, the printer itself
as a client of that broker, and its UDP discovery responder.

    /usr/bin/python3 lab/sims/cc2_printer.py --address A [options]

What runs:
  mosquitto        the printer's broker on A:1883, speaking MQTT 3.1.1; it
                   takes the user "elegoo" with the printer's access code (the
                   firmware default 123456 when --token 0), and a loopback
                   listener (127.0.0.1:1884, anonymous) for the printer itself
  the printer      a paho client of that loopback listener: answers
                   "elegoo/SN/api_register" on "elegoo/SN/<request_id>/register_response",
                   requests on "elegoo/SN/<client>/api_request" (1001 attributes,
                   1002 full status, {"type":"PING"} -> {"type":"PONG"}) on
                   "elegoo/SN/<client>/api_response", and pushes status changes
                   (6000, consecutive ids) and its attributes once (6008) on
                   "elegoo/SN/api_status"
  UDP responder    answers {"id":0,"method":7000} on port 52700 (also when
                   broadcast) with the discovery reply, from port 52700

The job runs anew for every client that registers: idle for --start-after
seconds, heating for --heat-seconds, printing --layers layers over
--job-seconds, completed for 3 s, then idle.

Options:
  --sn SN                  the serial (default F01CC2LAB0001)
  --model M                machine_model (default "Centauri Carbon 2")
  --lan 0|1                lan_status of the discovery reply (default 1)
  --token 0|1              token_status: an access code of the owner's is set
                           (default 1); without one the firmware default holds
  --access-code C          the owner's access code (default lab-cc2-code-7K)
  --reply-sn SN            the "sn" that status replies carry (another printer's)
  --push-interval S        seconds between status pushes (default 0.5)
  --push-gap-at S          skip one push id S seconds after a registration
  --lose-status-reply N    the N-th status request of each client gets no reply
  --register-error TEXT    the registration reply's "error" (default "ok")
  --udp MODE               normal (default), padded (exactly 4096 bytes),
                           oversize (4097 bytes), foreign-port (from another
                           port), silent, relay (the next lab address answers
                           instead: see --udp-relayed)
  --udp-relayed            also answer requests relayed by the previous address
  --lan-prefix N            the printer LAN's prefix length when the lab's scanner
                           works on a smaller subnet than the lab's /24 (SMALL_LAN):
                           the printer then hears broadcasts to that subnet too
  --raw BEHAVIOUR          no mosquitto and no paho: a scripted broker written
                           with plain sockets for what a real broker never does
                           (see cc2_raw_broker.py)
"""

import sys

sys.dont_write_bytecode = True

import argparse  # noqa: E402
import ipaddress  # noqa: E402
import json  # noqa: E402
import os  # noqa: E402
import select  # noqa: E402
import shutil  # noqa: E402
import signal  # noqa: E402
import socket  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402

import labmosquitto  # noqa: E402

MQTT_PORT = 1883
DISCOVERY_PORT = 52700
RELAY_PORT = 52701
DEFAULT_ACCESS_CODE = "123456"
COMPLETE_SECONDS = 3.0


def compact(value):
    return json.dumps(value, separators=(",", ":"))


class Printer:
    """What the printer knows and says, whoever carries its messages."""

    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.registered_at = None
        self.push_id = 100
        self.gap_done = False
        self.status_requests = {}  # client id -> status requests seen

    # --- the job over time --------------------------------------------------

    def register(self):
        with self.lock:
            self.registered_at = time.monotonic()
            self.gap_done = False

    def job(self):
        a = self.args
        t = 0.0 if self.registered_at is None else time.monotonic() - self.registered_at
        heat_end = a.start_after + a.heat_seconds
        print_end = heat_end + a.job_seconds
        if t < a.start_after:
            return {"phase": "idle", "t": t}
        if t < heat_end:
            return {"phase": "heating", "t": t, "heat": (t - a.start_after) / max(a.heat_seconds, 0.01)}
        if t < print_end:
            return {"phase": "printing", "t": t, "done": (t - heat_end) / max(a.job_seconds, 0.01),
                    "elapsed": int(t - heat_end)}
        if t < print_end + COMPLETE_SECONDS:
            return {"phase": "complete", "t": t, "elapsed": int(a.job_seconds)}
        return {"phase": "idle", "t": t}

    def status(self):
        """Every group of a full status, as the job stands now."""
        a = self.args
        job = self.job()
        phase = job["phase"]
        nozzle_target = 0 if phase in ("idle", "complete") else 220
        bed_target = 0 if phase in ("idle", "complete") else 60
        if phase == "heating":
            nozzle = 25 + (nozzle_target - 25) * job["heat"]
            bed = 25 + (bed_target - 25) * job["heat"]
        elif phase == "printing":
            nozzle, bed = 219.5, 60.0
        else:
            nozzle, bed = 26.0, 25.0
        layers = a.layers
        if phase == "printing":
            layer = min(layers, 1 + int(job["done"] * layers))
            progress = int(job["done"] * 100)
            remaining = int(a.job_seconds - job["elapsed"])
        elif phase == "complete":
            layer, progress, remaining = layers, 100, 0
        else:
            layer, progress, remaining = 0, 0, 0
        if phase == "heating":
            machine = (2, 1405 if job["heat"] < 0.5 else 1045)  # the bed first, then the nozzle
        else:
            machine = {"idle": (1, 0), "printing": (2, 2075), "complete": (2, 2077)}[phase]
        running = phase != "idle"
        return {
            "machine_status": {"status": machine[0], "sub_status": machine[1], "progress": progress,
                               "exception_status": []},
            "print_status": {"filename": "lab_cube_CC2.gcode" if running else "",
                             "print_duration": job.get("elapsed", 0),
                             "remaining_time_sec": remaining, "current_layer": layer,
                             "total_layer": layers if running else 0,
                             "task_id": "lab-task-%d" % int(self.registered_at or 0) if running else ""},
            "extruder": {"temperature": round(nozzle, 1), "target": nozzle_target},
            "heater_bed": {"temperature": round(bed, 1), "target": bed_target},
            "ztemperature_sensor": {"temperature": 31.5},
            "fans": {"fan": {"speed": 100 if phase == "printing" else 0}},
            "gcode_move_inf": {"x": round(100 + 20 * (layer % 3), 2), "y": 110.0, "z": round(0.2 * layer, 2)},
        }

    # --- messages -------------------------------------------------------------

    def attributes(self):
        return {"machine_model": self.args.model, "sn": self.args.sn,
                "software_version": {"ota_version": "01.03.02.70"}}

    def reply(self, client, request):
        """The reply to one request of `client`, or None."""
        if request.get("type") == "PING":
            return {"type": "PONG"}
        method = request.get("method")
        if method == 1001:
            return {"id": request.get("id"), "method": 1001, "result": self.attributes()}
        if method == 1002:
            with self.lock:
                count = self.status_requests.get(client, 0) + 1
                self.status_requests[client] = count
            if count == self.args.lose_status_reply:
                print("status request %d of %s lost" % (count, client), flush=True)
                return None
            result = self.status()
            if self.args.reply_sn:
                result["sn"] = self.args.reply_sn
            return {"id": request.get("id"), "method": 1002, "result": result}
        return None

    def registration(self, request):
        return {"client_id": request.get("client_id", ""), "error": self.args.register_error}

    def next_push(self, full):
        """The next status push: every group, or the ones that change often."""
        with self.lock:
            self.push_id += 1
            if (self.args.push_gap_at is not None and not self.gap_done and self.registered_at is not None
                    and time.monotonic() - self.registered_at >= self.args.push_gap_at):
                self.gap_done = True
                self.push_id += 1
                print("push id %d skipped" % (self.push_id - 1), flush=True)
            push_id = self.push_id
        status = self.status()
        if not full:
            status = {k: status[k] for k in ("machine_status", "print_status", "extruder", "heater_bed")}
        return {"id": push_id, "method": 6000, "result": status}

    def attributes_push(self):
        return {"id": 0, "method": 6008, "result": self.attributes()}

    def discovery_reply(self):
        a = self.args
        reply = {"id": 0, "result": {"machine_model": a.model, "brand_name": "", "sn": a.sn,
                                     "lan_status": a.lan, "token_status": a.token,
                                     "software_version": {"ota_version": "01.03.02.70"}}}
        text = compact(reply)
        if a.udp in ("padded", "oversize"):
            size = 4096 if a.udp == "padded" else 4097
            reply["result"]["pad"] = ""
            base = len(compact(reply))
            reply["result"]["pad"] = "x" * (size - base)
            text = compact(reply)
            assert len(text) == size
        return text.encode()


# --- UDP discovery -------------------------------------------------------------

def hear_broadcasts(address, prefix):
    """Takes the broadcast address of address/prefix as one of ours, in this
    printer's namespace only."""
    network = ipaddress.IPv4Network("%s/%d" % (address, prefix), strict=False)
    subprocess.run(["ip", "route", "add", "broadcast", str(network.broadcast_address), "dev", "eth0",
                    "table", "local", "proto", "kernel", "scope", "link", "src", address], check=True)


def next_address(address):
    return str(ipaddress.IPv4Address(address) + 1)


def udp_responder(printer, args, stop):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("", DISCOVERY_PORT))  # broadcasts too
    sockets = [sock]
    relay = None
    if args.udp_relayed:
        relay = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        relay.bind((args.address, RELAY_PORT))
        sockets.append(relay)
    while not stop.is_set():
        ready, _, _ = select.select(sockets, [], [], 0.2)
        for s in ready:
            data, (host, port) = s.recvfrom(8192)
            if s is relay:
                host, _, port = data.decode().partition(" ")
                sock.sendto(printer.discovery_reply(), (host, int(port)))
                print("relayed reply sent to %s" % host, flush=True)
                continue
            try:
                request = json.loads(data)
            except ValueError:
                continue
            if request != {"id": 0, "method": 7000}:
                continue
            if args.udp == "silent":
                continue
            if args.udp == "relay":
                sock.sendto(("%s %d" % (host, port)).encode(), (next_address(args.address), RELAY_PORT))
                continue
            if args.udp == "foreign-port":
                with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as other:
                    other.sendto(printer.discovery_reply(), (host, port))
                continue
            sock.sendto(printer.discovery_reply(), (host, port))


# --- mosquitto and the paho printer --------------------------------------------

def start_broker(args, workdir):
    code = args.access_code if args.token else DEFAULT_ACCESS_CODE
    return labmosquitto.start(workdir, args.address, MQTT_PORT, "elegoo", code)


def run_paho_printer(printer, args, stop):
    prefix = "elegoo/%s" % args.sn

    def on_message(c, _userdata, message):
        try:
            request = json.loads(message.payload)
        except ValueError:
            return
        if not isinstance(request, dict):
            return
        if message.topic == prefix + "/api_register":
            printer.register()
            c.publish("%s/%s/register_response" % (prefix, request.get("request_id", "")),
                      compact(printer.registration(request)))
            c.publish(prefix + "/api_status", compact(printer.attributes_push()))
            return
        client_id = message.topic[len(prefix) + 1:-len("/api_request")]
        answer = printer.reply(client_id, request)
        if answer is not None:
            c.publish("%s/%s/api_response" % (prefix, client_id), compact(answer))

    client = labmosquitto.printer_client("cc2-printer-%s" % args.sn,
                                         [prefix + "/api_register", prefix + "/+/api_request"], on_message)
    print("READY", flush=True)
    pushes = 0
    while not stop.wait(args.push_interval):
        if printer.registered_at is None:
            continue
        pushes += 1
        client.publish(prefix + "/api_status", compact(printer.next_push(full=pushes % 4 == 0)))
    client.loop_stop()
    client.disconnect()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--address", required=True)
    parser.add_argument("--sn", default="F01CC2LAB0001")
    parser.add_argument("--model", default="Centauri Carbon 2")
    parser.add_argument("--lan", type=int, choices=(0, 1), default=1)
    parser.add_argument("--token", type=int, choices=(0, 1), default=1)
    parser.add_argument("--access-code", default="lab-cc2-code-7K")
    parser.add_argument("--reply-sn")
    parser.add_argument("--push-interval", type=float, default=0.5)
    parser.add_argument("--push-gap-at", type=float)
    parser.add_argument("--lose-status-reply", type=int, default=0)
    parser.add_argument("--register-error", default="ok")
    parser.add_argument("--udp", default="normal",
                        choices=("normal", "padded", "oversize", "foreign-port", "silent", "relay"))
    parser.add_argument("--udp-relayed", action="store_true")
    parser.add_argument("--lan-prefix", type=int)
    parser.add_argument("--raw")
    parser.add_argument("--start-after", type=float, default=1.0)
    parser.add_argument("--heat-seconds", type=float, default=3.0)
    parser.add_argument("--job-seconds", type=float, default=15.0)
    parser.add_argument("--layers", type=int, default=12)
    args = parser.parse_args()

    if args.lan_prefix is not None:
        hear_broadcasts(args.address, args.lan_prefix)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    printer = Printer(args)
    workdir = tempfile.mkdtemp(prefix="cc2-printer-%d-" % os.getpid())
    broker = None
    threads = [threading.Thread(target=udp_responder, args=(printer, args, stop), daemon=True)]
    try:
        if args.raw:
            import cc2_raw_broker
            listener = cc2_raw_broker.listen(args.address, MQTT_PORT)
            threads.append(threading.Thread(target=cc2_raw_broker.serve,
                                            args=(listener, printer, args, stop), daemon=True))
        else:
            broker = start_broker(args, workdir)
        for thread in threads:
            thread.start()
        if args.raw:
            print("READY", flush=True)
            stop.wait()
        else:
            run_paho_printer(printer, args, stop)
    finally:
        stop.set()
        labmosquitto.stop(broker)
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
