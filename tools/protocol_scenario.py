"""The server's side of the agent's main job, step by step, for the protocol test server (--scenario).

A scenario file (JSON) lists the steps in order; each names what it does ("do") and may give a title:

  {"steps": [{"do": "login"},
             {"do": "shares"},
             {"do": "delta_configuration", "expression": "\\\\.bin$", "minimum_size": 65536, "method": "fast"},
             {"do": "backup"},
             {"do": "change", "file": "big.bin", "bytes": 4096},
             {"do": "backup", "files": ["big.bin"], "expect": "delta"},
             {"do": "restore", "file": "sub/photo.jpg", "to": "C:\\\\Restored"},
             {"do": "folder_list"},
             {"do": "file_by_path", "file": "notes.txt"},
             {"do": "refusal", "path": "C:\\\\Outside\\\\private.txt", "error": "FILE_NOT_SHARED"}]}

Files are named relative to the first share the agent reported. The steps, with the messages each uses:
- login: done when the account's side of the login exchange (the server's "login" script) accepted the agent.
- shares: sets the agent's share-reporting interval to 1 s (srv_notify_comm_config "shareinfo-interval")
  and waits until the share-info documents (cl_share_info: a complete one, operation "init", then change
  ones, "update") show a share that holds files ("files": n, at least n files); every document is
  answered with srv_ok "OK;<sequence>", the sequence counting up. (The agent's first document goes out
  before its first scan of the folder is in, and a large folder's scan is reported in parts.)
- pause: waits "seconds" (default 10) without sending anything, so that a measurement of the agent can
  begin once it has settled.
- delta_configuration: srv_notify_delta_configuration with one filter (destination method, minimum size,
  one expression); waits for cl_ok.
- backup: srv_notify_push_list naming the files (default: every file of the share) with the size and time
  the share-info document gave and the MD5 the server holds of each; receives each cl_file_push with its
  cl_post_file_chunk packets and cl_post_file_chunk_end, checks the MD5 of what it stored (a delta,
  push type "lfs-diff", is applied to the version the server holds first) against the push's "md5" and
  the end packet's, and answers srv_ok. "expect": "delta" fails a file that came whole, or whose delta
  was not smaller than the file.
- change: overwrites "bytes" bytes in the middle of the file on this machine's side (the drive mapping
  of --drive), as a user editing it would; the server learns the new size and time from the file.
- hold: the server takes the file's bytes on this machine's side as the ones it holds, as if it had been
  backed up (a restore of a large file without its backup first).
- restore: srv_notify_restore_start (restore id, destination folder, byte and file count),
  srv_req_restore_file (the destination path, size, file id, time in milliseconds) with the stored bytes
  of the file as srv_post_file_chunk packets of "chunk_size" bytes (default 65536),
  srv_notify_restore_end; each answered cl_ok; then the restored file's bytes must be the stored ones.
- folder_list: srv_req_folder_list for the share's folder with files and sub-folders; the answer
  cl_resp_folder_list must name every file of the share.
- file_by_path: srv_req_file2 for the file; the cl_file answer's chunks must be the stored bytes.
- refusal: srv_req_file2 for the path; the answer must be cl_error with the error word.

Each step is reported as it happens as one JSON line on standard output:
  {"event": "step", "step": n, "name": title, "status": "started" | "ok" | "failed", "text": ...}
  {"event": "progress", "step": n, "file": path, "bytes": received, "total": size}
  {"event": "file", "step": n, "file": path, "size": bytes, "how": "whole" | "delta", "sent": bytes}
  {"event": "done", "ok": true | false}
  {"event": "backup_progress", "step": n, "files": stored, "of_files": n, "bytes": stored, "of_bytes": n,
   "seconds": since the step began, "left": expected seconds left at the rate so far, or null}
A backup step reports its progress every PROGRESS_EVERY seconds. A step fails when nothing moves for its
"timeout" (seconds, default 60): no packet of its work arrives (a file's push, chunk or end, a share-info
document, an answer to one of its requests) for that long; a step that keeps moving takes as long as its
work needs. A failed step fails the scenario.
"""

import gzip
import hashlib
import json
import os
import re
import struct
import sys
import threading
import time
import zlib

