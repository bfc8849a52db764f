#!/usr/bin/python3
"""A multicast DNS responder for the lab that answers legacy-unicast queries
(RFC 6762 section 6.7) from its own small zone, correctly or in one hostile
way. Written from RFC 1035, RFC 6762 and RFC 6763.

    /usr/bin/python3 lab/sims/mdns_hostile.py --address A [--variant V] [--host-name H]

Its zone: the host H.local (default hostile-A with dashes) at A; the type
_moonraker._tcp with the instance "Hostile Moon" (port 7125) and the type
_ipp._tcp with the instance "Hostile 3D" (port 631, TXT pdl=model/3mf), both
on H.local, and the enumeration of both types. It joins 224.0.0.251 on eth0,
listens on port 5353, and answers each query that comes from another port
with one unicast reply to the querier: the query's id, the questions echoed,
every record that answers them (names compressed as responders do, also
inside PTR and SRV data), TTL 10.

Variants (every reply is spoiled the same way):
  normal          the zone as it is
  loop            the first answer's name is a pointer to itself
  forward         the first answer's name points forwards, into its own data
  long-name       the first answer's name has five 63-byte labels in front (over 255 bytes)
  long-label      the first answer's name starts with a 64-byte label
  truncated       the reply ends 5 bytes into the last record's fixed part
  rdlength        the last record's data length reaches 50 bytes past the end
  wrong-id        the reply carries another id
  wrong-port      the reply comes from another port than 5353
  not-response    the reply's response bit is clear
  rcode           the reply says "server failure"
  goodbye         every record with TTL 0
  oversize        the reply is padded past 9000 bytes with one more TXT record
  flood-types     the enumeration names 300 types _flood-NNN._tcp, each with
                  one instance "Flood NNN" (port 9000 + N, TXT pdl=model/3mf)
  flood-instances _ipp._tcp has 30 instances "Flood Printer NN" (TXT pdl=model/3mf)
  flood-addresses H.local has 30 addresses: A and .100 to .128 of A's /24

READY goes to standard output once it listens; SIGTERM or SIGINT ends it.
"""

import sys

sys.dont_write_bytecode = True

import argparse  # noqa: E402
import select  # noqa: E402
import signal  # noqa: E402
import socket  # noqa: E402
import struct  # noqa: E402
import threading  # noqa: E402

GROUP = "224.0.0.251"
PORT = 5353
TTL = 10
A, PTR, TXT, SRV = 1, 12, 16, 33
VARIANTS = ("normal", "loop", "forward", "long-name", "long-label", "truncated", "rdlength", "wrong-id",
            "wrong-port", "not-response", "rcode", "goodbye", "oversize", "flood-types", "flood-instances",
            "flood-addresses")


def labels(name):
    return [label for label in name.rstrip(".").split(".") if label]


def key(name):
    return ".".join(labels(name)).lower()


def txt_data(strings):
    return b"".join(bytes([len(s.encode())]) + s.encode() for s in strings) or b"\0"


class Zone:
    def __init__(self, address, host, variant):
        self.host = host + ".local"
        self.types = {}      # type -> [(instance, port, txt strings)]
        self.addresses = [address]
        self.types["_moonraker._tcp.local"] = [("Hostile Moon", 7125, ["version=1"])]
        self.types["_ipp._tcp.local"] = [("Hostile 3D", 631, ["pdl=application/pdf,model/3mf"])]
        if variant == "flood-types":
            for n in range(300):
                self.types["_flood-%03d._tcp.local" % n] = [("Flood %03d" % n, 9000 + n, ["pdl=model/3mf"])]
        if variant == "flood-instances":
            self.types["_ipp._tcp.local"] = [("Flood Printer %02d" % n, 631, ["pdl=model/3mf"]) for n in range(30)]
        if variant == "flood-addresses":
            base = address.rsplit(".", 1)[0]
            self.addresses += ["%s.%d" % (base, 100 + n) for n in range(29)]

    def answers(self, qname, qtype):
        """(name, type, data parts) of every record answering one question; data
        parts are bytes or ("name", text) for a name that may be compressed."""
        out = []
        k = key(qname)
        if k == "_services._dns-sd._udp.local" and qtype == PTR:
            out += [(qname, PTR, [("name", t)]) for t in self.types]
        for t, instances in self.types.items():
            if k == key(t) and qtype == PTR:
                out += [(qname, PTR, [("name", "%s.%s" % (i, t))]) for i, _, _ in instances]
            for instance, port, txt in instances:
                if k != key("%s.%s" % (instance, t)):
                    continue
                if qtype == SRV:
                    out.append((qname, SRV, [struct.pack("!HHH", 0, 0, port), ("name", self.host)]))
                if qtype == TXT:
                    out.append((qname, TXT, [txt_data(txt)]))
        if k == key(self.host) and qtype == A:
            out += [(qname, A, [socket.inet_aton(a)]) for a in self.addresses]
        return out


