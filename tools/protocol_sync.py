"""The server's side of the two-way sync protocol for the protocol test server (--sync): one sync project
whose files live in a folder of the server's disk, the answers to what the agent's sync engine sends, and
the server's own announcements of files.

The sync file (JSON) describes the project and where the server reports:
  {"project": {"id": "7001", "name": "Plans", "folder": "/path/of/the/server/copy", "owner": "",
               "userid": "", "permissions": 70, "subscribed": false},
   "create_on_login": true, "control": "/path/sync.sock", "state": "/path/sync-state.json",
   "chunk_delay": 0.5, "retry_after": 10, "chunk_size": 65536}
Every file and folder below the project's folder gets a server file id (decimal text) and a version
("lut", counting from 1) when the server starts. "create_on_login" makes the server ask the agent to
create the project once it has logged in (srv_sync_create_project 153: "project", "projectid",
"permissions", and "userid" / "username" when the sync file gives them), and again "create_retry"
seconds (default 2) after a refusal (the agent's engine may not run yet; 30 requests at most); the project counts as
subscribed from the agent's cl_ok on.

Messages the server answers (each with srv_ok 5 or srv_error 7 of the request's id; an error's text is
its code, ";" and a message):
- cl_sync_req_projects 171: a parameter document with "syncacceptmode" (0) and one "project" element
  (attributes "id", "name", "owner", "totalsize", "totalfiles", "totalfolders", "readonly",
  "subscribing", "outofquota"; flags "Y" or "N").
- cl_sync_get_partialinfo 167 ("parentid" and "filename", or "fileid"; "filesize", "timestamp"):
  "offset=<n>", the bytes the server holds of an upload of that file that a dropped connection cut
  short (kept while the file's size and time stay the ones pushed), "offset=0" when it holds none.
- cl_sync_req_database_status 191 ("projectid"): the project's listing, a document whose element is
  "project" ("id", "name", "perm") holding a "folder" per folder ("id", "name", "perm") and a "file" per
  file ("id", "name", "size", "date", "lut", "md5"), as the server holds them; the names escaped as the
  agent's sync documents escape text, inside the XML attribute; srv_error "NOT_FOUND" for another
  project. The control command "database_status" makes the next answers empty or refused instead.
A commit answer that carries values gives them as name:value pairs separated by commas.
- cl_sync_push_file_check 198: "fileid" and "lut" when the server holds a file of that name in that
  folder with the same MD5; otherwise srv_error "NOT_FOUND" (the agent then pushes the file).
- cl_sync_push_file 158: the parameters ("projectid", "parentid", "filename", "size", "timestamp",
  "offset", "md5", "fileid", "lut", ...) and the file's chunks (cl_post_file_chunk 60, ended by
  cl_post_file_chunk_end 129); a push with the hold bit is released at once with srv_continue_chunking
  216 of its id. A push from an offset above 0 continues the bytes held of the cut upload (or, without
  one, of the file the server holds). When the file is whole its size and MD5 are checked, it is written
  into the project's folder (through a temporary file and a rename) and committed: srv_ok
  "fileid:<id>,lut:<version>". The bytes of a push that a dropped connection cut short are kept for the
  partial info (above).
  Refusals: "PARENT_NOT_FOUND" (unknown parent), "INVALID_FILENAME" (a name with a path in it),
  "MD5_FAILED" (size or MD5 not the pushed ones).
- cl_sync_req_file 183 ("fileid"): srv_ok, then the file is announced as below; "NOT_FOUND" for an
  unknown id.
- cl_sync_create_folder 161 ("parentid", "folder"): the folder is made on the server's side and
  answered with "folderid" (the id it already had when it exists).
- cl_sync_rename_file 162 ("fileid", "filename", "newname") and cl_sync_rename_folder 163 ("fileid",
  "folder", "newname"): the item is renamed in the server's folder and answered with an empty srv_ok;
  "NOT_FOUND" for an unknown id, "INVALID_FILENAME" for a name with a path in it, "EXISTS" when the
  folder holds that name already.
- cl_sync_delete_file 159 and cl_sync_delete_folder 160 ("fileid"): the item (a folder with everything
  below it) is removed from the server's folder and answered with an empty srv_ok; "NOT_FOUND" for an
  unknown id or an item of the other kind.
- cl_sync_lock_file 185: "lockid"; cl_sync_unlock_file 186: an empty srv_ok; both are kept in the
  state's locks.
- cl_sync_resp_init 166 (the agent's init document of a project): an empty srv_ok, then every file of
  the project that the document does not hold in the server's version is announced (below).
- cl_sync_req_reset 177: an empty srv_ok; the agent knows none of the project's folders from then on.
Every other sync request (the update information 176, the sync state 196, ...): srv_ok with an empty
text. All are recorded.

A file (and the folders holding it) made in the server's folder after the start is entered when it is
announced. An announcement of a file in a folder that the agent does not know yet first announces the folder
(srv_sync_create_folder 149: "parentId", "folder", "timestamp", "fileid", "permissions"). A folder counts
as known once the agent's cl_ok of it came (or the agent made it); a request left unanswered when the
connection ended (an agent killed meanwhile) is sent again at the next login.
An announcement (srv_sync_push_file 146) gives "projectid", "parentid", "filename", "timestamp",
"size", "fileid", "lut", "transfer_fileid", "md5" and "offset" 0, and after "chunk_delay" seconds
sends the file as srv_post_file_chunk 71 packets of that transfer id (a 12-byte header of file id,
chunk id from 1 and data size, then the data; an empty chunk ends it). The agent's cl_ok of the
announcement's id means that the file arrived whole; cl_error "MD5_FAILED", or no answer within
"retry_after" seconds, makes the server announce it again with a new transfer id (three times at most);
any other cl_error ends it with that code.

Changes made on the server's side go to the agent as its requests (parameter documents); the agent's
cl_ok or cl_error of each is kept in the state's server_requests (status "sent", "answered" or
"refused" with the code):
- a rename: the item is renamed in the server's folder, then srv_sync_rename_file 150 or
  srv_sync_rename_folder 151 with "projectid", "fileid" and "newname";
- a delete: the item is removed from the server's folder, then srv_sync_delete_file 147 with
  "projectid", "fileid", "lut", "exp_timestamp", "exp_size" and "exp_md5", or srv_sync_delete_folder 148
  with "projectid" and "fileid";
- a lock taken on the server by another user: srv_sync_lock_file 187 with "projectid", "fileid",
  "lockid", "user", "userid", "keepfor" and "locktime"; its release: srv_sync_unlock_file 188 with
  "projectid" and "fileid".

The control socket (a Unix socket, its owner's alone) takes one JSON object per line and answers one:
  {"do": "announce", "file": "sub/name.txt", "delay": 2} -> {"ok": true, "fileid": ..., "message": id}
  (the chunks follow after "delay" seconds, the sync file's "chunk_delay" when it is left out; with
  "hold": true they wait for a release, and the announcement is not sent again meanwhile)
  {"do": "release", "fileid": id} -> {"ok": true}: the held chunks of the file's announcement go out (the
  file id of the announcement's answer: the file may have been renamed meanwhile)
  {"do": "rename", "file": "sub/name.txt", "to": "new.txt"} -> {"ok": true, "fileid": ..., "message": id}
  {"do": "delete", "file": "sub"} -> {"ok": true, "fileid": ..., "message": id}
  {"do": "lock", "file": "a.txt", "user": "Eve", "userid": "43", "keepfor": 3600} -> the same
  {"do": "unlock", "file": "a.txt"} -> the same
  {"do": "create_project"} -> {"ok": true, "message": id}
  {"do": "drop", "file": "sub/big.bin", "when": "before_commit" | "half"} -> {"ok": true}: the next push of
  that file ends the connection: "before_commit" once the file is whole and committed, before the
  commit's answer goes out (the answer is lost); "half" once half of its bytes arrived (they are kept)
  {"do": "database_status", "answer": "empty" | "refuse", "times": 1, "delay": 0, "hold": false} ->
  {"ok": true}: the next answers to cl_sync_req_database_status are an empty srv_ok or srv_error "FAILURE",
  each sent "delay" seconds after the request; with "hold" true, sent once "release_database_status"
  came (at once for a request after it)
  {"do": "release_database_status"} -> {"ok": true, "released": n}: the held answers go out (n of them)
  {"do": "hold_pushes"} -> {"ok": true}: from now on a push whose bytes all came is neither stored nor
  answered (the agent's upload is still running, as far as it knows) until
  {"do": "release_pushes"} -> {"ok": true, "released": n}: the held pushes are stored and answered in the
  order they came (one whose connection ended meanwhile is dropped), and pushes are taken at once again
  {"do": "offline"} -> {"ok": true}: the server becomes unreachable: the connection ends, and a login
  from now on waits (the agent told with srv_notify_login_delay to wait on) until
  {"do": "online"} -> {"ok": true, "released": n}: the waiting logins are answered (n of them)
  {"do": "state"} -> the state below
The state (also written whole to the "state" file after every change): the project, its items by
file id ({"path", "folder", "lut", "size", "md5"}), the commits (pushes taken: file, fileid, lut, size,
md5), the announcements (file, fileid, message, transfer, tries, status "sent" | "arrived" |
"failed", code), the agent's renames and deletions as taken (by, file, fileid, to), the locks (file,
fileid, lockid, by "agent" | "server", user, released), the server's own requests (do, file, fileid,
message, status, code), the drops made (file, when, bytes), the bytes held of cut uploads by folder id
and name, every push taken (file, offset, bytes received, held), the names of the pushes held, whether the
server is offline and how many logins wait, and the counts of the sync requests received by type.
"""

