#!/usr/bin/python3
"""Checks the lab itself: it stays out of the root namespace, hands the lab
to the command, and leaves neither namespaces nor processes behind on success,
failure, time-out, SIGTERM, or after its process was killed outright."""

import os
import signal
import subprocess
import sys
import time
import unittest

LAB_DIR = os.path.dirname(os.path.abspath(__file__))
RUNNER = [sys.executable, os.path.join(LAB_DIR, "run_lab_test.py")]
sys.path.insert(0, LAB_DIR)
import labnet  # noqa: E402

# Run in the scanner namespace: one LAN address, the default route through the
# gateway, no bridge here, the printer reachable; prints the printer's processes.
SCANNER_CHECK = r"""
set -e
test "$(ip -o -4 addr show | grep -vc ' lo ')" = 1
ip route | grep -q "^default via $LAB_GATEWAY dev $LAB_IFACE"
! ip link show br0 2>/dev/null
/usr/bin/python3 -c 'import os, socket; socket.create_connection((os.environ["LAB_PRINTER_0"], 3030), 2)'
ip netns pids "$LAB_PRINTER_0_NS"
exit 3
"""


def lab_namespaces(pid: int) -> list[str]:
    return [n for n in labnet.netns_names() if n.startswith("%s-%d-" % (labnet.PREFIX, pid))]


def namespace_pids(pid: int) -> set[int]:
    pids = set()
    for ns in lab_namespaces(pid):
        pids.update(int(p) for p in labnet.ip("netns", "pids", ns, check=False).stdout.split())
    return pids


def root_links() -> list[str]:
    out = subprocess.run(["ip", "-o", "link"], capture_output=True, text=True, check=True).stdout
    return sorted(line.split(":")[1].strip() for line in out.splitlines())


def alive(pid: int) -> bool:
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def wait_for(predicate, timeout: float) -> bool:
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.05)
    return False


def start(command: list[str], *options: str, printer: str = "ws_printer --listen 3030:echo") -> subprocess.Popen:
    return subprocess.Popen(RUNNER + ["--printer", printer, *options, "--", *command], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


class LabSelfTest(unittest.TestCase):
    def setUp(self):
        self.links_before = root_links()

    def assertLeftNothing(self, pid: int, processes: set[int] = frozenset()):
        self.assertEqual(lab_namespaces(pid), [])
        self.assertTrue(wait_for(lambda: not any(alive(p) for p in processes), 3), "lab processes still running")
        self.assertEqual(root_links(), self.links_before, "the root namespace changed")

    def test_command_sees_one_lan_and_its_exit_code_is_returned(self):
        popen = start(["sh", "-c", SCANNER_CHECK])
        out, err = popen.communicate(timeout=30)
        self.assertEqual(popen.returncode, 3, err)
        simulators = {int(p) for p in out.split()}
        self.assertTrue(simulators, "the printer namespace ran no simulator")
        self.assertLeftNothing(popen.pid, simulators)

    def test_sigterm_cleans_up_and_root_namespace_stays_untouched(self):
        popen = start(["sleep", "20"])
        try:
            self.assertTrue(wait_for(lambda: len(lab_namespaces(popen.pid)) == 3, 10))
            self.assertTrue(wait_for(lambda: len(namespace_pids(popen.pid)) >= 2, 10))
            processes = namespace_pids(popen.pid)
            self.assertEqual(root_links(), self.links_before)
            popen.send_signal(signal.SIGTERM)
            _, err = popen.communicate(timeout=15)
        finally:
            if popen.poll() is None:
                popen.kill()
                popen.communicate()
        self.assertNotEqual(popen.returncode, 0, err)
        self.assertLeftNothing(popen.pid, processes)

    def test_timeout_kills_the_command_and_cleans_up(self):
        started = time.monotonic()
        popen = start(["sleep", "30"], "--timeout", "1")
        _, err = popen.communicate(timeout=30)
        self.assertEqual(popen.returncode, 124, err)
        self.assertLess(time.monotonic() - started, 10)
        self.assertLeftNothing(popen.pid)

    def test_failed_lab_build_cleans_up(self):
        popen = start(["true"], printer="no_such_simulator")
        _, err = popen.communicate(timeout=30)
        self.assertEqual(popen.returncode, 125, err)
        self.assertLeftNothing(popen.pid)

    def test_next_lab_removes_what_a_killed_lab_left(self):
        popen = start(["sleep", "20"])
        self.assertTrue(wait_for(lambda: len(lab_namespaces(popen.pid)) == 3, 10))
        self.assertTrue(wait_for(lambda: len(namespace_pids(popen.pid)) >= 2, 10))
        processes = namespace_pids(popen.pid)
        popen.kill()  # no chance to clean up
        popen.wait()
        popen.stdout.close()  # the orphans still hold these pipes open
        popen.stderr.close()
        # Any lab started from now on (this follower or one running beside it)
        # removes the dead lab's namespaces and processes.
        follower = start(["true"])
        _, err = follower.communicate(timeout=30)
        self.assertEqual(follower.returncode, 0, err)
        self.assertLeftNothing(popen.pid, processes)
        self.assertLeftNothing(follower.pid)


if __name__ == "__main__":
    if os.geteuid() != 0:
        print("lab selftest: skipped, network namespaces need root", file=sys.stderr)
        sys.exit(77)
    unittest.main(verbosity=2)
