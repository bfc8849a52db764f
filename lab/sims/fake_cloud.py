#!/usr/bin/python3
"""A fake of the maker's cloud service for the desktop app's cloud account,
over HTTPS with a certificate of the test's own lab CA.

    fake_cloud.py --address A --cert PEM --key PEM --store DIR [--port 443]

The session cookie "session=lab-VARIANT" picks the answer:

  GET /desktop-scanner/session
    ok          200 {"authenticated": true, "email": "maker@lab.test", "csrf_token": "lab-csrf-token"}
    401 403 500 that status with a small JSON body
    302         302 to /desktop-scanner/session-moved (which answers like ok)
    no-auth     200 with "authenticated": false
    exact       200, a valid session reply of exactly 65,536 bytes
    over        200, the same of 65,537 bytes
    announced   Content-Length: 65,537 and that many bytes
    endless     200 without a length, bytes until the client leaves (10 s at most)
    short       Content-Length: 200, 50 bytes sent, connection closed
    long        Content-Length: 20 while 100 bytes follow
    slow        answers after 20 s
  POST /desktop-scanner/reports
    The body must be the app's multipart form (consent "1", then the report
    as application/zip) with an upper-case UUID v4 boundary, "X-CSRF-TOKEN:
    lab-csrf-token" and "Accept: application/json"; else 400 (403 for the
    token). The archive is kept as STORE/<its file name>. Answers:
    receipt-ok 201 with a true receipt; receipt-upper 200 with its id and
    digest in capitals; receipt-202, receipt-state ("complete"),
    receipt-kind ("report"), receipt-size (one byte more), receipt-id31,
    receipt-sha (digest of other bytes): a wrong receipt each.
    upload-slow reads the body slowly but steadily (64 KiB every 25 ms,
    about 2.5 MiB/s), then answers as receipt-ok; upload-stuck reads its
    first 64 KiB, then nothing more and never answers (until the client
    leaves, 30 s at most).

The service's own pages, for the app's website view (text/html):
  GET /auth/login    the sign-in form (e-mail, password, a hidden "variant"
                     "ok" and "next" "/"), followed by the script in
                     STORE/sign-in.js when the test wrote one
  POST /auth/login   e-mail maker@lab.test and any password: 303 to "next"
                     with the cookie session=lab-VARIANT (a day, Secure,
                     HttpOnly); anything else: the form again
  GET /auth/file.bin a body the view cannot show (application/octet-stream)
  GET / and any other /auth/ page: a small page naming its path

A server that is reached but does not answer, while the file STORE/hold
holds one of these words:
  request    the TLS handshake completes, the request is read and logged,
             and no answer ever comes (until the client leaves, 120 s at most)
  handshake  the connection is accepted and the TLS handshake never starts

Every request is appended to STORE/requests.jsonl (method, path, headers).
Prints READY once it listens. Run it only inside a lab namespace.
"""

import argparse
import hashlib
import html
import json
import os
import re
import socketserver
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

SESSION = {"authenticated": True, "email": "maker@lab.test", "csrf_token": "lab-csrf-token"}
TOKEN = "lab-csrf-token"
RECEIPT_ID = "5f3c0a9e7d21b4c68e90f1a2b3c4d5e6"
MAX_UPLOAD = 256 * 1048576
BOUNDARY = re.compile(r"multipart/form-data; boundary=([0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12})")

SIGN_IN_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Sign in</title></head>
<body style="font-family: sans-serif; margin: 40px"><h1>Sign in to Tessaline Cloud</h1>%s
<form method="post" action="/auth/login">
<p><label>E-mail <input id="email" name="email" type="email" autofocus></label></p>
<p><label>Password <input id="password" name="password" type="password"></label></p>
<input id="variant" name="variant" type="hidden" value="ok"><input id="next" name="next" type="hidden" value="/">
<p><button type="submit">Sign in</button></p></form>
<script>%s</script></body></html>"""
PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Tessaline Cloud</title></head>
<body style="font-family: sans-serif; margin: 40px"><h1>Tessaline Cloud</h1><p id="path">%s</p></body></html>"""
VARIANT = re.compile(r"[A-Za-z0-9-]{1,40}")

