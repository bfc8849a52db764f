"""A scripted MQTT 3.1.1 broker for the CC2 printer simulator
(cc2_printer.py --raw BEHAVIOUR), written with plain sockets for what a real
broker never does. It serves the printer itself: registration, requests and
pushes go through the printer model of cc2_printer.py.

Behaviours:
  printer        a working printer: CONNACK 0, SUBACK granting QoS 0, the
                 registration reply, replies, PINGRESP and pushes
  coalesced      as printer, but the SUBACK and the registration reply leave
                 in one write, before the client has even asked
  dribble        as printer, every packet written one byte at a time
  retained       as printer, with a retained message on the status topic and
                 a message on a foreign topic ahead of every reply
  silent-status  as printer, but status requests are never answered
  no-connack     accepts and reads, never answers
  connack-2      CONNACK with return code 2 (identifier rejected)
  connack-5      CONNACK with return code 5 (not authorized)
  suback-80      SUBACK refusing the second filter (0x80)
  suback-qos1    SUBACK granting QoS 1 to the second filter
  qos1-publish   a QoS 1 PUBLISH on the status topic after the registration
  big-packet     after the SUBACK, a PUBLISH header announcing 40000 bytes
"""

import json
import socket
import struct
import threading
import time

WORKING = ("printer", "coalesced", "dribble", "retained", "silent-status", "qos1-publish")


def listen(address, port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, port))
    listener.listen(8)
    return listener


def serve(listener, printer, args, stop):
    listener.settimeout(0.2)
    while not stop.is_set():
        try:
            conn, _ = listener.accept()
        except socket.timeout:
            continue
        threading.Thread(target=Connection(conn, printer, args, stop).run, daemon=True).start()


def remaining_length(n):
    out = bytearray()
    while True:
        digit = n % 128
        n //= 128
        out.append(digit | (0x80 if n else 0))
        if not n:
            return bytes(out)


def packet(first, body=b""):
    return bytes([first]) + remaining_length(len(body)) + body


def text(value):
    return struct.pack(">H", len(value)) + value


def publish(topic, payload, qos=0, retain=False):
    body = text(topic.encode())
    if qos:
        body += struct.pack(">H", 1)
    return packet(0x30 | (qos << 1) | (1 if retain else 0), body + payload.encode())


class Connection:
    def __init__(self, conn, printer, args, stop):
        self.conn = conn
        self.printer = printer
        self.args = args
        self.stop = stop
        self.behaviour = args.raw
        self.prefix = "elegoo/%s" % args.sn
        self.client = ""
        self.buffer = b""
        self.registered = False
        self.next_push = 0.0

    def send(self, data):
        if self.behaviour == "dribble":
            for i in range(len(data)):
                self.conn.sendall(data[i:i + 1])
                time.sleep(0.002)
        else:
            self.conn.sendall(data)

    def take_packet(self):
        """The next whole packet in the buffer: (type, flags, body), or None."""
        if len(self.buffer) < 2:
            return None
        length, multiplier, at = 0, 1, 1
        while True:
            if at >= len(self.buffer) or at > 4:
                return None
            digit = self.buffer[at]
            length += (digit & 0x7F) * multiplier
            multiplier *= 128
            at += 1
            if not digit & 0x80:
                break
        if len(self.buffer) < at + length:
            return None
        first, body = self.buffer[0], self.buffer[at:at + length]
        self.buffer = self.buffer[at + length:]
        return first >> 4, first & 0x0F, body

    def run(self):
        self.conn.settimeout(0.1)
        try:
            while not self.stop.is_set():
                try:
                    data = self.conn.recv(4096)
                    if not data:
                        return
                    self.buffer += data
                except socket.timeout:
                    pass
                while (taken := self.take_packet()) is not None:
                    self.handle(*taken)
                self.push_when_due()
        except OSError:
            return
        finally:
            self.conn.close()

    def push_when_due(self):
        if not self.registered or self.behaviour not in WORKING:
            return
        now = time.monotonic()
        if now >= self.next_push:
            self.next_push = now + self.args.push_interval
            self.send(publish(self.prefix + "/api_status", json.dumps(self.printer.next_push(full=True))))

    def registration_reply(self):
        request = {"client_id": self.client, "request_id": self.client + "_req"}
        self.printer.register()
        self.registered = True
        self.next_push = time.monotonic() + self.args.push_interval
        return publish("%s/%s_req/register_response" % (self.prefix, self.client),
                       json.dumps(self.printer.registration(request)))

    def handle(self, kind, _flags, body):
        b = self.behaviour
        if kind == 1:  # CONNECT
            name_length = struct.unpack(">H", body[0:2])[0]
            at = 2 + name_length + 4
            client_length = struct.unpack(">H", body[at:at + 2])[0]
            self.client = body[at + 2:at + 2 + client_length].decode()
            if b == "no-connack":
                return
            code = {"connack-2": 2, "connack-5": 5}.get(b, 0)
            self.send(packet(0x20, bytes([0, code])))
        elif kind == 8:  # SUBSCRIBE
            packet_id = body[0:2]
            count, at = 0, 2
            while at < len(body):
                at += 2 + struct.unpack(">H", body[at:at + 2])[0] + 1
                count += 1
            codes = [0] * count
            if b == "suback-80":
                codes[1] = 0x80
            elif b == "suback-qos1":
                codes[1] = 1
            suback = packet(0x90, packet_id + bytes(codes))
            if b == "coalesced":
                self.send(suback + self.registration_reply())
            elif b == "big-packet":
                self.send(suback + b"\x30\xc0\xb8\x02" + b"x" * 64)
            else:
                self.send(suback)
        elif kind == 3:  # PUBLISH
            topic_length = struct.unpack(">H", body[0:2])[0]
            topic = body[2:2 + topic_length].decode()
            try:
                request = json.loads(body[2 + topic_length:])
            except ValueError:
                return
            self.answer(topic, request)
        elif kind == 12:  # PINGREQ
            self.send(packet(0xD0))
        elif kind == 14:  # DISCONNECT
            self.conn.close()

    def answer(self, topic, request):
        b = self.behaviour
        if b not in WORKING:
            return
        if topic == self.prefix + "/api_register":
            if b == "coalesced":
                return  # answered before it was asked
            self.send(self.registration_reply())
            if b == "qos1-publish":
                self.send(publish(self.prefix + "/api_status", json.dumps(self.printer.next_push(True)), qos=1))
            return
        if not topic.endswith("/api_request"):
            return
        if b == "silent-status" and request.get("method") == 1002:
            return
        reply = self.printer.reply(self.client, request)
        if reply is None:
            return
        out = b""
        if b == "retained":
            # A status that would read as no phase at all, were it taken.
            stale = {"id": 1, "method": 6000, "result": {"machine_status": {"status": 99}}}
            out += publish(self.prefix + "/api_status", json.dumps(stale), retain=True)
            out += publish("elegoo/OTHER/api_status", json.dumps({"id": 1, "method": 6000, "result": {}}))
        out += publish("%s/%s/api_response" % (self.prefix, self.client), json.dumps(reply))
        self.send(out)
