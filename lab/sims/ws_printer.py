#!/usr/bin/python3
"""A WebSocket peer for client tests, one behaviour per listening port.

    ws_printer.py --address A [--listen PORT:BEHAVIOUR]... [--ping-interval S]

Behaviours (default: 3030:echo):
  echo          websockets server on /websocket. Text commands:
                  "fragments K TEXT"  TEXT sent as K fragments
                  "big N"             one text message of N 'x'
                  "twice A B"         two messages A and B, back to back
                  "binary"            one binary frame
                  "close"             a close frame
                  "ping-check"        sends a ping, then "pong ok" or "pong missing"
                anything else is echoed. Keep-alive pings every --ping-interval
                seconds; a client that does not answer within the same time is dropped.
  redirect      answers the upgrade with 302 Found
  unauthorized  answers the upgrade with 401 and a Basic challenge
  stall         accepts the connection and never answers
  bad-accept    answers 101 with a wrong Sec-WebSocket-Accept
  endless-head  answers 101 and then header lines without end
  greet         answers 101 and a text frame "hello" in one write, then echoes nothing
Prints READY once every port listens.
"""

import argparse
import asyncio
import base64
import hashlib
import http

import websockets

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def accept_for(key: bytes) -> bytes:
    return base64.b64encode(hashlib.sha1(key.strip() + GUID).digest())


async def echo_handler(ws, path):
    try:
        await serve_commands(ws)
    except websockets.ConnectionClosed:
        pass  # clients may leave without a close frame


async def serve_commands(ws):
    async for message in ws:
        if not isinstance(message, str):
            continue
        words = message.split(" ")
        if words[0] == "fragments" and len(words) >= 3:
            count = int(words[1])
            text = " ".join(words[2:])
            size = max(1, -(-len(text) // count))
            await ws.send([text[i:i + size] for i in range(0, len(text), size)])
        elif words[0] == "big" and len(words) == 2:
            await ws.send("x" * int(words[1]))
        elif words[0] == "twice" and len(words) == 3:
            await ws.send(words[1])
            await ws.send(words[2])
        elif message == "binary":
            await ws.send(b"\x00\x01\x02")
        elif message == "close":
            await ws.close()
        elif message == "ping-check":
            waiter = await ws.ping(b"lab-ping")
            try:
                await asyncio.wait_for(waiter, 2.0)
                await ws.send("pong ok")
            except asyncio.TimeoutError:
                await ws.send("pong missing")
        else:
            await ws.send(message)


def refuse_with(status, headers):
    async def process_request(path, request_headers):
        return status, headers, b""
    return process_request


async def read_head(reader):
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = await reader.read(4096)
        if not chunk:
            return None
        head += chunk
    return head


def key_of(head: bytes) -> bytes:
    for line in head.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"sec-websocket-key":
            return value.strip()
    return b""


def raw_handler(behaviour):
    async def handle(reader, writer):
        try:
            head = await read_head(reader)
            if head is None:
                return
            if behaviour == "stall":
                await reader.read()  # hold the connection until the client leaves
                return
            switching = b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            if behaviour == "bad-accept":
                writer.write(switching + b"Sec-WebSocket-Accept: " + accept_for(b"not-the-key") + b"\r\n\r\n")
            elif behaviour == "endless-head":
                writer.write(switching)
                for i in range(100000):
                    writer.write(b"X-Filler-%d: %s\r\n" % (i, b"f" * 64))
                    await writer.drain()
            elif behaviour == "greet":
                frame = b"\x81\x05hello"
                writer.write(switching + b"Sec-WebSocket-Accept: " + accept_for(key_of(head)) + b"\r\n\r\n" + frame)
            await writer.drain()
            await reader.read()
        except (ConnectionError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()
    return handle


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--listen", action="append", default=[])
    parser.add_argument("--ping-interval", type=float, default=20.0)
    args = parser.parse_args()
    servers = []
    for listen in args.listen or ["3030:echo"]:
        port_text, _, behaviour = listen.partition(":")
        port = int(port_text)
        if behaviour in ("echo", "redirect", "unauthorized"):
            process_request = None
            if behaviour == "redirect":
                process_request = refuse_with(http.HTTPStatus.FOUND, [("Location", "http://%s/" % args.address)])
            elif behaviour == "unauthorized":
                process_request = refuse_with(http.HTTPStatus.UNAUTHORIZED,
                                              [("WWW-Authenticate", 'Basic realm="printer"')])
            servers.append(await websockets.serve(echo_handler, args.address, port, process_request=process_request,
                                                  ping_interval=args.ping_interval, ping_timeout=args.ping_interval,
                                                  compression=None))
        elif behaviour in ("stall", "bad-accept", "endless-head", "greet"):
            servers.append(await asyncio.start_server(raw_handler(behaviour), args.address, port))
        else:
            raise SystemExit("unknown behaviour %r" % behaviour)
    print("READY", flush=True)
    await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
