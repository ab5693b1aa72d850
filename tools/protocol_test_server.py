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
It also holds the bytes of each backup push (cl_file_push, 127) by its "filename", across connections:
a push from an "offset" goes on from the bytes held up to there (a push that a dropped connection cut
keeps what arrived), so a test can compare the joined bytes of a cut and resumed push with the file;
with a scenario (--scenario) the scenario holds what its backups store, and the server does not.

Usage: protocol_test_server.py --cert C --key K --record FILE [--script FILE] [--port N] [--host H] [--plain]
                               [--also-port N ...]
Prints the port and the address once it listens ("<port> <address>"). The address "auto" is a free
address of 127.0.0.0/8 for the port: so the agent's TLS ports (443, 4833, ...) can be served on loopback
by several servers at once; --also-port serves further ports of that address where it may (the agent's
TLS ports 443 and 80 need the rights to bind them). With --plain the server speaks plain TCP (an agent told not to use TLS). Each packet becomes one JSON line in the record file:
  {"type": t, "id": i, "flags": f, "size": s, "priority": p, "hold": b, "payload": text or null,
   "transfer": id, "chunk": index, "count": n, "md5": digest of the chunks so far (cl_post_file_chunk_end)}
with, for a backup push, "gap": true on a cl_file_push whose offset lies beyond the bytes held of its file,
"held": the bytes held of its file on each of its chunks, and "file", "joined_size" and "joined_md5" (the
digest of the bytes held, the resumed part joined to the earlier one) on its cl_post_file_chunk_end.
The script (JSON) lists replies (each with "times": n to be given n times at most): {"on": type, "type":
reply type, "payload": text, "same_id": true}, or
{"on": type, "raw": hexadecimal bytes} for bytes sent as they are (a damaged packet), or
{"on": type, "file": path, "file_id": id, "chunk_size": n} for a file sent to the agent: srv_post_file_chunk
(71) packets of message id 0 whose payload is a 12-byte chunk header of three unsigned 32-bit big-endian
numbers (file id, chunk id counting from 1, data size) and the data, n bytes at most each, then one with
no data, which ends the file.

The script's "login" object makes the server the account's side of the login exchange:
  {"token": login token, "password": account password, "key": authorization key,
   "answers": [{"delays": [payload, ...], "ok": payload} | {"error": payload} | {"silent": true}, ...],
   "ack": [type, ...]}