import hashlib
import json
import os
import re
import socket
import shutil
import socketserver
import struct
import tempfile
import threading
import time
import xml.etree.ElementTree as ElementTree

SRV_OK = 5
SRV_ERROR = 7
CL_ERROR = 4
CL_OK = 32
CL_POST_FILE_CHUNK = 60
CL_POST_FILE_CHUNK_END = 129
SRV_POST_FILE_CHUNK = 71
SRV_SYNC_PUSH_FILE = 146
SRV_SYNC_DELETE_FILE = 147
SRV_SYNC_DELETE_FOLDER = 148
SRV_SYNC_CREATE_FOLDER = 149
SRV_SYNC_RENAME_FILE = 150
SRV_SYNC_RENAME_FOLDER = 151
SRV_SYNC_CREATE_PROJECT = 153
CL_SYNC_PUSH_FILE = 158
CL_SYNC_DELETE_FILE = 159
CL_SYNC_DELETE_FOLDER = 160
CL_SYNC_CREATE_FOLDER = 161
CL_SYNC_RENAME_FILE = 162
CL_SYNC_RENAME_FOLDER = 163
CL_SYNC_CREATE_PROJECT = 164
CL_SYNC_GET_PARTIALINFO = 167
CL_SYNC_REQ_DATABASE_STATUS = 191
CL_SYNC_RESP_INIT = 166
CL_SYNC_REQ_RESET = 177
CL_SYNC_REQ_PROJECTS = 171
CL_SYNC_REQ_FILE = 183
CL_SYNC_LOCK_FILE = 185
CL_SYNC_UNLOCK_FILE = 186
SRV_SYNC_LOCK_FILE = 187
SRV_SYNC_UNLOCK_FILE = 188
CL_SYNC_PUSH_FILE_CHECK = 198
SRV_CONTINUE_CHUNKING = 216
CHUNK_HEADER = struct.Struct(">III")
# The agent's sync requests (the types the sync engine sends, and the host's push).
SYNC_REQUESTS = set(range(158, 168)) | {171, 172, 173, 176, 177, 180, 181, 183, 185, 186, 189, 191, 196, 198}
TRIES = 3
CREATE_TRIES = 30