SRV_OK = 5
CL_OK = 32
CL_ERROR = 4
CL_FILE = 3
CL_SHARE_INFO = 2
CL_FILE_PUSH = 127
CL_POST_FILE_CHUNK = 60
CL_POST_FILE_CHUNK_END = 129
CL_RESP_FOLDER_LIST = 90
SRV_REQ_FILE2 = 65
SRV_NOTIFY_COMM_CONFIG = 68
SRV_REQ_FOLDER_LIST = 88
SRV_NOTIFY_PUSH_LIST = 131
SRV_NOTIFY_DELTA_CONFIGURATION = 132
SRV_NOTIFY_RESTORE_START = 85
SRV_REQ_RESTORE_FILE = 91
SRV_NOTIFY_RESTORE_END = 94
SRV_POST_FILE_CHUNK = 71
CHUNK_HEADER = struct.Struct(">III")
HEADER = struct.Struct(">HIHHI")
MARKER = 0x4B56
# How often a backup step reports how far it got (seconds).
PROGRESS_EVERY = 5.0
# The agent's packets that are a step's work moving on (a keep-alive is not).
PROGRESS_TYPES = {CL_SHARE_INFO, CL_FILE_PUSH, CL_POST_FILE_CHUNK, CL_POST_FILE_CHUNK_END, CL_FILE, CL_OK, CL_ERROR,
                  CL_RESP_FOLDER_LIST}
RESTORE_CHUNK = 65536


def escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def unescape(text):
    text = re.sub(r"%([0-9A-Fa-f]+);", lambda found: chr(int(found.group(1), 16)), text)
    return text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&amp;", "&")


def parameter_list(values):
    """The agent's parameter-list document with the values as text elements."""
    body = "".join("<%s>%s</%s>\n" % (name, escape(str(value)), name) for name, value in values.items())
    return '<?xml version="1.0" encoding="utf-8" ?>\n<request><parameters>%s</parameters>\n</request>\n' % body


def parameters(document):
    """The parameters of a parameter-list document: element name -> unescaped text."""
    inner = re.search(r"<parameters>(.*)</parameters>", document, re.S)
    found = {}
    for name, value in re.findall(r"<([\w-]+)>(.*?)</\1>", inner.group(1) if inner else "", re.S):
        found[name] = unescape(value)
    return found


def attributes(tag):
    return {name: unescape(value) for name, value in re.findall(r'([\w-]+)="([^"]*)"', tag)}


def attached_document(packet):
    """The text of a message's attached document: the bytes behind the payload, unpacked when the header
    says they are compressed (a gzip stream behind the payload and the 4-byte original size)."""
    body = packet["body"]
    if packet["flags"] & 0x08:
        at = body.find(b"\x1f\x8b\x08")
        if at >= 0:
            return gzip.decompress(body[at:]).decode("utf-8", "replace")
    return body.decode("utf-8", "replace")


def parse_share_info(text):
    """The shares of a share-info document: [{"name", "path", "op", "entries": [{"path", "old", "folder",
    "size", "date", "op"}]}], entry paths relative to the share (folders joined by backslashes)."""
    shares = []
    stack = []
    for tag in re.finditer(r"<(/?)(share|entry)\b([^>]*)>", text):
        closing, name, rest = tag.group(1), tag.group(2), tag.group(3)
        if closing:
            if stack:
                stack.pop()
            continue
        values = attributes(rest)
        if name == "share":
            shares.append({"name": values.get("name", ""), "path": values.get("path", ""), "op": values.get("op", ""),
                           "entries": []})
            stack = [""]
            continue
        if not shares or not stack:
            continue
        parent = stack[-1] + "\\" if stack[-1] else ""
        current = parent + values.get("newname", values.get("name", ""))
        shares[-1]["entries"].append({"path": current, "old": parent + values.get("name", ""),
                                      "folder": values.get("type") == "folder", "op": values.get("op", ""),
                                      "size": int(values.get("size", "0") or 0), "date": int(values.get("date", "0") or 0)})
        stack.append(current)
    return shares