cl_req_login_token is answered with srv_login_token (a parameter list with "logintoken"). cl_req_auth_upgrade
with the account's password and a remoteclientid is answered with srv_auth_upgrade ("key"), any other with
srv_error "LOGIN_ERROR". cl_login5 whose passhash is the SHA-1 of key and token is answered by the next entry
of "answers" (the last one repeats; default {"ok": "OK;300"}): first its srv_notify_login_delay messages,
then srv_ok, srv_error, or nothing; a wrong passhash gets srv_error "BAD_HASH". Once logged in, the
messages of the types in "ack" are answered with srv_ok of the same id and an empty payload, and every
ping_request (8) with ping_response (9) of its id, "OK;300" (the server's time-out after the ";"), unless
the script has a reply of its own for pings. With "store_pushes": true a backup push (cl_file_push) whose
cl_post_file_chunk_end arrives without an error is answered with srv_ok of the push's id, as the service
does once it has stored the file.

With --scenario FILE the server plays the server's side of the agent's main job after the login, step by
step (tools/protocol_scenario.py describes the file and the steps), printing a JSON line per event after
the listening line; --drive L=FOLDER names the folder of this machine that the agent's drive L: maps to,
where the scenario changes a file and looks for restored ones.

With --sync FILE the server also plays the server's side of the two-way sync protocol for one project
whose files are in a folder of this machine (tools/protocol_sync.py describes the file, the answers and
the control socket through which a test makes the server announce a file and reads what it received).

The script's "web_api" object makes the server also answer the service's web API over plain HTTP on
its own address (tools/protocol_web_api.py describes the object and the commands): the accounts, the
licence, the allocation of an agent identity whose key is the login's account key, the capabilities. The
line "web_api <port>" follows the listening line then.
"""

import argparse
import gzip
import hashlib
import json
import random
import re
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time

from protocol_scenario import Scenario
from protocol_sync import ControlServer, SyncService
from protocol_web_api import WebApi, serve as serve_web_api

HEADER = struct.Struct(">HIHHI")
MARKER = 0x4B56
CHUNK = 60
CHUNK_END = 129
CL_FILE_PUSH = 127
SRV_POST_FILE_CHUNK = 71
CHUNK_HEADER = struct.Struct(">III")
SRV_OK = 5
SRV_ERROR = 7
SRV_NOTIFY_LOGIN_DELAY = 50
SRV_LOGIN_TOKEN = 138
CL_LOGIN5 = 139
CL_REQ_AUTH_UPGRADE = 140
SRV_AUTH_UPGRADE = 141
CL_REQ_LOGIN_TOKEN = 142
PING_REQUEST = 8
PING_RESPONSE = 9
# While the sync side is offline a login waits; the agent is told to wait this many seconds more.
LOGIN_HOLD_SECONDS = "60"


def packet(message_type, message_id, payload, priority=0):
    """One server packet: the header and the payload as the whole body."""
    return HEADER.pack(MARKER, HEADER.size + len(payload), priority & 7, message_type, message_id) + payload


def parameter_list(values):
    """The agent's parameter-list document with the values as text elements."""
    body = "".join("<%s>%s</%s>\n" % (name, escape(value), name) for name, value in values.items())
    return '<?xml version="1.0" encoding="utf-8" ?>\n<request><parameters>%s</parameters>\n</request>\n' % body


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def element(document, name):
    """The unescaped text of the first element of that name; None when there is none."""
    found = re.search(r"<%s>(.*?)</%s>" % (name, name), document, re.S)
    if found is None:
        return None
    return found.group(1).replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&")


class Login:
    """The account's side of the login exchange for one connection (see the module's text)."""

    def __init__(self, server, script):
        self.server = server
        self.token = script.get("token", "token-1")
        self.password = script.get("password")
        self.ack = set(script.get("ack", []))
        self.store_pushes = bool(script.get("store_pushes"))
        self.logged_in = False

    def replies(self, message_type, payload):
        """The (type, payload) pairs that answer the message, in order."""
        if message_type == CL_REQ_LOGIN_TOKEN:
            return [(SRV_LOGIN_TOKEN, parameter_list({"logintoken": self.token}))]
        if message_type == CL_REQ_AUTH_UPGRADE:
            if self.password is None or element(payload, "password") != self.password or \
                    not element(payload, "remoteclientid"):
                return [(SRV_ERROR, "LOGIN_ERROR")]
            return [(SRV_AUTH_UPGRADE, parameter_list({"key": self.server.account_key()}))]
        if message_type == CL_LOGIN5:
            expected = hashlib.sha1((self.server.account_key() + self.token).encode("utf-8")).hexdigest()
            if element(payload, "passhash") != expected:
                return [(SRV_ERROR, "BAD_HASH")]
            answer = self.server.next_login_answer()
            out = [(SRV_NOTIFY_LOGIN_DELAY, delay) for delay in answer.get("delays", [])]
            if "ok" in answer:
                self.logged_in = True
                out.append((SRV_OK, answer["ok"]))
            elif "error" in answer:
                out.append((SRV_ERROR, answer["error"]))
            return out
        if self.logged_in and message_type == PING_REQUEST:
            return [(PING_RESPONSE, "OK;300")]
        if self.logged_in and message_type in self.ack:
            return [(SRV_OK, "")]
        return []


# How long the connection's reader holds the socket in one read, and how often its idle work runs.
READ_SLICE = 0.05
IDLE_EVERY = 0.5
# The largest piece of a packet written at once (the reader may take the socket between pieces).
WRITE_PIECE = 16384


def read_exactly(stream, count, idle=None, lock=None):
    """count bytes from the stream; None when it ends first. With a time-out on the stream, idle is
    called whenever IDLE_EVERY seconds pass without data. Each read holds the lock (a TLS connection
    must not be read and written by two threads at once)."""
    data = b""
    quiet_since = time.monotonic()
    while len(data) < count:
        try:
            if lock is None:
                piece = stream.recv(count - len(data))
            else:
                with lock:
                    piece = stream.recv(count - len(data))
        except socket.timeout:
            if idle is not None and time.monotonic() - quiet_since >= IDLE_EVERY:
                idle()
                quiet_since = time.monotonic()
            continue
        if not piece:
            return None
        data += piece
    return data


class Session(socketserver.BaseRequestHandler):
    def send_packet(self, message_type, message_id, payload, priority=0):
        self.send_bytes(packet(message_type, message_id, payload, priority))

    def send_bytes(self, *parts):
        """Writes whole packets one at a time (the scenario, the sync side and their timers send from
        threads of their own); a packet may come in parts (bytes-like objects), written in order. The
        TLS connection is never read and written at once: with a reader of its own each piece is written
        while the reader is out of the socket, blocking until it is taken; without, a part goes whole."""
        with self.send_lock:
            for data in parts:
                if self.read_timeout is None:
                    self.request.sendall(data)
                    continue
                for at in range(0, len(data), WRITE_PIECE):
                    with self.io_lock:
                        self.request.settimeout(None)
                        try:
                            self.request.sendall(data[at:at + WRITE_PIECE])
                        finally:
                            self.request.settimeout(self.read_timeout)

    def handle(self):
        server = self.server
        transfers = {}
        # The message id of each backup push on this connection, by its transfer id.
        push_ids = {}
        self.send_lock = threading.RLock()
        self.io_lock = threading.Lock()
        self.login_taken = False
        self.read_timeout = None
        scenario = server.scenario
        sync = server.sync
        idle = None
        if scenario is not None or sync is not None:
            # Other threads write too: the reader gives the socket up between short reads.
            self.read_timeout = READ_SLICE
            self.request.settimeout(READ_SLICE)
            idle = lambda: [part.tick() for part in (scenario, sync) if part is not None]
        login = Login(server, server.login) if server.login is not None else None
        while True:
            lock = self.io_lock if self.read_timeout is not None else None
            head = read_exactly(self.request, HEADER.size, idle, lock)
            if head is None:
                return
            marker, size, flags, message_type, message_id = HEADER.unpack(head)
            if marker != MARKER or size < HEADER.size:
                server.record({"error": "bad header", "marker": marker, "size": size})
                return
            body = read_exactly(self.request, size - HEADER.size, idle, lock)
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
            data = b""
            if message_type == CHUNK:
                transfer, index, count = struct.unpack_from(">III", payload, 0)
                data = payload[12:]
                if flags & 0x08:
                    data = gzip.decompress(data[4:])
                entry.update({"transfer": transfer, "chunk": index, "count": count, "bytes": len(data)})
                transfers.setdefault(transfer, hashlib.md5()).update(data)
                server.hold_push_bytes(transfer, data, entry)
            else:
                entry["payload"] = payload.decode("utf-8", "replace")
                entry["rest"] = len(rest)
            if message_type == CL_FILE_PUSH and "transfer" in entry:
                server.begin_push(entry["transfer"], entry["payload"], entry)
                push_ids[entry["transfer"]] = message_id
            if message_type == CHUNK_END:
                digests = [d.hexdigest() for d in transfers.values()]
                entry["md5"] = digests[-1] if digests else hashlib.md5().hexdigest()
                server.end_push(element(entry["payload"], "fileid"), entry)
            server.record(entry)
            if message_type == CHUNK_END and login is not None and login.logged_in and login.store_pushes:
                transfer = element(entry["payload"], "fileid") or ""
                push_id = push_ids.pop(int(transfer) & 0xFFFFFFFF, None) if transfer.isdigit() else None
                if push_id is not None and element(entry["payload"], "error") is None:
                    self.send_packet(SRV_OK, push_id, b"")
            first_login = False
            if login is not None:
                # A scripted reply to a ping stands for the server's own answer: a ping is answered once.
                scripted = any(reply.get("on") == message_type for reply in server.replies)
                text = (payload + rest).decode("utf-8", "replace")
                if message_type == CL_LOGIN5 and sync is not None and \
                        sync.hold_login(lambda held_id=message_id, held=text: self.finish_login(login, held_id, held)):
                    # The server is offline: the login waits (the agent is told to wait on) until it is not.
                    self.send_packet(SRV_NOTIFY_LOGIN_DELAY, message_id, LOGIN_HOLD_SECONDS.encode("utf-8"))
                else:
                    for reply_type, reply_payload in login.replies(message_type, text):
                        if reply_type == PING_RESPONSE and scripted:
                            continue
                        self.send_packet(reply_type, message_id, reply_payload.encode("utf-8"))
                first_login = self.take_login(login)
            if scenario is not None and login is not None:
                if first_login:
                    scenario.logged_in(self)
                elif login.logged_in:
                    scenario.on_packet(dict(entry, session=self, body=payload + rest, data=data,
                                            payload=entry.get("payload", "")))
                scenario.tick()
            if sync is not None and login is not None:
                if first_login:
                    sync.logged_in(self)
                elif login.logged_in:
                    sync.on_packet(self, entry, payload + rest, data)
            for reply in server.replies:
                if reply.get("on") == message_type and not server.take_reply(reply):
                    continue
                if reply.get("on") == message_type and "raw" in reply:
                    self.send_bytes(bytes.fromhex(reply["raw"]))
                elif reply.get("on") == message_type and "file" in reply:
                    self.send_file(reply["file"], reply["file_id"], reply.get("chunk_size", 65536))
                elif reply.get("on") == message_type:
                    reply_id = message_id if reply.get("same_id", True) else reply.get("id", 0)
                    self.send_packet(reply["type"], reply_id, reply.get("payload", "").encode("utf-8"),
                                     reply.get("priority", 0))


    def take_login(self, login):
        """True once, when the connection has just logged in (the scenario and the sync side start)."""
        with self.send_lock:
            if not login.logged_in or self.login_taken:
                return False
            self.login_taken = True
            return True

    def finish_login(self, login, message_id, payload):
        """Answers a login the offline server held, on the thread that brings the server online."""
        for reply_type, reply_payload in login.replies(CL_LOGIN5, payload):
            self.send_packet(reply_type, message_id, reply_payload.encode("utf-8"))
        if self.take_login(login):
            if self.server.scenario is not None:
                self.server.scenario.logged_in(self)
            self.server.sync.logged_in(self)

    def send_file(self, path, file_id, chunk_size):
        """The file as srv_post_file_chunk packets, ended by an empty chunk: read a chunk at a time, so
        that a file of any size (a restore of gigabytes) goes without being held here."""
        buffer = bytearray(chunk_size)
        view = memoryview(buffer)
        index = 1
        with open(path, "rb") as source:
            while True:
                count = source.readinto(buffer)
                head = HEADER.pack(MARKER, HEADER.size + CHUNK_HEADER.size + count, 0, SRV_POST_FILE_CHUNK, 0)
                self.send_bytes(head + CHUNK_HEADER.pack(file_id & 0xFFFFFFFF, index, count), view[:count])
                index += 1
                if count == 0:
                    return


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context, record_path, replies, login=None, scenario=None, sync=None):
        super().__init__(address, Session)
        self.scenario = scenario
        self.sync = sync
        self.context = context
        self.replies = replies
        self.login = login
        self.answers = list((login or {}).get("answers", [])) or [{"ok": "OK;300"}]
        self.key = (login or {}).get("key", "key-1")
        self.lock = threading.Lock()
        self.record_file = open(record_path, "a", encoding="utf-8")
        # The backup pushes: the file of each transfer id, and the bytes held of each file (a scenario
        # holds what its backups stored itself: a file of gigabytes is not held twice).
        self.hold_pushes = scenario is None
        self.push_files = {}
        self.held = {}
        self.replies_given = {}

    def take_reply(self, reply):
        """Whether the scripted reply may be given once more (its "times", when it has one)."""
        with self.lock:
            given = self.replies_given.get(id(reply), 0)
            if "times" in reply and given >= reply["times"]:
                return False
            self.replies_given[id(reply)] = given + 1
            return True

    def begin_push(self, transfer, payload, entry):
        """A backup push: its bytes go on from its offset in the bytes held of its file."""
        name = element(payload, "filename") or ""
        offset = int(element(payload, "offset") or 0)
        with self.lock:
            held = self.held.get(name, bytearray())
            entry["gap"] = offset > len(held)
            self.held[name] = bytearray(held[:offset])
            self.push_files[transfer] = name

    def hold_push_bytes(self, transfer, data, entry):
        if not self.hold_pushes:
            return
        with self.lock:
            name = self.push_files.get(transfer)
            if name is not None:
                self.held[name] += data
                entry["held"] = len(self.held[name])

    def end_push(self, transfer, entry):
        if not self.hold_pushes:
            return
        with self.lock:
            name = self.push_files.get(int(transfer)) if transfer and transfer.isdigit() else None
            if name is not None:
                joined = bytes(self.held[name])
                entry.update({"file": name, "joined_size": len(joined), "joined_md5": hashlib.md5(joined).hexdigest()})

    def get_request(self):
        connection, address = super().get_request()
        if self.context is None:
            return connection, address
        return self.context.wrap_socket(connection, server_side=True), address

    def account_key(self):
        return self.key

    def next_login_answer(self):
        """The answer to this login attempt: the scripted ones in turn, the last one repeating."""
        with self.lock:
            return self.answers.pop(0) if len(self.answers) > 1 else self.answers[0]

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
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--also-port", type=int, action="append", default=[],
                        help="a further port on the same address, served when it can be had")
    parser.add_argument("--scenario", help="the steps of the agent's main job (tools/protocol_scenario.py)")
    parser.add_argument("--drive", action="append", default=[],
                        help="L=FOLDER: the folder of this machine that the agent's drive L: maps to")
    parser.add_argument("--sync", help="the sync project the server holds (tools/protocol_sync.py)")
    args = parser.parse_args()
    script = {}
    if args.script:
        with open(args.script, encoding="utf-8") as script_file:
            script = json.load(script_file)
    replies = script.get("replies", [])
    scenario = None
    if args.scenario:
        drives = dict((pair.split("=", 1)[0].upper(), pair.split("=", 1)[1]) for pair in args.drive)
        scenario = Scenario(args.scenario, drives)
    sync = None
    control = None
    if args.sync:
        with open(args.sync, encoding="utf-8") as sync_file:
            sync_config = json.load(sync_file)
        sync_record = []  # the sync events go into the record file once the server has it open
        sync = SyncService(sync_config, lambda entry: sync_record[0](dict(entry)) if sync_record else None)
        if sync_config.get("control"):
            control = ControlServer(sync_config["control"], sync)
            threading.Thread(target=control.serve_forever, daemon=True).start()
    context = None
    if not args.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    server = None
    for attempt in range(200):
        host = args.host
        if host == "auto":
            host = "127.%d.%d.%d" % tuple(random.randint(1, 254) for _ in range(3))
        try:
            server = Server((host, args.port), context, args.record, replies, script.get("login"), scenario, sync)
            break
        except OSError:
            if args.host != "auto":
                raise
    if server is None:
        print("no free loopback address for port %d" % args.port, file=sys.stderr)
        return 1
    for port in args.also_port:
        try:
            extra = Server((server.server_address[0], port), context, args.record, replies, script.get("login"),
                           scenario, sync)
        except OSError:
            continue  # a privileged port without the rights to it
        threading.Thread(target=extra.serve_forever, daemon=True).start()
    if sync is not None:
        sync_record.append(server.record)
    print(server.server_address[1], server.server_address[0], flush=True)
    if "web_api" in script:
        web_api = WebApi(script["web_api"], server.account_key(), server.server_address[0], server.record)
        print("web_api", serve_web_api(web_api, server.server_address[0], script["web_api"].get("port", 0)),
              flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
