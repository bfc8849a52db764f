#!/usr/bin/python3
"""A TLS peer for client tests, one behaviour per listening port.

    tls_peer.py --address A --ca-dir DIR [--name NAME] [--listen PORT:BEHAVIOUR]...

Certificates come from the printer lab's CA in DIR (ca.pem and ca.key, made
by the build) unless a behaviour says otherwise; the leaf's one common name
is NAME (default 01P00A000000001).

Behaviours (default: 8883:echo):
  echo        TLS, then every byte received is sent back
  greet       TLS, then "hello" and a close notification, and the connection ends
  big         TLS, then 100000 bytes ("0123456789" over and over) and the connection stays open
  stall       accepts the TCP connection and never answers
  hangup      accepts the TCP connection and closes it at once
  anonymous   TLS 1.2 offering only suites without a certificate
  foreign-ca  TLS with a leaf from a throwaway CA that no client trusts
  wrong-name  TLS with a leaf whose common name is "X" followed by NAME's first 14 characters
Prints READY once every port listens; serves until SIGTERM.
"""

import sys

sys.dont_write_bytecode = True

import argparse  # noqa: E402
import os  # noqa: E402
import shutil  # noqa: E402
import signal  # noqa: E402
import socket  # noqa: E402
import ssl  # noqa: E402
import tempfile  # noqa: E402
import threading  # noqa: E402

import labtls  # noqa: E402

BIG_BYTES = 100000


def context_for(behaviour, args, workdir):
    if behaviour in ("stall", "hangup"):
        return None
    if behaviour == "anonymous":
        return labtls.server_context(None, anonymous=True)
    name = args.name
    if behaviour == "wrong-name":
        name = "X" + args.name[:14]
    leaf = labtls.make_leaf(args.ca_dir, workdir, [name], foreign_ca=behaviour == "foreign-ca", tag=behaviour)
    return labtls.server_context(leaf)


def serve_one(connection, behaviour, context):
    held = []
    try:
        if behaviour == "stall":
            held.append(connection)
            threading.Event().wait()
        if behaviour == "hangup":
            return
        tls = context.wrap_socket(connection, server_side=True)
        if behaviour == "greet":
            tls.sendall(b"hello")
            tls.unwrap()
            return
        if behaviour == "big":
            tls.sendall((b"0123456789" * (BIG_BYTES // 10 + 1))[:BIG_BYTES])
            while tls.recv(4096):
                pass
            return
        while True:
            data = tls.recv(65536)
            if not data:
                return
            tls.sendall(data)
    except (OSError, ssl.SSLError):
        pass
    finally:
        connection.close()


def serve(server, behaviour, context, stop):
    labtls.serve_connections(server, stop, lambda connection: threading.Thread(
        target=serve_one, args=(connection, behaviour, context), daemon=True).start())


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--address", required=True)
    parser.add_argument("--ca-dir", required=True)
    parser.add_argument("--name", default="01P00A000000001")
    parser.add_argument("--listen", action="append", default=[])
    args = parser.parse_args()
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    workdir = tempfile.mkdtemp(prefix="tls-peer-%d-" % os.getpid())
    try:
        for entry in args.listen or ["8883:echo"]:
            port_text, _, behaviour = entry.partition(":")
            if behaviour not in ("echo", "greet", "big", "stall", "hangup", "anonymous", "foreign-ca", "wrong-name"):
                raise SystemExit("unknown behaviour %r" % behaviour)
            context = context_for(behaviour, args, workdir)
            server = socket.create_server((args.address, int(port_text)))
            threading.Thread(target=serve, args=(server, behaviour, context, stop), daemon=True).start()
        print("READY", flush=True)
        stop.wait()
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    main()