def apply_share_info(model, text):
    """The server's picture of the agent's shares (share path -> {"name", "path", "files": {relative:
    (size, date)}, "folders": set}) after the document: a complete one replaces it, a change one updates
    what it names. A share's entries start with the shared folder itself, whose children are its
    files and folders."""
    complete = 'operation="init"' in text
    if complete:
        model.clear()
    for share in parse_share_info(text):
        if share["op"] == "delete":
            model.pop(share["path"], None)
            continue
        known = model.setdefault(share["path"], {"name": share["name"], "path": share["path"], "files": {},
                                                 "folders": set()})
        # The tree's top entry is the shared folder itself (its last path component), the rest below it.
        top = share["path"].rstrip("\\").split("\\")[-1]
        for entry in share["entries"]:
            if entry["path"] == top and entry["folder"]:
                continue
            for key in ("path", "old"):
                if entry[key].startswith(top + "\\"):
                    entry[key] = entry[key][len(top) + 1:]
            gone = [entry["old"]] if entry["op"] == "delete" or entry["old"] != entry["path"] else []
            for old in gone:
                for name in [name for name in known["files"] if name == old or name.startswith(old + "\\")]:
                    del known["files"][name]
                known["folders"] = {name for name in known["folders"] if name != old and not name.startswith(old + "\\")}
            if entry["op"] == "delete":
                continue
            if entry["folder"]:
                known["folders"].add(entry["path"])
            else:
                known["files"][entry["path"]] = (entry["size"], entry["date"])
    return model


def apply_delta(old, delta):
    """The new version a delta file builds from the old one: records of a type byte, a 16-bit big-endian
    length and the payload (0 header, 1 copy of old bytes, 2 literal bytes, 3 end with the CRC-32)."""
    out = bytearray()
    at = 0
    ended = False
    crc = None
    while at + 3 <= len(delta):
        kind = delta[at]
        (length,) = struct.unpack_from(">H", delta, at + 1)
        payload = delta[at + 3:at + 3 + length]
        at += 3 + length
        if kind == 0:
            continue
        if kind == 1:
            offset, count = struct.unpack(">QI", payload)
            if offset + count > len(old):
                raise ValueError("a copy beyond the old version")
            out += old[offset:offset + count]
        elif kind == 2:
            out += payload
        elif kind == 3:
            (crc,) = struct.unpack(">I", payload)
            ended = True
            break
        else:
            raise ValueError("unknown delta record %d" % kind)
    if not ended:
        raise ValueError("the delta has no end record")
    if crc != zlib.crc32(bytes(out)) & 0xFFFFFFFF:
        raise ValueError("the CRC-32 of the rebuilt file is not the delta's")
    return bytes(out)


def same_as_file(path, content):
    """Whether the file holds exactly the bytes (compared a piece at a time)."""
    piece = 1 << 20
    view = memoryview(content)
    with open(path, "rb") as source:
        for at in range(0, len(content), piece):
            if source.read(piece) != view[at:at + piece]:
                return False
        return source.read(1) == b""


class Failed(Exception):
    pass


