#!/usr/bin/python3
"""Runs the cloud account's lab tests (CloudLab.*) against the fake cloud,
over real TLS, inside a lab of their own.

    cloud_lab.py APP_TESTS

Makes a lab CA and two server certificates with openssl: one from the lab CA
for cloud.tessaline.test, one self-signed for rogue.tessaline.test. Each runs
in a fake_cloud simulator in its own printer namespace. The tests run in the
lab's scanner namespace with a mount namespace of their own in which the lab
CA is the only certificate of the system bundle and /etc/hosts names the two
fakes (alias.tessaline.test is the first one under a name its certificate
does not carry). The app itself has no switch that accepts another
certificate or sends the session elsewhere; the settings file
(XDG_CONFIG_HOME of the test) names the fake as the cloud origin.

Exit code: the tests'; 77 when not root (skipped).
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
RUNNER = os.path.join(TOP, "lab", "run_lab_test.py")
SKIPPED = 77


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, capture_output=True)


def make_certificates(work):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2"]
    openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-subj", "/CN=Tessaline Lab CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            cwd=work)
    openssl("req", *ec[:-2], "-keyout", "cloud.key", "-out", "cloud.csr", "-subj", "/CN=cloud.tessaline.test",
            cwd=work)
    with open(os.path.join(work, "cloud.ext"), "w") as ext:
        ext.write("subjectAltName=DNS:cloud.tessaline.test\nbasicConstraints=CA:FALSE\n"
                  "extendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "cloud.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
            "-out", "cloud.pem", "-days", "2", "-extfile", "cloud.ext", cwd=work)
    openssl("req", "-x509", *ec, "-keyout", "rogue.key", "-out", "rogue.pem", "-subj", "/CN=rogue.tessaline.test",
            "-addext", "subjectAltName=DNS:rogue.tessaline.test", cwd=work)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if os.geteuid() != 0:
        print("cloud lab: skipped, network namespaces need root", file=sys.stderr)
        return SKIPPED
    app_tests = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="cloud-lab-")
    try:
        make_certificates(work)
        for store in ("store0", "store1"):
            os.mkdir(os.path.join(work, store))
        config = os.path.join(work, "config", "tessaline-scanner")
        os.makedirs(config)
        with open(os.path.join(config, "settings.ini"), "w") as settings:
            settings.write("[cloud]\ncloud_origin=https://cloud.tessaline.test\n")

        # Runs in the scanner namespace, whose mount namespace `ip netns exec`
        # made private: the binds below are seen by the tests alone.
        inner = ('printf "%s cloud.tessaline.test alias.tessaline.test\\n%s rogue.tessaline.test\\n'
                 '127.0.0.1 localhost\\n" "$LAB_PRINTER_0" "$LAB_PRINTER_1" > "$CLOUD_LAB_DIR/hosts"; '
                 'mount --bind "$CLOUD_LAB_DIR/hosts" /etc/hosts; '
                 'mount --bind "$CLOUD_LAB_DIR/ca.pem" /etc/ssl/certs/ca-certificates.crt; '
                 'exec "$0" --gtest_filter="CloudLab.*"')
        printers = []
        for name, store in (("cloud", "store0"), ("rogue", "store1")):
            printers += ["--printer", "fake_cloud --cert %s --key %s --store %s" % (
                shlex.quote(os.path.join(work, name + ".pem")), shlex.quote(os.path.join(work, name + ".key")),
                shlex.quote(os.path.join(work, store)))]
        env = dict(os.environ, CLOUD_LAB_DIR=work, XDG_CONFIG_HOME=os.path.join(work, "config"))
        command = ["/usr/bin/python3", RUNNER, "--timeout", "80", *printers, "--", "sh", "-ec", inner, app_tests]
        return subprocess.run(command, env=env).returncode
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