store = "."
log_lock = threading.Lock()


def hold_mode():
    try:
        with open(os.path.join(store, "hold")) as mode:
            return mode.read().strip()
    except OSError:
        return ""


def hold(connection, limit):
    """Keeps a connection open without a word until the client leaves."""
    connection.settimeout(limit)
    try:
        while connection.recv(65536):
            pass
    except OSError:
        pass


def session_of_size(size, **changes):
    reply = dict(SESSION, **changes)
    reply["pad"] = ""
    base = len(json.dumps(reply, separators=(",", ":")).encode())
    reply["pad"] = "x" * (size - base)
    return json.dumps(reply, separators=(",", ":")).encode()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        entry = {"method": self.command, "path": self.path,
                 "headers": {name.lower(): value for name, value in self.headers.items()}}
        with log_lock, open(os.path.join(store, "requests.jsonl"), "a") as log:
            log.write(json.dumps(entry) + "\n")

    def variant(self):
        for part in self.headers.get("Cookie", "").split(";"):
            name, _, value = part.strip().partition("=")
            if name == "session" and value.startswith("lab-"):
                return value[4:]
        return None

    def answer(self, status, body, length=None, close=False, content_type="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def sign_in_page(self, error=""):
        script = ""
        path = os.path.join(store, "sign-in.js")
        if os.path.exists(path):
            with open(path) as source:
                script = source.read()
        body = SIGN_IN_PAGE % (error, script)
        self.answer(200, body.encode(), content_type="text/html; charset=utf-8")

    def page(self):
        if self.path == "/auth/login":
            return self.sign_in_page()
        if self.path == "/auth/file.bin":
            return self.answer(200, bytes(64), content_type="application/octet-stream")
        self.answer(200, (PAGE % html.escape(self.path)).encode(), content_type="text/html; charset=utf-8")

    def sign_in(self, body):
        form = urllib.parse.parse_qs(body.decode("utf-8", "replace"))
        email = form.get("email", [""])[0]
        variant = form.get("variant", ["ok"])[0]
        target = form.get("next", ["/"])[0]
        if email != "maker@lab.test" or not form.get("password", [""])[0] or not VARIANT.fullmatch(variant):
            return self.sign_in_page('<p id="error">Wrong e-mail or password.</p>')
        self.send_response(303)
        self.send_header("Location", target if target.startswith("/") else "/")
        self.send_header("Set-Cookie", "session=lab-%s; Path=/; Max-Age=86400; Secure; HttpOnly" % variant)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def held(self):
        if hold_mode() != "request":
            return False
        self.close_connection = True
        hold(self.connection, 120)
        return True

    def read_body(self, length, slow):
        if not slow:
            return self.rfile.read(length)
        parts = []
        while length > 0:
            part = self.rfile.read(min(length, 65536))
            if not part:
                break
            parts.append(part)
            length -= len(part)
            time.sleep(0.025)
        return b"".join(parts)

    def do_GET(self):
        self.record()
        if self.held():
            return
        if self.path == "/" or self.path.startswith("/auth/"):
            return self.page()
        if self.path == "/desktop-scanner/session-moved":
            return self.answer(200, json.dumps(SESSION).encode())
        if self.path != "/desktop-scanner/session":
            return self.answer(404, b"{}")
        variant = self.variant()
        if variant == "ok":
            self.answer(200, json.dumps(SESSION).encode())
        elif variant in ("401", "403", "500"):
            self.answer(int(variant), b'{"error":"lab"}')
        elif variant == "302":
            self.send_response(302)
            self.send_header("Location", "/desktop-scanner/session-moved")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif variant == "no-auth":
            self.answer(200, json.dumps(dict(SESSION, authenticated=False)).encode())
        elif variant == "exact":
            self.answer(200, session_of_size(65536))
        elif variant == "over":
            self.answer(200, session_of_size(65537))
        elif variant == "announced":
            self.answer(200, session_of_size(65537), close=True)
        elif variant == "endless":
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            deadline = time.monotonic() + 10
            try:
                while time.monotonic() < deadline:
                    self.wfile.write(b" " * 4096)
                    self.wfile.flush()
                    time.sleep(0.001)
            except OSError:
                pass
        elif variant == "short":
            self.answer(200, json.dumps(SESSION).encode()[:50], length=200, close=True)
        elif variant == "long":
            self.answer(200, json.dumps(SESSION).encode().ljust(100), length=20, close=True)
        elif variant == "slow":
            time.sleep(20)
            self.answer(200, json.dumps(SESSION).encode(), close=True)
        else:
            self.answer(401, b'{"error":"no session"}')

    def do_POST(self):
        self.record()
        if self.held():
            return
        length = int(self.headers.get("Content-Length", "0"))
        if length > MAX_UPLOAD:
            return self.answer(413, b"{}", close=True)
        variant = self.variant() or ""
        if self.path == "/desktop-scanner/reports" and variant == "upload-stuck":
            self.rfile.read(min(length, 65536))
            self.close_connection = True
            return hold(self.connection, 30)
        body = self.read_body(length, slow=self.path == "/desktop-scanner/reports" and variant == "upload-slow")
        if self.path == "/auth/login":
            return self.sign_in(body)
        if self.path != "/desktop-scanner/reports":
            return self.answer(404, b"{}")
        if self.headers.get("X-CSRF-TOKEN") != TOKEN:
            return self.answer(403, b'{"error":"csrf"}')
        match = BOUNDARY.fullmatch(self.headers.get("Content-Type", ""))
        if not match or self.headers.get("Accept") != "application/json":
            return self.answer(400, b'{"error":"headers"}')
        boundary = match.group(1).encode()
        head = (b"--" + boundary + b'\r\nContent-Disposition: form-data; name="consent"\r\n\r\n1\r\n'
                b"--" + boundary + b'\r\nContent-Disposition: form-data; name="report"; filename="')
        tail = b"\r\n--" + boundary + b"--\r\n"
        if not body.startswith(head) or not body.endswith(tail):
            return self.answer(400, b'{"error":"form"}')
        rest = body[len(head):len(body) - len(tail)]
        name, separator, archive = rest.partition(b'"\r\nContent-Type: application/zip\r\n\r\n')
        if not separator or not re.fullmatch(rb"[A-Za-z0-9.-]{1,200}", name):
            return self.answer(400, b'{"error":"part"}')
        with open(os.path.join(store, name.decode()), "wb") as kept:
            kept.write(archive)

        digest = hashlib.sha256(archive).hexdigest()
        receipt = {"receipt_id": RECEIPT_ID, "state": "completed", "kind": "scan", "size": len(archive),
                   "sha256": digest}
        status = 201
        if variant == "receipt-upper":
            status = 200
            receipt.update(receipt_id=RECEIPT_ID.upper(), sha256=digest.upper())
        elif variant == "receipt-202":
            status = 202
        elif variant == "receipt-state":
            receipt["state"] = "complete"
        elif variant == "receipt-kind":
            receipt["kind"] = "report"
        elif variant == "receipt-size":
            receipt["size"] = len(archive) + 1
        elif variant == "receipt-id31":
            receipt["receipt_id"] = RECEIPT_ID[1:]
        elif variant == "receipt-sha":
            receipt["sha256"] = hashlib.sha256(archive + b"x").hexdigest()
        self.answer(status, json.dumps(receipt).encode())


class Server(ThreadingHTTPServer):
    daemon_threads = True
    context = None

    def server_bind(self):
        # HTTPServer would look its own address up in DNS; the lab has none.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def finish_request(self, request, client_address):
        # The handshake runs in the connection's own thread, so that a client
        # that never completes it holds no one else.
        if hold_mode() == "handshake":
            return hold(request, 120)
        request.settimeout(30)
        try:
            connection = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        connection.settimeout(None)
        try:
            super().finish_request(connection, client_address)
        finally:
            self.shutdown_request(connection)


def main():
    global store
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--port", type=int, default=443)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--store", required=True)
    args = parser.parse_args()
    store = args.store
    server = Server((args.address, args.port), Handler)
    server.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    server.context.load_cert_chain(args.cert, args.key)
    print("READY", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