class Writer:
    """A DNS message under construction, with name compression."""

    def __init__(self):
        self.data = bytearray()
        self.offsets = {}

    def name(self, text, compress=True):
        parts = labels(text)
        for index in range(len(parts)):
            suffix = ".".join(parts[index:]).lower()
            if compress and suffix in self.offsets:
                self.data += struct.pack("!H", 0xC000 | self.offsets[suffix])
                return
            if len(self.data) < 0x3FFF:
                self.offsets.setdefault(suffix, len(self.data))
            raw = parts[index].encode()
            self.data += bytes([len(raw)]) + raw
        self.data += b"\0"


def parse_query(data):
    """(id, [(name, type)]) of a query with uncompressed question names, or None."""
    if len(data) < 12:
        return None
    qid, flags, qd = struct.unpack("!HHH", data[:6])
    if flags & 0x8000:
        return None
    at, questions = 12, []
    for _ in range(qd):
        parts = []
        while True:
            if at >= len(data):
                return None
            length = data[at]
            if length == 0:
                at += 1
                break
            if length > 63 or at + 1 + length > len(data):
                return None
            parts.append(data[at + 1:at + 1 + length].decode("utf-8", "replace"))
            at += 1 + length
        if at + 4 > len(data):
            return None
        qtype, _ = struct.unpack("!HH", data[at:at + 4])
        at += 4
        questions.append((".".join(parts), qtype))
    return qid, questions


def reply(zone, variant, qid, questions):
    records = [r for q in questions for r in zone.answers(*q)]
    if not records:
        return None
    w = Writer()
    flags = 0x8400
    if variant == "not-response":
        flags = 0x0400
    if variant == "rcode":
        flags |= 2
    w.data += struct.pack("!HHHHHH", (qid + 1) & 0xFFFF if variant == "wrong-id" else qid, flags,
                          len(questions), len(records) + (1 if variant == "oversize" else 0), 0, 0)
    for name, qtype in questions:
        w.name(name)
        w.data += struct.pack("!HH", qtype, 1)
    last_fixed = 0
    for index, (name, rtype, parts) in enumerate(records):
        first = index == 0
        start = len(w.data)
        if first and variant == "loop":
            w.data += struct.pack("!H", 0xC000 | start)
        elif first and variant == "forward":
            w.data += struct.pack("!H", 0xC000 | (start + 2 + 10))
        elif first and variant == "long-name":
            for _ in range(5):
                w.data += bytes([63]) + b"a" * 63
            w.name(name, compress=False)
        elif first and variant == "long-label":
            w.data += bytes([64]) + b"b" * 64
            w.name(name, compress=False)
        else:
            w.name(name)
        last_fixed = len(w.data)
        w.data += struct.pack("!HHIH", rtype, 0x8001, 0 if variant == "goodbye" else TTL, 0)
        data_start = len(w.data)
        for part in parts:
            if isinstance(part, tuple):
                # The forward pointer above aims here: an uncompressed name.
                w.name(part[1], compress=not (first and variant == "forward"))
            else:
                w.data += part
        struct.pack_into("!H", w.data, data_start - 2, len(w.data) - data_start)
    if variant == "oversize":
        w.name(zone.host)
        pad = b"".join(bytes([255]) + b"p" * 255 for _ in range(36))
        w.data += struct.pack("!HHIH", TXT, 1, TTL, len(pad)) + pad
    if variant == "truncated":
        del w.data[last_fixed + 5:]
    if variant == "rdlength":
        length = struct.unpack_from("!H", w.data, last_fixed + 8)[0]
        struct.pack_into("!H", w.data, last_fixed + 8, length + 50)
    return bytes(w.data)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--address", required=True)
    parser.add_argument("--variant", default="normal", choices=VARIANTS)
    parser.add_argument("--host-name")
    args = parser.parse_args()
    zone = Zone(args.address, args.host_name or "hostile-" + args.address.replace(".", "-"), args.variant)

    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("0.0.0.0", PORT))
    listener.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                        socket.inet_aton(GROUP) + socket.inet_aton(args.address))
    other_port = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other_port.bind((args.address, 0))

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print("READY", flush=True)
    while not stop.is_set():
        readable, _, _ = select.select([listener], [], [], 0.2)
        if not readable:
            continue
        data, (source, port) = listener.recvfrom(9000)
        if port == PORT:
            continue  # multicast queries of other responders: not ours to answer
        query = parse_query(data)
        if query is None:
            continue
        out = reply(zone, args.variant, *query)
        if out is None:
            continue
        sender = other_port if args.variant == "wrong-port" else listener
        try:
            sender.sendto(out, (source, port))
        except OSError as error:
            print("send to %s:%d failed: %s" % (source, port, error), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
