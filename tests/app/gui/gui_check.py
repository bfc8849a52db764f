#!/usr/bin/python3
"""The desktop app run as a person runs it, one case per run:

    gui_check.py --app BIN --host STANDIN --shots DIR CASE

Outside a lab (as ctest starts it) this builds one: a lab CA and the fake
cloud (lab/sims/fake_cloud.py) as cloud.tessaline.test in a printer
namespace, a second fake with a self-signed certificate as
rogue.tessaline.test, and runs itself again in the lab's scanner namespace,
with /etc/hosts and the system's CA bundle bound over in a mount namespace
of its own and a private Xvfb display (tests/support/run_under_xvfb.sh).

Inside, each case lays out an app folder (bin/tessaline-scanner, the fixture
pages of ui/ as Resources/ui, the scan process stand-in as
Helpers/qv-scanner-host), starts the app under dbus-run-session and drives it
with xdotool. The fixture page reports every app message to a recorder on
127.0.0.1:47080 (the namespace's own loopback) and takes its commands from
there. Screenshots, each of the one window it is named for and taken once
that window shows drawn content, go to the shots folder.

Exit code: 0 passed, 1 failed, 77 skipped (not root).
"""

import argparse
import base64
import collections
import io
import json
import os
import shlex
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import urllib.parse
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
sys.path.insert(0, os.path.join(TOP, "tests", "support"))
from own_leaks import own_leaks  # noqa: E402
RUNNER = os.path.join(TOP, "lab", "run_lab_test.py")
XVFB = os.path.join(TOP, "tests", "support", "run_under_xvfb.sh")
SKIPPED = 77
RECORDER_PORT = 47080
HOME_SCAN = {"type": "scan", "target": "", "media": False, "formlabsId": "lab-id", "formlabsSecret": "lab-secret"}
SESSION_READY = {"type": "session", "status": "ready", "account": "maker@lab.test"}
SIGN_FIRST = {"type": "session", "status": "signFirst", "account": ""}
SESSION_ERROR = {"type": "session", "status": "sessionError", "account": ""}
SCAN_ID = "desktop-3f2c8a4e-9b1d-4c7e-a5f0-12ab34cd56ef"
# A shot is taken once two captures this far apart agree, but for as many
# pixels as a blinking text caret covers.
SHOT_SETTLE_SECONDS = 0.3
CARET_PIXELS = 64
# The parts of the app's window that must show drawn content: the top of
# the page in the scanner view; the back button's bar and the top of the
# sign-in page in the account panel.
PAGE_PART = "600x240+0+60"
BACK_BAR_PART = "700x44+0+0"
APP_ID = "com.tessaline.Scanner"


class CheckFailed(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise CheckFailed(message)


# --- the recorder the fixture page talks to -----------------------------------


class Recorder(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", RECORDER_PORT), RecorderHandler)
        self.records = []
        self.changed = threading.Condition()
        # Commands wait here for the fixture page loaded now (its "load"), so
        # that the poll of a page that is gone cannot take one: after an app
        # ends and starts again, that poll may still be waiting.
        self.commands = collections.deque()
        self.current_load = None
        self.archive = b""
        self.next_id = 0
        threading.Thread(target=self.serve_forever, daemon=True).start()

    def handle_error(self, request, client_address):
        # The page's pending poll is cut when the app ends: not a failure.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            super().handle_error(request, client_address)

    def add(self, record):
        with self.changed:
            self.records.append(record)
            data = record.get("data")
            if record.get("kind") == "loaded" and isinstance(data, dict) and data.get("bridge") and \
                    not data.get("frame"):
                self.current_load = data.get("load")
            self.changed.notify_all()

    def wait(self, predicate, timeout, what):
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for record in self.records:
                    if predicate(record):
                        return record
                left = deadline - time.monotonic()
                if left <= 0:
                    raise CheckFailed("no %s within %.0f s; records: %s" % (what, timeout, self.summary()))
                self.changed.wait(left)

    def summary(self):
        return json.dumps(self.records[-20:])[:3000]

    def app_messages(self):
        with self.changed:
            return [r["data"] for r in self.records if r["kind"] == "app"]

    def command(self, command, timeout=30):
        with self.changed:
            self.next_id += 1
            command = dict(command, id=self.next_id)
            self.commands.append(command)
            self.changed.notify_all()
        done = self.wait(lambda r: r["kind"] == "done" and r["data"].get("id") == command["id"], timeout,
                         "answer to command %s" % json.dumps(command)[:200])
        return done["data"]

    def clear(self, new_run=False):
        """Forgets the records and the commands not taken; with new_run, also
        the page loaded so far: the next commands wait for a new page."""
        with self.changed:
            self.records.clear()
            self.commands.clear()
            if new_run:
                self.current_load = None

    def next_command(self, load, timeout):
        """The next command for the page of this load, if it is the page loaded now."""
        with self.changed:
            if self.changed.wait_for(lambda: self.commands and load is not None and load == self.current_load,
                                     timeout):
                return self.commands.popleft()
        return None


class RecorderHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", content_type="application/json"):
        self.send_response(status)
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/record":
            self.server.add(json.loads(body))
        self.reply(204)

    def do_GET(self):
        if self.path == "/report.zip":
            return self.reply(200, self.server.archive, "application/zip")
        url = urllib.parse.urlsplit(self.path)
        if url.path == "/next":
            load = urllib.parse.parse_qs(url.query).get("load", [None])[0]
            command = self.server.next_command(load, 1.0)
            if command is None:
                return self.reply(204)
            return self.reply(200, json.dumps(command).encode())
        self.reply(404)


# --- the app and its folder ---------------------------------------------------


def run(*argv, check_status=True, **kwargs):
    kwargs.setdefault("text", True)
    result = subprocess.run(list(argv), capture_output=True, **kwargs)
    if check_status and result.returncode != 0:
        raise CheckFailed("%s failed: %s" % (" ".join(argv), result.stderr.strip()[:500]))
    return result


def xdotool(*args, check_status=True):
    return run("xdotool", *[str(a) for a in args], check_status=check_status).stdout.strip()


def shown_window(title, timeout):
    """The first visible window of this exact title, once there is one."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % title, check_status=False)
        if found.stdout.split():
            return found.stdout.split()[0]
        time.sleep(0.1)
    raise CheckFailed("no window %r" % title)


def app_windows():
    """The app's visible top-level windows (its window, its alert) as (id, width, height)."""
    result = run("xdotool", "search", "--onlyvisible", "--name", "^Tessaline Scanner$", check_status=False)
    windows = []
    for window in result.stdout.split():
        geometry = run("xdotool", "getwindowgeometry", window, check_status=False).stdout
        size = [part for part in geometry.split() if "x" in part and part[0].isdigit()]
        if size:
            width, height = (int(n) for n in size[-1].split("x"))
            windows.append((window, width, height))
    return windows


def one_colour(path, part=None):
    """Whether the picture (or a part of it, a crop geometry) is one colour,
    as a window is before anything is drawn in it."""
    crop = ["-crop", part, "+repage"] if part else []
    spread = run("/usr/bin/convert", path, *crop, "-format", "%[fx:standard_deviation]", "info:").stdout
    return float(spread) == 0.0


def changed_pixels(before, after):
    """How many pixels differ between two pictures (any, when their sizes do)."""
    result = run("/usr/bin/compare", "-metric", "AE", before, after, "null:", check_status=False)
    try:
        return float(result.stderr.split()[0])
    except (IndexError, ValueError):
        return float("inf")


def window_area(window):
    """The window's place on the screen as a crop geometry, and its number of pixels."""
    values = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window).split())
    area = "%sx%s+%s+%s" % (values["WIDTH"], values["HEIGHT"], values["X"], values["Y"])
    return area, int(values["WIDTH"]) * int(values["HEIGHT"])


def unlike_beneath(window, path, over):
    """Whether most pixels of the window's capture differ from what the
    screen capture over showed in its place (what lies beneath may itself
    have changed a little since)."""
    area, pixels = window_area(window)
    beneath = path + ".beneath.png"
    run("/usr/bin/convert", over, "-crop", area, "+repage", beneath)
    unlike = changed_pixels(beneath, path) > pixels / 2
    os.remove(beneath)
    return unlike


