#!/usr/bin/python3
"""A PrusaLink printer whose API sits behind HTTP Digest, served by Debian's apache2.

    /usr/bin/python3 lab/sims/prusalink_digest.py --address A --user U --password P [options]

apache2 (mod_auth_digest, mod_proxy_http) listens on A:80 (--port) and proxies
every request to a prusalink.py started by this script on 127.0.0.1 (a free
port, or --internal-port) with --behind-proxy:
  /api/..., /thumb/..., /usb/...  need Digest authentication: realm "Printer API",
                                  algorithm MD5, qop "auth"; the user and password
                                  come from --user and --password (an htdigest file
                                  is written in a private temporary directory);
                                  requests without valid credentials get 401 with
                                  one WWW-Authenticate: Digest challenge
  /                               the index page, without authentication (gzip-
                                  encoded with --gzip-index)
apache2 strips the Authorization header before the request reaches the printer.

Options:
  --address A          address to listen on (required)
  --port P             port to listen on (80)
  --user U             Digest user name (required; no ":" and no control characters)
  --password P         Digest password (required; no control characters)
  --internal-port N    port of the printer behind the proxy (default: a free one)
  --gzip-index         passed on to prusalink.py
  --verbose            apache2's access log and prusalink.py's request log on stderr
Every other argument (--variant, --job-seconds, --model, --stop-after, ...) is
passed on to prusalink.py; note that apache2 sits between those replies and the
client (a printer that goes away with --stop-after makes apache2 answer 502/503).

Each instance keeps its configuration, pid file, runtime directory and htdigest
file in its own temporary directory, so several can run side by side. It writes
"READY" to stderr once apache2 accepts connections (about a second after start).
SIGTERM or SIGINT stops apache2 and the printer and removes the directory.
"""

import sys

sys.dont_write_bytecode = True

import argparse  # noqa: E402
import glob  # noqa: E402
import grp  # noqa: E402
import hashlib  # noqa: E402
import os  # noqa: E402
import pwd  # noqa: E402
import shutil  # noqa: E402
import signal  # noqa: E402
import socket  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402

APACHE = "/usr/sbin/apache2"
MODULES = "/usr/lib/apache2/modules"
REALM = "Printer API"
RUN_USER = "www-data"
TEMP_PREFIX = "prusalink-digest-"
HERE = os.path.dirname(os.path.abspath(__file__))

CONFIG = """\
ServerRoot "{root}"
ServerName prusalink-lab
Listen {listen}
PidFile "{root}/run/apache2.pid"
DefaultRuntimeDir "{root}/run"
ErrorLog "/dev/stderr"
LogLevel {log_level}
User {user}
Group {group}

LoadModule mpm_event_module {modules}/mod_mpm_event.so
LoadModule authn_core_module {modules}/mod_authn_core.so
LoadModule authz_core_module {modules}/mod_authz_core.so
LoadModule authn_file_module {modules}/mod_authn_file.so
LoadModule authz_user_module {modules}/mod_authz_user.so
LoadModule auth_digest_module {modules}/mod_auth_digest.so
LoadModule proxy_module {modules}/mod_proxy.so
LoadModule proxy_http_module {modules}/mod_proxy_http.so
LoadModule headers_module {modules}/mod_headers.so

Timeout 30
KeepAlive On
ServerTokens Prod
ServerSignature Off
TraceEnable Off
{access_log}
ProxyPass "/" "http://127.0.0.1:{internal}/"
ProxyPassReverse "/" "http://127.0.0.1:{internal}/"

<LocationMatch "^/(api|thumb|usb)/">
    AuthType Digest
    AuthName "{realm}"
    AuthDigestProvider file
    AuthUserFile "{root}/htdigest"
    AuthDigestAlgorithm MD5
    AuthDigestQop auth
    Require valid-user
    # The printer behind the proxy never sees the credentials.
    RequestHeader unset Authorization
</LocationMatch>
"""


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description="PrusaLink behind apache2 Digest authentication")
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, default=80)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--internal-port", type=int, default=0)
    parser.add_argument("--gzip-index", action="store_true")
    parser.add_argument("--verbose", action="store_true")
    options, passed_on = parser.parse_known_args(argv)

    def printable(text):
        return text and all(0x20 <= ord(c) != 0x7F for c in text)

    if not printable(options.user) or ":" in options.user:
        parser.error("--user must be printable text without ':'")
    if not printable(options.password):
        parser.error("--password must be printable text")
    return options, passed_on


