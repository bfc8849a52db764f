#!/usr/bin/python3
"""Debian's avahi-daemon on the lab LAN, advertising static DNS-SD services,
optionally beside one of the other simulators in the same namespace.

    /usr/bin/python3 lab/sims/avahi_printer.py --address A [--host-name H]
        [--service TYPE:PORT[:NAME] [--txt KEY=VALUE]...]... [-- SIMULATOR ARG...]

Each --service publishes one instance (IPv4 only) of TYPE ("_ipp._tcp") on
PORT under NAME (default: the host name); each --txt adds one string to the
TXT record of the --service before it. The daemon runs with enable-dbus=no,
IPv4 only, on eth0 only, with its own host name (default lab-A with dashes),
in a mount namespace of its own: a tmpfs over /run for its pid file and
socket, and its configuration and service files bound over /etc/avahi, so
several daemons run side by side and nothing of the machine's is touched.

With `-- SIMULATOR ARG...` lab/sims/SIMULATOR.py --address A ARG... starts
first; the daemon starts once the simulator is READY. READY comes once every
service is established (the daemon has probed and announced its names).
SIGTERM or SIGINT stops both and removes the temporary directory.
"""

import sys

sys.dont_write_bytecode = True

import argparse  # noqa: E402
import os  # noqa: E402
import shutil  # noqa: E402
import signal  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402
from xml.sax.saxutils import escape  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3"
READY_SECONDS = 8.0

CONFIG = """[server]
host-name={host}
domain-name=local
use-ipv4=yes
use-ipv6=no
allow-interfaces=eth0
enable-dbus=no
ratelimit-interval-usec=1000000
ratelimit-burst=1000

[wide-area]
enable-wide-area=no

[publish]
publish-addresses=yes
publish-hinfo=no
publish-workstation=no
publish-domain=no
publish-aaaa-on-ipv4=no
publish-a-on-ipv6=no

[reflector]
enable-reflector=no

[rlimits]
"""

SERVICE = """<?xml version="1.0" standalone='no'?>
<!DOCTYPE service-group SYSTEM "avahi-service.dtd">
<service-group>
  <name replace-wildcards="no">{name}</name>
  <service protocol="ipv4">
    <type>{type}</type>
    <port>{port}</port>
{txt}  </service>
</service-group>
"""

# The daemon's own mount namespace: its runtime files on a tmpfs, its
# configuration bound over /etc/avahi (the services folder is fixed there).
MOUNT_AND_RUN = ("mount -t tmpfs -o mode=0755 tmpfs /run && mkdir /run/avahi-daemon"
                 " && mount --bind \"$1\" /etc/avahi"
                 " && exec avahi-daemon --no-drop-root --no-chroot --no-rlimits --no-proc-title"
                 " -f /etc/avahi/avahi-daemon.conf")


class ServiceAction(argparse.Action):
    def __call__(self, parser, namespace, value, option_string=None):
        parts = value.split(":", 2)
        if len(parts) < 2 or not parts[1].isdigit():
            parser.error("--service wants TYPE:PORT[:NAME], got %r" % value)
        namespace.services.append({"type": parts[0], "port": int(parts[1]),
                                   "name": parts[2] if len(parts) == 3 else None, "txt": []})


class TxtAction(argparse.Action):
    def __call__(self, parser, namespace, value, option_string=None):
        if not namespace.services:
            parser.error("--txt belongs to the --service before it")
        namespace.services[-1]["txt"].append(value)


def pump(stream, label, ready_word=None, ready=None, established=None, started=None):
    """Forwards a child's lines, prefixed; notes READY, established services
    and avahi-daemon's host name being announced."""
    for raw in stream:
        line = raw.decode("utf-8", "replace").rstrip("\n")
        print("[%s] %s" % (label, line), flush=True)
        if ready is not None and line.strip() == ready_word:
            ready.set()
        if established is not None and "successfully established" in line:
            established.release()
        if started is not None and "Server startup complete" in line:
            started.set()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--address", required=True)
    parser.add_argument("--host-name")
    parser.add_argument("--service", action=ServiceAction, dest="unused_service", default=None)
    parser.add_argument("--txt", action=TxtAction, dest="unused_txt", default=None)
    parser.add_argument("simulator", nargs=argparse.REMAINDER)
    parser.set_defaults(services=[])
    args = parser.parse_args()
    simulator = args.simulator[1:] if args.simulator[:1] == ["--"] else args.simulator
    host = args.host_name or "lab-" + args.address.replace(".", "-")

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    children = []
    directory = tempfile.mkdtemp(prefix="avahi-lab-")
    code = 0
    try:
        if simulator:
            script = os.path.join(HERE, os.path.basename(simulator[0]) + ".py")
            sim = subprocess.Popen([PYTHON, "-u", script, "--address", args.address, *simulator[1:]],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            children.append(sim)
            sim_ready = threading.Event()
            threading.Thread(target=pump, args=(sim.stdout, simulator[0], "READY", sim_ready), daemon=True).start()
            if not wait(sim_ready, sim, stop):
                raise RuntimeError("%s was not ready" % simulator[0])

        os.makedirs(os.path.join(directory, "services"))
        with open(os.path.join(directory, "avahi-daemon.conf"), "w", encoding="utf-8") as out:
            out.write(CONFIG.format(host=host))
        with open(os.path.join(directory, "hosts"), "w", encoding="utf-8"):
            pass
        for index, service in enumerate(args.services):
            txt = "".join("    <txt-record>%s</txt-record>\n" % escape(item) for item in service["txt"])
            with open(os.path.join(directory, "services", "lab%d.service" % index), "w", encoding="utf-8") as out:
                out.write(SERVICE.format(name=escape(service["name"] or host), type=escape(service["type"]),
                                         port=service["port"], txt=txt))

        established = threading.Semaphore(0)
        started = threading.Event()
        daemon = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-ec", MOUNT_AND_RUN,
                                   "sh", directory],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        children.append(daemon)
        threading.Thread(target=pump, args=(daemon.stdout, "avahi"),
                         kwargs={"established": established, "started": started}, daemon=True).start()
        deadline = time.monotonic() + READY_SECONDS
        for _ in args.services:
            while not established.acquire(timeout=0.05):
                if stop.is_set() or daemon.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("avahi-daemon did not establish its services")
        # Without a service, the host name is what must be announced first.
        if not args.services and not wait(started, daemon, stop):
            raise RuntimeError("avahi-daemon did not announce its host name")
        print("READY", flush=True)
        while not stop.wait(0.2):
            if any(child.poll() is not None for child in children):
                print("a child exited early", flush=True)
                code = 1
                break
    except (RuntimeError, OSError) as error:
        print("avahi_printer: %s" % error, flush=True)
        code = 1
    finally:
        for child in reversed(children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(2)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
        shutil.rmtree(directory, ignore_errors=True)
    return code


def wait(event, process, stop):
    deadline = time.monotonic() + READY_SECONDS
    while time.monotonic() < deadline and not stop.is_set():
        if event.wait(0.05):
            return True
        if process.poll() is not None:
            return False
    return False


if __name__ == "__main__":
    sys.exit(main())