def drawn_capture(window, path, parts, over, timeout):
    """Captures the window into path once it shows drawn content: not one
    colour, nor any of parts, unlike what the screen showed in its place
    before (over, a capture of the screen from before the window was shown),
    and settled (two captures a moment apart agree but for a caret). A
    window is mapped before it is drawn, and shows what lies beneath until
    then; a page paints after it has loaded."""
    settling = path + ".settling.png"
    deadline = time.monotonic() + timeout
    settled = False
    while True:
        capture = run("import", "-window", window, path, check_status=False)
        drawn = (capture.returncode == 0 and not one_colour(path) and not any(one_colour(path, p) for p in parts)
                 and (not over or unlike_beneath(window, path, over)))
        if drawn and settled and changed_pixels(settling, path) <= CARET_PIXELS:
            os.remove(settling)
            return path
        settled = drawn
        if drawn:
            os.replace(path, settling)
        if time.monotonic() > deadline:
            raise CheckFailed("window %s shows no drawn content within %.0f s%s"
                              % (window, timeout, (": " + capture.stderr.strip()[:300]) if capture.returncode else ""))
        time.sleep(SHOT_SETTLE_SECONDS)


class Context:
    """One case: its folders, the recorder, the app runs and the screenshots."""

    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="gui-check-")
        self.lab = os.environ["CLOUD_LAB_DIR"]
        self.store = os.path.join(self.lab, "store0")
        self.rogue_store = os.path.join(self.lab, "store1")
        self.recorder = Recorder()
        self.app = None
        self.user = os.path.join(self.work, "user")
        for folder in ("config/tessaline-scanner", "data", "cache", "home"):
            os.makedirs(os.path.join(self.user, folder))
        self.set_origin("https://cloud.tessaline.test")
        self.browser_log = os.path.join(self.work, "browser.log")
        self.folder = self.lay_out(os.path.join(self.work, "app"))

    def close(self):
        if self.app is not None:
            self.app.kill()
        self.recorder.shutdown()
        shutil.rmtree(self.work, ignore_errors=True)

    # The app folder: the program as built, the fixture pages, the stand-in.
    def lay_out(self, root, ui=True):
        for folder in ("bin", "Resources", "Helpers"):
            os.makedirs(os.path.join(root, folder), exist_ok=True)
        program = os.path.join(root, "bin", "tessaline-scanner")
        try:
            os.link(self.args.app, program)  # the app finds its folder from its own path: no symbolic link
        except OSError:
            shutil.copy2(self.args.app, program)
        shutil.copy2(self.args.host, os.path.join(root, "Helpers", "qv-scanner-host"))
        if ui:
            shutil.copytree(os.path.join(HERE, "ui"), os.path.join(root, "Resources", "ui"))
        return root

    def set_origin(self, origin):
        with open(os.path.join(self.user, "config", "tessaline-scanner", "settings.ini"), "w") as settings:
            settings.write("[cloud]\ncloud_origin=%s\n" % origin)

    def install_browser(self, works=True):
        """A default web browser that only notes the URL it was asked to open."""
        applications = os.path.join(self.user, "data", "applications")
        os.makedirs(applications, exist_ok=True)
        script = os.path.join(self.work, "browser.sh")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> %s\n' % shlex.quote(self.browser_log))
        os.chmod(script, 0o755)
        with open(os.path.join(applications, "lab-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Lab Browser\nExec=%s %%u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n" % script)
        with open(os.path.join(self.user, "config", "mimeapps.list"), "w") as f:
            if works:
                f.write("[Default Applications]\nx-scheme-handler/https=lab-browser.desktop\n")

    def environment(self, **extra):
        env = dict(os.environ)
        env.update({
            "HOME": os.path.join(self.user, "home"),
            "XDG_CONFIG_HOME": os.path.join(self.user, "config"),
            "XDG_DATA_HOME": os.path.join(self.user, "data"),
            "XDG_CACHE_HOME": os.path.join(self.user, "cache"),
            "XDG_DATA_DIRS": os.path.join(self.user, "data") + ":/usr/share",
            "LANG": "C.UTF-8",
            # What WebKitGTK and GTK need to run in a CI box without a GPU or
            # an accessibility bus; set here only, never by the app.
            "LIBGL_ALWAYS_SOFTWARE": "1",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "GTK_A11Y": "none",
            "NO_AT_BRIDGE": "1",
            # Leaks leave the exit status alone: ended() reads the log and
            # sorts the app's own from what an unloaded library left behind.
            "LSAN_OPTIONS": "suppressions=%s:print_suppressions=0:exitcode=0" % os.path.join(HERE, "lsan.supp"),
            "STANDIN_MODE": "hold",
            "STANDIN_PREFORM": "available",
            "STANDIN_LOG": os.path.join(self.work, "standin.log"),
        })
        env.pop("LANGUAGE", None)
        env.update(extra)
        return env

    def start(self, folder=None, **env):
        self.recorder.clear(new_run=True)
        folder = folder or self.folder
        log = open(os.path.join(self.work, "app.log"), "ab")
        program = os.path.join(folder, "bin", "tessaline-scanner")
        # Started from the user's home, as a desktop starts it.
        self.app = subprocess.Popen(["dbus-run-session", "--", program], env=self.environment(**env),
                                    cwd=os.path.join(self.user, "home"), stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=log, start_new_session=True)
        self.started = time.monotonic()
        return self.app

    def loaded(self, timeout=60):
        return self.recorder.wait(lambda r: r["kind"] == "loaded" and r["page"].endswith("/index.html"), timeout,
                                  "fixture page")

    def window(self, timeout=30):
        return shown_window("Tessaline Scanner", timeout)

    def focus(self):
        window = self.window()
        xdotool("windowfocus", "--sync", window)
        return window

    def ready(self, expect=SIGN_FIRST):
        """The page says "ready" and receives the session and the preform."""
        self.loaded()
        self.post({"type": "ready"})
        self.expect(expect)
        self.expect({"type": "preformAvailable"})

    def post(self, message):
        return self.recorder.command({"do": "post", "message": message})

    def page(self, code, timeout=30):
        done = self.recorder.command({"do": "run", "code": code}, timeout)
        check("error" not in done, "page code failed: %s" % done.get("error"))
        return done.get("result")

    def expect(self, message, timeout=30):
        return self.recorder.wait(lambda r: r["kind"] == "app" and r["data"] == message, timeout,
                                  "app message %s" % json.dumps(message))

    def answers(self, target="1.2.3.4."):
        """The page and the app hear each other: a scan with a bad target is refused."""
        self.post(dict(HOME_SCAN, target=target))
        self.expect({"type": "denied", "status": "targetError"})

    def quiet(self, seconds, what):
        """Nothing reaches the page for a while."""
        before = len(self.recorder.app_messages())
        time.sleep(seconds)
        after = self.recorder.app_messages()
        check(len(after) == before, "%s: the page got %s" % (what, after[before:]))

    def field_becomes(self, expected, after, timeout=10):
        """The fixture's text field holds expected (keys take a moment to arrive)."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.page("return document.getElementById('field').value;")
            if value == expected:
                return
            if time.monotonic() > deadline:
                raise CheckFailed("after %s the field holds %r, not %r" % (after, value, expected))
            time.sleep(0.2)

    def key(self, *keys):
        xdotool("key", "--clearmodifiers", *keys)

    def screen(self, name):
        """A capture of the whole screen, for a shot of a window shown later."""
        path = os.path.join(self.work, name + ".png")
        run("import", "-window", "root", path)
        return path

    def shot(self, name, window=None, parts=(), over=None, timeout=30):
        """A picture of the window (the app's unless another is given) once it
        shows drawn content, each of parts (crop geometries) included, and not
        what the screen capture over showed in its place."""
        os.makedirs(self.args.shots, exist_ok=True)
        captured = drawn_capture(window or self.window(), os.path.join(self.work, name + ".png"), parts, over,
                                 timeout)
        path = os.path.join(self.args.shots, name + ".png")
        shutil.move(captured, path)
        return path

    def quit(self, timeout=20):
        self.focus()
        self.key("ctrl+q")
        return self.ended(timeout)

    def ended(self, timeout=20):
        try:
            status = self.app.wait(timeout)
        except subprocess.TimeoutExpired:
            raise CheckFailed("the app did not end within %d s" % timeout)
        self.app = None
        log = open(os.path.join(self.work, "app.log"), "rb").read().decode("utf-8", "replace")
        check("ERROR: AddressSanitizer" not in log and "runtime error:" not in log, "sanitizer report:\n" + log[-6000:])
        leaks = own_leaks(log)
        check(not leaks, "leaks:\n" + "\n".join(leaks)[-6000:])
        return status

    def sign_in_pages_loaded(self, at_least=0, timeout=30):
        """How often the sign-in page was fetched, once it was at least that often."""
        deadline = time.monotonic() + timeout
        while True:
            count = len([r for r in self.requests() if r["method"] == "GET" and r["path"] == "/auth/login"])
            if count >= at_least:
                return count
            if time.monotonic() > deadline:
                raise CheckFailed("the sign-in page was fetched %d times, not %d" % (count, at_least))
            time.sleep(0.1)

    def back_button(self):
        """Clicks the account panel's back button (top left of the window)."""
        window = self.focus()
        xdotool("mousemove", "--window", window, 40, 20)
        xdotool("click", "1")

    def requests(self, store=None):
        path = os.path.join(store or self.store, "requests.jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as log:
            return [json.loads(line) for line in log]

    def sign_in_script(self, script):
        with open(os.path.join(self.store, "sign-in.js"), "w") as f:
            f.write(script)

    def sign_in(self, variant="ok"):
        """Signs in on the fake's own form, submitted by its page script."""
        self.sign_in_script(auto_sign_in(variant))
        self.post({"type": "login"})
        self.expect(dict(SESSION_READY) if variant == "ok" else SESSION_ERROR)


def auto_sign_in(variant, target="/"):
    return ("document.getElementById('email').value = 'maker@lab.test';"
            "document.getElementById('password').value = 'lab-password';"
            "document.getElementById('variant').value = %s;"
            "document.getElementById('next').value = %s;"
            "document.forms[0].submit();" % (json.dumps(variant), json.dumps(target)))


def lab_zip(size_hint=100000):
    """A report archive made with Python's zipfile, of about size_hint bytes."""
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("report.json", json.dumps({"scanId": SCAN_ID, "printers": []}))
        archive.writestr("trace.jsonl", os.urandom(size_hint // 2).hex()[:size_hint])
    return data.getvalue()


def save_message(length, part=7, kind="save", **extra):
    return dict({"type": kind, "length": length, "part": part, "scanId": SCAN_ID}, **extra)


# --- cases --------------------------------------------------------------------


def case_no_ui(ctx):
    # An app folder without its web user interface: one alert, no window,
    # and the app ends when the alert is answered.
    folder = ctx.lay_out(os.path.join(ctx.work, "bare"), ui=False)
    ctx.start(folder)
    deadline = time.monotonic() + 30
    windows = []
    while time.monotonic() < deadline and not windows:
        windows = app_windows()
        time.sleep(0.2)
    time.sleep(1.0)
    windows = app_windows()
    check(len(windows) == 1, "one alert and nothing else: %s" % windows)
    _, width, height = windows[0]
    check(width < 530 or height < 520, "the window shown is not the alert: %dx%d" % (width, height))
    ctx.shot("no-ui-alert", windows[0][0])
    xdotool("windowfocus", "--sync", windows[0][0])
    ctx.key("Return")
    ctx.ended(20)


def case_window_size(ctx):
    # A screen of 1000 by 700 gives a window of 1000 by 668.
    # The server's one output drops out when the screen shrinks below it;
    # the monitor of that size stands in for it.
    run("xrandr", "--fb", "1000x700", check_status=False)
    run("xrandr", "--setmonitor", "lab-screen", "1000/264x700/185+0+0", "none")
    ctx.start()
    window = ctx.window()
    ctx.loaded()
    geometry = xdotool("getwindowgeometry", window)
    check("Geometry: 1000x668" in geometry, "window geometry: %s" % geometry)
    ctx.quit()


def case_back_label(ctx):
    # The back button's label follows the first preferred language: Polish
    # picks its own entry; Brazilian Portuguese falls back to the first.
    def button(folder=None, **env):
        ctx.start(folder, **env)
        ctx.ready()
        ctx.post({"type": "login"})
        ctx.sign_in_pages_loaded(1)
        path = ctx.shot("back-%s" % "-".join("%s" % v for v in env.values()), parts=(BACK_BAR_PART, PAGE_PART))
        crop = run("/usr/bin/convert", path, "-crop", BACK_BAR_PART, "-strip", "png:-", text=False).stdout
        ctx.quit()
        os.remove(os.path.join(ctx.store, "requests.jsonl"))
        return crop

    polish = button(LANGUAGE="pl")
    brazilian = button(LANGUAGE="pt_BR")
    english = button(LANGUAGE="en")
    # The same labels from a catalogue that has only one "back" entry.
    single = ctx.lay_out(os.path.join(ctx.work, "single"))
    with open(os.path.join(single, "Resources", "ui", "strings.json"), "w") as f:
        f.write('{"back": ["Wstecz"]}')
    only = button(single, LANGUAGE="de")
    check(polish != english, "Polish shows the English label")
    check(brazilian == english, "Brazilian Portuguese does not fall back to the first label")
    check(only == polish, "a one-entry catalogue is not used for every language")


def case_shortcuts(ctx):
    # Control with the editing keys goes to the focused view, with Caps Lock
    # on too; Control+Alt+Z is left to the page.
    ctx.start()
    ctx.ready()
    ctx.focus()
    ctx.page("const f = document.getElementById('field'); f.value = ''; f.focus();")
    xdotool("type", "--delay", "20", "abc")
    ctx.field_becomes("abc", "typing")
    ctx.key("ctrl+z")
    ctx.field_becomes("", "Control+Z")
    ctx.key("ctrl+shift+z")
    ctx.field_becomes("abc", "Control+Shift+Z")
    ctx.key("Caps_Lock")
    ctx.key("ctrl+a")
    ctx.key("Caps_Lock")
    xdotool("type", "x")
    ctx.field_becomes("x", "Caps Lock + Control+A, then x")
    ctx.recorder.clear()
    ctx.key("ctrl+alt+z")
    ctx.recorder.wait(lambda r: r["kind"] == "key" and r["data"]["key"].lower() == "z" and r["data"]["ctrl"]
                      and r["data"]["alt"], 10, "Control+Alt+Z at the page")
    ctx.field_becomes("x", "Control+Alt+Z")
    ctx.quit()


def case_close_stops_scan(ctx):
    # Closing the window (Control+W) ends the app and its scan, and so do
    # SIGTERM and SIGINT: the scan process is told "cancel" and killed at once.
    def app_pid():
        return int(run("pgrep", "-P", str(ctx.app.pid), "-f", "tessaline-scanner").stdout.split()[0])

    endings = (("Control+W", lambda: (ctx.focus(), ctx.key("ctrl+w"))),
               ("SIGTERM", lambda: os.kill(app_pid(), signal.SIGTERM)),
               ("SIGINT", lambda: os.kill(app_pid(), signal.SIGINT)))
    for name, end in endings:
        log = os.path.join(ctx.work, "standin.log")
        if os.path.exists(log):
            os.remove(log)
        ctx.start(STANDIN_MODE="detached-reader")
        ctx.ready(SIGN_FIRST if name == "Control+W" else SESSION_READY)
        if name == "Control+W":
            ctx.sign_in()
        ctx.post(HOME_SCAN)
        ctx.expect(SESSION_READY)
        ctx.expect({"type": "begin"})
        end()
        status = ctx.ended(20)
        check(status == 0, "%s: exit status %s" % (name, status))
        deadline = time.monotonic() + 5
        lines = []
        while time.monotonic() < deadline:
            lines = [json.loads(line) for line in open(log).read().splitlines()]
            if any(line.get("type") == "cancel" for line in lines):
                break
            time.sleep(0.1)
        check(any(line.get("type") == "cancel" for line in lines), "%s: no cancel written: %s" % (name, lines))
        helper = os.path.join(ctx.folder, "Helpers", "qv-scanner-host")
        left = run("pgrep", "-f", helper, check_status=False).stdout.split()
        check(not left, "%s: scan process still running: %s" % (name, left))


def case_post_and_ready(ctx):
    # Nothing reaches the page before its "ready"; after it, app messages
    # arrive as "message" events whose data is the object.
    started = ctx.start()
    ctx.loaded()
    ctx.post(dict(HOME_SCAN, target="192.168.01.20"))
    ctx.quiet(1.5, "before ready")
    ctx.post({"type": "ready"})
    ctx.expect(SIGN_FIRST)
    first_ready = time.monotonic() - ctx.started
    ctx.expect({"type": "preformAvailable"})
    ctx.answers("192.168.01.20")
    check(ctx.page("return typeof window.lastData;") == "undefined", "page state")
    rss = peak_rss(started.pid)
    print("start to first ready answered: %.2f s; peak RSS of the app: %s" % (first_ready, rss))
    ctx.quit()


def peak_rss(root_pid):
    """The high-water marks of the app's processes: the app and the web
    engine's processes it started (sandboxed ones show under bwrap)."""
    parents, names, marks = {}, {}, {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/status" % pid) as status:
                fields = dict(line.split(":", 1) for line in status if ":" in line)
        except (OSError, ValueError):
            continue
        parents[int(pid)] = int(fields.get("PPid", "0").strip() or 0)
        names[int(pid)] = fields.get("Name", "?").strip()
        marks[int(pid)] = fields.get("VmHWM", "").strip()
    found = []
    for pid in parents:
        ancestor = pid
        while ancestor not in (0, 1, root_pid):
            ancestor = parents.get(ancestor, 0)
        if ancestor == root_pid and marks[pid]:
            found.append("%s %s" % (names[pid], marks[pid]))
    return ", ".join(sorted(found))


# --- a scan process that floods the app ---------------------------------------

FLOOD_SECONDS = 20
# What the app and the scanner view's web process may grow by during a
# flood; without a bound on what is in flight both grew by gigabytes.
FLOOD_GROWTH_MB = 100
# A flood that has passed this is stopped at once: the machine is shared.
FLOOD_ABORT_MB = 1500


def program_pid(ctx):
    """The app itself (dbus-run-session is its parent)."""
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        found = run("pgrep", "-P", str(ctx.app.pid), "-f", "tessaline-scanner", check_status=False).stdout.split()
        if found:
            return int(found[0])
        time.sleep(0.1)
    raise CheckFailed("no app process under %d" % ctx.app.pid)


def process_status(pid):
    """The fields of /proc/PID/status; empty once the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as status:
            return dict((key, value.strip()) for key, value in (line.split(":", 1) for line in status if ":" in line))
    except (OSError, ValueError):
        return {}


def kilobytes(field):
    return int(field.split()[0]) if field else 0


def web_processes(app_pid):
    """The web engine's page processes that the app started (sandboxed ones
    run under bwrap)."""
    parents, names = {}, {}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        fields = process_status(int(pid))
        if fields:
            parents[int(pid)] = int(fields.get("PPid", "0") or 0)
            names[int(pid)] = fields.get("Name", "")
    found = []
    for pid, name in names.items():
        ancestor = parents.get(pid, 0)
        while ancestor not in (0, 1, app_pid):
            ancestor = parents.get(ancestor, 0)
        if ancestor == app_pid and name.startswith("WebKitWebProces"):
            found.append(pid)
    return sorted(found)


class MemoryWatch:
    """Samples the resident memory of the app and its web processes; stops
    the app when it passes FLOOD_ABORT_MB over where it started."""

    def __init__(self, ctx, app_pid):
        self.ctx, self.app_pid = ctx, app_pid
        self.webs = web_processes(app_pid)
        self.start_app = kilobytes(process_status(app_pid).get("VmRSS"))
        self.start_web = sum(kilobytes(process_status(pid).get("VmRSS")) for pid in self.webs)
        self.peak_app, self.peak_web = self.start_app, self.start_web
        self.aborted = False
        self.running = True
        self.thread = threading.Thread(target=self.sample, daemon=True)
        self.thread.start()

    def sample(self):
        while self.running:
            app = kilobytes(process_status(self.app_pid).get("VmRSS"))
            web = sum(kilobytes(process_status(pid).get("VmRSS")) for pid in self.webs)
            self.peak_app, self.peak_web = max(self.peak_app, app), max(self.peak_web, web)
            if max(app - self.start_app, web - self.start_web) > FLOOD_ABORT_MB * 1024 and self.ctx.app:
                self.aborted = True
                os.killpg(self.ctx.app.pid, signal.SIGKILL)
                return
            time.sleep(0.1)

    def stop(self):
        self.running = False
        self.thread.join()
        return self

    def figures(self):
        return ("app RSS %d MB, peak %d MB (+%d); web process RSS %d MB, peak %d MB (+%d)" % (
            self.start_app // 1024, self.peak_app // 1024, (self.peak_app - self.start_app) // 1024,
            self.start_web // 1024, self.peak_web // 1024, (self.peak_web - self.start_web) // 1024))

    def check(self, what):
        check(not self.aborted, "%s: memory grew past %d MB; %s" % (what, FLOOD_ABORT_MB, self.figures()))
        check(self.peak_app - self.start_app <= FLOOD_GROWTH_MB * 1024
              and self.peak_web - self.start_web <= FLOOD_GROWTH_MB * 1024,
              "%s: memory grew by more than %d MB; %s" % (what, FLOOD_GROWTH_MB, self.figures()))


def flood_count(path):
    """(lines written so far, whether the flood is over)."""
    try:
        words = open(path).read().split()
    except OSError:
        return 0, False
    if not words:
        return 0, False
    return int(words[-1]), words[0] == "done"


def start_flood(ctx):
    """A signed-in page that checks every flood line, and a flooding scan."""
    count = os.path.join(ctx.work, "flood.count")
    if os.path.exists(count):
        os.remove(count)
    ctx.recorder.clear()
    ctx.page("window.flood = {next: 0, count: 0, gap: null};")
    ctx.post(HOME_SCAN)
    ctx.expect(SESSION_READY)
    ctx.expect({"type": "begin", "flood": True})
    return count


def page_answer_time(ctx, timeout=60):
    """How long the page takes to answer a command."""
    asked = time.monotonic()
    ctx.page("return window.flood.count;", timeout)
    return time.monotonic() - asked


def flood_environment(seconds):
    """The stand-in floods; a sanitizer build keeps less freed memory aside
    (its quarantine, 256 MB by default, would read as growth)."""
    env = {"STANDIN_MODE": "flood", "STANDIN_FLOOD": "%d 0" % seconds}
    if os.environ.get("ASAN_OPTIONS") is not None:
        env["ASAN_OPTIONS"] = os.environ["ASAN_OPTIONS"] + ":quarantine_size_mb=16"
    return env


def case_flood(ctx):
    # A scan process that writes 200-byte lines as fast as it can for 20 s
    # is held to the page's pace: the app's and the web process's memory
    # stay within a fixed bound, every line reaches the page in order, and
    # the page answers at once when the flood is over.
    ctx.start(STANDIN_COUNT=os.path.join(ctx.work, "flood.count"), **flood_environment(FLOOD_SECONDS))
    ctx.ready()
    ctx.sign_in()
    app_pid = program_pid(ctx)
    watch = MemoryWatch(ctx, app_pid)
    count = start_flood(ctx)
    during = []
    deadline = time.monotonic() + FLOOD_SECONDS + 60
    while not flood_count(count)[1] and not watch.aborted:
        check(time.monotonic() < deadline, "the flood did not end: %d lines written" % flood_count(count)[0])
        try:
            during.append(page_answer_time(ctx))
        except CheckFailed:
            watch.check("flood of %d s" % FLOOD_SECONDS)  # a page stopped for its memory says so
            raise
    watch.check("flood of %d s" % FLOOD_SECONDS)
    lines = flood_count(count)[0]
    answer = page_answer_time(ctx)
    ctx.expect({"type": "end", "outcome": "done", "lines": lines}, 30)
    flood = ctx.page("return window.flood;")
    watch.stop()
    print("flood of %d s: %d lines; %s; page answered in %.2f s at most during the flood, %.2f s after it" % (
        FLOOD_SECONDS, lines, watch.figures(), max(during or [0]), answer))
    check(flood == {"next": lines, "count": lines, "gap": None}, "the page got %s of %d lines" % (flood, lines))
    check(answer < 5, "the page answered %.1f s after the flood" % answer)
    watch.check("flood of %d s" % FLOOD_SECONDS)


def case_flood_cancel_and_quit(ctx):
    # During a flood the page's "cancel" still ends the scan at once, and
    # quitting ends the app, its scan process and its web processes.
    ctx.start(STANDIN_COUNT=os.path.join(ctx.work, "flood.count"), **flood_environment(120))
    ctx.ready()
    ctx.sign_in()
    app_pid = program_pid(ctx)
    helper = os.path.join(ctx.folder, "Helpers", "qv-scanner-host")
    for ending in ("cancel", "quit"):
        watch = MemoryWatch(ctx, app_pid)
        count = start_flood(ctx)
        deadline = time.monotonic() + 30
        while flood_count(count)[0] < 100000:
            check(time.monotonic() < deadline, "the flood is slow: %d lines" % flood_count(count)[0])
            time.sleep(0.1)
        if ending == "cancel":
            asked = time.monotonic()
            ctx.post({"type": "cancel"})
            ctx.expect({"type": "end", "outcome": "cancelled"}, 15)
            print("cancel during a flood: the end came after %.2f s" % (time.monotonic() - asked))
            check(not run("pgrep", "-f", helper, check_status=False).stdout.split(), "the scan process runs on")
        else:
            webs = web_processes(app_pid)
            check(webs, "no web process found")
            asked = time.monotonic()
            ctx.quit(15)
            took = time.monotonic() - asked
            deadline = time.monotonic() + 5
            while any(process_status(pid).get("State", "Z").startswith(("R", "S", "D")) for pid in webs):
                check(time.monotonic() < deadline, "web processes left running: %s" % webs)
                time.sleep(0.1)
            print("quit during a flood took %.2f s; web processes gone %.2f s after" % (
                took, time.monotonic() - asked - took))
            check(not run("pgrep", "-f", helper, check_status=False).stdout.split(), "the scan process runs on")
        watch.stop()
        print("%s: %s" % (ending, watch.figures()))
        watch.check("flood until %s" % ending)


BUSY_PAGE_SECONDS = 12


def case_bad_line_while_page_busy(ctx):
    # The page is busy with a script of its own for 12 s while the scan
    # process writes 1500 lines and then one that is not JSON: the process
    # is killed when its bad line is read, not once the page is free again,
    # and the 1500 lines still reach the page in order, then the failed end.
    lines = 1500
    count = os.path.join(ctx.work, "flood.count")
    ctx.start(STANDIN_MODE="flood", STANDIN_FLOOD="0 %d" % lines, STANDIN_FLOOD_END="bad", STANDIN_COUNT=count)
    ctx.ready()
    ctx.sign_in()
    ctx.recorder.clear()
    ctx.page("window.flood = {next: 0, count: 0, gap: null};")
    busy_from = time.monotonic()
    ctx.page("setTimeout(() => { bridge.postMessage(%s); const t = Date.now(); while (Date.now() - t < %d) {} }, 0);"
             % (json.dumps(HOME_SCAN), BUSY_PAGE_SECONDS * 1000))
    deadline = time.monotonic() + 20
    while not os.path.exists(count + ".bad"):
        check(time.monotonic() < deadline, "no bad line written: %d lines" % flood_count(count)[0])
        time.sleep(0.05)
    bad = json.load(open(count + ".bad"))
    while process_runs(bad["pid"]):
        check(time.monotonic() < bad["at"] + 10, "the scan process still runs 10 s after its bad line")
        time.sleep(0.05)
    killed = time.monotonic()
    print("bad line to kill: %.2f s, %.1f s into the page's %d s of work" % (
        killed - bad["at"], killed - busy_from, BUSY_PAGE_SECONDS))
    check(killed < busy_from + BUSY_PAGE_SECONDS, "the scan process lived until the page was free again")
    check(killed - bad["at"] < 3, "the scan process was killed %.1f s after its bad line" % (killed - bad["at"]))
    ctx.expect({"type": "end", "outcome": "failed"}, 60)
    flood = ctx.page("return window.flood;")
    check(flood == {"next": lines, "count": lines, "gap": None}, "the page got %s of %d lines" % (flood, lines))
    ctx.quit()


def case_web_process_killed(ctx):
    # The scanner view's web process dies during a scan: the scan process
    # is told "cancel" and ended, the one alert says what happened, and
    # answering it ends the app.
    ctx.start()
    ctx.ready()
    ctx.sign_in()
    ctx.quit()
    # Signed in from the last run: the website view loads nothing, so the
    # only page process is the scanner view's.
    log = os.path.join(ctx.work, "standin.log")
    if os.path.exists(log):
        os.remove(log)
    ctx.start(STANDIN_MODE="detached-reader")  # what it is written can be seen after the kill
    ctx.ready(SESSION_READY)
    ctx.post(HOME_SCAN)
    ctx.expect(SESSION_READY)
    ctx.expect({"type": "begin"})
    app_pid = program_pid(ctx)
    webs = web_processes(app_pid)
    check(len(webs) == 1, "page processes: %s" % webs)
    helper = os.path.join(ctx.folder, "Helpers", "qv-scanner-host")
    check(run("pgrep", "-f", helper, check_status=False).stdout.split(), "no scan process")
    os.kill(webs[0], signal.SIGKILL)
    deadline = time.monotonic() + 20
    alerts = []
    while not alerts:
        check(time.monotonic() < deadline, "no alert; windows: %s" % app_windows())
        alerts = [w for w in app_windows() if w[1] < 530 or w[2] < 520]
        time.sleep(0.2)
    deadline = time.monotonic() + 5
    while "cancel" not in [json.loads(line).get("type") for line in open(log).read().splitlines()]:
        check(time.monotonic() < deadline, "no cancel written: %s" % open(log).read()[-500:])
        time.sleep(0.1)
    while run("pgrep", "-f", helper, check_status=False).stdout.split():
        check(time.monotonic() < deadline, "the scan process runs on")
        time.sleep(0.1)
    ctx.shot("page-lost-alert")
    xdotool("windowfocus", "--sync", alerts[0][0])
    ctx.key("Return")
    status = ctx.ended(20)
    check(status == 0, "exit status %s" % status)


def case_catalogue_fetch(ctx):
    # The page's GET of strings.json is answered from what the app read at
    # start; a POST goes to the network stack.
    original = open(os.path.join(ctx.folder, "Resources", "ui", "strings.json")).read()
    ctx.start()
    ctx.ready()
    with open(os.path.join(ctx.folder, "Resources", "ui", "strings.json"), "w") as f:
        f.write('{"back": ["Changed on disk"]}')
    got = ctx.page("return fetch('strings.json').then(r => r.text().then(t => [r.headers.get('Content-Type'), t]));")
    check(got == ["application/json", original], "GET strings.json: %r" % (got,))
    absolute = ctx.page("return fetch(new URL('strings.json', location.href).href, {method: 'GET'}).then(r => r.text());")
    check(absolute == original, "GET by absolute URL: %r" % absolute)
    posted = ctx.page("return fetch('strings.json', {method: 'POST'}).then(r => r.text(), e => 'refused: ' + e);")
    check(posted != original, "POST strings.json was answered from memory")
    ctx.quit()


def case_fragment(ctx):
    # A page whose URL gained a fragment is no longer home: its messages are
    # dropped and it receives none, until its URL is home again.
    ctx.start()
    ctx.ready()
    ctx.page("location.hash = 'elsewhere';")
    ctx.post(dict(HOME_SCAN, target="1.2.3.4."))
    ctx.quiet(1.5, "with a fragment")
    ctx.page("history.replaceState(null, '', location.href.split('#')[0]);")
    ctx.answers("1.2.3.4.")
    ctx.quit()


def case_navigation(ctx):
    # The scanner view shows only home, and only until "ready"; no page opens
    # a window; a subframe cannot post past the bridge; the page's own
    # scripts still load.
    ctx.install_browser()
    ctx.start()
    ctx.loaded()
    ctx.page("document.getElementById('other').click();")
    ctx.page("window.open('other.html'); window.open('https://cloud.tessaline.test/', '_blank');")
    ctx.page("const f = document.createElement('iframe'); f.src = 'other.html'; document.body.appendChild(f);")
    time.sleep(2)
    check(not any(r["kind"] == "loaded" and r["page"].endswith("/other.html") for r in ctx.recorder.records),
          "another page of the ui folder loaded: %s" % ctx.recorder.summary())
    windows = run("xdotool", "search", "--onlyvisible", "--name", ".", check_status=False).stdout.split()
    check(windows == [ctx.window()], "another window: %s" % windows)
    ctx.ready()
    # A subframe reaches the "scanner" handler itself, but without the bridge's token.
    ctx.page("const f = document.createElement('iframe'); document.body.appendChild(f);"
             "f.contentWindow.eval(\"window.webkit.messageHandlers.scanner.postMessage("
             "{token: 'guess', url: top.location.href, body: {type: 'register'}})\");")
    time.sleep(1.5)
    check(not os.path.exists(ctx.browser_log), "a subframe's post was taken")
    ctx.post({"type": "register"})
    deadline = time.monotonic() + 15
    while not os.path.exists(ctx.browser_log) and time.monotonic() < deadline:
        time.sleep(0.1)
    check(os.path.exists(ctx.browser_log), "the browser was not opened")
    check(open(ctx.browser_log).read().split() == ["https://cloud.tessaline.test/auth/register"],
          "browser opened %r" % open(ctx.browser_log).read())
    # Neither camera nor microphone.
    media = ctx.page("const m = navigator.mediaDevices; if (!m || !m.getUserMedia) return 'unavailable';"
                     "return m.getUserMedia({video: true, audio: true}).then(() => 'granted', (e) => 'refused');")
    check(media != "granted", "the page got the camera")
    count = len([r for r in ctx.recorder.records if r["kind"] == "loaded"])
    ctx.page("location.reload();")
    time.sleep(2)
    check(len([r for r in ctx.recorder.records if r["kind"] == "loaded"]) == count, "a reload after ready loaded")
    ctx.quit()
    # Without a browser for https the page is told.
    ctx.install_browser(works=False)
    ctx.start()
    ctx.ready()
    ctx.post({"type": "register"})
    ctx.expect({"type": "registerError"})
    ctx.quit()


def case_website_rules(ctx):
    # The website view stays on the cloud's own pages: registration pages,
    # other hosts, new windows and bodies it cannot show are refused, the
    # panel stays, and its back button returns to the page.
    ctx.start()
    ctx.ready()
    for script, refused in (
            ("location.href = '/auth/REGISTER-now';", "/auth/REGISTER-now"),
            ("location.href = 'https://rogue.tessaline.test/auth/x';", None),
            ("window.open('/auth/popup');", "/auth/popup"),
            ("location.href = '/auth/file.bin';", None),
            ("const a = document.createElement('a'); a.href = '/auth/file.bin'; a.download = 'lab.bin';"
             "document.body.appendChild(a); a.click();", None),
            ("location.href = '/auth/other';", None)):
        ctx.sign_in_script(script)
        opened = ctx.sign_in_pages_loaded()
        ctx.post({"type": "login"})
        ctx.sign_in_pages_loaded(opened + 1)  # the back button before closed the panel: "login" was taken
        time.sleep(1.5)
        if refused:
            check(refused not in [r["path"] for r in ctx.requests()], "%s was requested" % refused)
        ctx.quiet(0.5, "inside the panel after %s" % script)
        ctx.back_button()
    check(not ctx.requests(ctx.rogue_store), "the other host was reached: %s" % ctx.requests(ctx.rogue_store))
    check("/auth/other" in [r["path"] for r in ctx.requests()], "a trusted page under /auth/ was refused")
    saved = [os.path.join(folder, name) for folder, _, names in os.walk(ctx.user) for name in names
             if name.startswith(("file", "lab")) and name.endswith(".bin")]
    check(not saved, "a download was saved: %s" % saved)
    ctx.quit()


def case_sign_in_typed(ctx):
    # A new user types their e-mail and password into the cloud's sign-in
    # form; the service sends the view to its start page, the app returns to
    # the scanner view and the page learns the session.
    ctx.start()
    ctx.ready()
    ctx.sign_in_script("")
    ctx.post({"type": "login"})
    ctx.sign_in_pages_loaded(1)
    ctx.shot("account-panel", parts=(BACK_BAR_PART, PAGE_PART))
    ctx.focus()
    xdotool("type", "--delay", "30", "maker@lab.test")
    ctx.key("Tab")
    xdotool("type", "--delay", "30", "correct horse")
    ctx.key("Return")
    ctx.expect(SESSION_READY, 30)
    check(any(r["path"] == "/auth/login" and r["method"] == "POST" for r in ctx.requests()), "no form post")
    # The scanner view is back: it answers and takes keys again.
    ctx.answers("1.2.3.4 ")
    ctx.quit()


def case_sign_in_back_pending(ctx):
    # The user goes back while the session check of a sign-in return is
    # still pending: its answer is dropped, nothing is posted.
    ctx.start()
    ctx.ready()
    ctx.sign_in_script(auto_sign_in("slow"))
    ctx.post({"type": "login"})
    deadline = time.monotonic() + 30
    while not any(r["path"] == "/desktop-scanner/session" for r in ctx.requests()) and time.monotonic() < deadline:
        time.sleep(0.1)
    check(any(r["path"] == "/desktop-scanner/session" for r in ctx.requests()), "no session check")
    ctx.back_button()
    ctx.quiet(14, "after going back during the check")
    ctx.quit()


def case_session_persists(ctx):
    # A sign-in survives a restart; signing out removes it, also for the
    # next run.
    ctx.start()
    ctx.ready()
    ctx.sign_in()
    ctx.quit()
    ctx.start()
    ctx.ready(SESSION_READY)
    ctx.post({"type": "logout"})
    ctx.expect(SIGN_FIRST)
    ctx.quit()
    ctx.start()
    ctx.ready(SIGN_FIRST)
    ctx.quit()
    database = os.path.join(ctx.user, "data", "tessaline-scanner", "website", "cookies.sqlite")
    if os.path.exists(database):
        rows = sqlite3.connect(database).execute("SELECT name FROM moz_cookies").fetchall()
        check(not rows, "cookies left after sign-out: %s" % rows)
    mode = os.stat(os.path.join(ctx.user, "data", "tessaline-scanner")).st_mode & 0o777
    check(mode == 0o700, "the app's data folder is %o" % mode)


def case_sign_in_failures(ctx):
    # A website load that fails (a certificate for another name, nothing
    # listening) returns to the scanner view with "sessionError".
    for origin in ("https://alias.tessaline.test", "https://gone.tessaline.test"):
        ctx.set_origin(origin)
        ctx.start()
        ctx.ready()
        ctx.post({"type": "login"})
        ctx.expect(SESSION_ERROR)
        ctx.answers("+1.2.3.4")
        ctx.quit()


def scanner_view_becomes(ctx, visibility, timeout=10):
    """The page's own view of whether it is shown, and focused when shown."""
    deadline = time.monotonic() + timeout
    while True:
        state = ctx.page("return [document.visibilityState, document.hasFocus()];")
        if state == [visibility, visibility == "visible"]:
            return
        if time.monotonic() > deadline:
            raise CheckFailed("the scanner view is %s, not %s" % (state, visibility))
        time.sleep(0.2)


def timed_out_sign_in(ctx, hold):
    """Signs in against a cloud that holds back (lab/sims/fake_cloud.py's
    STORE/hold): the seconds from "login" to "sessionError", which must come
    within the sign-in page's 60 s limit, with the scanner view back."""
    ctx.start()
    ctx.ready()
    with open(os.path.join(ctx.store, "hold"), "w") as f:
        f.write(hold)
    try:
        start = time.monotonic()
        ctx.post({"type": "login"})
        scanner_view_becomes(ctx, "hidden")  # the account panel covers it
        ctx.expect(SESSION_ERROR, 75)
        took = time.monotonic() - start
    finally:
        os.remove(os.path.join(ctx.store, "hold"))
    scanner_view_becomes(ctx, "visible")
    # The limit runs from the app taking "login"; a second is left for the
    # fixture page and the recorder on a busy machine.
    check(took <= 61, "sessionError came %.1f s after login" % took)
    # The scanner view is back and answers.
    ctx.answers(" 1.2.3.4")
    ctx.shot("sign-in-%s-held" % hold)
    ctx.quit()
    return took


def case_sign_in_unanswered(ctx):
    # A cloud that completes the TLS handshake and takes the request, then
    # never answers: at the sign-in page's 60 s limit its load is stopped.
    took = timed_out_sign_in(ctx, "request")
    check(took >= 59.5, "the sign-in load was given up after %.1f s, before its limit" % took)
    check(any(r["path"] == "/auth/login" for r in ctx.requests()), "the request never reached the cloud")
    print("sign-in against a cloud that never answers: sessionError after %.1f s" % took)


def case_sign_in_no_handshake(ctx):
    # A cloud that takes the connection but never starts TLS: given up no
    # later than the limit (the web engine's own limit may end it earlier).
    took = timed_out_sign_in(ctx, "handshake")
    check(not ctx.requests(), "a request reached the cloud: %s" % ctx.requests())
    print("sign-in against a cloud that never completes TLS: sessionError after %.1f s" % took)


def save_dialog(ctx, timeout=20):
    return shown_window("Save the Scan Report", timeout)


def case_save(ctx):
    # Saved by the dialog: the file is the page's zip, and it tests whole.
    ctx.recorder.archive = lab_zip(100000)
    ctx.start()
    ctx.ready()
    length = ctx.page("return window.loadArchive();")
    check(length == len(ctx.recorder.archive), "archive length %s" % length)
    target = os.path.join(ctx.work, "saved", "chosen.zip")
    os.makedirs(os.path.dirname(target))
    before = ctx.screen("before-save-dialog")
    ctx.post(save_message(length))
    dialog = save_dialog(ctx)
    ctx.shot("save-dialog", dialog, over=before)
    xdotool("windowfocus", "--sync", dialog)
    ctx.key("ctrl+a")
    xdotool("type", "--delay", "10", target)
    ctx.key("Return")
    ctx.expect({"type": "action", "status": "saved"}, 30)
    check(open(target, "rb").read() == ctx.recorder.archive, "the saved file is not the page's zip")
    run("unzip", "-t", target)
    chunks = [r["data"] for r in ctx.recorder.records if r["kind"] == "chunk"]
    check([(c["offset"], c["count"]) for c in chunks] == [(0, 49152), (49152, 49152), (98304, length - 98304)],
          "chunks asked: %s" % chunks)
    check(all(c["type"] == "number" for c in chunks), "offset not a number: %s" % chunks)
    # Dismissed: an empty status, nothing written.
    ctx.post(save_message(length, part=8))
    dialog = save_dialog(ctx)
    xdotool("windowfocus", "--sync", dialog)
    ctx.key("Escape")
    ctx.expect({"type": "action", "status": ""})
    ctx.quit()
    check(os.listdir(os.path.dirname(target)) == ["chosen.zip"], "files: %s" % os.listdir(os.path.dirname(target)))


def case_save_bad_chunk(ctx):
    # A chunk of the wrong size, null, or Base64 with a space: "actionError"
    # and no file.
    ctx.recorder.archive = lab_zip(60000)
    ctx.start()
    ctx.ready()
    length = ctx.page("return window.loadArchive();")
    folder = os.path.join(ctx.work, "saved")
    os.makedirs(folder)
    for mode in ("short", "null", "spaces", "throw"):
        ctx.page("window.chunkMode = %s;" % json.dumps(mode))
        ctx.recorder.clear()
        ctx.post(save_message(length))
        dialog = save_dialog(ctx)
        xdotool("windowfocus", "--sync", dialog)
        ctx.key("ctrl+a")
        xdotool("type", "--delay", "10", os.path.join(folder, mode + ".zip"))
        ctx.key("Return")
        ctx.expect({"type": "action", "status": "actionError"})
    check(os.listdir(folder) == [], "files written: %s" % os.listdir(folder))
    # Fields out of their rules fail before any dialog.
    ctx.post(save_message(21))
    ctx.expect({"type": "action", "status": "actionError"})
    ctx.quit()


def case_upload(ctx):
    # Uploaded for the signed-in account: the session first, then the
    # receipt; the cloud keeps exactly the page's zip.
    ctx.recorder.archive = lab_zip(70000)
    ctx.start()
    ctx.ready()
    ctx.sign_in()
    length = ctx.page("return window.loadArchive();")
    ctx.post(save_message(length, part=3, kind="upload", account="someone@else.test"))
    ctx.expect(SESSION_READY)
    ctx.expect({"type": "action", "status": "actionError"})
    ctx.recorder.clear()
    ctx.post(save_message(length, part=3, kind="upload", account="maker@lab.test"))
    ctx.expect(SESSION_READY)
    ctx.expect({"type": "action", "status": "uploaded", "receipt": "5f3c0a9e7d21b4c68e90f1a2b3c4d5e6"}, 60)
    kept = os.path.join(ctx.store, "tessaline-%s-part-3.zip" % SCAN_ID)
    check(open(kept, "rb").read() == ctx.recorder.archive, "the cloud did not get the page's zip")
    ctx.quit()


def case_app_path(ctx):
    # An app folder whose path holds a space and "ł" works like any other.
    folder = ctx.lay_out(os.path.join(ctx.work, "Tessaline Apps ł", "Tessaline Scanner"))
    ctx.start(folder)
    ctx.ready()
    url = [r for r in ctx.recorder.records if r["kind"] == "loaded"][0]["data"]["url"]
    check("%20" in url and "%C5%82" in url, "page URL %s" % url)
    ctx.answers("192.168.1")
    ctx.shot("scanner-view", parts=(PAGE_PART,))
    ctx.quit()





def case_installed(ctx):
    # `cmake --install` lays out the folder the app runs from; with the page
    # and the scan process put in their places it runs from there, also once
    # the folder has moved.
    prefix = os.path.join(ctx.work, "installed")
    run("cmake", "--install", ctx.args.build, "--prefix", prefix, "--component", "Unspecified")
    for part in ("bin/tessaline-scanner", "Resources/ui", "Resources/rtc", "Helpers"):
        check(os.path.exists(os.path.join(prefix, part)), "no %s in the installed folder" % part)
    entry = open(os.path.join(prefix, "share", "applications", APP_ID + ".desktop")).read()
    check('Exec="%s/bin/tessaline-scanner"' % prefix in entry, "desktop entry: %s" % entry)
    moved = os.path.join(ctx.work, "moved ł")
    os.rename(prefix, moved)
    shutil.rmtree(os.path.join(moved, "Resources", "ui"))
    shutil.copytree(os.path.join(HERE, "ui"), os.path.join(moved, "Resources", "ui"))
    shutil.copy2(ctx.args.host, os.path.join(moved, "Helpers", "qv-scanner-host"))
    ctx.start(moved)
    ctx.ready()
    ctx.quit()


def installed_entry(ctx, prefix):
    """Installs the app folder at prefix; its one desktop entry, once
    desktop-file-validate has passed it."""
    run("cmake", "--install", ctx.args.build, "--prefix", prefix, "--component", "Unspecified")
    applications = os.path.join(prefix, "share", "applications")
    check(os.listdir(applications) == [APP_ID + ".desktop"], "desktop entries: %s" % os.listdir(applications))
    entry = os.path.join(applications, APP_ID + ".desktop")
    validated = run("desktop-file-validate", entry, check_status=False)
    said = validated.stdout + validated.stderr
    check(validated.returncode == 0 and "error:" not in said and "warning:" not in said,
          "desktop-file-validate: %s" % said)
    check("StartupWMClass=%s\n" % APP_ID in open(entry).read(), "entry: %s" % open(entry).read())
    program = os.path.join(prefix, "bin", "tessaline-scanner")
    check(exec_program(entry) == program, "Exec names %r, not %r" % (exec_program(entry), program))
    return entry


def exec_program(entry):
    """The one argument of an entry's Exec, read strictly by the Desktop
    Entry rules: the value's string escapes first (only \\s \\n \\t \\r and
    \\\\), then a quoted argument in which '"', '`', '$' and '\\' carry a
    backslash, and a literal '%' is '%%'."""
    value = [line[5:] for line in open(entry).read().splitlines() if line.startswith("Exec=")][0]
    escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    text, i = "", 0
    while i < len(value):
        if value[i] == "\\":
            check(value[i + 1:i + 2] in escapes, "Exec holds an undefined string escape: %s" % value)
            text += escapes[value[i + 1]]
            i += 2
        else:
            text += value[i]
            i += 1
    check(len(text) >= 2 and text[0] == text[-1] == '"', "Exec is not one quoted argument: %s" % value)
    argument, i = "", 1
    while i < len(text) - 1:
        c = text[i]
        if c == "\\":
            check(text[i + 1] in '"`$\\', "Exec escapes %r in its quotes: %s" % (text[i + 1], value))
            argument += text[i + 1]
            i += 2
        elif c == "%":
            check(text[i + 1] == "%", "Exec holds a field code: %s" % value)
            argument += "%"
            i += 2
        else:
            check(c not in '"`$', "Exec holds %r unescaped in its quotes: %s" % (c, value))
            argument += c
            i += 1
    return argument


def case_desktop_entry(ctx):
    # Installed under a path that holds a space, quotes, "$" and "`", the
    # app's desktop entry passes desktop-file-validate and starts it as a
    # desktop does (GLib reads the entry and runs its Exec). The window is
    # the entry's: its app id and its class are the entry's name and its
    # StartupWMClass, so that a shell ties the two together.
    # A "%" in the path is written as the rules say ("%%"), which GLib
    # cannot launch (it looks for the program before it undoes the "%%"):
    # that entry is only validated.
    installed_entry(ctx, os.path.join(ctx.work, "Tessaline 100% ł"))
    prefix = os.path.join(ctx.work, 'Tessaline "Apps" $HOME `date` ł')
    entry = installed_entry(ctx, prefix)
    shutil.rmtree(os.path.join(prefix, "Resources", "ui"))
    shutil.copytree(os.path.join(HERE, "ui"), os.path.join(prefix, "Resources", "ui"))
    shutil.copy2(ctx.args.host, os.path.join(prefix, "Helpers", "qv-scanner-host"))

    ctx.recorder.clear()
    log = open(os.path.join(ctx.work, "app.log"), "ab")
    # gio leaves the app to itself; the session bus lives as long as the sleep.
    ctx.app = subprocess.Popen(["dbus-run-session", "--", "sh", "-c", 'gio launch "$0" && exec sleep 300', entry],
                               env=ctx.environment(), cwd=os.path.join(ctx.user, "home"), stdin=subprocess.DEVNULL,
                               stdout=log, stderr=log, start_new_session=True)
    ctx.ready()
    page = urllib.parse.unquote(urllib.parse.urlparse(ctx.loaded()["data"]["url"]).path)
    check(page == os.path.join(prefix, "Resources", "ui", "index.html"), "the app showed %s" % page)
    window = ctx.window()
    properties = window_strings(window)
    check(properties.get("_GTK_APPLICATION_ID") == [APP_ID], "app id: %s" % properties)
    check(properties.get("WM_CLASS", [None])[-1] == APP_ID, "window class: %s" % properties)
    # Control+Q ends the app; then its session bus goes.
    app = int(xdotool("getwindowpid", window))
    ctx.focus()
    ctx.key("ctrl+q")
    deadline = time.monotonic() + 20
    while process_runs(app):
        check(time.monotonic() < deadline, "the app did not end")
        time.sleep(0.1)
    os.killpg(ctx.app.pid, signal.SIGTERM)
    ctx.ended()


def window_strings(window):
    """A window's string properties, each as its list of strings."""
    properties = {}
    for line in run("xprop", "-id", str(window)).stdout.splitlines():
        name, _, value = line.partition(" = ")
        if "STRING)" in name and value.startswith('"'):
            properties[name.split("(")[0]] = json.loads("[" + value + "]")
    return properties


def process_runs(pid):
    try:
        with open("/proc/%d/stat" % pid) as stat:
            return stat.read().rpartition(")")[2].split()[0] != "Z"
    except OSError:
        return False


CASES = {name[len("case_"):]: function for name, function in globals().items() if name.startswith("case_")}


# --- the lab around a case ----------------------------------------------------


def in_lab(args):
    open(os.path.join(os.environ["CLOUD_LAB_DIR"], "started"), "w").close()
    ctx = Context(args)
    passed = False
    try:
        CASES[args.case](ctx)
        passed = True
    except CheckFailed as failure:
        print("gui case %s failed: %s" % (args.case, failure), file=sys.stderr)
    except Exception:
        traceback.print_exc()
    finally:
        log = os.path.join(ctx.work, "app.log")
        if (not passed or os.environ.get("GUI_CHECK_VERBOSE")) and os.path.exists(log):
            sys.stderr.write("--- app output ---\n" + open(log, errors="replace").read()[-8000:] + "\n")
        ctx.close()
    print("gui case %s: %d passed, %d failed" % (args.case, passed, not passed))
    return 0 if passed else 1


def build_lab(args):
    if os.geteuid() != 0:
        print("gui check: skipped, the lab needs root", file=sys.stderr)
        return SKIPPED
    sys.path.insert(0, os.path.join(TOP, "tests", "app", "cloud"))
    from cloud_lab import make_certificates  # the cloud lab's CA and certificates
    work = tempfile.mkdtemp(prefix="gui-lab-")
    try:
        make_certificates(work)
        for store in ("store0", "store1"):
            os.mkdir(os.path.join(work, store))
        # gone.tessaline.test is the gateway, where nothing listens on 443.
        inner = ('printf "%s cloud.tessaline.test alias.tessaline.test\\n%s rogue.tessaline.test\\n'
                 '%s gone.tessaline.test\\n127.0.0.1 localhost\\n" "$LAB_PRINTER_0" "$LAB_PRINTER_1" "$LAB_GATEWAY"'
                 ' > "$CLOUD_LAB_DIR/hosts"; '
                 'mount --bind "$CLOUD_LAB_DIR/hosts" /etc/hosts; '
                 'mount --bind "$CLOUD_LAB_DIR/ca.pem" /etc/ssl/certs/ca-certificates.crt; '
                 # The web engine's sandboxed processes reach the display through
                 # its socket file: that folder is this lab's own, as other labs
                 # run servers of their own beside it.
                 'mkdir -p /tmp/.X11-unix; mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix; '
                 # A display server that fails to start under load (its keymap
                 # compiler) is tried again; a case that started is not.
                 'for attempt in 1 2 3; do '
                 '  if "$@"; then exit 0; else status=$?; fi; '
                 '  if [ -e "$CLOUD_LAB_DIR/started" ]; then exit "$status"; fi; '
                 'done; exit "$status"')
        printers = []
        for name, store in (("cloud", "store0"), ("rogue", "store1")):
            printers += ["--printer", "fake_cloud --cert %s --key %s --store %s" % (
                shlex.quote(os.path.join(work, name + ".pem")), shlex.quote(os.path.join(work, name + ".key")),
                shlex.quote(os.path.join(work, store)))]
        env = dict(os.environ, CLOUD_LAB_DIR=work)
        me = [os.path.abspath(__file__), "--app", args.app, "--host", args.host, "--shots", args.shots,
          *(["--build", args.build] if args.build else []), args.case]
        command = ["/usr/bin/python3", RUNNER, "--timeout", str(args.timeout), *printers, "--",
                   "sh", "-ec", inner, "gui-lab", XVFB, "/usr/bin/python3", *me]
        return subprocess.run(command, env=env).returncode
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--app", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--build", help="the build tree, for the installed layout")
    parser.add_argument("--timeout", type=int, default=150)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    if os.environ.get("CLOUD_LAB_DIR") and os.environ.get("DISPLAY"):
        return in_lab(args)
    return build_lab(args)


if __name__ == "__main__":
    sys.exit(main())

