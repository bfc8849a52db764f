#!/usr/bin/python3
"""Builds a printer lab, starts its printer simulators, runs one command in
the scanner namespace and tears everything down again.

    run_lab_test.py [--timeout S] [--printer "NAME ARG..."]... [--scanner-sim "NAME ARG..."]... [--route-via-gateway]
                    [--public-lan-address] [--gtest] [--scanner-setup "shell commands"]
                    -- COMMAND [ARG...]

Each --printer gets its own namespace and address and runs lab/sims/NAME.py
with --address <its address> followed by the given arguments. The command
learns the lab through LAB_* environment variables (see labnet.Lab.environment).

With --gtest the command is a GoogleTest program that must run at least one
test: a filter that matches nothing would otherwise pass with exit code 0.

Exit code: the command's (1 when --gtest ran no test); 124 when it timed out;
125 when the lab could not be built; 77 (skipped) when not running as root.
"""

import argparse
import json
import os
import shlex
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import labnet  # noqa: E402

SKIPPED = 77
LAB_FAILED = 125


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds the command may run")
    parser.add_argument("--printer", action="append", default=[], help='"SIMULATOR ARG..."; repeatable')
    parser.add_argument("--route-via-gateway", action="store_true",
                        help="route one LAN address (LAB_ROUTED_ADDR) through the gateway")
    parser.add_argument("--public-lan-address", action="store_true",
                        help="give the scanner's link a second, public-range address (LAB_PUBLIC_*)")
    parser.add_argument("--gtest", action="store_true",
                        help="the command is a GoogleTest program; fail when it runs no test")
    parser.add_argument("--scanner-setup", action="append", default=[],
                        help="shell commands run in the scanner namespace before the command")
    parser.add_argument("--keep-ipv6", action="store_true", help="leave IPv6 enabled in the lab")
    parser.add_argument("--scanner-sim", action="append", default=[],
                        help='"SIMULATOR ARG..." run in the scanner namespace itself (e.g. its own avahi-daemon)')
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given after --")
    if os.geteuid() != 0:
        print("lab: skipped, network namespaces need root", file=sys.stderr)
        return SKIPPED

    with labnet.Lab(keep_ipv6=args.keep_ipv6) as lab:
        try:
            for printer in args.printer:
                words = shlex.split(printer)
                host = lab.add_printer()
                lab.spawn_simulator(host, words[0], words[1:])
            for simulator in args.scanner_sim:
                words = shlex.split(simulator)
                lab.spawn_simulator(lab.scanner, words[0], words[1:])
            if args.route_via_gateway:
                lab.route_via_gateway("%s.200" % lab.network)
            if args.public_lan_address:
                lab.add_public_lan_address()
            env = lab.environment()
            for setup in args.scanner_setup:
                subprocess.run(["ip", "netns", "exec", lab.scanner.ns, "sh", "-ec", setup], env=env, check=True)
        except (labnet.LabError, subprocess.CalledProcessError, IndexError) as error:
            print("lab: could not build the lab: %s" % error, file=sys.stderr)
            return LAB_FAILED
        if not args.gtest:
            return lab.run(lab.scanner, command, env=env, timeout=args.timeout)
        with tempfile.TemporaryDirectory(prefix="lab-gtest-") as directory:
            report = os.path.join(directory, "report.json")
            code = lab.run(lab.scanner, [*command, "--gtest_output=json:" + report], env=env, timeout=args.timeout)
            return code if code != 0 else gtest_ran_tests(report)


def gtest_ran_tests(report: str) -> int:
    """0 when the GoogleTest report shows at least one test run, else 1."""
    try:
        with open(report, encoding="utf-8") as stream:
            tests = json.load(stream).get("tests", 0)
    except (OSError, ValueError) as error:
        print("lab: no GoogleTest report (%s): did the program run its tests?" % error, file=sys.stderr)
        return 1
    if not isinstance(tests, int) or tests < 1:
        print("lab: the GoogleTest filter matched no test", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
