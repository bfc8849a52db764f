"""The printer lab: private LANs inside Linux network namespaces.

A lab is one switch namespace holding a bridge (and the LAN's gateway address),
one scanner namespace with a single LAN veth and a default route through the
gateway, and one namespace per simulated printer with one address each.
Nothing is created in the root namespace, so nothing touches the machine's
real network. Every namespace and process a lab creates is removed by
Lab.close(), which also runs at exit and on SIGTERM/SIGINT/SIGHUP; namespaces
left behind by a lab whose process died (SIGKILL) are removed by the next lab.

Use it as a context manager:

    with labnet.Lab() as lab:
        printer = lab.add_printer("p0")
        lab.spawn(printer, ["/usr/bin/python3", "sims/ws_printer.py", "--address", printer.address])
        rc = lab.run(lab.scanner, ["some", "command"], env=lab.environment(), timeout=30)
"""

from __future__ import annotations

import atexit
import dataclasses
import os
import random
import re
import signal
import subprocess
import sys
import threading
import time

PREFIX = "tlab"
PYTHON = "/usr/bin/python3"  # Debian's interpreter: it has python3-websockets
LAB_DIR = os.path.dirname(os.path.abspath(__file__))
SIMS_DIR = os.path.join(LAB_DIR, "sims")
LAN_INTERFACE = "eth0"  # the LAN interface's name inside every leaf namespace

# A second subnet for the scanner's link that reaches from private space into
# public space: 192.168.0.0/15 holds the private 192.168.0.0/16 and the public
# 192.169.0.0/16. A subnet whose first host is private counts as a LAN, so its
# public addresses sit directly on a LAN the scanner is attached to.
WIDE_LAN_PREFIX_LEN = 15
WIDE_LAN_SCANNER = "192.169.0.2"      # the scanner's second, public-range address
WIDE_LAN_PUBLIC_PEER = "192.169.0.7"  # public, on the link; no host behind it
WIDE_LAN_PRIVATE_PEER = "192.168.0.7" # private, on the same link; no host behind it

_NAME = re.compile(r"^%s-(\d+)-[0-9a-f]+-[a-z0-9]+$" % PREFIX)


class LabError(RuntimeError):
    pass


def ip(*args: str, check: bool = True) -> subprocess.CompletedProcess:
    result = subprocess.run(["ip", *args], capture_output=True, text=True)
    if check and result.returncode != 0:
        raise LabError("ip %s: %s" % (" ".join(args), result.stderr.strip()))
    return result


def netns_names() -> list[str]:
    out = ip("netns", "list").stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def _pid_alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def kill_namespace_processes(ns: str) -> None:
    pids = ip("netns", "pids", ns, check=False).stdout.split()
    for pid in pids:
        try:
            os.kill(int(pid), signal.SIGKILL)
        except (ProcessLookupError, ValueError):
            pass


def remove_stale_namespaces() -> None:
    """Removes namespaces of labs whose owning process no longer exists."""
    for name in netns_names():
        match = _NAME.match(name)
        if match and not _pid_alive(int(match.group(1))):
            kill_namespace_processes(name)
            ip("netns", "del", name, check=False)


@dataclasses.dataclass
class Host:
    """One namespace on the lab LAN with its address."""

    role: str
    ns: str
    address: str


