#!/usr/bin/python3
"""Captures multicast DNS replies on a lab LAN as seed files for the DNS
message parser's tests and fuzz corpus: sends legacy-unicast queries (from an
ephemeral port, as the engine does) to 224.0.0.251:5353 on the lab interface
and writes every reply to OUT/NAME-N.bin.

    capture_mdns_replies.py OUT NAME:QTYPE:QNAME [NAME:QTYPE:QNAME...]

QTYPE is PTR, SRV, TXT, A or SRV+TXT. Run inside a lab's scanner namespace
(lab/run_lab_test.py ... -- capture_mdns_replies.py ...); it sends nothing
anywhere else.
"""

import os
import random
import select
import socket
import struct
import sys
import time

TYPES = {"A": 1, "PTR": 12, "TXT": 16, "SRV": 33}


def wire(name):
    out = b""
    for label in name.rstrip(".").split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def query(qid, qname, qtypes):
    out = struct.pack("!HHHHHH", qid, 0, len(qtypes), 0, 0, 0)
    for qtype in qtypes:
        out += wire(qname) + struct.pack("!HH", TYPES[qtype], 1)
    return out


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    out_dir = sys.argv[1]
    address = os.environ["LAB_SCANNER_ADDR"]
    for spec in sys.argv[2:]:
        name, qtype, qname = spec.split(":", 2)
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((address, 0))
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(address))
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, 255)
        sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_LOOP, 0)
        sock.sendto(query(random.getrandbits(16), qname, qtype.split("+")), ("224.0.0.251", 5353))
        count = 0
        deadline = time.monotonic() + 1.5
        while time.monotonic() < deadline:
            readable, _, _ = select.select([sock], [], [], max(0.0, deadline - time.monotonic()))
            if not readable:
                continue
            data, source = sock.recvfrom(9000)
            path = os.path.join(out_dir, "%s-%d.bin" % (name, count))
            with open(path, "wb") as stream:
                stream.write(data)
            print("%s: %d bytes from %s:%d" % (path, len(data), source[0], source[1]), file=sys.stderr)
            count += 1
        sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