class Scenario:
    """The steps of the scenario file, driven by the packets of the logged-in connection."""

    def __init__(self, path, drives):
        with open(path, encoding="utf-8") as source:
            self.steps = json.load(source)["steps"]
        self.drives = drives  # drive letter -> folder of this machine
        self.lock = threading.RLock()
        self.session = None
        self.index = -1
        self.step_started = 0.0
        self.last_progress = 0.0  # when the step's work last moved
        self.next_report = 0.0
        self.backed_up = None  # a backup step's stored files and bytes, and what it asked for
        self.finished = False
        self.next_id = 5000
        self.sequence = 0
        self.share = None
        self.shares = {}
        self.stored = {}  # relative path -> bytes the server holds
        self.transfers = {}  # transfer id -> {"message": packet, "data": bytearray, "wire": n}
        self.expected = {}  # message id -> what answers it
        self.waiting = set()
        self.pending_push = {}
        self.pause_until = None

    # --- reporting --------------------------------------------------------------------------------
    def emit(self, **values):
        sys.stdout.write(json.dumps(values) + "\n")
        sys.stdout.flush()

    def title(self):
        step = self.steps[self.index]
        return step.get("title", step["do"])

    # --- the connection ---------------------------------------------------------------------------
    def logged_in(self, session):
        with self.lock:
            self.session = session
            if self.index < 0:
                self.advance()
            elif not self.finished:
                # A new connection mid-step: the step's requests go again on it.
                self.start_step()

    def send(self, message_type, payload, message_id=None):
        if message_id is None:
            self.next_id += 1
            message_id = self.next_id
        if isinstance(payload, str):
            payload = payload.encode("utf-8")
        self.session.send_packet(message_type, message_id, payload)
        return message_id

    def tick(self):
        with self.lock:
            if self.finished or self.index < 0:
                return
            now = time.monotonic()
            if self.pause_until is not None and now >= self.pause_until:
                self.pause_until = None
                self.ok("waited %g s" % self.steps[self.index].get("seconds", 10))
                return
            if self.backed_up is not None and now >= self.next_report:
                self.next_report = now + PROGRESS_EVERY
                self.report_backup(now)
            limit = self.steps[self.index].get("timeout", 60)
            if now - self.last_progress > limit:
                done = self.backed_up
                self.fail("nothing moved for %d s%s" % (limit, " (%d of %d files stored)" % (
                    done["files"], done["of_files"]) if done else ""))

    def report_backup(self, now):
        done = self.backed_up
        seconds = now - self.step_started
        left = None
        if done["files"]:
            # The pipeline's cost is mostly per file: the time so far per file, for the files left.
            left = seconds / done["files"] * (done["of_files"] - done["files"])
        self.emit(event="backup_progress", step=self.index + 1, files=done["files"], of_files=done["of_files"],
                  bytes=done["bytes"], of_bytes=done["of_bytes"], seconds=round(seconds, 1),
                  left=None if left is None else round(left))

    # --- steps ------------------------------------------------------------------------------------
    def advance(self):
        self.index += 1
        if self.index >= len(self.steps):
            self.finished = True
            self.emit(event="done", ok=True)
            return
        if self.steps[self.index].get("enabled", True) is False:
            self.emit(event="step", step=self.index + 1, name=self.title(), status="skipped",
                      text="not enabled in the scenario")
            self.advance()
            return
        self.emit(event="step", step=self.index + 1, name=self.title(), status="started")
        self.start_step()

    def ok(self, text=""):
        self.emit(event="step", step=self.index + 1, name=self.title(), status="ok", text=text)
        self.advance()

    def fail(self, text):
        self.emit(event="step", step=self.index + 1, name=self.title(), status="failed", text=text)
        self.emit(event="done", ok=False)
        self.finished = True

    def start_step(self):
        self.step_started = self.last_progress = time.monotonic()
        self.backed_up = None
        self.expected = {}
        step = self.steps[self.index]
        try:
            getattr(self, "start_" + step["do"])(step)
        except Failed as failure:
            self.fail(str(failure))

    def share_path(self, relative):
        return self.share["path"] + "\\" + relative.replace("/", "\\")

    def local_path(self, windows_path):
        drive, rest = windows_path[0].upper(), windows_path[2:].lstrip("\\")
        if drive not in self.drives:
            raise Failed("no folder of this machine for drive %s:" % drive)
        return os.path.join(self.drives[drive], *[part for part in rest.split("\\") if part])

    def start_login(self, step):
        self.ok("the account's key and the login token accepted")

    def start_shares(self, step):
        # The agent reports its shares again every second while they change (its first report goes out
        # before its first scan is in).
        self.expected[self.send(SRV_NOTIFY_COMM_CONFIG, parameter_list({"shareinfo-interval": 1}))] = "comm config"
        self.check_shares()

    def check_shares(self):
        if self.share is None:
            return
        files = self.share["files"]
        if len(files) < self.steps[self.index].get("files", 1):
            return
        self.ok("%d share(s); %s: %d files in %d folders" % (len(self.shares), self.share["path"], len(files),
                                                           len(self.share["folders"])))

    def start_pause(self, step):
        self.pause_until = time.monotonic() + step.get("seconds", 10)

    def start_delta_configuration(self, step):
        document = ('<?xml version="1.0" encoding="utf-8" ?>\n<request><delta-configuration>'
                    '<filter destination="%s" minimumsize="%d"><regexp expression="%s"/></filter>'
                    '</delta-configuration></request>\n' % (step.get("method", "fast"), step.get("minimum_size", 0),
                                                           escape(step["expression"])))
        self.expected[self.send(SRV_NOTIFY_DELTA_CONFIGURATION, document)] = "delta configuration"

    def start_backup(self, step):
        if self.share is None:
            raise Failed("no share was reported")
        names = step.get("files") or sorted(self.share["files"])
        entries = []
        self.pending_push = {}
        for name in names:
            relative = name.replace("/", "\\")
            if relative in self.share["files"]:
                size, date = self.share["files"][relative]
            else:
                raise Failed("%s is not in the share's report" % relative)
            local = self.local_path(self.share_path(relative))
            if os.path.exists(local):
                # The size and time the server knows of the file: the report's, or the file's since a change.
                info = os.stat(local)
                size, date = info.st_size, int(info.st_mtime)
            held = self.stored.get(relative)
            md5 = hashlib.md5(held).hexdigest() if held is not None else ""
            entries.append("<file><path>%s</path><filesize>%d</filesize><timestamp>%d</timestamp><offset>0</offset>"
                           "<server_md5>%s</server_md5></file>" % (escape(self.share_path(relative)), size, date, md5))
            self.pending_push[self.share_path(relative)] = {"relative": relative, "size": size}
        document = ('<?xml version="1.0" encoding="utf-8" ?>\n<request><files priority="3" giveup_minutes="10">%s'
                    '</files></request>\n' % "".join(entries))
        self.backed_up = {"files": 0, "of_files": len(entries), "bytes": 0,
                          "of_bytes": sum(item["size"] for item in self.pending_push.values())}
        self.next_report = time.monotonic() + PROGRESS_EVERY
        self.expected[self.send(SRV_NOTIFY_PUSH_LIST, document)] = "push list"

    def start_change(self, step):
        relative = step["file"].replace("/", "\\")
        local = self.local_path(self.share_path(relative))
        count = step.get("bytes", 4096)
        with open(local, "r+b") as target:
            size = os.fstat(target.fileno()).st_size
            target.seek(max(0, size // 2 - count // 2))
            target.write(bytes((b ^ 0x5A) for b in os.urandom(count)))
        # A later time than the backed-up one, so the agent sees a changed file even within one second.
        info = os.stat(local)
        os.utime(local, (info.st_atime, int(info.st_mtime) + 2))
        self.ok("%d bytes in the middle of %s rewritten" % (count, relative))

    def start_hold(self, step):
        relative = step["file"].replace("/", "\\")
        with open(self.local_path(self.share_path(relative)), "rb") as source:
            self.stored[relative] = source.read()
        self.ok("the server holds the %d bytes of %s" % (len(self.stored[relative]), relative))

    def start_restore(self, step):
        relative = step["file"].replace("/", "\\")
        data = self.stored.get(relative)
        if data is None:
            raise Failed("%s was not backed up" % relative)
        self.restore = {"relative": relative, "destination": step["to"], "id": step.get("restore_id", 17),
                        "target": step["to"].rstrip("\\") + "\\" + relative, "file_id": step.get("file_id", 901),
                        "chunk": step.get("chunk_size", RESTORE_CHUNK)}
        start = parameter_list({"restore-id": self.restore["id"], "path": step["to"], "byte-count": len(data),
                                "file-count": 1})
        self.expected[self.send(SRV_NOTIFY_RESTORE_START, start)] = "restore start"

    def restore_file(self):
        data = self.stored[self.restore["relative"]]
        request = parameter_list({"restore-id": self.restore["id"], "filename": self.restore["target"],
                                  "size": len(data), "file-id": self.restore["file_id"],
                                  "timestamp": int(time.time()) * 1000, "start-offset": 0, "resume": "false"})
        self.expected[self.send(SRV_REQ_RESTORE_FILE, request)] = "restore file"
        # Sent piece by piece from the bytes held (a restore of gigabytes is not copied into packets first).
        chunk = self.restore["chunk"]
        view = memoryview(data)
        pieces = [view[at:at + chunk] for at in range(0, len(data), chunk)] + [b""]
        for index, piece in enumerate(pieces, 1):
            head = HEADER.pack(MARKER, HEADER.size + CHUNK_HEADER.size + len(piece), 0, SRV_POST_FILE_CHUNK, 0)
            self.session.send_bytes(head + CHUNK_HEADER.pack(self.restore["file_id"], index, len(piece)), piece)

    def start_folder_list(self, step):
        request = parameter_list({"path": step.get("path", self.share["path"]), "include-files": "true",
                                  "include-subfolders": "true"})
        self.expected[self.send(SRV_REQ_FOLDER_LIST, request)] = "folder list"

    def start_file_by_path(self, step):
        relative = step["file"].replace("/", "\\")
        if relative not in self.stored:
            raise Failed("%s was not backed up" % relative)
        self.wanted = relative
        request = parameter_list({"filename": self.share_path(relative), "start-offset": 0})
        self.expected[self.send(SRV_REQ_FILE2, request)] = "file by path"

    def start_refusal(self, step):
        request = parameter_list({"filename": step["path"], "start-offset": 0})
        self.expected[self.send(SRV_REQ_FILE2, request)] = "refusal"

    # --- packets ----------------------------------------------------------------------------------
    def on_packet(self, packet):
        with self.lock:
            if self.session is None or packet["session"] is not self.session:
                return
            try:
                self.handle(packet)
            except Failed as failure:
                if not self.finished:
                    self.fail(str(failure))

    def handle(self, packet):
        kind = packet["type"]
        if kind in PROGRESS_TYPES:
            self.last_progress = time.monotonic()
        if kind == CL_SHARE_INFO:
            self.on_share_info(packet)
            return
        if kind in (CL_FILE_PUSH, CL_FILE, CL_RESP_FOLDER_LIST) and "transfer" in packet:
            self.transfers[packet["transfer"]] = {"message": packet, "data": bytearray(), "wire": packet["size"],
                                                  "total": packet.get("remaining", 0), "shown": -1}
        if kind == CL_POST_FILE_CHUNK:
            self.on_chunk(packet)
            return
        if kind == CL_POST_FILE_CHUNK_END:
            self.on_chunk_end(packet)
            return
        if self.finished or self.index < 0:
            return
        what = self.expected.get(packet["id"])
        if what is None:
            return
        if kind == CL_ERROR:
            if what == "refusal":
                word = packet["payload"].split(";")[0]
                wanted = self.steps[self.index].get("error", "FILE_NOT_SHARED")
                if word != wanted:
                    raise Failed("refused with %s, not %s" % (packet["payload"], wanted))
                self.ok("%s refused: %s" % (self.steps[self.index]["path"], packet["payload"]))
                return
            raise Failed("the agent answered the %s with the error %s" % (what, packet["payload"]))
        if kind == CL_OK:
            del self.expected[packet["id"]]
            if what == "delta configuration":
                self.ok("files matching %s become delta candidates" % self.steps[self.index]["expression"])
            elif what == "push list":
                self.emit(event="note", step=self.index + 1, text="push list of %d file(s) taken" %
                          len(self.pending_push))
            elif what == "restore start":
                self.restore_file()
            elif what == "restore file":
                self.end_restore()
            elif what == "restore end":
                self.check_restored()
            return
        if kind == CL_RESP_FOLDER_LIST and what == "folder list":
            self.check_folder_list(attached_document(packet))
            return
        if kind == CL_FILE and what == "refusal":
            raise Failed("%s was sent, not refused" % self.steps[self.index]["path"])

    def on_share_info(self, packet):
        text = attached_document(packet)
        self.sequence += 1
        self.send(SRV_OK, "OK;%d" % self.sequence, packet["id"])
        apply_share_info(self.shares, text)
        self.emit(event="note", step=self.index + 1, text="share-info document %d (%s): %s" % (
            self.sequence, "complete" if 'operation="init"' in text else "changes",
            "; ".join("%s %d files in %d folders" % (path, len(share["files"]), len(share["folders"]))
                      for path, share in sorted(self.shares.items())) or "no share"))
        first = next((share for _, share in sorted(self.shares.items()) if share["files"]), None)
        if first is None:
            return
        self.share = first
        if not self.finished and self.index >= 0 and self.steps[self.index]["do"] == "shares":
            self.check_shares()

    def on_chunk(self, packet):
        transfer = self.transfers.get(packet["transfer"])
        if transfer is None:
            return
        transfer["data"] += packet["data"]
        transfer["wire"] += packet["size"]
        total = transfer["total"]
        # A progress figure for a large transfer, at each tenth.
        if total >= 1 << 20:
            tenth = len(transfer["data"]) * 10 // total
            if tenth != transfer["shown"]:
                transfer["shown"] = tenth
                self.emit(event="progress", step=self.index + 1, file=self.transfer_name(transfer),
                          bytes=len(transfer["data"]), total=total)

    def transfer_name(self, transfer):
        message = transfer["message"]
        if message["type"] == CL_FILE_PUSH:
            return parameters(message["payload"]).get("filename", "")
        return ""

    def on_chunk_end(self, packet):
        values = parameters(packet["payload"])
        transfer_id = int(values.get("fileid", "0") or 0) & 0xFFFFFFFF
        transfer = self.transfers.pop(transfer_id, None)
        if transfer is None:
            return
        transfer["wire"] += packet["size"]
        # The bytes as they arrived, not copied (a file of gigabytes is held once).
        data = transfer["data"]
        if "error" in values:
            raise Failed("a transfer ended with the error %s" % values["error"])
        received = hashlib.md5(data).hexdigest()
        if values.get("md5") != received:
            raise Failed("the end packet's MD5 %s is not that of the %d bytes received" % (values.get("md5"), len(data)))
        message = transfer["message"]
        if message["type"] == CL_FILE_PUSH:
            self.on_push(message, data, transfer["wire"], received)
        elif message["type"] == CL_FILE and self.expected.get(message["id"]) == "file by path":
            held = self.stored[self.wanted]
            if data != held:
                raise Failed("the bytes of %s are not the ones backed up" % self.wanted)
            self.ok("%s: %d bytes, MD5 %s" % (self.wanted, len(data), hashlib.md5(data).hexdigest()))
        elif message["type"] == CL_FILE and self.expected.get(message["id"]) == "refusal":
            raise Failed("%s was sent, not refused" % self.steps[self.index]["path"])

    def on_push(self, message, data, wire, received):
        values = parameters(message["payload"])
        path = values.get("filename", "")
        item = self.pending_push.get(path)
        if item is None:
            # Not asked for by this step: taken all the same, and kept.
            self.send(SRV_OK, "", message["id"])
            return
        relative = item["relative"]
        how = values.get("type", "native")
        if how == "lfs-diff":
            old = self.stored.get(relative)
            if old is None:
                raise Failed("a delta of %s, which the server does not hold" % relative)
            try:
                content = apply_delta(old, data)
            except ValueError as error:
                raise Failed("the delta of %s does not apply: %s" % (relative, error))
        else:
            content = data
        if "size" in values and int(values["size"]) != len(content):
            raise Failed("%s: %d bytes stored, the push says %s" % (relative, len(content), values["size"]))
        digest = received if content is data else hashlib.md5(content).hexdigest()
        if values.get("md5") and values["md5"].lower() != digest:
            raise Failed("%s: the MD5 of the stored bytes is %s, the push says %s" % (relative, digest, values["md5"]))
        if not same_as_file(self.local_path(path), content):
            raise Failed("the bytes stored of %s are not the file's" % relative)
        expect = self.steps[self.index].get("expect")
        if expect == "delta" and (how != "lfs-diff" or len(data) >= len(content)):
            raise Failed("%s came %s (%d bytes for a %d-byte file), not as a smaller delta" %
                         ("whole" if how != "lfs-diff" else "as a delta", relative, len(data), len(content)))
        self.stored[relative] = content
        if self.backed_up is not None:
            self.backed_up["files"] += 1
            self.backed_up["bytes"] += item["size"]
        self.emit(event="file", step=self.index + 1, file=relative, size=len(content),
                  how="delta" if how == "lfs-diff" else "whole", sent=len(data), wire=wire, md5=digest)
        self.send(SRV_OK, "", message["id"])
        del self.pending_push[path]
        if not self.pending_push:
            self.ok("%d file(s) stored, each checked by MD5" % len(self.steps[self.index].get("files") or
                                                                 self.share["files"]))

    def end_restore(self):
        end = parameter_list({"restore-id": self.restore["id"], "end-reason": 0})
        self.expected[self.send(SRV_NOTIFY_RESTORE_END, end)] = "restore end"

    def check_restored(self):
        local = self.local_path(self.restore["target"])
        if not os.path.exists(local):
            raise Failed("%s is not there" % self.restore["target"])
        if not same_as_file(local, self.stored[self.restore["relative"]]):
            raise Failed("the restored %s is not the backed-up file" % self.restore["target"])
        self.emit(event="restored", step=self.index + 1, file=self.restore["relative"], path=self.restore["target"],
                  local=local)
        self.ok("%s restored to %s, its bytes the backed-up ones" % (self.restore["relative"], self.restore["target"]))

    def check_folder_list(self, text):
        names = set()
        stack = []
        for tag in re.finditer(r"<(/?)(folder|file)\b([^>]*?)(/?)>", text):
            closing, kind, rest, empty = tag.groups()
            if closing:
                if kind == "folder" and stack:
                    stack.pop()
                continue
            name = attributes(rest).get("name", "")
            relative = "\\".join(stack + [name])
            if kind == "file":
                names.add(relative)
            if kind == "folder" and not empty:
                stack.append(name)
        missing = sorted(set(self.share["files"]) - names)
        if missing:
            raise Failed("the listing lacks %s" % ", ".join(missing))
        self.ok("%s: %d files listed" % (self.share["path"], len(names)))