class Process:
    """A process started in a lab namespace; its output goes to our stderr, prefixed."""

    def __init__(self, label: str, popen: subprocess.Popen, ready_line: str | None):
        self.label = label
        self.popen = popen
        self._ready_line = ready_line
        self._ready = threading.Event()
        self._reader = threading.Thread(target=self._pump, daemon=True)
        self._reader.start()

    def _pump(self) -> None:
        assert self.popen.stdout is not None
        for raw in self.popen.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            if self._ready_line is not None and line.strip() == self._ready_line:
                self._ready.set()
            sys.stderr.write("[%s] %s\n" % (self.label, line))
            sys.stderr.flush()

    def wait_ready(self, timeout: float) -> None:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self._ready.wait(0.05):
                return
            if self.popen.poll() is not None:
                raise LabError("%s exited with %s before it was ready" % (self.label, self.popen.returncode))
        raise LabError("%s was not ready within %.0f s" % (self.label, timeout))

    def stop(self, grace: float = 2.0) -> None:
        if self.popen.poll() is None:
            try:
                os.killpg(self.popen.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.popen.wait(grace)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(self.popen.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.popen.wait()
        self._reader.join(1.0)


class Lab:
    """One lab LAN: 10.A.B.0/24 with the gateway at .1, the scanner at .2 and
    printers from .10 on. Names and the subnet are unique per lab, so labs can
    run side by side."""

    def __init__(self, *, keep_ipv6: bool = False):
        self.tag = "%s-%d-%04x" % (PREFIX, os.getpid(), random.getrandbits(16))
        octets = random.randrange(16, 250), random.randrange(1, 255)
        self.network = "10.%d.%d" % octets
        self.prefix_len = 24
        self.gateway = self.network + ".1"
        self.broadcast = self.network + ".255"
        self.keep_ipv6 = keep_ipv6
        self.switch_ns = self.tag + "-sw"
        self.scanner: Host | None = None
        self.printers: list[Host] = []
        self._namespaces: list[str] = []
        self._processes: list[Process] = []
        self._closed = False
        self._routed: list[str] = []
        self._public_lan = False

    # --- life cycle -------------------------------------------------------

    def __enter__(self) -> "Lab":
        try:
            self.create()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def create(self) -> None:
        if os.geteuid() != 0:
            raise LabError("the printer lab needs root (network namespaces)")
        remove_stale_namespaces()
        atexit.register(self.close)
        _install_signal_handlers()
        self._add_namespace(self.switch_ns)
        ip("-n", self.switch_ns, "link", "add", "br0", "type", "bridge", "mcast_snooping", "0")
        ip("-n", self.switch_ns, "addr", "add", "%s/%d" % (self.gateway, self.prefix_len), "dev", "br0")
        ip("-n", self.switch_ns, "link", "set", "br0", "up")
        self.scanner = self._add_leaf("scan", self.network + ".2")

    def close(self) -> None:
        if self._closed:
            return
        self._closed = True
        # A second signal must not cut the cleanup short.
        if threading.current_thread() is threading.main_thread():
            for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                signal.signal(sig, signal.SIG_IGN)
        for process in reversed(self._processes):
            process.stop()
        for ns in reversed(self._namespaces):
            kill_namespace_processes(ns)
            ip("netns", "del", ns, check=False)

    # --- building the LAN -------------------------------------------------

    def add_printer(self, role: str | None = None) -> Host:
        index = len(self.printers)
        if index >= 180:
            raise LabError("too many printers in one lab")
        host = self._add_leaf(role or "p%d" % index, "%s.%d" % (self.network, 10 + index))
        self.printers.append(host)
        return host

    def route_via_gateway(self, address: str) -> None:
        """Makes the scanner reach one LAN address through the gateway instead of directly."""
        assert self.scanner is not None
        ip("-n", self.scanner.ns, "route", "add", address + "/32", "via", self.gateway)
        self._routed.append(address)

    def add_public_lan_address(self) -> None:
        """Gives the scanner's link a second, public-range address on a subnet
        that begins in private space (LAB_PUBLIC_* in the environment)."""
        assert self.scanner is not None
        ip("-n", self.scanner.ns, "addr", "add", "%s/%d" % (WIDE_LAN_SCANNER, WIDE_LAN_PREFIX_LEN),
           "dev", LAN_INTERFACE)
        self._public_lan = True

    def _add_namespace(self, ns: str) -> None:
        ip("netns", "add", ns)
        self._namespaces.append(ns)
        ip("-n", ns, "link", "set", "lo", "up")
        # A multicast join or leave repeats its IGMP report at a random moment
        # up to 1 s later (10 s for IGMPv2); in the lab the repeat goes at
        # once, so a LAN that has been silent for a moment stays silent and a
        # test that counts packets counts only what the code under test sent.
        # Set before the LAN link exists, which takes these defaults.
        subprocess.run(["ip", "netns", "exec", ns, "sysctl", "-q", "-w",
                        "net.ipv4.conf.default.igmpv3_unsolicited_report_interval=0",
                        "net.ipv4.conf.default.igmpv2_unsolicited_report_interval=0"],
                       check=True, capture_output=True)
        if not self.keep_ipv6:
            self._quiet_ipv6(ns)

    def _quiet_ipv6(self, ns: str) -> None:
        # No router solicitations or neighbour discovery: the LAN stays silent
        # unless a test sends something.
        subprocess.run(["ip", "netns", "exec", ns, "sysctl", "-q", "-w",
                        "net.ipv6.conf.all.disable_ipv6=1", "net.ipv6.conf.default.disable_ipv6=1"],
                       check=True, capture_output=True)

    def _add_leaf(self, role: str, address: str) -> Host:
        if not re.fullmatch(r"[a-z0-9]{1,8}", role):
            raise LabError("role names are 1 to 8 lower-case letters or digits: %r" % role)
        ns = "%s-%s" % (self.tag, role)
        self._add_namespace(ns)
        port = "v-" + role  # the bridge side, inside the switch namespace
        ip("-n", self.switch_ns, "link", "add", port, "type", "veth", "peer", "name", LAN_INTERFACE, "netns", ns)
        ip("-n", self.switch_ns, "link", "set", port, "master", "br0", "up")
        ip("-n", ns, "addr", "add", "%s/%d" % (address, self.prefix_len), "dev", LAN_INTERFACE)
        ip("-n", ns, "link", "set", LAN_INTERFACE, "up")
        ip("-n", ns, "route", "add", "default", "via", self.gateway)
        if not self.keep_ipv6:
            self._quiet_ipv6(ns)
        return Host(role, ns, address)

    # --- processes --------------------------------------------------------

    def spawn(self, host: Host, argv: list[str], *, label: str | None = None, ready_line: str | None = "READY",
              ready_timeout: float = 10.0, env: dict[str, str] | None = None) -> Process:
        """Starts argv inside the host's namespace; with a ready line, waits until
        the process prints it (simulators print READY once they listen)."""
        popen = subprocess.Popen(["ip", "netns", "exec", host.ns, *argv], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True,
                                 env=env)
        process = Process(label or host.role, popen, ready_line)
        self._processes.append(process)
        if ready_line is not None:
            process.wait_ready(ready_timeout)
        return process

    def spawn_simulator(self, host: Host, name: str, args: list[str]) -> Process:
        """Starts lab/sims/<name>.py with --address <host address> and args."""
        if not re.fullmatch(r"[a-z0-9_]+", name):
            raise LabError("bad simulator name %r" % name)
        script = os.path.join(SIMS_DIR, name + ".py")
        if not os.path.isfile(script):
            raise LabError("no simulator %s" % script)
        return self.spawn(host, [PYTHON, "-u", script, "--address", host.address, *args],
                          label="%s %s" % (host.role, name))

    def wait_tcp_port(self, host: Host, port: int, timeout: float = 10.0) -> None:
        """Waits until something listens on the TCP port inside the host's namespace."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = subprocess.run(["ip", "netns", "exec", host.ns, "ss", "-Hltn", "sport", "=", ":%d" % port],
                                 capture_output=True, text=True).stdout
            if out.strip():
                return
            time.sleep(0.05)
        raise LabError("nothing listens on %s:%d" % (host.address, port))

    def run(self, host: Host, argv: list[str], *, env: dict[str, str] | None = None,
            timeout: float = 30.0) -> int:
        """Runs argv inside the host's namespace with our stdin/stdout/stderr and
        returns its exit code; 124 when it outlived the timeout (it is killed)."""
        popen = subprocess.Popen(["ip", "netns", "exec", host.ns, *argv], env=env, start_new_session=True)
        try:
            return popen.wait(timeout)
        except subprocess.TimeoutExpired:
            sys.stderr.write("lab: %s did not finish within %.0f s\n" % (argv[0], timeout))
            return 124
        finally:
            if popen.poll() is None:
                try:
                    os.killpg(popen.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                popen.wait()

    def environment(self) -> dict[str, str]:
        """What a command in the scanner namespace learns about the lab."""
        assert self.scanner is not None
        env = dict(os.environ)
        env.update({
            "LAB_DIR": LAB_DIR,
            "LAB_IFACE": LAN_INTERFACE,
            "LAB_SCANNER_ADDR": self.scanner.address,
            "LAB_GATEWAY": self.gateway,
            "LAB_NETWORK": self.network + ".0",
            "LAB_PREFIX_LEN": str(self.prefix_len),
            "LAB_BROADCAST": self.broadcast,
            "LAB_PRINTERS": " ".join(p.address for p in self.printers),
        })
        for index, printer in enumerate(self.printers):
            env["LAB_PRINTER_%d" % index] = printer.address
            env["LAB_PRINTER_%d_NS" % index] = printer.ns  # to act inside it: ip netns exec
        if self._routed:
            env["LAB_ROUTED_ADDR"] = self._routed[0]
        if self._public_lan:
            env["LAB_PUBLIC_ADDR"] = WIDE_LAN_SCANNER
            env["LAB_PUBLIC_PREFIX_LEN"] = str(WIDE_LAN_PREFIX_LEN)
            env["LAB_PUBLIC_PEER"] = WIDE_LAN_PUBLIC_PEER
            env["LAB_PUBLIC_LAN_PRIVATE_PEER"] = WIDE_LAN_PRIVATE_PEER
        return env


_handlers_installed = False


def _install_signal_handlers() -> None:
    """Turns termination signals into SystemExit so that every `finally` and
    atexit cleanup runs."""
    global _handlers_installed
    if _handlers_installed or threading.current_thread() is not threading.main_thread():
        return
    _handlers_installed = True

    def leave(signum, _frame):
        raise SystemExit(128 + signum)

    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, leave)