def log(message):
    sys.stderr.write("prusalink_digest: %s\n" % message)
    sys.stderr.flush()


def remove_stale_directories():
    """Removes the directories of instances whose process died without cleaning up."""
    for path in glob.glob(os.path.join(tempfile.gettempdir(), TEMP_PREFIX + "*")):
        pid_text = os.path.basename(path)[len(TEMP_PREFIX):].split("-", 1)[0]
        if not pid_text.isdigit():
            continue
        try:
            os.kill(int(pid_text), 0)
        except ProcessLookupError:
            shutil.rmtree(path, ignore_errors=True)
        except PermissionError:
            pass


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def write_files(root, options, internal_port):
    """The apache2 configuration and the htdigest file; returns the config path."""
    uid, gid = pwd.getpwnam(RUN_USER).pw_uid, grp.getgrnam(RUN_USER).gr_gid
    os.chmod(root, 0o711)  # the server's user must reach the htdigest file, nothing more
    run_dir = os.path.join(root, "run")
    os.mkdir(run_dir, 0o700)
    os.chown(run_dir, uid, gid)

    secret = hashlib.md5(("%s:%s:%s" % (options.user, REALM, options.password)).encode()).hexdigest()
    digest_path = os.path.join(root, "htdigest")
    descriptor = os.open(digest_path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o640)
    with os.fdopen(descriptor, "w") as digest_file:
        digest_file.write("%s:%s:%s\n" % (options.user, REALM, secret))
    os.chown(digest_path, 0, gid)

    listen = "[%s]:%d" % (options.address, options.port) if ":" in options.address else \
        "%s:%d" % (options.address, options.port)
    config = CONFIG.format(
        root=root, listen=listen, modules=MODULES, user=RUN_USER, group=RUN_USER, internal=internal_port,
        realm=REALM, log_level="info" if options.verbose else "warn",
        access_log='CustomLog "/dev/stderr" "%h \\"%r\\" %>s %b"' if options.verbose else "")
    config_path = os.path.join(root, "apache2.conf")
    with open(config_path, "w") as config_file:
        config_file.write(config)
    return config_path


def forward_stderr(stream, ready):
    """Copies the printer's stderr to ours, minus its READY line (ours comes later)."""
    for raw in iter(stream.readline, b""):
        line = raw.decode(errors="replace").rstrip("\n")
        if line == "READY" and not ready.is_set():
            ready.set()
            continue
        sys.stderr.write(line + "\n")
        sys.stderr.flush()


def wait_until(predicate, seconds, processes):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        if any(process.poll() is not None for process in processes):
            return False
        time.sleep(0.05)
    return False


def accepts(address, port):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as probe:
        probe.settimeout(0.5)
        try:
            probe.connect((address, port))
            return True
        except OSError:
            return False


def stop(process):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def main(argv):
    options, passed_on = parse_arguments(argv)

    def on_signal(signum, frame):
        raise SystemExit(0)

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    remove_stale_directories()
    root = tempfile.mkdtemp(prefix="%s%d-" % (TEMP_PREFIX, os.getpid()))
    printer = apache = None
    status = 1
    try:
        internal_port = options.internal_port or free_port()
        config_path = write_files(root, options, internal_port)

        command = ["/usr/bin/python3", os.path.join(HERE, "prusalink.py"), "--address", "127.0.0.1",
                   "--port", str(internal_port), "--behind-proxy"]
        if options.gzip_index:
            command.append("--gzip-index")
        if options.verbose:
            command.append("--verbose")
        printer = subprocess.Popen(command + passed_on, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.PIPE)
        printer_ready = threading.Event()
        threading.Thread(target=forward_stderr, args=(printer.stderr, printer_ready), daemon=True).start()
        if not wait_until(printer_ready.is_set, 10, [printer]):
            log("prusalink.py did not start")
            return 1

        apache = subprocess.Popen([APACHE, "-X", "-f", config_path], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL)
        if not wait_until(lambda: accepts(options.address, options.port), 10, [printer, apache]):
            log("apache2 did not start listening on %s:%d" % (options.address, options.port))
            return 1
        sys.stderr.write("READY\n")
        sys.stderr.flush()

        while printer.poll() is None and apache.poll() is None:
            time.sleep(0.2)
        log("%s exited unexpectedly" % ("prusalink.py" if printer.poll() is not None else "apache2"))
        return 1
    except SystemExit:
        status = 0
    finally:
        stop(apache)
        stop(printer)
        shutil.rmtree(root, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