def escape(text):
    return (str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def unescape(text):
    text = re.sub(r"%([0-9A-Fa-f]+);", lambda found: chr(int(found.group(1), 16)), text)
    text = re.sub(r"&#(\d+);", lambda found: chr(int(found.group(1))), text)
    text = re.sub(r"&#x([0-9A-Fa-f]+);", lambda found: chr(int(found.group(1), 16)), text)
    return (text.replace("&lt;", "<").replace("&gt;", ">").replace("&quot;", '"').replace("&apos;", "'")
            .replace("&amp;", "&"))


def sync_escape(text):
    """Text as the agent's sync documents escape it (its XML writer): the five XML characters named, and
    "%", tab, line feeds, carriage returns and the other characters below 32 as "%<hex>;"."""
    named = {'"': "&quot;", "&": "&amp;", "'": "&apos;", "<": "&lt;", ">": "&gt;"}
    return "".join(named.get(c) or ("%%%X;" % ord(c) if c == "%" or ord(c) < 32 else c) for c in text)


def parameter_document(values):
    """A parameter document: the values as text elements of "parameters" below the root "request"."""
    body = "".join("<%s>%s</%s>\n" % (name, escape(value), name) for name, value in values.items())
    return '<?xml version="1.0" encoding="utf-8" ?>\n<request><parameters>%s</parameters>\n</request>\n' % body


def pairs(values):
    """A commit answer's text: name:value pairs separated by commas (a value holds no comma)."""
    return ",".join("%s:%s" % (name, value) for name, value in values.items())


def read_parameters(document):
    """The parameters of a parameter document (element name -> unescaped text); empty for anything else."""
    inner = re.search(r"<parameters>(.*)</parameters>", document, re.S)
    found = {}
    for name, value in re.findall(r"<([\w-]+)>(.*?)</\1>", inner.group(1) if inner else "", re.S):
        found[name] = unescape(value)
    return found


def write_whole(path, data):
    """Writes the file so that its name always holds a whole version: a temporary file in the same
    folder, flushed to disk, then renamed over the name."""
    folder = os.path.dirname(path) or "."
    handle, temporary = tempfile.mkstemp(prefix=".incoming-", dir=folder)
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(data)
            out.flush()
            os.fsync(out.fileno())
        os.replace(temporary, path)
    except BaseException:
        if os.path.exists(temporary):
            os.unlink(temporary)
        raise


class SyncProject:
    """The server's copy of one sync project: its folder on this machine's disk and an id and version for
    every item below it. Relative paths use "/" between names."""

    def __init__(self, config):
        self.id = str(config["id"])
        self.name = config["name"]
        self.folder = os.path.abspath(config["folder"])
        self.owner = config.get("owner", "")
        self.userid = str(config.get("userid", ""))
        self.permissions = int(config.get("permissions", 70))
        self.subscribed = bool(config.get("subscribed", False))
        self.next_id = int(config.get("first_item_id", int(self.id) + 1))
        self.items = {}  # file id -> {"path", "folder", "parent", "lut", "size", "md5", "timestamp"}
        os.makedirs(self.folder, exist_ok=True)
        for root, folders, files in os.walk(self.folder):
            # Links are not followed: what the server holds is what lies in its folder.
            folders[:] = sorted(name for name in folders if not os.path.islink(os.path.join(root, name)))
            relative_root = os.path.relpath(root, self.folder)
            relative_root = "" if relative_root == "." else relative_root.replace(os.sep, "/")
            for name in folders:
                self.add(self.join(relative_root, name), True)
            for name in sorted(files):
                if not name.startswith(".incoming-") and not os.path.islink(os.path.join(root, name)):
                    self.add(self.join(relative_root, name), False)

    @staticmethod
    def join(folder, name):
        return folder + "/" + name if folder else name

    def new_id(self):
        self.next_id += 1
        return str(self.next_id - 1)

    def local(self, relative):
        return os.path.join(self.folder, *relative.split("/"))

    def parent_id(self, relative):
        parent = relative.rsplit("/", 1)[0] if "/" in relative else ""
        if not parent:
            return self.id
        found = self.find(parent)
        return found[0] if found and found[1]["folder"] else None

    def add(self, relative, folder, file_id=None):
        """Enters the item of the relative path (its file's bytes read from the folder) and returns its id."""
        file_id = file_id or self.new_id()
        item = {"path": relative, "folder": folder, "parent": self.parent_id(relative), "lut": 1, "size": 0,
                "md5": "", "timestamp": 0}
        if not folder:
            self.refresh(item)
        self.items[file_id] = item
        return file_id

    def refresh(self, item):
        with open(self.local(item["path"]), "rb") as source:
            data = source.read()
        item["size"] = len(data)
        item["md5"] = hashlib.md5(data).hexdigest()
        item["timestamp"] = int(os.stat(self.local(item["path"])).st_mtime)

    def find(self, relative):
        for file_id, item in self.items.items():
            if item["path"] == relative:
                return file_id, item
        return None

    def folder_path(self, folder_id):
        """The relative path of the project (empty) or of a folder of it; None for an unknown id."""
        if folder_id == self.id:
            return ""
        item = self.items.get(folder_id)
        return item["path"] if item is not None and item["folder"] else None

    def child(self, folder_id, name):
        """The id and item of the named child of the folder, or None."""
        for file_id, item in self.items.items():
            if item["parent"] == folder_id and item["path"].rsplit("/", 1)[-1] == name:
                return file_id, item
        return None

    def store(self, folder_id, name, data, timestamp, file_id=None):
        """Takes a pushed file: writes it into the folder and gives it a new version. Returns (id, item)."""
        relative = self.join(self.folder_path(folder_id), name)
        existing = (file_id, self.items[file_id]) if file_id in self.items else self.child(folder_id, name)
        write_whole(self.local(relative), data)
        if timestamp:
            os.utime(self.local(relative), (timestamp, timestamp))
        if existing is None:
            file_id = self.add(relative, False)
            return file_id, self.items[file_id]
        file_id, item = existing
        if item["path"] != relative and os.path.exists(self.local(item["path"])):
            os.unlink(self.local(item["path"]))
        item.update({"path": relative, "parent": folder_id, "lut": item["lut"] + 1})
        self.refresh(item)
        return file_id, item

    def make_folder(self, folder_id, name):
        existing = self.child(folder_id, name)
        if existing is not None:
            return existing[0]
        relative = self.join(self.folder_path(folder_id), name)
        os.makedirs(self.local(relative), exist_ok=True)
        return self.add(relative, True)

    def below(self, file_id):
        """The ids of the item and of everything below it (for a folder)."""
        found = [file_id]
        changed = True
        while changed:
            changed = False
            for child_id, item in self.items.items():
                if item["parent"] in found and child_id not in found:
                    found.append(child_id)
                    changed = True
        return found

    def rename(self, file_id, name):
        """Renames the item in its folder, on the disk and in the paths of everything below it."""
        item = self.items[file_id]
        old = item["path"]
        new = self.join(old.rsplit("/", 1)[0] if "/" in old else "", name)
        os.rename(self.local(old), self.local(new))
        for below_id in self.below(file_id):
            below = self.items[below_id]
            below["path"] = new + below["path"][len(old):]
        return new

    def remove(self, file_id):
        """Removes the item (a folder with everything below it) from the disk and from the items."""
        item = self.items[file_id]
        if item["folder"]:
            shutil.rmtree(self.local(item["path"]))
        else:
            os.unlink(self.local(item["path"]))
        for below_id in self.below(file_id):
            del self.items[below_id]
        return item

    def totals(self):
        files = [item for item in self.items.values() if not item["folder"]]
        return sum(item["size"] for item in files), len(files), len(self.items) - len(files)


def valid_name(name):
    return bool(name) and name not in (".", "..") and not re.search(r"[\\/\x00]", name)


class SyncService:
    """The sync protocol of the logged-in connection (see the module's text)."""

    def __init__(self, config, record=None):
        self.project = SyncProject(config["project"])
        self.create_on_login = bool(config.get("create_on_login", False))
        self.state_path = config.get("state")
        self.chunk_delay = float(config.get("chunk_delay", 0.5))
        self.retry_after = float(config.get("retry_after", 10))
        self.create_retry = float(config.get("create_retry", 2))
        self.create_at = None  # when to ask again for the project after a refusal
        self.create_tries = 0
        self.chunk_size = int(config.get("chunk_size", 65536))
        self.record = record or (lambda entry: None)
        self.lock = threading.RLock()
        self.session = None
        self.next_id = 9000
        self.next_transfer = 300
        self.pushes = {}  # transfer id -> {"message": id, "parameters": {...}, "data": bytearray}
        self.commits = []
        self.announcements = {}  # message id -> announcement
        self.held = {}  # file id -> (session, transfer id, bytes) of a held announcement's chunks
        self.created = {}  # message id of a create-project request -> True
        self.requests = {}  # type -> count
        self.agent_folders = set()  # ids of the folders the agent knows (made by it, or its cl_ok came)
        self.folder_requests = {}  # message id of a create-folder request -> folder id
        self.requests_out = []
        self.server_requests = {}  # message id of a rename, delete, lock or unlock of the server's -> entry
        self.taken = []  # the agent's renames and deletions as the server took them
        self.locks = []
        self.partials = {}  # (parent id, name) -> {"data": bytes, "size": n, "timestamp": t} of cut uploads
        self.drops = []  # {"file": relative path, "when": "before_commit" | "half"}
        self.dropped = []  # the drops made: {"file", "when", "bytes"}
        self.push_log = []  # every push taken: {"file": name, "offset": n, "bytes": bytes received}
        self.database_answers = []  # ("empty" | "refuse", delay, held), one per coming database-status request
        self.held_database_answers = []  # (message id, answer) of the held ones, until released
        self.database_answers_released = False
        self.holding_pushes = False  # whole pushes are kept unanswered until released
        self.held_pushes = []  # (session, push) of the pushes kept
        self.offline = False  # the server is unreachable: logins wait
        self.held_logins = []  # release() of each login kept waiting
        self.write_state()

    # --- the connection ---------------------------------------------------------------------------
    def logged_in(self, session):
        with self.lock:
            if self.offline:
                # The server went offline after this login was answered and before the connection took
                # the sync side: the connection ends, as every connection of the offline server does.
                self.end_session(session)
                return
            self.session = session
            # What arrived of pushes the last connection cut short is kept for the partial info.
            for push in self.pushes.values():
                self.keep_partial(push)
            self.pushes = {}
            self.created = {}
            unanswered = list(self.folder_requests.values())
            self.folder_requests = {}
            if self.create_on_login and not self.project.subscribed:
                self.create_project()
            # A create-folder request the agent never answered (it ended meanwhile) goes again.
            for folder_id in unanswered:
                if folder_id in self.project.items:
                    self.send_folder_request(folder_id)

    def keep_partial(self, push):
        values = push["parameters"]
        if not push["data"]:
            return
        key = self.push_key(values)
        offset = int(values.get("offset", "0") or 0)
        held = self.partials.get(key, {}).get("data", b"") if offset > 0 else b""
        self.partials[key] = {"data": held[:offset] + bytes(push["data"]), "size": int(values.get("size", "0") or 0),
                              "timestamp": int(values.get("timestamp", "0") or 0)}
        self.record({"sync": "partial kept", "file": values.get("filename", ""), "bytes": len(self.partials[key]["data"])})

    def push_key(self, values):
        """The folder and name an upload goes to: its "parentid" and "filename", or its "fileid"'s."""
        item = self.project.items.get(values.get("fileid", ""))
        if item is not None and not values.get("filename"):
            return item["parent"], item["path"].rsplit("/", 1)[-1]
        return values.get("parentid", ""), values.get("filename", "")

    def end_session(self, session):
        """Ends the agent's connection (a drop the test asked for)."""
        try:
            session.request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def send(self, message_type, payload, message_id=None):
        if message_id is None:
            self.next_id += 1
            message_id = self.next_id
        if isinstance(payload, str):
            payload = payload.encode("utf-8")
        if self.session is None:
            raise RuntimeError("the agent is not logged in")
        self.session.send_packet(message_type, message_id, payload)
        return message_id

    def answer(self, message_id, text="", error=None):
        if error is not None:
            self.send(SRV_ERROR, "%s;%s" % (error, text), message_id)
        else:
            self.send(SRV_OK, text, message_id)

    # --- packets ----------------------------------------------------------------------------------
    def on_packet(self, session, packet, body, data):
        """One packet of the logged-in connection: packet is the record entry of the test server (type,
        id, flags, hold, payload, transfer), body the bytes behind the header's own fields, data the
        bytes of a chunk."""
        with self.lock:
            if session is not self.session:
                return
            kind = packet["type"]
            if kind == CL_POST_FILE_CHUNK:
                push = self.pushes.get(packet.get("transfer"))
                if push is not None:
                    push["data"] += data
                    push["log"]["bytes"] = len(push["data"])
                    self.drop_if_asked(push, "half")
                return
            if kind == CL_POST_FILE_CHUNK_END:
                self.on_chunk_end(read_parameters(packet.get("payload", "")))
                return
            if kind in (CL_OK, CL_ERROR):
                self.on_reply(kind, packet["id"], packet.get("payload", ""))
                return
            if kind not in SYNC_REQUESTS:
                return
            self.requests[kind] = self.requests.get(kind, 0) + 1
            values = read_parameters(packet.get("payload", ""))
            handler = {CL_SYNC_REQ_PROJECTS: self.on_projects, CL_SYNC_GET_PARTIALINFO: self.on_partial_info,
                       CL_SYNC_PUSH_FILE_CHECK: self.on_push_check, CL_SYNC_REQ_FILE: self.on_file_request,
                       CL_SYNC_CREATE_FOLDER: self.on_create_folder, CL_SYNC_LOCK_FILE: self.on_lock,
                       CL_SYNC_CREATE_PROJECT: self.on_create_project, CL_SYNC_RENAME_FILE: self.on_rename,
                       CL_SYNC_RENAME_FOLDER: self.on_rename, CL_SYNC_DELETE_FILE: self.on_delete,
                       CL_SYNC_DELETE_FOLDER: self.on_delete, CL_SYNC_UNLOCK_FILE: self.on_unlock,
                       CL_SYNC_REQ_DATABASE_STATUS: self.on_database_status, CL_SYNC_REQ_RESET: self.on_reset}.get(kind)
            if kind == CL_SYNC_PUSH_FILE:
                self.on_push(packet, values, body)
            elif kind == CL_SYNC_RESP_INIT:
                self.on_init(packet["id"], packet.get("payload", ""))
            elif kind in (CL_SYNC_RENAME_FILE, CL_SYNC_RENAME_FOLDER, CL_SYNC_DELETE_FILE, CL_SYNC_DELETE_FOLDER):
                handler(packet["id"], values, kind in (CL_SYNC_RENAME_FOLDER, CL_SYNC_DELETE_FOLDER))
            elif handler is not None:
                handler(packet["id"], values)
            else:
                self.answer(packet["id"])
            self.write_state()

    def on_projects(self, message_id, values):
        project = self.project
        size, files, folders = project.totals()
        entry = ('<project id="%s" name="%s" owner="%s" totalsize="%d" totalfiles="%d" totalfolders="%d" '
                 'readonly="N" subscribing="%s" outofquota="N"/>' %
                 (escape(project.id), escape(project.name), escape(project.owner), size, files, folders,
                  "Y" if project.subscribed else "N"))
        self.answer(message_id, '<?xml version="1.0" encoding="utf-8" ?>\n<request><parameters>'
                                '<syncacceptmode>0</syncacceptmode>%s</parameters></request>\n' % entry)

    def on_partial_info(self, message_id, values):
        partial = self.partials.get(self.push_key(values))
        held = 0
        if partial is not None and partial["size"] == int(values.get("filesize", "-1") or -1) and \
                partial["timestamp"] == int(values.get("timestamp", "-1") or -1):
            held = len(partial["data"])
        self.answer(message_id, "offset=%d" % held)

    def on_database_status(self, message_id, values):
        if self.database_answers:
            answer, delay, held = self.database_answers.pop(0)
            if held and not self.database_answers_released:
                self.held_database_answers.append((message_id, answer))
            elif delay > 0:
                threading.Timer(delay, self.answer_database_status_late, (message_id, answer)).start()
            else:
                self.answer_database_status(message_id, answer)
            return
        if values.get("projectid") != self.project.id:
            self.answer(message_id, "no such project", error="NOT_FOUND")
            return
        self.answer(message_id, self.listing())

    def answer_database_status(self, message_id, answer):
        if answer == "empty":
            self.answer(message_id)
        else:
            self.answer(message_id, "the status cannot be given now", error="FAILURE")

    def answer_database_status_late(self, message_id, answer):
        with self.lock:
            self.answer_database_status(message_id, answer)

    def on_reset(self, message_id, values):
        # The agent starts over: it knows none of the project's folders any more.
        self.agent_folders = set()
        self.answer(message_id)

    def on_init(self, message_id, document):
        """The agent's init document: the server answers, then announces every file the agent lacks or
        holds in another version (the folders above them first)."""
        self.answer(message_id)
        try:
            root = ElementTree.fromstring(document)
        except ElementTree.ParseError:
            return
        project = root.find("parameters/project")
        if project is None or project.get("id") != self.project.id:
            return
        held = {}
        for element in project.iter():
            if element.tag in ("folder", "file") and element.get("id"):
                held[element.get("id")] = element.get("lut", "")
                if element.tag == "folder":
                    self.agent_folders.add(element.get("id"))
        for file_id, item in sorted(self.project.items.items(), key=lambda pair: pair[1]["path"]):
            if not item["folder"] and held.get(file_id) != str(item["lut"]):
                self.announce_id(file_id)

    def listing(self):
        """The project as the server holds it, as a database-status answer."""
        project = self.project

        def children(folder_id):
            out = []
            for file_id, item in sorted(project.items.items(), key=lambda pair: pair[1]["path"]):
                if item["parent"] != folder_id:
                    continue
                name = escape(sync_escape(item["path"].rsplit("/", 1)[-1]))
                if item["folder"]:
                    out.append('<folder id="%s" name="%s" perm="%d">%s</folder>' % (
                        file_id, name, project.permissions, "".join(children(file_id))))
                else:
                    out.append('<file id="%s" name="%s" size="%d" date="%d" lut="%d" md5="%s"/>' % (
                        file_id, name, item["size"], item["timestamp"], item["lut"], item["md5"]))
            return out

        return '<?xml version="1.0" encoding="utf-8" ?>\n<project id="%s" name="%s" perm="%d">%s</project>\n' % (
            project.id, escape(sync_escape(project.name)), project.permissions, "".join(children(project.id)))

    def on_push_check(self, message_id, values):
        found = self.project.child(values.get("parentid", ""), values.get("filename", ""))
        if found is not None and not found[1]["folder"] and values.get("md5", "").lower() == found[1]["md5"]:
            self.answer(message_id, pairs({"fileid": found[0], "lut": found[1]["lut"]}))
        else:
            self.answer(message_id, "no such content", error="NOT_FOUND")

    def on_create_folder(self, message_id, values):
        if self.project.folder_path(values.get("parentid", "")) is None:
            self.answer(message_id, "unknown parent folder", error="PARENT_NOT_FOUND")
        elif not valid_name(values.get("folder", "")):
            self.answer(message_id, "a name holds no path", error="INVALID_FILENAME")
        else:
            folder_id = self.project.make_folder(values["parentid"], values["folder"])
            self.agent_folders.add(folder_id)
            self.answer(message_id, pairs({"folderid": folder_id, "permissions": self.project.permissions}))

    def on_create_project(self, message_id, values):
        # Projects are made on the server's side here.
        self.answer(message_id, "projects are made on the server", error="PERMISSION_NOT_ALLOWED")

    def on_lock(self, message_id, values):
        self.next_id += 1
        item = self.project.items.get(values.get("fileid", ""))
        self.locks.append({"file": item["path"] if item else None, "fileid": values.get("fileid", ""),
                           "lockid": str(self.next_id), "by": "agent", "user": "", "released": False})
        self.answer(message_id, pairs({"lockid": self.next_id}))

    def on_unlock(self, message_id, values):
        for lock in self.locks:
            if lock["fileid"] == values.get("fileid", "") and not lock["released"]:
                lock["released"] = True
        self.answer(message_id)

    def on_rename(self, message_id, values, folder):
        file_id = values.get("fileid", "")
        item = self.project.items.get(file_id)
        name = values.get("newname", "")
        if item is None or item["folder"] != folder:
            self.answer(message_id, "no such item", error="NOT_FOUND")
        elif not valid_name(name):
            self.answer(message_id, "a name holds no path", error="INVALID_FILENAME")
        elif item["path"].rsplit("/", 1)[-1] != name and self.project.child(item["parent"], name) is not None:
            self.answer(message_id, "the folder holds that name", error="EXISTS")
        else:
            old = item["path"]
            new = self.project.rename(file_id, name)
            entry = {"by": "agent", "do": "rename", "file": old, "to": new, "fileid": file_id}
            self.taken.append(entry)
            self.record(dict(entry, sync="renamed"))
            self.answer(message_id)

    def on_delete(self, message_id, values, folder):
        file_id = values.get("fileid", "")
        item = self.project.items.get(file_id)
        if item is None or item["folder"] != folder:
            self.answer(message_id, "no such item", error="NOT_FOUND")
            return
        self.project.remove(file_id)
        entry = {"by": "agent", "do": "delete", "file": item["path"], "fileid": file_id}
        self.taken.append(entry)
        self.record(dict(entry, sync="deleted"))
        self.answer(message_id)

    def on_file_request(self, message_id, values):
        file_id = values.get("fileid", "")
        item = self.project.items.get(file_id)
        if item is None or item["folder"]:
            self.answer(message_id, "no such file", error="NOT_FOUND")
            return
        self.answer(message_id)
        self.announce_id(file_id)

    def on_push(self, packet, values, body):
        push = {"message": packet["id"], "parameters": values, "data": bytearray(),
                "log": {"file": values.get("filename", ""), "offset": int(values.get("offset", "0") or 0), "bytes": 0}}
        self.push_log.append(push["log"])
        if "transfer" not in packet:
            # Nothing in chunks: what follows the parameters is the whole file.
            rest = packet.get("rest", 0)
            push["data"] += body[len(body) - rest:] if rest else b""
            push["log"]["bytes"] = len(push["data"])
            self.finish_push(push)
            return
        self.pushes[packet["transfer"]] = push
        if packet.get("hold"):
            self.send(SRV_CONTINUE_CHUNKING, b"", packet["id"])
            self.record({"sync": "released", "message": packet["id"]})

    def on_chunk_end(self, values):
        transfer = int(values.get("fileid", "0") or 0) & 0xFFFFFFFF
        push = self.pushes.pop(transfer, None)
        if push is None:
            return
        if "error" in values:
            self.answer(push["message"], values["error"], error="FAILURE")
            return
        if self.holding_pushes:
            # Whole, and neither stored nor answered until the test lets it go on.
            self.held_pushes.append((self.session, push))
            push["log"]["held"] = True
            self.record({"sync": "push held", "file": push["log"]["file"], "message": push["message"]})
            self.write_state()
            return
        self.finish_push(push, answer=not self.drop_if_asked(push, "before_commit"))
        self.write_state()

    def release_pushes(self):
        """Stops holding pushes; those held are stored and answered in the order they came (one whose
        connection ended meanwhile is dropped, as a push the connection cut before its answer)."""
        self.holding_pushes = False
        held, self.held_pushes = self.held_pushes, []
        released = 0
        for session, push in held:
            push["log"]["held"] = False
            if session is not self.session:
                self.record({"sync": "held push dropped", "file": push["log"]["file"]})
                continue
            self.finish_push(push)
            released += 1
        self.write_state()
        return {"ok": True, "released": released}

    # --- the server's reachability -------------------------------------------------------------
    def go_offline(self):
        """The server becomes unreachable: the connection ends, and every login from now on waits
        (told to wait on, so that the agent does not give up) until the server is online again."""
        self.offline = True
        if self.session is not None:
            self.end_session(self.session)
            self.session = None
        self.write_state()
        return {"ok": True}

    def hold_login(self, release):
        """A login while offline: release() answers it once the server is online. True when held."""
        with self.lock:
            if not self.offline:
                return False
            self.held_logins.append(release)
            self.write_state()
            return True

    def go_online(self):
        self.offline = False
        held, self.held_logins = self.held_logins, []
        # Answered outside the service's lock: the login's answer makes the session the logged-in one.
        self.write_state()
        return held

    def drop_if_asked(self, push, when):
        """Ends the connection when the test asked for it at this point of this file's push: "half" once
        half of the file arrived (the bytes are kept), "before_commit" once it is whole (the caller
        commits it and sends no answer). True when it did."""
        values = push["parameters"]
        parent, name = self.push_key(values)
        relative = self.project.join(self.project.folder_path(parent) or "", name)
        order = next((order for order in self.drops if order["file"] == relative and order["when"] == when), None)
        if order is None:
            return False
        size = int(values.get("size", "0") or 0)
        if when == "half" and int(values.get("offset", "0") or 0) + len(push["data"]) < size // 2:
            return False
        self.drops.remove(order)
        self.dropped.append({"file": relative, "when": when, "bytes": len(push["data"])})
        self.record({"sync": "dropped", "file": relative, "when": when, "bytes": len(push["data"])})
        if when == "half":
            self.pushes = {key: other for key, other in self.pushes.items() if other is not push}
            self.keep_partial(push)
        self.end_session(self.session)
        return True

    def finish_push(self, push, answer=True):
        """Checks and commits a whole push; answers it unless the answer is to be lost (answer false)."""
        values = push["parameters"]
        project = self.project
        name = values.get("filename", "")
        parent = values.get("parentid", "")
        data = bytes(push["data"])
        sent = len(data)
        offset = int(values.get("offset", "0") or 0)
        existing = project.items.get(values.get("fileid", "")) or (project.child(parent, name) or (None, None))[1]
        partial = self.partials.get(self.push_key(values))
        if offset > 0 and partial is not None and len(partial["data"]) >= offset:
            # The upload a dropped connection cut short goes on.
            data = partial["data"][:offset] + data
        elif offset > 0 and existing is not None:
            with open(project.local(existing["path"]), "rb") as source:
                data = source.read()[:offset] + data
        reply = self.answer if answer else (lambda *ignored, **also: None)
        digest = hashlib.md5(data).hexdigest()
        if project.folder_path(parent) is None:
            reply(push["message"], "unknown parent folder", error="PARENT_NOT_FOUND")
        elif not valid_name(name):
            reply(push["message"], "a name holds no path", error="INVALID_FILENAME")
        elif ("size" in values and int(values["size"] or -1) != len(data)) or \
                (values.get("md5") and values["md5"].lower() != digest):
            reply(push["message"], "%d bytes, MD5 %s" % (len(data), digest), error="MD5_FAILED")
        else:
            file_id, item = project.store(parent, name, data, int(values.get("timestamp", "0") or 0),
                                          values.get("fileid") or None)
            self.partials.pop(self.push_key(values), None)
            commit = {"file": item["path"], "fileid": file_id, "lut": item["lut"], "size": len(data),
                      "md5": digest, "message": push["message"], "offset": offset, "sent": sent}
            self.commits.append(commit)
            self.record(dict(commit, sync="committed"))
            reply(push["message"], pairs({"fileid": file_id, "lut": item["lut"]}))
            return
        self.record({"sync": "push refused", "file": name, "message": push["message"]})

    def on_reply(self, kind, message_id, payload):
        if message_id in self.server_requests:
            entry = self.server_requests.pop(message_id)
            entry.update({"status": "answered" if kind == CL_OK else "refused",
                          "code": "" if kind == CL_OK else payload.split(";")[0]})
            self.record(dict(entry, sync="server request"))
            self.write_state()
            return
        if message_id in self.folder_requests:
            folder_id = self.folder_requests.pop(message_id)
            if kind == CL_OK:
                self.agent_folders.add(folder_id)
            self.record({"sync": "folder created" if kind == CL_OK else "folder refused", "fileid": folder_id,
                         "text": payload})
            return
        if message_id in self.created:
            del self.created[message_id]
            if kind == CL_OK:
                self.project.subscribed = True
            elif self.create_on_login and self.create_tries < CREATE_TRIES:
                # The agent's engine may not run yet (it answers "RESOURCE_UNAVAILABLE", the relay
                # "SYNC_NOT_AVAILABLE"): asked again a little later.
                self.create_at = time.monotonic() + self.create_retry
            self.record({"sync": "project created" if kind == CL_OK else "project refused", "text": payload})
            self.write_state()
            return
        announcement = self.announcements.get(message_id)
        if announcement is None or announcement["status"] != "sent":
            return
        code = payload.split(";")[0]
        if kind == CL_OK:
            announcement["status"] = "arrived"
        elif code == "MD5_FAILED" and announcement["tries"] < TRIES:
            self.resend(announcement)
        else:
            announcement["status"] = "failed"
            announcement["code"] = code
        self.record(dict(announcement, sync="announcement"))
        self.write_state()

    # --- the server's own messages ----------------------------------------------------------------
    def create_project(self):
        project = self.project
        values = {"project": project.name, "projectid": project.id, "permissions": project.permissions}
        if project.userid:
            values["userid"] = project.userid
        if project.owner:
            values["username"] = project.owner
        message_id = self.send(SRV_SYNC_CREATE_PROJECT, parameter_document(values))
        self.created[message_id] = True
        self.create_tries += 1
        return message_id

    def announce(self, relative, delay=None, hold=False):
        """Announces the file of the project (relative path with "/"); returns its file id and message id.
        The file's chunks follow after delay seconds (the sync file's "chunk_delay" when None), or with
        hold once the file is released."""
        relative = relative.replace("\\", "/").strip("/")
        if not all(valid_name(name) for name in relative.split("/")):
            raise ValueError("%s is no path inside the project" % relative)
        found = self.project.find(relative)
        if found is None and os.path.isfile(self.project.local(relative)) and \
                not os.path.islink(self.project.local(relative)):
            # A file made in the server's folder since the start, perhaps in folders made with it.
            steps = relative.split("/")[:-1]
            for end in range(1, len(steps) + 1):
                folder = "/".join(steps[:end])
                local = self.project.local(folder)
                if self.project.find(folder) is None and os.path.isdir(local) and not os.path.islink(local):
                    self.project.add(folder, True)
            if self.project.parent_id(relative) is not None:
                found = (self.project.add(relative, False), None)
        if found is None or self.project.items[found[0]]["folder"]:
            raise ValueError("%s is no file of the project" % relative)
        item = self.project.items[found[0]]
        before = item["md5"]
        self.project.refresh(item)
        if found[1] is not None and item["md5"] != before:
            # The file was changed in the server's folder since it was entered: a new version.
            item["lut"] += 1
        return found[0], self.announce_id(found[0], delay, hold)

    def item_of(self, relative):
        found = self.project.find(relative.replace("\\", "/").strip("/"))
        if found is None:
            raise ValueError("%s is no item of the project" % relative)
        return found

    def server_request(self, what, relative, file_id, message_type, values):
        message_id = self.send(message_type, parameter_document(values))
        entry = {"do": what, "file": relative, "fileid": file_id, "message": message_id, "status": "sent", "code": ""}
        self.server_requests[message_id] = entry
        self.requests_out.append(entry)
        self.write_state()
        return {"ok": True, "fileid": file_id, "message": message_id}

    def rename_on_server(self, relative, name):
        """Renames the item on the server's side and asks the agent to do the same."""
        if not valid_name(name):
            raise ValueError("%s holds a path" % name)
        file_id, item = self.item_of(relative)
        if self.project.child(item["parent"], name) is not None:
            raise ValueError("the folder holds %s already" % name)
        self.project.rename(file_id, name)
        return self.server_request("rename", relative, file_id,
                                   SRV_SYNC_RENAME_FOLDER if item["folder"] else SRV_SYNC_RENAME_FILE,
                                   {"projectid": self.project.id, "fileid": file_id, "newname": name})

    def delete_on_server(self, relative):
        """Removes the item on the server's side and asks the agent to do the same."""
        file_id, item = self.item_of(relative)
        self.project.remove(file_id)
        if item["folder"]:
            return self.server_request("delete", relative, file_id, SRV_SYNC_DELETE_FOLDER,
                                       {"projectid": self.project.id, "fileid": file_id})
        return self.server_request("delete", relative, file_id, SRV_SYNC_DELETE_FILE,
                                   {"projectid": self.project.id, "fileid": file_id, "lut": item["lut"],
                                    "exp_timestamp": item["timestamp"], "exp_size": item["size"],
                                    "exp_md5": item["md5"]})

    def lock_on_server(self, relative, user, userid, keepfor):
        """A lock another user took on the server: the agent is told."""
        file_id, item = self.item_of(relative)
        if item["folder"]:
            raise ValueError("%s is a folder" % relative)
        self.next_id += 1
        lock_id = str(self.next_id)
        self.locks.append({"file": item["path"], "fileid": file_id, "lockid": lock_id, "by": "server",
                           "user": user, "released": False})
        return self.server_request("lock", relative, file_id, SRV_SYNC_LOCK_FILE,
                                   {"projectid": self.project.id, "fileid": file_id, "lockid": lock_id,
                                    "user": user, "userid": userid, "keepfor": int(keepfor),
                                    "locktime": int(time.time())})

    def unlock_on_server(self, relative):
        file_id, item = self.item_of(relative)
        for lock in self.locks:
            if lock["fileid"] == file_id and lock["by"] == "server":
                lock["released"] = True
        return self.server_request("unlock", relative, file_id, SRV_SYNC_UNLOCK_FILE,
                                   {"projectid": self.project.id, "fileid": file_id})

    def announce_folders(self, folder_id):
        """Tells the agent of the folders above a file that it does not know yet (srv_sync_create_folder
        149: "parentId", "folder", "timestamp", "fileid", "permissions"), the outermost first; the agent
        takes its messages in order, so each folder is there before what goes into it. A folder whose
        request is still unanswered is not asked again."""
        missing = []
        asked = set(self.folder_requests.values())
        while folder_id != self.project.id and folder_id not in self.agent_folders:
            missing.append(folder_id)
            folder_id = self.project.items[folder_id]["parent"]
        for folder_id in reversed(missing):
            if folder_id not in asked:
                self.send_folder_request(folder_id)

    def send_folder_request(self, folder_id):
        item = self.project.items[folder_id]
        values = {"parentId": item["parent"], "folder": item["path"].rsplit("/", 1)[-1],
                  "timestamp": int(os.stat(self.project.local(item["path"])).st_mtime), "fileid": folder_id,
                  "permissions": self.project.permissions}
        self.folder_requests[self.send(SRV_SYNC_CREATE_FOLDER, parameter_document(values))] = folder_id

    def announce_id(self, file_id, delay=None, hold=False):
        self.announce_folders(self.project.items[file_id]["parent"])
        announcement = {"file": self.project.items[file_id]["path"], "fileid": file_id, "tries": 0,
                        "status": "sent", "code": "", "delay": self.chunk_delay if delay is None else float(delay),
                        "held": bool(hold)}
        return self.resend(announcement)

    def release(self, file_id):
        """Sends the held chunks of the file's announcement; its answer is awaited from now on."""
        if file_id not in self.held:
            raise ValueError("file %s has no held announcement" % file_id)
        session, transfer, data = self.held.pop(file_id)
        for announcement in self.announcements.values():
            if announcement["fileid"] == file_id and announcement.get("held"):
                announcement.update({"held": False, "sent": time.monotonic()})
        sender = threading.Thread(target=self.send_chunks, args=(session, transfer, data), daemon=True)
        sender.start()
        self.write_state()
        return {"ok": True}

    def resend(self, announcement):
        item = self.project.items[announcement["fileid"]]
        self.next_transfer += 1
        announcement.update({"transfer": self.next_transfer, "tries": announcement["tries"] + 1,
                             "sent": time.monotonic()})
        values = {"projectid": self.project.id, "parentid": item["parent"],
                  "filename": item["path"].rsplit("/", 1)[-1], "timestamp": item["timestamp"],
                  "size": item["size"], "fileid": announcement["fileid"], "lut": item["lut"],
                  "transfer_fileid": announcement["transfer"], "md5": item["md5"], "offset": 0}
        message_id = self.send(SRV_SYNC_PUSH_FILE, parameter_document(values))
        # Only the latest announcement of the file is answered; a late answer to an earlier one is dropped.
        self.announcements.pop(announcement.get("message"), None)
        announcement["message"] = message_id
        self.announcements[message_id] = announcement
        with open(self.project.local(item["path"]), "rb") as source:
            data = source.read()
        session = self.session
        if announcement.get("held"):
            self.held[announcement["fileid"]] = (session, announcement["transfer"], data)
            self.write_state()
            return message_id
        # The agent registers the transfer while it handles the announcement; the chunks follow it.
        timer = threading.Timer(announcement.get("delay", self.chunk_delay), self.send_chunks, (session, announcement["transfer"], data))
        timer.daemon = True
        timer.start()
        self.write_state()
        return message_id

    def send_chunks(self, session, transfer, data):
        pieces = [data[at:at + self.chunk_size] for at in range(0, len(data), self.chunk_size)] + [b""]
        try:
            for index, piece in enumerate(pieces, 1):
                session.send_packet(SRV_POST_FILE_CHUNK, 0, CHUNK_HEADER.pack(transfer, index, len(piece)) + piece)
        except OSError:
            pass  # the connection is gone; the announcement is tried again on the next one

    def tick(self):
        """Announcements that got no answer in time go out again (the agent may have lost the chunks)."""
        with self.lock:
            now = time.monotonic()
            if self.create_at is not None and now >= self.create_at and self.session is not None:
                self.create_at = None
                if not self.project.subscribed and not self.created:
                    self.create_project()
            for announcement in list(self.announcements.values()):
                if announcement["status"] == "sent" and not announcement.get("held") and \
                        now - announcement["sent"] > self.retry_after and self.session is not None:
                    if announcement["tries"] >= TRIES:
                        announcement.update({"status": "failed", "code": "NO_ANSWER"})
                        self.write_state()
                    else:
                        self.resend(announcement)

    # --- state --------------------------------------------------------------------------------------
    def state(self):
        with self.lock:
            project = self.project
            return {"project": {"id": project.id, "name": project.name, "folder": project.folder,
                                "subscribed": project.subscribed},
                    "items": {file_id: {key: item[key] for key in ("path", "folder", "lut", "size", "md5")}
                              for file_id, item in project.items.items()},
                    "commits": list(self.commits),
                    "announcements": [{key: value for key, value in announcement.items() if key != "sent"}
                                      for announcement in self.announcements.values()],
                    "taken": list(self.taken), "locks": [dict(lock) for lock in self.locks],
                    "server_requests": [dict(entry) for entry in self.requests_out],
                    "dropped": list(self.dropped), "pushes": [dict(entry) for entry in self.push_log],
                    "held_pushes": [push["log"]["file"] for _, push in self.held_pushes],
                    "offline": self.offline, "held_logins": len(self.held_logins),
                    "partials": {"%s/%s" % key: len(partial["data"]) for key, partial in self.partials.items()},
                    "requests": {str(kind): count for kind, count in sorted(self.requests.items())}}

    def write_state(self):
        if self.state_path:
            write_whole(self.state_path, (json.dumps(self.state(), indent=1, sort_keys=True) + "\n").encode("utf-8"))

    def control(self, command):
        """One command of the control socket; returns the answer."""
        with self.lock:
            try:
                if command.get("do") == "state":
                    return self.state()
                if command.get("do") == "announce":
                    file_id, message_id = self.announce(command["file"], command.get("delay"),
                                                        bool(command.get("hold", False)))
                    return {"ok": True, "fileid": file_id, "message": message_id}
                if command.get("do") == "release":
                    return self.release(str(command["fileid"]))
                if command.get("do") == "rename":
                    return self.rename_on_server(command["file"], command["to"])
                if command.get("do") == "delete":
                    return self.delete_on_server(command["file"])
                if command.get("do") == "lock":
                    return self.lock_on_server(command["file"], command.get("user", "Other User"),
                                               str(command.get("userid", "43")), command.get("keepfor", 3600))
                if command.get("do") == "unlock":
                    return self.unlock_on_server(command["file"])
                if command.get("do") == "create_project":
                    return {"ok": True, "message": self.create_project()}
                if command.get("do") == "drop":
                    if command.get("when") not in ("before_commit", "half"):
                        raise ValueError("a drop comes before_commit or at half")
                    self.drops.append({"file": command["file"].replace("\\", "/").strip("/"), "when": command["when"]})
                    return {"ok": True}
                if command.get("do") == "database_status":
                    if command.get("answer") not in ("empty", "refuse"):
                        raise ValueError("a database status answer is empty or refuse")
                    self.database_answers += [(command["answer"], float(command.get("delay", 0)),
                                               bool(command.get("hold", False)))] * int(command.get("times", 1))
                    return {"ok": True}
                if command.get("do") == "hold_pushes":
                    self.holding_pushes = True
                    return {"ok": True}
                if command.get("do") == "release_pushes":
                    return self.release_pushes()
                if command.get("do") == "offline":
                    return self.go_offline()
                if command.get("do") == "online":
                    held = self.go_online()
                    for release in held:
                        release()
                    return {"ok": True, "released": len(held)}
                if command.get("do") == "release_database_status":
                    self.database_answers_released = True
                    held, self.held_database_answers = self.held_database_answers, []
                    for message_id, answer in held:
                        self.answer_database_status(message_id, answer)
                    return {"ok": True, "released": len(held)}
                return {"ok": False, "error": "unknown command"}
            except (KeyError, ValueError, RuntimeError, OSError) as error:
                return {"ok": False, "error": str(error)}


class ControlHandler(socketserver.StreamRequestHandler):
    def handle(self):
        for line in self.rfile:
            try:
                command = json.loads(line.decode("utf-8"))
            except ValueError:
                answer = {"ok": False, "error": "not JSON"}
            else:
                answer = self.server.service.control(command if isinstance(command, dict) else {})
            self.wfile.write((json.dumps(answer) + "\n").encode("utf-8"))
            self.wfile.flush()


# A local socket's address holds at most 107 bytes of path. A longer path (a sandbox deep in a long build
# folder) is reached through a descriptor of its folder, /proc/self/fd/<n>/<name>; the descriptors are
# kept for the life of the process, one per folder.
_socket_folders = {}
_socket_folders_lock = threading.Lock()


def socket_address(path):
    """The address for binding or connecting to the local socket at path: the path itself when it fits."""
    if len(os.fsencode(path)) < 108:
        return path
    folder, name = os.path.split(os.path.abspath(path))
    with _socket_folders_lock:
        fd = _socket_folders.get(folder)
        if fd is None:
            fd = os.open(folder, os.O_PATH | os.O_DIRECTORY | os.O_CLOEXEC)
            _socket_folders[folder] = fd
    return "/proc/self/fd/%d/%s" % (fd, name)


class ControlServer(socketserver.ThreadingMixIn, socketserver.UnixStreamServer):
    """The control socket: made with the owner's rights only, in a folder that must be the caller's."""
    daemon_threads = True

    def __init__(self, path, service):
        folder = os.path.dirname(os.path.abspath(path))
        info = os.lstat(folder)
        if info.st_uid != os.getuid() or info.st_mode & 0o022:
            raise PermissionError("%s is not a folder of this user's alone" % folder)
        if os.path.lexists(path):
            os.unlink(path)
        self.service = service
        previous = os.umask(0o077)
        try:
            super().__init__(socket_address(path), ControlHandler)
        finally:
            os.umask(previous)


def control(path, command, timeout=10):
    """Sends one command to a test server's control socket and returns its answer (for tests)."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as connection:
        connection.settimeout(timeout)
        connection.connect(socket_address(path))
        connection.sendall((json.dumps(command) + "\n").encode("utf-8"))
        answer = b""
        while not answer.endswith(b"\n"):
            piece = connection.recv(65536)
            if not piece:
                break
            answer += piece
    return json.loads(answer.decode("utf-8"))
