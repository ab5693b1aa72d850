#!/usr/bin/env python3
"""A server of the agent's packet protocol for the tests: a TLS listener on loopback that reads the
agent's packets, records each one and answers with scripted replies.

Packets are framed here from the byte layout of the protocol, independently of the agent's code: a
14-byte big-endian header (marker 0x4B56, packet size including the header, flags, message type,
message id), then the body. Header flags: bits 0-2 priority, 3 compressed, 4 an 8-byte chunk header
(32-bit remaining length, 32-bit transfer id), 5 a 12-byte one (64-bit remaining length, transfer id),
6 a 4-byte payload length, 7 hold. A cl_post_file_chunk (60) body is three 32-bit numbers (transfer id,
chunk index, byte count) and the chunk bytes, which when compressed are a 32-bit original length and a
gzip stream. The server joins the chunks of each transfer id and digests them, so a test can compare
the digest of what arrived with the file and with the one the agent's cl_post_file_chunk_end names.

Usage: protocol_test_server.py --cert C --key K --record FILE [--script FILE] [--port N]
Prints the port once it listens. Each packet becomes one JSON line in the record file:
  {"type": t, "id": i, "flags": f, "size": s, "priority": p, "hold": b, "payload": text or null,
   "transfer": id, "chunk": index, "count": n, "md5": digest of the chunks so far (cl_post_file_chunk_end)}
The script (JSON) lists replies: {"on": type, "type": reply type, "payload": text, "same_id": true}.
"""

import argparse
import gzip
import hashlib
import json
import socket
import socketserver
import ssl
import struct
import sys
import threading

HEADER = struct.Struct(">HIHHI")
MARKER = 0x4B56
CHUNK = 60
CHUNK_END = 129


def packet(message_type, message_id, payload, priority=0):
    """One server packet: the header and the payload as the whole body."""
    return HEADER.pack(MARKER, HEADER.size + len(payload), priority & 7, message_type, message_id) + payload


def read_exactly(stream, count):
    data = b""
    while len(data) < count:
        piece = stream.recv(count - len(data))
        if not piece:
            return None
        data += piece
    return data


class Session(socketserver.BaseRequestHandler):
    def handle(self):
        server = self.server
        transfers = {}
        while True:
            head = read_exactly(self.request, HEADER.size)
            if head is None:
                return
            marker, size, flags, message_type, message_id = HEADER.unpack(head)
            if marker != MARKER or size < HEADER.size:
                server.record({"error": "bad header", "marker": marker, "size": size})
                return
            body = read_exactly(self.request, size - HEADER.size)
            if body is None:
                server.record({"error": "short packet", "type": message_type, "size": size})
                return
            entry = {"type": message_type, "id": message_id, "flags": flags, "size": size,
                     "priority": flags & 7, "hold": bool(flags & 0x80)}
            at = 0
            if flags & 0x10:
                entry["remaining"], entry["transfer"] = struct.unpack_from(">II", body, 0)
                at = 8
            elif flags & 0x20:
                entry["remaining"], entry["transfer"] = struct.unpack_from(">QI", body, 0)
                at = 12
            if flags & 0x40:
                (length,) = struct.unpack_from(">I", body, at)
                payload, rest = body[at + 4:at + 4 + length], body[at + 4 + length:]
            else:
                payload, rest = body[at:], b""
            if message_type == CHUNK:
                transfer, index, count = struct.unpack_from(">III", payload, 0)
                data = payload[12:]
                if flags & 0x08:
                    data = gzip.decompress(data[4:])
                entry.update({"transfer": transfer, "chunk": index, "count": count, "bytes": len(data)})
                transfers.setdefault(transfer, hashlib.md5()).update(data)
            else:
                entry["payload"] = payload.decode("utf-8", "replace")
                entry["rest"] = len(rest)
            if message_type == CHUNK_END:
                digests = [d.hexdigest() for d in transfers.values()]
                entry["md5"] = digests[-1] if digests else hashlib.md5().hexdigest()
            server.record(entry)
            for reply in server.replies:
                if reply.get("on") == message_type:
                    reply_id = message_id if reply.get("same_id", True) else reply.get("id", 0)
                    self.request.sendall(packet(reply["type"], reply_id, reply.get("payload", "").encode("utf-8"),
                                                reply.get("priority", 0)))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, context, record_path, replies):
        super().__init__(("127.0.0.1", port), Session)
        self.context = context
        self.replies = replies
        self.lock = threading.Lock()
        self.record_file = open(record_path, "a", encoding="utf-8")

    def get_request(self):
        connection, address = super().get_request()
        return self.context.wrap_socket(connection, server_side=True), address

    def record(self, entry):
        with self.lock:
            self.record_file.write(json.dumps(entry) + "\n")
            self.record_file.flush()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--script")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    replies = []
    if args.script:
        with open(args.script, encoding="utf-8") as script:
            replies = json.load(script).get("replies", [])
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server = Server(args.port, context, args.record, replies)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
