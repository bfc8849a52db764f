#!/usr/bin/python3
"""An HTTP peer for transport tests, one behaviour per listening port.

    http_probe.py --address A [--listen PORT:BEHAVIOUR]...

Behaviours (default: 80:json):
  json       200 application/json (206 with Content-Range when a Range header
             came) describing the request: {"accept", "accept_encoding",
             "api_key_matches" (X-Api-Key equals the lab key), "pad", "path",
             "range" (the Range header or null), "user_agent"}; the query
             "pad=N" makes "pad" N bytes long. ETag and Last-Modified are set.
  challenge  401 with N WWW-Authenticate headers (query "n=N", default 3).
  redirect   302 Found with Location: /moved and a small JSON body.
  stall      reads the request and never answers.
  stream     200 video/x-flv without a length: 1000-byte chunks every 20 ms
             for 10 s, or until the client leaves.
  stats      200 application/json {"connections": {"PORT": count, ...}}: the
             connections every other port has accepted so far.
Prints READY once every port listens.
"""

import argparse
import json
import socket
import threading
import time
from urllib.parse import parse_qs, urlsplit

LAB_API_KEY = "lab-secret-7f3a9c"
MAX_HEAD = 65536
MAX_PAD = 2 * 1048576

connections = {}
connections_lock = threading.Lock()


def read_head(conn):
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        head += chunk
        if len(head) > MAX_HEAD:
            return None
    return head.split(b"\r\n\r\n", 1)[0].decode("latin-1")


def parse_head(head):
    lines = head.split("\r\n")
    method, target, _ = (lines[0].split(" ") + ["", "", ""])[:3]
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return method, target, headers


def respond(conn, status, headers, body=b""):
    head = "HTTP/1.1 %s\r\n" % status
    for name, value in headers:
        head += "%s: %s\r\n" % (name, value)
    head += "Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
    conn.sendall(head.encode("latin-1") + body)


def query_number(target, name, default, limit):
    values = parse_qs(urlsplit(target).query).get(name)
    if not values:
        return default
    return max(0, min(int(values[0]), limit))


def serve_json(conn, target, headers):
    facts = {
        "accept": headers.get("accept"),
        "accept_encoding": headers.get("accept-encoding"),
        "api_key_matches": headers.get("x-api-key") == LAB_API_KEY,
        "pad": "x" * query_number(target, "pad", 0, MAX_PAD),
        "path": target,
        "range": headers.get("range"),
        "user_agent": headers.get("user-agent"),
    }
    body = json.dumps(facts, sort_keys=True, separators=(",", ":")).encode()
    extra = [("Content-Type", "application/json"), ("ETag", '"lab-1"'),
             ("Last-Modified", "Tue, 02 Jan 2024 10:00:00 GMT")]
    if "range" in headers:
        extra.append(("Content-Range", "bytes %s/100000" % headers["range"].partition("=")[2]))
        respond(conn, "206 Partial Content", extra, body)
    else:
        respond(conn, "200 OK", extra, body)


def serve_stream(conn):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\nConnection: close\r\n\r\n")
    until = time.monotonic() + 10
    while time.monotonic() < until:
        conn.sendall(b"F" * 1000)
        time.sleep(0.02)


def handle(conn, port, behaviour):
    try:
        head = read_head(conn)
        if head is None:
            return
        _, target, headers = parse_head(head)
        if behaviour == "json":
            serve_json(conn, target, headers)
        elif behaviour == "challenge":
            count = query_number(target, "n", 3, 50)
            challenges = [("WWW-Authenticate", 'Digest realm="lab", nonce="n%d", qop="auth"' % i)
                          for i in range(count)]
            respond(conn, "401 Unauthorized", challenges + [("Content-Type", "text/plain")], b"no")
        elif behaviour == "redirect":
            respond(conn, "302 Found", [("Location", "/moved"), ("Content-Type", "application/json")],
                    b'{"redirect":true}')
        elif behaviour == "stall":
            while conn.recv(4096):
                pass
        elif behaviour == "stream":
            serve_stream(conn)
        elif behaviour == "stats":
            with connections_lock:
                counts = {str(p): n for p, n in connections.items() if p != port}
            respond(conn, "200 OK", [("Content-Type", "application/json")],
                    json.dumps({"connections": counts}, sort_keys=True, separators=(",", ":")).encode())
    except (ConnectionError, OSError):
        pass  # clients may leave at any moment
    finally:
        conn.close()


def listen(address, port, behaviour):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, port))
    server.listen(16)
    with connections_lock:
        connections[port] = 0

    def accept_loop():
        while True:
            conn, _ = server.accept()
            with connections_lock:
                connections[port] += 1
            threading.Thread(target=handle, args=(conn, port, behaviour), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()


BEHAVIOURS = ("json", "challenge", "redirect", "stall", "stream", "stats")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--listen", action="append", default=[])
    args = parser.parse_args()
    for spec in args.listen or ["80:json"]:
        port_text, _, behaviour = spec.partition(":")
        if behaviour not in BEHAVIOURS:
            raise SystemExit("unknown behaviour %r" % behaviour)
        listen(args.address, int(port_text), behaviour)
    print("READY", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
