"""The two-way sync half of the trial run (tools/run_agent.py): the server's project and the steps that
show the project kept in sync by the agent's service role, each checked on both sides as a user sees
them (the files' bytes and names in the server's folder and in the agent's projects folder).

The server (tools/protocol_sync.py) holds the project "Plans" in the sandbox's server/Plans and asks the
agent to create it once it has logged in (its create-project request, asked again while the agent's sync
engine is not running yet); the library makes the project's folder in the projects folder and the
service's project list finds it subscribed. A client of the desktop-integration pipe asks, as the shell
extension does, for a synced file's status. Then the same file is changed on both sides (the conflict
copy), another user locks a file on the server (the local file read-only and shown locked while a
local write waits for the lock's end), and a mass delete waits for the user's answer, given by a headless
stand-in of the interactive agent on the service's pipe link as the mass-delete warning's buttons give it.
"""

import hashlib
import json
import os
import random
import re
import shutil
import socket
import subprocess
import threading
import time
import xml.etree.ElementTree as ElementTree

from protocol_sync import control, socket_address

PROJECT_ID = "7001"
PROJECT_NAME = "Plans"
# The projects folder, as the agent sees it (drive C: is the sandbox's folder "C").
PROJECTS_FOLDER = "C:\\Users\\trial\\Projects"
# The server's files of the project, the same every run; the server tells the agent of the sub-folder
# before it announces the file in it.
SERVER_FILES = ("readme.txt", "plan.bin", "old name.txt", "drawings/floor plan.txt")
# The parts that begin with the project's folder alone: the server's project holds none of SERVER_FILES.
MADE_PARTS = ("answer-lost", "resume", "disk-full", "delete-race", "offline", "rewrite", "same-time", "mapped-names",
              "linked-folder")
# Files made in the project's folder within its first moments (one in a sub-folder made with it).
EARLY_FILES = {"made at once.txt": b"written as soon as the project's folder appeared\n" * 20,
               "first sketches/sketch 1.txt": b"a sketch in a folder made at once\n" * 25}
# Names other members of a project cannot have: a Windows computer refuses them. The agent reads the
# first ones by their paths; the others it cannot (their characters no Windows path holds).
FOREIGN_NAMES = ("trailing dot.", "trailing space ", "CON", "nul.txt")
UNREADABLE_NAMES = ("a:b.txt", "what?.txt", 'say "hi".txt', "a<b>.txt", "pipe|.txt", "star*.txt")
# A name as long as a file system's name may be (255 bytes, its stem of two-byte characters in part: a
# shortened copy's name must not split one).
def name_of_bytes(text, length, ending):
    """The text's longest start that leaves room for the ending within length bytes, padded with "x" to
    exactly length bytes."""
    room = length - len(ending.encode("utf-8"))
    start = cut_utf8(text, room)
    return start + "x" * (room - len(start.encode("utf-8"))) + ending


def cut_utf8(text, length):
    """The longest start of the text within length bytes of UTF-8 (never half a character)."""
    while len(text.encode("utf-8")) > length:
        text = text[:-1]
    return text


LONG_NAME = name_of_bytes("Gr\u00fcndungsplan " * 20, 255, " end.txt")
# The uploads cut by a dropped connection: above the 1 MiB from which the agent asks the server what it
# holds of an upload; the bytes a resumed upload may send twice (the chunk that was on its way).
RESUMED_UPLOAD_BYTES = 3 * 1024 * 1024 + 12345
CHUNK_SLACK = 256 * 1024
# The account's full name, as the login answer gives it: the library names a conflict copy with it.
FULL_NAME = "Trial User"
# The other user who locks a file on the server.
LOCK_HOLDER = "Eve Colleague"
# What the server's side of a step may take under the sanitizers on a loaded machine.
STEP_TIMEOUT = 40
# How often a long wait of a step says that it still waits (seconds).
REPORT_EVERY = 10.0


# The desktop-integration pipe of the service (the brand's pipe name, folded to lower case as the layer
# names a pipe's socket), in the runtime folder: root's pipes in "root-pipe", other users' in "pipe".
DESKTOP_PIPE = "tarvodesktopintegration"
# Icon states of the desktop integration's file information.
ICON_STATES = {0: "in sync", 1: "synchronisation pending", 2: "not synchronised", 3: "locked by this user",
               4: "locked by another user", -1: "no overlay"}


# The mass delete: that many files in one folder of the project, above the library's delete-confirmation
# threshold (100 files unless the setting "sync_delete_confirm_threshold" says otherwise), then a few
# below it.
MASS_DELETE_FOLDER = "archive"
MASS_DELETE_FILES = 150
DEFAULT_DELETE_THRESHOLD = 100
SMALL_DELETE_FILES = 3
ANNOUNCED_AT_ONCE = 10

# The edits made while the server is unreachable: files in sync, of which half are edited locally and
# half (with a few of the local ones) on the server, with as many new files on each side.
OFFLINE_FILES = 20
OFFLINE_DOUBLE_EDITS = 5
# The pushes the agent sends before it waits for the server's answers (its "sync_outstanding").
PUSHES_IN_FLIGHT = 5
# A file rewritten while its upload runs (larger than the 1 MiB from which an interrupted upload is
# asked about).
REWRITTEN_BYTES = 1024 * 1024 + 777
# How long a folder the link stands in for must stay untried (its retries came every 2 s).
LINK_QUIET_SECONDS = 6

# The mass-delete warning's answers ("resp" of "sync_confirm_delete_response").
RESTORE_FILES = 0
CONFIRM_DELETE = 1


class SyncFailure(Exception):
    pass


def wait_until(what, test, timeout, again=None, every=5.0, progress=None, report=None):
    """Waits until test() gives a true value and returns it, calling again() first and every so many
    seconds when it is given; fails naming what did not happen. With progress (a function whose value
    changes as the work moves on, looked at every second), the time-out counts from its last change, so
    the wait lasts as long as the work keeps moving; report(seconds) is then called every REPORT_EVERY
    seconds of waiting."""
    began = time.monotonic()
    until = began + timeout
    next_try = 0
    next_look = began + 1.0
    next_report = began + REPORT_EVERY
    seen = progress() if progress else None
    while True:
        if again is not None and time.monotonic() >= next_try:
            again()
            next_try = time.monotonic() + every
        found = test()
        if found:
            return found
        now = time.monotonic()
        if progress is not None and now >= next_look:
            next_look = now + 1.0
            value = progress()
            if value != seen:
                seen = value
                until = now + timeout
        if report is not None and now >= next_report:
            next_report = now + REPORT_EVERY
            report(now - began)
        if now > until:
            if progress is not None:
                raise SyncFailure("%s: nothing moved for %d s" % (what, timeout))
            raise SyncFailure("%s within %d s" % (what, timeout))
        time.sleep(0.1)


def pipe_folder(runtime_folder):
    """Where this process's pipes live: root's own folder for root, else the shared one."""
    return os.path.join(runtime_folder, "root-pipe" if os.geteuid() == 0 else "pipe")


def read_message(connection):
    """One message of a pipe connection (records until the one with header 0), None at its end."""
    data = b""
    while True:
        record = connection.recv(65537)
        if not record:
            return None
        data += record[1:]
        if record[:1] == b"\x00":
            return data


class AgentPeer:
    """The interactive agent's side of the service's pipe link, without a user interface. It serves a
    client pipe ("\\\\.\\pipe\\$" and the seconds since 1970, as the agent names its own), asks the service
    to connect to it ("connect" naming that pipe), answers "OK" to every message as the agent's pipe
    does, and keeps the notifications of the service's scoreboard ("$StatusReport"). What it sends is
    what the agent's own scoreboard mirrors to the service when a dialog posts a notification: a
    "$StatusReport" request with the envelope. The pipe is the layer's: SOCK_SEQPACKET records of a
    header byte and the payload, a request being UTF-8 XML ended by a NUL byte."""

    def __init__(self, runtime_folder, timeout=10):
        self.runtime = runtime_folder
        self.notifications = []
        self.lock = threading.Lock()
        self.closed = False
        folder = pipe_folder(runtime_folder)
        self.name = "\\\\.\\pipe\\$%d" % (int(time.time()) & 0xFFFFFFFF)
        self.path = os.path.join(folder, self.name.rsplit("\\", 1)[1])
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        old = os.umask(0o177)
        try:
            self.listener.bind(socket_address(self.path))
        finally:
            os.umask(old)
        self.listener.listen(16)
        threading.Thread(target=self.serve, daemon=True).start()
        # Asked again and again while the service's pipe is not served yet (a service just started), then
        # every few seconds until the service connects.
        asked = [None]

        def ask():
            if asked[0] is None or time.monotonic() - asked[0] >= 5.0:
                if self.send("connect", "<params><host>%s</host></params>" % self.name):
                    asked[0] = time.monotonic()

        answer = wait_until("the service did not accept the connection (connectionAccepted)",
                            lambda: self.find("connectionAccepted"), timeout, ask, every=0.2)
        if answer.get("result") != "ok":
            raise SyncFailure("the service refused the connection: %s" % answer)

    def close(self):
        self.closed = True
        self.listener.close()
        try:
            os.unlink(self.path)
        except OSError:
            pass

    def serve(self):
        while not self.closed:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            threading.Thread(target=self.take, args=(connection,), daemon=True).start()

    def take(self, connection):
        with connection:
            try:
                connection.settimeout(10)
                connection.send(b"\x02")
                while True:
                    message = read_message(connection)
                    if message is None:
                        return
                    connection.send(b"\x00OK\x00")
                    self.keep(message.split(b"\x00", 1)[0].decode("utf-8", "replace"))
            except OSError:
                return

    def keep(self, text):
        try:
            request = ElementTree.fromstring(text)
        except ElementTree.ParseError:
            return
        data = request.find("data")
        if data is None:
            return
        name = request.get("name", "")
        element = data.find("scoreboardNotification/object") if name == "$StatusReport" else data
        if element is None:
            return
        params = element.find("params")
        values = {child.tag: child.text or "" for child in params} if params is not None else {}
        entry = {"request": name, "name": element.get("name", name), "type": element.get("type", ""),
                 "params": values, "text": text}
        with self.lock:
            self.notifications.append(entry)

    def find(self, name):
        """The parameters of the first notification (or request) of the name."""
        with self.lock:
            return next((entry["params"] for entry in self.notifications if entry["name"] == name), None)

    def last_text(self, name):
        """The whole text of the last notification of the name (a report's own document), or None."""
        with self.lock:
            return next((entry["text"] for entry in reversed(self.notifications) if entry["name"] == name), None)

    def all(self, name):
        with self.lock:
            return [entry["params"] for entry in self.notifications if entry["name"] == name]

    def send(self, name, content):
        """One request to the service's pipe ("\\\\.\\pipe\\$SYSTEM" of the service role), as the agent's pipe
        client sends it; true when the service answered "OK"."""
        text = '<?xml version="1.0" encoding="utf-8" ?>\n<request name="%s"><data>%s</data>\n</request>\n' % (name, content)
        client = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        try:
            client.settimeout(10)
            client.connect(socket_address(os.path.join(pipe_folder(self.runtime), "$system")))
            if client.recv(65536)[:1] != b"\x02":
                return False
            client.send(b"\x00" + text.encode("utf-8") + b"\x00")
            return (read_message(client) or b"").rstrip(b"\x00") == b"OK"
        except OSError:
            return False
        finally:
            client.close()

    def post(self, name, params):
        """A notification of the agent's scoreboard, mirrored to the service: the envelope of a parameter
        list whose "name" is the notification's name."""
        values = dict(params, name=name)
        content = "".join("<%s>%s</%s>" % (key, escape_xml(str(value)), key) for key, value in sorted(values.items()))
        envelope = ('<scoreboardNotification><object name="%s" type="CParameterList" time="%d"><params>%s</params>'
                    '</object>\n</scoreboardNotification>\n' % (name, int(time.time()), content))
        if not self.send("$StatusReport", envelope):
            raise SyncFailure("the service's pipe did not take %s" % name)


def escape_xml(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


class ShellClient:
    """A shell extension's side of the desktop-integration pipe, written from its message layout: a
    SOCK_SEQPACKET socket whose records are a header byte (0 the last record of a message, 1 more
    follow, 2 the server took the connection, 3 refused) and the payload; a request is UTF-16LE text
    ended by a NUL character, the reply an XML document in UTF-8 ended by a NUL byte."""

    def __init__(self, runtime_folder, timeout=10):
        for folder in ("root-pipe", "pipe"):
            path = os.path.join(runtime_folder, folder, DESKTOP_PIPE)
            if os.path.exists(path):
                break
        else:
            raise SyncFailure("the desktop-integration pipe is not served in %s" % runtime_folder)
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        self.socket.settimeout(timeout)
        self.socket.connect(socket_address(path))
        header = self.socket.recv(65536)[:1]
        if header != b"\x02":
            self.socket.close()
            raise SyncFailure("the desktop-integration pipe did not take the connection (%r)" % header)

    def close(self):
        self.socket.close()

    def ask(self, text):
        self.socket.send(b"\x00" + (text + "\0").encode("utf-16-le"))
        reply = read_message(self.socket)
        if reply is None:
            raise SyncFailure("the desktop-integration pipe closed the connection")
        return reply.rstrip(b"\0").decode("utf-8")

    def icon_state(self, path):
        """The icon state of the file-information reply for the path, and the reply."""
        reply = self.ask("!gi|" + path)
        found = re.search(r"<iconstate>(-?\d+)</iconstate>", reply)
        if found is None:
            raise SyncFailure("no icon state in the answer for %s: %s" % (path, reply))
        return int(found.group(1)), reply


def local_path(drive, windows_path):
    return os.path.join(drive, *windows_path[3:].split("\\"))


def make_server_project(server_folder, files=True):
    """The server's copy of the project (with its files, or an empty folder for the parts that begin
    with the project's folder alone) and the sync file of the test server; returns the file's path."""
    folder = os.path.join(server_folder, PROJECT_NAME)
    os.makedirs(folder)
    if files:
        write_server_files(folder)
    # The control socket goes only into a folder of its owner's alone.
    os.chmod(server_folder, 0o700)
    path = os.path.join(server_folder, "sync.json")
    with open(path, "w", encoding="utf-8") as out:
        json.dump({"project": {"id": PROJECT_ID, "name": PROJECT_NAME, "folder": folder, "permissions": 70,
                               "subscribed": False},
                   "create_on_login": True, "create_retry": 1,
                   "control": os.path.join(server_folder, "sync.sock"),
                   "state": os.path.join(server_folder, "sync-state.json"), "chunk_delay": 0.2,
                   "retry_after": 10}, out, indent=1)
    return path


def write_server_files(folder):
    """The files the server's project holds when the agent first takes it (SERVER_FILES)."""
    generator = random.Random(72)
    with open(os.path.join(folder, "readme.txt"), "w", encoding="utf-8") as readme:
        readme.write("The plans of the project, kept in sync with every computer of the team.\n")
    with open(os.path.join(folder, "plan.bin"), "wb") as plan:
        plan.write(generator.randbytes(150000))
    with open(os.path.join(folder, "old name.txt"), "w", encoding="utf-8") as named:
        named.write("a file the server renames\n")
    os.makedirs(os.path.join(folder, "drawings"))
    with open(os.path.join(folder, "drawings", "floor plan.txt"), "w", encoding="utf-8") as drawing:
        drawing.write("ground floor: hall, kitchen, two rooms\n" * 20)


def make_projects_folder(drive):
    """The projects folder: an ext4 folder without case where the file system offers it (as on Windows),
    else a plain one. Returns what it is, to be shown."""
    folder = local_path(drive, PROJECTS_FOLDER)
    os.makedirs(folder)
    try:
        attempt = subprocess.run(["chattr", "+F", folder], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        shown = subprocess.run(["lsattr", "-d", folder], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    except OSError as error:
        return "a plain folder (no casefold here: %s)" % error
    if attempt.returncode == 0 and "F" in shown.stdout.split(" ", 1)[0]:
        return "an ext4 casefold folder"
    return "a plain folder (no casefold here: %s); no step depends on it" % (attempt.stdout.strip().splitlines() or ["?"])[0]


class FollowedLog:
    """A log file the agent rotates (past its size limit the file is renamed to "<name>.backup", that one
    to ".backup2" and so on up to 8, and a new file begun), read as one text that only grows: what was read
    stays, the rest of a file rotated away is read from where it went, then the new file. Counts of
    lines and offsets into the text taken before a rotation still hold after it. Only whole lines are
    taken (a line still being written waits for its end), each ending in "\n". The first read begins
    with the backups there are, oldest first."""

    BACKUPS = 8

    def __init__(self, path):
        self.path = path
        self.text = ""
        self.started = False
        self.inode = None
        self.offset = 0

    def levels(self):
        """The backups there are, newest first, each with its inode."""
        found = []
        for n in range(1, self.BACKUPS + 1):
            backup = self.path + ".backup" + ("" if n == 1 else str(n))
            try:
                found.append((backup, os.stat(backup).st_ino))
            except OSError:
                break
        return found

    def take_whole(self, levels):
        """Appends the whole of each of the files, in the order given."""
        for backup, inode in levels:
            self.offset = 0
            self.take(backup, inode, whole=True)

    def take(self, path, inode, whole=False):
        """Appends the lines of the file at path from the offset on (all that is left when whole), when
        it is still the file of that inode."""
        try:
            with open(path, "rb") as log:
                if os.fstat(log.fileno()).st_ino != inode:
                    return  # rotated since it was looked at: the next read follows it
                log.seek(self.offset)
                data = log.read()
        except OSError:
            return
        end = len(data) if whole else data.rfind(b"\n") + 1
        # Line ends as a file read as text gives them (the agent ends its lines with CR LF).
        self.text += data[:end].decode("utf-8", errors="replace").replace("\r\n", "\n").replace("\r", "\n")
        self.offset += end

    def read(self):
        if not self.started:
            # What the agent logged before the first look, rotated away already (a long backup first).
            self.started = True
            self.take_whole(reversed(self.levels()))
            self.offset = 0
        try:
            info = os.stat(self.path)
        except OSError:
            info = None
        if self.inode is not None and (info is None or info.st_ino != self.inode):
            # Rotated away: the rest of the file it was, wherever the rotations moved it, then the files
            # begun and rotated away since, oldest first.
            levels = self.levels()
            found = [index for index, (_, inode) in enumerate(levels) if inode == self.inode]
            if found:
                self.take(levels[found[0]][0], self.inode, whole=True)
                self.take_whole(reversed(levels[:found[0]]))
            self.inode, self.offset = None, 0
        if info is None:
            return self.text
        if self.inode is None:
            self.inode = info.st_ino
        elif info.st_size < self.offset:
            self.offset = 0  # made afresh under the same name
        self.take(self.path, self.inode)
        return self.text


# The projects folder's own volume of the disk-full part, and the file that finds it full.
SMALL_VOLUME_BYTES = 64 * 1024 * 1024
NO_ROOM_FILE = "no room.bin"
NO_ROOM_BYTES = 1024 * 1024 + 4321


def mount_small_volume(drive):
    """Mounts a tmpfs of SMALL_VOLUME_BYTES on the projects folder (the caller's mount namespace is its
    own); None when done, else why not."""
    folder = local_path(drive, PROJECTS_FOLDER)
    made = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % SMALL_VOLUME_BYTES, "tarvo-projects",
                           folder], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return None if made.returncode == 0 else "no tmpfs could be mounted on the projects folder: %s" % made.stdout.strip()


def resize_volume(folder, size):
    """Sets the size of the tmpfs mounted on the folder (it cannot go below what it holds)."""
    done = subprocess.run(["mount", "-o", "remount,size=%d" % size, folder], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)
    if done.returncode != 0:
        raise SyncFailure("the projects folder's volume could not be resized: %s" % done.stdout.strip())


class SyncSteps:
    """The steps against the running agent. say(text) prints a line as it happens."""

    def __init__(self, server_folder, drive, say, runtime_folder=None, mass_delete_files=MASS_DELETE_FILES,
                 restart=None):
        self.runtime = runtime_folder
        self.restart = restart  # restart(between): stops the agent, runs between(), starts it again
        self.drive = drive
        self.mass_delete_files = mass_delete_files
        self.service_log = FollowedLog(os.path.join(drive, "ServiceFiles", "TarvoService.log"))
        self.socket = os.path.join(server_folder, "sync.sock")
        self.server = os.path.join(server_folder, PROJECT_NAME)
        self.local = os.path.join(local_path(drive, PROJECTS_FOLDER), PROJECT_NAME)
        self.say = say
        self.number = 0
        self.total = 0

    def control(self, command):
        answer = control(self.socket, command)
        if isinstance(answer, dict) and answer.get("ok") is False:
            raise SyncFailure("the server refused %s: %s" % (json.dumps(command), answer.get("error")))
        return answer

    def state(self):
        return self.control({"do": "state"})

    def wait(self, what, test, timeout=STEP_TIMEOUT):
        """Waits for test() while the sync moves (files change on either side, the server's announced
        files change state): the time-out counts from the last move."""
        return wait_until(what, test, timeout, progress=self.moved,
                          report=lambda seconds: self.say("    still waiting after %s: %s" % (
                              "%d s" % seconds, self.moved_text())))

    def moved(self):
        """What changes as the sync moves: the files of both sides (names, sizes, times) and the states of
        the server's announced files."""
        sides = []
        for folder in (self.server, self.local):
            entries = []
            for parent, _, files in os.walk(folder):
                for name in files:
                    try:
                        info = os.lstat(os.path.join(parent, name))
                    except OSError:
                        continue
                    entries.append((os.path.relpath(os.path.join(parent, name), folder), info.st_size,
                                    info.st_mtime_ns))
            sides.append(sorted(entries))
        try:
            announced = [entry.get("status") for entry in self.state().get("announcements", [])]
        except (OSError, ValueError, SyncFailure):
            announced = None
        return sides, announced

    def moved_text(self):
        sides, _ = self.moved()
        return "%d file(s) on the server's side, %d in the local project folder" % (len(sides[0]), len(sides[1]))

    @staticmethod
    def read(path):
        try:
            with open(path, "rb") as source:
                return source.read()
        except OSError:
            return None

    @staticmethod
    def names(folder):
        """The relative paths of the files and folders below the folder, the library's own folders and
        files being written left out, and the names other members cannot have (kept on this computer)."""
        found = set()
        kept_here = set(FOREIGN_NAMES + UNREADABLE_NAMES)  # the agent keeps these local on purpose
        for parent, folders, files in os.walk(folder):
            folders[:] = [name for name in folders if not name.startswith(".")]
            for name in folders + [name for name in files if not name.startswith(".") and name not in kept_here]:
                found.add(os.path.relpath(os.path.join(parent, name), folder).replace(os.sep, "/"))
        return found

    def same_names(self):
        return self.names(self.server) == self.names(self.local)

    def step(self, title, action):
        self.number += 1
        head = "sync step %d/%d: %s" % (self.number, self.total, title)
        try:
            text = action()
        except SyncFailure as failure:
            raise SyncFailure("%s: %s" % (head, failure))
        if isinstance(text, tuple) and text[0] == "skipped":
            self.say("%s: skipped (%s)" % (head, text[1]))
        else:
            self.say("%s: ok%s" % (head, " (%s)" % text if text else ""))

    # --- the steps ----------------------------------------------------------------------------------
    def project_arrives(self):
        # The server asks the agent to create the project once it logged in; the agent's cl_ok subscribes it.
        self.wait("the agent did not take the server's create-project request (srv_sync_create_project)",
                  lambda: self.state()["project"]["subscribed"])
        if not os.path.isdir(self.local):
            raise SyncFailure("the agent took the project but made no folder %s" % self.local)
        # The service asks for the project list once the library runs on the link.
        self.wait("the service did not ask for the project list (cl_sync_req_projects)",
                  lambda: self.state()["requests"].get("171", 0) > 0)
        # The project-sync service's list, as the library answered it (its log's lines).
        listed = self.wait("the project-sync service did not get the project list", self.listed_project)
        self.say("    the service's project list: " + listed)
        sent = []
        for relative in SERVER_FILES:
            sent.append(self.control({"do": "announce", "file": relative}))
        for relative in SERVER_FILES:
            expected = self.read(os.path.join(self.server, *relative.split("/")))
            self.wait("%s did not arrive with the server's bytes" % relative,
                      lambda: self.read(os.path.join(self.local, *relative.split("/"))) == expected)
        self.wait("the agent did not confirm every file",
                  lambda: all(entry["status"] == "arrived" for entry in self.state()["announcements"]))
        sizes = ", ".join("%s %d bytes" % (relative, os.path.getsize(os.path.join(self.server, *relative.split("/"))))
                          for relative in SERVER_FILES)
        return "created by the server's request, project list asked %d time(s); %s, bytes equal to the server's" % (
            self.state()["requests"]["171"], sizes)

    def files_in_the_first_seconds(self):
        """Files made in the project's folder as soon as the library made it, while the watcher still
        folds the events below the new folder into the folder's own: a scan of the folder finds them."""
        found = wait_until("the library did not make the project's folder %s" % self.local,
                           lambda: os.path.isdir(self.local), STEP_TIMEOUT, every=0.005)
        age = time.time() - os.stat(self.local).st_mtime
        for relative, data in EARLY_FILES.items():
            path = os.path.join(self.local, *relative.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)
        self.early_age = age
        return "%s made %.2f s after the folder %s appeared" % (", ".join(sorted(EARLY_FILES)), age, PROJECT_NAME) \
            if found else None

    def early_files_reach_the_server(self):
        for relative, data in EARLY_FILES.items():
            self.wait("%s, made in the project's first seconds, did not reach the server" % relative,
                      lambda: self.read(os.path.join(self.server, *relative.split("/"))) == data)
        self.wait("the names differ on the two sides", self.same_names)
        return "%s on the server with the local bytes" % ", ".join(sorted(EARLY_FILES))

    def project_made(self):
        """The project's arrival without its files: the server's create-project request taken and the
        project's folder made (for the parts that need nothing of the server's files)."""
        self.wait("the agent did not take the server's create-project request (srv_sync_create_project)",
                  lambda: self.state()["project"]["subscribed"])
        if not os.path.isdir(self.local):
            raise SyncFailure("the agent took the project but made no folder %s" % self.local)
        return "created by the server's request"

    def names_others_cannot_make(self):
        """Files whose names other members of the project cannot have (a Windows computer refuses them)
        stay on this computer, each reported once (sync_violation_error, one log line); those the agent
        can read are in the violations report (the violations dialog's list) and the desktop integration
        shows them not synchronised. A file made with them goes up as usual."""
        peer = AgentPeer(self.runtime)
        try:
            marker = "made beside them.txt"
            data = b"a file of an ordinary name\n" * 5
            for name in FOREIGN_NAMES + UNREADABLE_NAMES + (marker,):
                with open(os.path.join(self.local, name), "wb") as out:
                    out.write(data)
            self.wait("%s did not reach the server" % marker, lambda: self.read(os.path.join(self.server, marker)) == data)
            paths = {name: PROJECTS_FOLDER + "\\" + PROJECT_NAME + "\\" + name
                     for name in FOREIGN_NAMES + UNREADABLE_NAMES}

            def reported():
                files = [entry.get("file") for entry in peer.all("sync_violation_error")]
                return all(path in files for path in paths.values()) and files
            files = self.wait("not every name was reported as a violation (sync_violation_error)", reported)
            line = "Sync: not synchronised, other members cannot have this name: "
            text = self.service_log_text()
            for name, path in paths.items():
                if self.server_has(name):
                    raise SyncFailure("%r was uploaded" % name)
                if files.count(path) != 1 or text.count(line + path + "\n") != 1:
                    raise SyncFailure("%r was reported %d time(s), logged %d time(s)" % (
                        name, files.count(path), text.count(line + path + "\n")))
            self.wait("the violations report does not list every name", lambda: all(
                escape_xml(paths[name]) in (peer.last_text("S-ViolationsReport") or "") for name in FOREIGN_NAMES))
            client = ShellClient(self.runtime)
            try:
                for name in FOREIGN_NAMES:
                    path = paths[name]
                    self.wait("the desktop integration does not show %r not synchronised" % name,
                              lambda: client.icon_state(path)[0] == 2)
            finally:
                client.close()
        finally:
            peer.close()
        return "%s: not uploaded, each reported once (sync_violation_error), in the violations report, icon state 2; " \
               "%s: not uploaded, each reported once" % (", ".join(repr(name) for name in FOREIGN_NAMES),
                                                         ", ".join(repr(name) for name in UNREADABLE_NAMES))

    def lost_database(self):
        """The sync database is lost while the agent is stopped, and the server refuses the first
        database-status request of the recovery: the projects folder goes aside as "Projects 1" (the
        user is told where), and the project comes back from the server with its files."""
        if self.restart is None:
            return ("skipped", "the run cannot start the agent again")
        expected = {relative: self.read(os.path.join(self.server, *relative.split("/")))
                    for relative in self.names(self.server) if os.path.isfile(os.path.join(self.server, *relative.split("/")))}
        held = {relative: self.read(os.path.join(self.local, *relative.split("/"))) for relative in expected}
        if None in held.values():
            raise SyncFailure("the project's files are not all here before the loss")
        config = os.path.join(self.drive, "ServiceFiles")

        def lose():
            for name in os.listdir(config):
                if name.startswith("sync_") and ".db" in name:
                    os.unlink(os.path.join(config, name))

        # The refusal is held until the stand-in of the interactive agent, which connects once the
        # restarted service serves its pipe, is there to hear the notice of where the files went (a notice
        # before it connects reaches nobody), as a busy server's answer may come late.
        self.control({"do": "database_status", "answer": "refuse", "times": 1, "hold": True})
        self.restart(lose)
        peer = AgentPeer(self.runtime, timeout=STEP_TIMEOUT)
        try:
            self.control({"do": "release_database_status"})
            aside = local_path(self.drive, PROJECTS_FOLDER + " 1")
            moved = os.path.join(aside, PROJECT_NAME)
            self.wait("the projects folder was not moved aside with the files", lambda: os.path.isdir(moved) and all(
                self.read(os.path.join(moved, *relative.split("/"))) == data for relative, data in held.items()
                if data is not None))
            told = self.wait("the user was not told where the files went (sync_conflict)", lambda: next(
                (entry for entry in peer.all("sync_conflict") if entry.get("new") == PROJECTS_FOLDER + " 1"), None))
            # Every file comes again as a download (the whole run's project holds many).
            self.wait("the project did not come back with the server's files", lambda: all(
                self.read(os.path.join(self.local, *relative.split("/"))) == data for relative, data in expected.items()),
                STEP_TIMEOUT + len(expected) // 2)
            self.wait("the two sides do not end with the same names and bytes", self.same_bytes_everywhere)
        finally:
            peer.close()
        return "refused database status: %s moved to %s (sync_conflict old %s new %s); %s back with the server's %d files" % (
            PROJECTS_FOLDER, PROJECTS_FOLDER + " 1", told.get("old"), told.get("new"), PROJECT_NAME, len(expected))

    def listed_project(self):
        """The project's entry in the library's answer to the service's list, once the service took it."""
        text = self.service_log_text()
        if "CAS project load true" not in text:
            return None
        entries = re.findall(r"project_info: +(fileid=%s .*)" % PROJECT_ID, text)
        return entries[-1].strip() if entries else None

    def local_file_reaches_the_server(self):
        # Three files, three uploads in a row: an upload whose end the agent does not take in leaves the
        # next ones waiting once the push channels are used up.
        made = {"from the agent.txt": b"written on the agent's computer\n" * 40,
                "second from the agent.txt": b"a second file written on the agent's computer\n" * 30,
                "third from the agent.txt": b"a third one\n" * 50}
        for name, data in made.items():
            with open(os.path.join(self.local, name), "wb") as out:
                out.write(data)
        commits = {}
        for name, data in made.items():
            digest = hashlib.md5(data).hexdigest()
            commits[name] = self.wait("the server did not commit %s" % name, lambda: next(
                (entry for entry in self.state()["commits"] if entry["file"] == name and entry["md5"] == digest), None))
            if self.read(os.path.join(self.server, name)) != data:
                raise SyncFailure("the server's copy of %s is not the local file" % name)
        commit = commits["from the agent.txt"]
        return "from the agent.txt committed as file id %s, version %s, %d bytes, MD5 %s; %d files uploaded in all" % (
            commit["fileid"], commit["lut"], commit["size"], commit["md5"], len(commits))

    def server_file_arrives(self):
        data = b"made on the server by a colleague\n" * 30
        with open(os.path.join(self.server, "from the server.txt"), "wb") as out:
            out.write(data)
        self.control({"do": "announce", "file": "from the server.txt"})
        self.wait("from the server.txt did not arrive with the server's bytes",
                  lambda: self.read(os.path.join(self.local, "from the server.txt")) == data)
        return "from the server.txt, %d bytes, equal to the server's" % len(data)

    def trash_copies(self):
        """The bytes of the files in the sync trash (the hidden ".trash" of the projects folder)."""
        trash = os.path.join(os.path.dirname(self.local), ".trash")
        try:
            names = os.listdir(trash)
        except OSError:
            return []
        return [self.read(os.path.join(trash, name)) for name in names]

    def server_change_arrives(self):
        path = os.path.join(self.server, "plan.bin")
        old = self.read(path)
        data = old[:1000] + b"changed on the server" + old[1000:]
        with open(path, "wb") as out:
            out.write(data)
        answer = self.control({"do": "announce", "file": "plan.bin"})
        self.wait("the changed plan.bin did not arrive with the server's bytes",
                  lambda: self.read(os.path.join(self.local, "plan.bin")) == data)
        self.wait("the agent did not confirm the changed plan.bin", lambda: next(
            (entry for entry in self.state()["announcements"] if entry["message"] == answer["message"]
             and entry["status"] == "arrived"), None))
        self.wait("the previous plan.bin is not in the sync trash", lambda: old in self.trash_copies())
        version = self.state()["items"][answer["fileid"]]["lut"]
        return "plan.bin version %s, %d bytes, equal to the server's; the previous version in the sync trash" % (
            version, len(data))

    def service_log_text(self):
        """The service log's text since the run began, across its rotations."""
        return self.service_log.read()

    def conflict_copy(self):
        """The same file changed on both sides before a sync: the server's version is announced (its
        bytes held back a few seconds) and the local file is changed while the download is on its way."""
        relative = "drawings/floor plan.txt"
        copy = self.change_on_both_sides(
            relative, b"ground floor as the colleague drew it: hall, kitchen, three rooms\n" * 12,
            b"ground floor as drawn on this computer: hall, open kitchen, two rooms, study\n" * 15,
            "floor plan (%s).txt" % FULL_NAME)
        return "%s holds the server's version, the local one is %s on both sides" % (relative, "drawings/" + copy)

    def change_on_both_sides(self, relative, server_data, local_data, expected_copy):
        """Changes the file on the server (its announcement's bytes held back 3 s) and, once the agent took
        the announcement, locally; the file ends with the server's bytes and the conflict copy
        expected_copy with the local ones, both on both sides. Returns the copy's name."""
        server_path = os.path.join(self.server, *relative.split("/"))
        local_path_ = os.path.join(self.local, *relative.split("/"))
        name = relative.rsplit("/", 1)[-1]
        downloads = self.service_log_text().count("Sync download file request: ")
        with open(server_path, "wb") as out:
            out.write(server_data)
        self.control({"do": "announce", "file": relative, "delay": 3})
        self.wait("the agent did not take the server's announcement of %s" % relative,
                  lambda: self.service_log_text().count("Sync download file request: ") > downloads)
        with open(local_path_, "wb") as out:
            out.write(local_data)
        folder = os.path.dirname(local_path_)

        def copies():
            found = [entry for entry in os.listdir(folder) if entry != name and not entry.startswith(".")
                     and self.read(os.path.join(folder, entry)) == local_data]
            return found if self.read(local_path_) == server_data else None

        found = self.wait("%s did not end with the server's version and a conflict copy of the local one" % relative,
                          copies)
        copy = found[0]
        if copy != expected_copy:
            raise SyncFailure("the conflict copy is %s, not %s" % (copy, expected_copy))
        self.wait("the conflict copy %s did not reach the server" % copy,
                  lambda: self.read(os.path.join(os.path.dirname(server_path), copy)) == local_data)
        self.wait("the names differ on the two sides", self.same_names)
        return copy

    def long_name_conflict(self):
        """A conflict on a file whose name is as long as a name may be: the copy's name is shortened to
        fit (the stem cut, the user's name and the extension kept) and the local edit is kept as it."""
        name = LONG_NAME
        data = b"the long-named file as first shared\n" * 8
        with open(os.path.join(self.server, name), "wb") as out:
            out.write(data)
        self.control({"do": "announce", "file": name})
        self.wait("the file of the 255-byte name did not arrive", lambda: self.read(os.path.join(self.local, name)) == data)
        stem, extension = name.rsplit(".", 1)
        suffix = " (%s).%s" % (FULL_NAME, extension)
        expected = cut_utf8(stem, 255 - len(suffix.encode("utf-8"))) + suffix
        copy = self.change_on_both_sides(name, b"the colleague's version of the long-named file\n" * 9,
                                         b"this computer's version of the long-named file\n" * 11, expected)
        return "%d-byte name: the server's version under it, the local one as %s... (%d bytes) on both sides" % (
            len(name.encode("utf-8")), copy[:24], len(copy.encode("utf-8")))

    def in_sync(self, relative, since):
        """Waits until the library recorded the file in sync (its log line of the item's update) after the
        log had the given length."""
        marks = "name=%s " % relative.rsplit("/", 1)[-1]
        self.wait("the agent did not record %s in sync" % relative, lambda: any(
            marks in line and "status=InSync" in line and "Update sync item" in line
            for line in self.service_log_text()[since:].splitlines()))

    def pushes_of(self, name):
        return [push for push in self.state()["pushes"] if push["file"] == name]

    def upload_answer_lost(self):
        """The connection drops after the server took a whole upload and before its answer went out: the
        agent asks what the server holds (the partial info, then the push file check) and sends nothing
        again."""
        name = "answer lost.bin"
        data = random.Random(96).randbytes(RESUMED_UPLOAD_BYTES)
        self.control({"do": "drop", "file": name, "when": "before_commit"})
        with open(os.path.join(self.local, name), "wb") as out:
            out.write(data)
        since = len(self.service_log_text())
        self.wait("the server did not drop the connection before answering the upload of %s" % name,
                  lambda: any(drop["file"] == name for drop in self.state()["dropped"]))
        self.in_sync(name, since)
        pushes = self.pushes_of(name)
        sent = sum(push["bytes"] for push in pushes)
        if self.read(os.path.join(self.server, name)) != data:
            raise SyncFailure("the server's copy of %s is not the local file" % name)
        if len(pushes) != 1 or sent != len(data):
            raise SyncFailure("%s went %d time(s), %d bytes for its %d (pushes %s)" % (
                name, len(pushes), sent, len(data), pushes))
        requests = self.state()["requests"]
        return "%d bytes sent once; after the reconnection the agent asked (partial info %d, push file check %d) " \
               "and sent nothing again" % (sent, requests.get("167", 0), requests.get("198", 0))

    def upload_cut_at_half(self):
        """The connection drops halfway through an upload: the agent asks what the server holds and sends
        only the rest."""
        name = "cut at half.bin"
        data = random.Random(97).randbytes(RESUMED_UPLOAD_BYTES)
        self.control({"do": "drop", "file": name, "when": "half"})
        since = len(self.service_log_text())
        with open(os.path.join(self.local, name), "wb") as out:
            out.write(data)
        self.wait("%s did not reach the server" % name, lambda: self.read(os.path.join(self.server, name)) == data)
        self.in_sync(name, since)
        pushes = self.pushes_of(name)
        sent = sum(push["bytes"] for push in pushes)
        if len(pushes) < 2 or pushes[-1]["offset"] == 0 or sent > len(data) + CHUNK_SLACK:
            raise SyncFailure("%s was not resumed: pushes %s, %d bytes for its %d" % (name, pushes, sent, len(data)))
        return "%d bytes before the drop, the rest (%d bytes) from offset %d: %d bytes for a file of %d" % (
            pushes[0]["bytes"], pushes[-1]["bytes"], pushes[-1]["offset"], sent, len(data))

    def same_bytes_everywhere(self):
        """True when both sides hold the same names with the same bytes under each."""
        names = self.names(self.local)
        if names != self.names(self.server):
            return False
        for relative in names:
            local = os.path.join(self.local, *relative.split("/"))
            if os.path.isfile(local) and self.read(local) != self.read(os.path.join(self.server, *relative.split("/"))):
                return False
        return True

    def holders_of(self, data):
        return sorted(relative for relative in self.names(self.local)
                      if self.read(os.path.join(self.local, *relative.split("/"))) == data)

    def rename_racing(self, relative, renamed, server_data, local_data=None, seen_first=False):
        """Announces the server's new version of the file with its bytes held, renames the file locally
        (and writes local_data into it when given) once the agent took the announcement, then lets the
        bytes go: the download lands after the rename whatever the machine's load. The rename's watcher
        event comes after the download, or with seen_first before it (the bytes go once the agent logged
        the rename, and the edit when there is one; a plain rename once the server took it too)."""
        # The file is first shared as it was (made on the server, arrived here).
        first = b"the file as first shared, before the race\n" * 3
        with open(os.path.join(self.server, relative), "wb") as out:
            out.write(first)
        self.control({"do": "announce", "file": relative})
        self.wait("%s did not arrive" % relative, lambda: self.read(os.path.join(self.local, relative)) == first)
        downloads = self.service_log_text().count("Sync download file request: ")
        with open(os.path.join(self.server, relative), "wb") as out:
            out.write(server_data)
        held = self.control({"do": "announce", "file": relative, "hold": True})
        self.wait("the agent did not take the server's announcement of %s" % relative,
                  lambda: self.service_log_text().count("Sync download file request: ") > downloads)
        os.rename(os.path.join(self.local, relative), os.path.join(self.local, renamed))
        if local_data is not None:
            with open(os.path.join(self.local, renamed), "wb") as out:
                out.write(local_data)
        if seen_first:
            # The rename as the agent logs it, then (with an edit) the renamed item at the edit's size.
            old_path = PROJECTS_FOLDER + "\\" + PROJECT_NAME + "\\" + relative
            seen = [re.escape("Sync rename item notification: path=%s new-name=%s " % (old_path, renamed))]
            if local_data is not None:
                seen.append(r"Update sync item: file id=\d+ parent_id=\d+ name=%s server_name=.* size=%d " % (
                    re.escape(renamed), len(local_data)))
            log_since = len(self.service_log_text())
            self.wait("the agent did not see the local rename of %s" % relative, lambda: re.search(
                ".*".join(seen), self.service_log_text()[log_since:], re.DOTALL))
            if local_data is None:
                # The agent sends a plain rename on at once, download or not: the server has it first.
                self.wait("the server did not take the rename of %s" % relative,
                          lambda: os.path.isfile(os.path.join(self.server, renamed)))
        # By its file id: the agent may have sent the rename to the server by now.
        self.control({"do": "release", "fileid": held["fileid"]})

    def rename_races_a_server_edit(self, seen_first=False):
        """A local rename while the server's edit of the file is on its way: the edit lands at the new
        name, and both sides end with it there, nothing under the old name."""
        relative, renamed = ("race me.txt", "race me, renamed here.txt") if not seen_first else (
            "race me seen.txt", "race me seen, renamed here.txt")
        server_data = ("the file %s as the colleague edited it\n" % relative).encode() * 9
        self.rename_racing(relative, renamed, server_data, seen_first=seen_first)
        self.wait("the two sides do not end with the server's edit under %s alone" % renamed, lambda:
                  self.same_bytes_everywhere() and self.holders_of(server_data) == [renamed] and
                  not os.path.exists(os.path.join(self.local, relative)))
        return "%s holds the server's edit on both sides; no %s on either" % (renamed, relative)

    def rename_and_edit_race_a_server_edit(self, seen_first=False):
        """The same with a local edit of the renamed file: both edits are kept, one as the conflict copy,
        with the same names and bytes on both sides."""
        relative, renamed = ("race and edit me.txt", "renamed and edited.txt") if not seen_first else (
            "race and edit me seen.txt", "renamed and edited, seen.txt")
        server_data = ("the colleague's edit of the old name %s\n" % relative).encode() * 7
        local_data = ("this computer's edit of the renamed file %s\n" % renamed).encode() * 8
        self.rename_racing(relative, renamed, server_data, local_data, seen_first)
        self.wait("the two sides do not end with the same names and bytes, both edits kept", lambda:
                  self.same_bytes_everywhere() and self.holders_of(server_data) and self.holders_of(local_data))
        return "the server's edit as %s, the local one as %s, on both sides" % (
            ", ".join(self.holders_of(server_data)), ", ".join(self.holders_of(local_data)))

    def file_mode(self, path):
        try:
            return os.stat(path).st_mode
        except OSError:
            return None

    def shell_icon_state(self, path, wanted):
        """The icon state the desktop integration gives the path once its status cache holds wanted."""
        client = ShellClient(self.runtime)
        try:
            found = self.wait("the desktop integration did not give %s the icon state %d (%s)" % (
                path, wanted, ICON_STATES.get(wanted, "?")), lambda: client.icon_state(path)[0] == wanted)
        finally:
            client.close()
        return found

    def server_lock(self):
        """Another user locks a file on the server: the local file becomes read-only and the desktop
        integration shows it locked by another user; a local write meanwhile stays on this computer
        until the lock ends, then it is uploaded."""
        relative = "from the server.txt"
        path = os.path.join(self.local, relative)
        answer = self.control({"do": "lock", "file": relative, "user": LOCK_HOLDER, "userid": "43", "keepfor": 3600})
        entry = self.wait("the agent did not answer the server's lock", lambda: next(
            (entry for entry in self.state()["server_requests"] if entry["message"] == answer["message"]
             and entry["status"] != "sent"), None))
        if entry["status"] != "answered":
            raise SyncFailure("the agent refused the lock: %s" % entry["code"])
        self.wait("%s did not become read-only" % relative,
                  lambda: self.file_mode(path) is not None and not self.file_mode(path) & 0o222)
        windows_path = PROJECTS_FOLDER + "\\" + PROJECT_NAME + "\\" + relative
        self.shell_icon_state(windows_path, 4)
        self.say("    %s: read-only, icon state 4 (locked by another user)" % relative)
        data = b"written on this computer while the file is locked\n" * 10
        try:
            with open(path, "wb") as out:
                out.write(data)
        except PermissionError:
            written = "the write was refused (the file is read-only)"
            data = None
        else:
            # An administrator's write goes through the read-only attribute: the change is held.
            marks = "name=%s " % relative
            self.wait("the agent did not take the local change of %s" % relative, lambda: any(
                marks in line and "status=AgentDirty" in line and "Update sync item" in line
                for line in self.service_log_text().splitlines()))
            if any(entry["file"] == relative for entry in self.state()["commits"]):
                raise SyncFailure("%s was uploaded while another user holds its lock" % relative)
            written = "a write by an administrator went through the read-only file and was held while locked"
        self.control({"do": "unlock", "file": relative})
        self.wait("%s did not become writable again after the unlock" % relative,
                  lambda: self.file_mode(path) is not None and self.file_mode(path) & 0o200)
        if data is not None:
            digest = hashlib.md5(data).hexdigest()
            self.wait("the held change of %s did not reach the server after the unlock" % relative, lambda: any(
                entry["file"] == relative and entry["md5"] == digest for entry in self.state()["commits"]))
            written += ", then uploaded once the lock ended"
        return "locked by %s (srv_sync_lock_file answered cl_ok); %s; writable again after srv_sync_unlock_file" % (
            LOCK_HOLDER, written)

    def server_has(self, relative):
        return os.path.exists(os.path.join(self.server, *relative.split("/")))

    def deletes_sent(self):
        """The delete requests the server received (cl_sync_delete_file 159, cl_sync_delete_folder 160)."""
        requests = self.state()["requests"]
        return requests.get("159", 0) + requests.get("160", 0)

    def announce_in_batches(self, relatives):
        """Announces the server's files a few at a time, each batch once the one before arrived with the
        server's bytes and was confirmed: the server announces a file again when the agent's answer is
        late, and a long queue of downloads would make every answer late."""
        for start in range(0, len(relatives), ANNOUNCED_AT_ONCE):
            batch = relatives[start:start + ANNOUNCED_AT_ONCE]
            messages = {self.control({"do": "announce", "file": relative})["message"] for relative in batch}
            self.wait("%s did not arrive with the server's bytes" % ", ".join(batch), lambda: all(
                self.read(os.path.join(self.local, *relative.split("/"))) ==
                self.read(os.path.join(self.server, *relative.split("/"))) for relative in batch))
            self.wait("the agent did not confirm %s" % ", ".join(batch), lambda: all(
                entry["status"] == "arrived" for entry in self.state()["announcements"]
                if entry["message"] in messages))

    def mass_delete(self):
        """A local delete of many files waits for the user's answer: the service asks the interactive agent
        (sync_confirm_delete_request), which answers as the mass-delete warning's "Restore Files" does
        (sync_confirm_delete_response, resp 0); the files come back and nothing is deleted on the server.
        Then a delete of a few files, below the threshold, reaches the server without a question."""
        # The folder and its files come from the server (a colleague's), as downloads.
        folder = os.path.join(self.local, MASS_DELETE_FOLDER)
        server_folder = os.path.join(self.server, MASS_DELETE_FOLDER)
        os.makedirs(server_folder)
        files = {}
        for number in range(1, self.mass_delete_files + 1):
            name = "page %03d.txt" % number
            files[name] = ("page %d of the archive\n" % number).encode("utf-8") * 4
            with open(os.path.join(server_folder, name), "wb") as out:
                out.write(files[name])
        def same_bytes(where, names=files):
            return all(self.read(os.path.join(where, name)) == files[name] for name in names)

        self.announce_in_batches([MASS_DELETE_FOLDER + "/" + name for name in sorted(files)])
        self.say("    %d files of the server's folder %s arrived" % (len(files), MASS_DELETE_FOLDER))
        deletes = self.deletes_sent()
        peer = AgentPeer(self.runtime)
        try:
            shutil.rmtree(folder)
            # The question may come while the deletions are still being taken in: the library asks again
            # with the new counts (an open warning shows them) until every file is counted.
            asked = wait_until("the service did not ask the agent to confirm the deletion of the %d files of %s "
                               "(sync_confirm_delete_request)" % (len(files), MASS_DELETE_FOLDER), lambda: next(
                                   (entry for entry in peer.all("sync_confirm_delete_request")
                                    if int(entry.get("fileCount") or 0) == len(files)), None), STEP_TIMEOUT)
            counts = [entry.get("fileCount") for entry in peer.all("sync_confirm_delete_request")]
            if self.deletes_sent() != deletes or not same_bytes(server_folder):
                raise SyncFailure("something was deleted on the server before the answer")
            self.say("    the service asks: %s files and %s folders deleted below %s (file counts asked: %s)" % (
                asked.get("fileCount"), asked.get("folderCount"), asked.get("path"), ", ".join(counts)))
            peer.post("sync_confirm_delete_response", {"resp": RESTORE_FILES, "hold": "false"})
            self.wait("the deleted files did not come back with the server's bytes", lambda: same_bytes(folder),
                      STEP_TIMEOUT * 2)
            self.wait("the names differ on the two sides", self.same_names)
            if self.deletes_sent() != deletes or not same_bytes(server_folder):
                raise SyncFailure("files were deleted on the server although the answer was Restore Files")
            restored = "%d files back in %s, nothing deleted on the server" % (len(files), MASS_DELETE_FOLDER)
            self.say("    answered Restore Files (sync_confirm_delete_response resp 0): " + restored)

            questions = len(peer.all("sync_confirm_delete_request"))
            few = sorted(files)[:SMALL_DELETE_FILES]
            for name in few:
                os.remove(os.path.join(folder, name))
            self.wait("the deletion of %d files did not reach the server" % SMALL_DELETE_FILES,
                      lambda: not any(self.server_has(MASS_DELETE_FOLDER + "/" + name) for name in few))
            self.wait("the names differ on the two sides", self.same_names)
            later = [entry for entry in peer.all("sync_confirm_delete_request")[questions:]
                     if int(entry.get("fileCount") or 0) > 0]
            if later:
                raise SyncFailure("the delete of %d files was asked about: %s" % (SMALL_DELETE_FILES, later[0]))
        finally:
            peer.close()
        return "%s; then %d files deleted without a question, deleted on the server (%d delete requests)" % (
            restored, SMALL_DELETE_FILES, self.deletes_sent() - deletes)

    def local_rename(self):
        os.rename(os.path.join(self.local, "readme.txt"), os.path.join(self.local, "read me first.txt"))
        self.wait("the server did not rename readme.txt", lambda: os.path.isfile(
            os.path.join(self.server, "read me first.txt")) and not os.path.exists(os.path.join(self.server, "readme.txt")))
        self.wait("the names differ on the two sides", self.same_names)
        return "readme.txt is read me first.txt on both sides (cl_sync_rename_file)"

    def server_rename(self):
        answer = self.control({"do": "rename", "file": "old name.txt", "to": "new name.txt"})
        self.wait("old name.txt was not renamed in the projects folder", lambda: os.path.isfile(
            os.path.join(self.local, "new name.txt")) and not os.path.exists(os.path.join(self.local, "old name.txt")))
        entry = self.wait("the agent did not answer the rename", lambda: next(
            (entry for entry in self.state()["server_requests"] if entry["message"] == answer["message"]
             and entry["status"] != "sent"), None))
        if entry["status"] != "answered":
            raise SyncFailure("the agent refused the rename: %s" % entry["code"])
        self.wait("the names differ on the two sides", self.same_names)
        return "old name.txt is new name.txt on both sides (srv_sync_rename_file answered cl_ok)"

    def shell_status(self):
        path = PROJECTS_FOLDER + "\\" + PROJECT_NAME + "\\plan.bin"
        client = ShellClient(self.runtime)
        try:
            # The first question finds the status cache without the folder: it is answered at once and
            # the folder's statuses are asked of the sync library. An answer from the cache is the stored
            # document behind the reply's own declaration line.
            first, _ = client.icon_state(path)
            self.say("    %s: first answer (status cache without the folder): icon state %d" % (path, first))
            answers = []

            def cached():
                answers.append(client.icon_state(path))
                return answers[-1][1].count("<?xml") == 2

            self.wait("no answer from the status cache for %s" % path, cached)
        finally:
            client.close()
        state, reply = answers[-1]
        menu = re.findall(r"<command>([^<]*)</command>", reply)
        if state != 0:
            raise SyncFailure("%s has the icon state %d (%s), not 0 (in sync)" % (path, state, ICON_STATES.get(state, "?")))
        return "%s: icon state 0 (in sync) from the library's status, context menu %s" % (path, ", ".join(menu))

    def download_into_a_full_volume(self):
        """A file announced while the projects folder's volume is full: the agent answers that there is
        no room; once there is, it asks for the file again and its bytes arrive."""
        projects = os.path.dirname(self.local)
        data = random.Random(94).randbytes(NO_ROOM_BYTES)
        with open(os.path.join(self.server, NO_ROOM_FILE), "wb") as out:
            out.write(data)
        volume = os.statvfs(projects)
        held = (volume.f_blocks - volume.f_bfree) * volume.f_frsize
        # What the volume holds now and a little more: room for the agent's small writes, none for the file.
        resize_volume(projects, held + 64 * 1024)
        asked_before = self.state()["requests"].get("183", 0)
        answer = self.control({"do": "announce", "file": NO_ROOM_FILE})
        first = self.wait("the agent did not answer the announcement of %s" % NO_ROOM_FILE, lambda: next(
            (entry for entry in self.state()["announcements"] if entry["fileid"] == answer["fileid"]
             and entry["status"] != "sent"), None))
        if first["status"] != "failed" or first["code"] != "OUT_OF_DISK_SPACE":
            raise SyncFailure("the full volume was answered %s %s, not OUT_OF_DISK_SPACE" % (first["status"], first["code"]))
        if self.read(os.path.join(self.local, NO_ROOM_FILE)) == data:
            raise SyncFailure("%s arrived although its volume was full" % NO_ROOM_FILE)
        resize_volume(projects, SMALL_VOLUME_BYTES)
        freed = time.monotonic()
        self.wait("%s did not arrive with the server's bytes once there was room" % NO_ROOM_FILE,
                  lambda: self.read(os.path.join(self.local, NO_ROOM_FILE)) == data, STEP_TIMEOUT * 2)
        took = time.monotonic() - freed
        asked = self.state()["requests"].get("183", 0) - asked_before
        if asked < 1:
            raise SyncFailure("%s arrived without the agent asking for it again" % NO_ROOM_FILE)
        self.wait("the agent did not confirm %s" % NO_ROOM_FILE, lambda: any(
            entry["fileid"] == answer["fileid"] and entry["status"] == "arrived" for entry in self.state()["announcements"]))
        return ("announced into a full volume: answered OUT_OF_DISK_SPACE; room made, the agent asked for it again "
                "(cl_sync_req_file, %d time(s)) and %s arrived %.1f s later, %d bytes equal to the server's" %
                (asked, NO_ROOM_FILE, took, len(data)))

    # --- races of the two sides ---------------------------------------------------------------------
    def write(self, path, data, mtime=None):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
        if mtime is not None:
            os.utime(path, ns=(mtime, mtime))

    def downloads_taken(self, file_id, since):
        """The agent's lines taking a download request of the server's file id after the log's offset."""
        return self.service_log_text()[since:].count("Sync download file request: fileid=%s " % file_id)

    def logged_since(self, pattern, since):
        return re.search(pattern, self.service_log_text()[since:]) is not None

    def folder_deleted_while_a_file_arrives(self):
        """A folder is deleted locally while another member adds a file to it on the server: the
        announcement is taken while the folder is still in sync (its bytes held until the agent logged
        the deletion). The file, which this agent never placed, is not deleted with the folder: the
        folder comes back with it, and only what the user deleted goes on the server."""
        folder = "gone"
        kept = b"the first file of the folder, deleted here with it\n" * 4
        added = b"a colleague's file, added while the folder was being deleted\n" * 5
        self.write(os.path.join(self.server, folder, "first.txt"), kept)
        self.announce_in_batches([folder + "/first.txt"])
        self.write(os.path.join(self.server, folder, "added.txt"), added)
        since = len(self.service_log_text())
        held = self.control({"do": "announce", "file": folder + "/added.txt", "hold": True})
        self.wait("the agent did not take the announcement of %s/added.txt" % folder,
                  lambda: self.downloads_taken(held["fileid"], since))
        shutil.rmtree(os.path.join(self.local, folder))
        path = PROJECTS_FOLDER + "\\" + PROJECT_NAME + "\\" + folder
        self.wait("the agent did not see the deletion of the folder %s" % folder, lambda: self.logged_since(
            re.escape("Sync delete item notification: path=%s " % path), since))
        self.control({"do": "release", "fileid": held["fileid"]})

        def settled():
            if self.read(os.path.join(self.server, folder, "added.txt")) != added:
                raise SyncFailure("the agent's delete removed %s/added.txt, which it never placed, from the server"
                                  % folder)
            return not self.server_has(folder + "/first.txt") and \
                self.read(os.path.join(self.local, folder, "added.txt")) == added and self.same_bytes_everywhere()

        self.wait("the folder %s did not come back with added.txt alone on both sides" % folder, settled)
        return "%s came back with the colleague's added.txt on both sides; first.txt, deleted here, deleted on " \
               "the server (%d delete requests)" % (folder, self.deletes_sent())

    def double_edits_made_offline(self):
        """Edits on both sides while the server is unreachable: files in sync, the server offline, local
        and server changes (edits and new files), a few files edited on both sides, then the server back.
        The agent's first pushes are held unanswered, so the pushes of the files edited on both sides wait
        in the agent while their server versions are announced: an aborted push sends nothing, and each
        double edit ends with both versions on both sides (the local one as the conflict copy)."""
        count, double = OFFLINE_FILES, OFFLINE_DOUBLE_EDITS
        synced = ["offline %02d.txt" % number for number in range(count)]
        for name in synced:
            self.write(os.path.join(self.server, name), ("%s as first shared\n" % name).encode() * 3)
        self.announce_in_batches(synced)
        self.control({"do": "offline"})
        self.wait("the agent did not try to log in again while the server was offline",
                  lambda: self.state()["held_logins"] > 0)
        # The local half of the changes: edits of the first files, and as many new files.
        since = len(self.service_log_text())
        edited_here = synced[:count // 2]
        made_here = ["made here offline %02d.txt" % number for number in range(count // 2)]
        local_data = {}
        for name in edited_here + made_here:
            local_data[name] = ("%s as changed on this computer while offline\n" % name).encode() * 4
            self.write(os.path.join(self.local, name), local_data[name])
        for name, data in local_data.items():
            self.wait("the agent did not take the local change of %s" % name, lambda: self.logged_since(
                r"(Update|Create) sync item: file id=\d+ parent_id=\d+ name=%s server_name=.* size=%d " % (
                    re.escape(name), len(data)), since))
        self.control({"do": "hold_pushes"})
        self.control({"do": "online"})
        # The agent sends no more pushes while that many wait for the server's answer.
        self.wait("the agent did not send its first %d pushes" % PUSHES_IN_FLIGHT,
                  lambda: len(self.state()["held_pushes"]) >= PUSHES_IN_FLIGHT)
        pushed = {push["file"] for push in self.state()["pushes"]}
        both = [name for name in edited_here if name not in pushed][:double]
        # The server's half: edits (those of both sides among them) and new files.
        edited_there = both + [name for name in synced[count // 2:]][:count // 2 - double]
        made_there = ["made there offline %02d.txt" % number for number in range(count // 2)]
        server_data = {}
        for name in edited_there + made_there:
            server_data[name] = ("%s as a colleague changed it meanwhile\n" % name).encode() * 5
            self.write(os.path.join(self.server, name), server_data[name])
        since = len(self.service_log_text())
        announced = {name: self.control({"do": "announce", "file": name})["fileid"] for name in both}
        self.wait("the agent did not take the server's versions of %s" % ", ".join(both), lambda: all(
            self.downloads_taken(file_id, since) for file_id in announced.values()))
        if any(push["file"] in both for push in self.state()["pushes"]):
            raise SyncFailure("a push of a file edited on both sides came before its server version was "
                              "announced: the run cannot tell who was first")
        self.control({"do": "release_pushes"})
        self.announce_in_batches([name for name in edited_there + made_there if name not in both])
        copies = {name: name[:-len(".txt")] + " (%s).txt" % FULL_NAME for name in both}

        def settled():
            for name in both:
                if self.read(os.path.join(self.server, name)) == local_data[name]:
                    raise SyncFailure("the local edit of %s went over the colleague's on the server" % name)
            return all(self.read(os.path.join(side, name)) == server_data[name] and
                       self.read(os.path.join(side, copies[name])) == local_data[name]
                       for name in both for side in (self.local, self.server)) and \
                all(self.read(os.path.join(self.server, name)) == data
                    for name, data in local_data.items() if name not in both) and \
                self.same_bytes_everywhere()

        self.wait("the edits made offline did not end with both versions on both sides", settled)
        return "%d files in sync; offline, %d local and %d server changes, %d files edited on both sides: each " \
               "with the colleague's version under its name and this computer's as its conflict copy on both " \
               "sides, the one-sided changes on both sides" % (count, len(local_data), len(server_data), len(both))

    def file_rewritten_during_its_upload(self):
        """A file rewritten while its upload runs (the server holds the first push unanswered until the
        agent took the rewrite): once the running upload ends, the new version is uploaded too."""
        name = "rewritten while sent.bin"
        generator = random.Random(98)
        first = generator.randbytes(REWRITTEN_BYTES)
        second = generator.randbytes(REWRITTEN_BYTES + 4321)
        self.control({"do": "hold_pushes"})
        self.write(os.path.join(self.local, name), first)
        self.wait("the agent did not send %s" % name, lambda: name in self.state()["held_pushes"])
        since = len(self.service_log_text())
        self.write(os.path.join(self.local, name), second)
        self.wait("the agent did not take the rewrite of %s" % name, lambda: self.logged_since(
            r"Update sync item: file id=\d+ parent_id=\d+ name=%s server_name=.* size=%d " % (
                re.escape(name), len(second)), since))
        self.control({"do": "release_pushes"})
        self.wait("the rewritten %s did not reach the server" % name,
                  lambda: self.read(os.path.join(self.server, name)) == second and self.same_bytes_everywhere())
        return "%s: the first version's upload ended, then the rewrite (%d bytes) was uploaded: %d pushes" % (
            name, len(second), len(self.pushes_of(name)))

    def edit_keeping_size_and_time(self):
        """Local edits that keep the file's size and put its old modification time back, as cp -p does
        (the file written in place) and as rsync -t, tar x and unzip do (a new file under the name): both
        are uploaded."""
        in_place, replaced = "same size and time, cp -p.txt", "same size and time, replaced.txt"
        shared = {in_place: b"as first shared: 0123456789\n" * 6, replaced: b"as first shared: abcdefghij\n" * 6}
        for name, data in shared.items():
            self.write(os.path.join(self.server, name), data)
        self.announce_in_batches(sorted(shared))
        edited = {name: data.replace(b"first shared", b"EDITED HERE!") for name, data in shared.items()}
        source = os.path.join(os.path.dirname(self.server), "cp source.txt")
        for name, data in edited.items():
            path = os.path.join(self.local, name)
            mtime = os.stat(path).st_mtime_ns
            if name == in_place:
                self.write(source, data, mtime)
                done = subprocess.run(["cp", "-p", source, path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                      text=True)
                if done.returncode != 0:
                    raise SyncFailure("cp -p failed: %s" % done.stdout.strip())
            else:
                temporary = os.path.join(self.local, "." + name + ".partial")
                self.write(temporary, data, mtime)
                os.replace(temporary, path)
            if os.stat(path).st_mtime_ns != mtime or os.path.getsize(path) != len(shared[name]):
                raise SyncFailure("the edit of %s did not keep its size and time" % name)
        self.wait("the edits that kept size and time did not reach the server", lambda: all(
            self.read(os.path.join(self.server, name)) == data for name, data in edited.items()) and
            self.same_bytes_everywhere())
        return "%s (written in place) and %s (a new file under the name), both with the old size and time: " \
               "uploaded" % (in_place, replaced)

    def names_mapped_on_download(self):
        """Server files whose names this computer cannot hold as they are arrive under mapped names
        ("q?.txt" as "q_.txt", "CON" as "_CON", a decomposed name composed, "clash.txt" beside "Clash.txt" as
        "clash 1.txt"); a local edit of each is uploaded under the server's own name, which stays."""
        mapped = {"q?.txt": "q_.txt", "CON": "_CON", "Cafe\u0301 menu.txt": "Caf\u00e9 menu.txt",
                  "Clash.txt": "Clash.txt", "clash.txt": "clash 1.txt"}
        for server_name in mapped:
            self.write(os.path.join(self.server, server_name), ("%s as the server has it\n" % server_name).encode() * 3)
        for server_name, local_name in mapped.items():
            self.control({"do": "announce", "file": server_name})
            data = self.read(os.path.join(self.server, server_name))
            self.wait("%s did not arrive as %s" % (server_name, local_name),
                      lambda: self.read(os.path.join(self.local, local_name)) == data)
        edited = {}
        for server_name, local_name in mapped.items():
            edited[server_name] = ("%s edited on this computer as %s\n" % (server_name, local_name)).encode() * 4
            self.write(os.path.join(self.local, local_name), edited[server_name])

        def uploaded():
            for server_name, local_name in mapped.items():
                if local_name != server_name and self.server_has(local_name):
                    raise SyncFailure("the server's %r was renamed to %r" % (server_name, local_name))
            return all(self.read(os.path.join(self.server, server_name)) == data for server_name, data in edited.items())

        self.wait("the local edits did not reach the server under its own names", uploaded)
        # Deleted here, each goes on the server too (by its file id), and the two sides agree again.
        for local_name in mapped.values():
            os.remove(os.path.join(self.local, local_name))
        self.wait("the deletes of the files of mapped names did not reach the server",
                  lambda: not any(self.server_has(name) for name in mapped) and self.same_bytes_everywhere())
        return "%s: edited here, uploaded under the server's names, none renamed; then deleted on both sides" % (
            ", ".join("%r as %r" % pair for pair in mapped.items()))

    def server_folder_on_a_local_link(self):
        """A server folder whose name is a symbolic link in the project's local folder: the link stays as
        it is and is not followed, the conflict is reported once (a violation) and not tried again every
        few seconds; once the link is gone, the folder arrives with its file."""
        elsewhere = os.path.join(os.path.dirname(self.server), "linked elsewhere")
        os.makedirs(elsewhere)
        theirs = b"a file behind the link, nobody's business of the sync\n"
        self.write(os.path.join(elsewhere, "theirs.txt"), theirs)
        link = os.path.join(self.local, "linked")
        os.symlink(elsewhere, link)
        data = b"the server's file of the folder the link stands in for\n" * 3
        self.write(os.path.join(self.server, "linked", "server file.txt"), data)
        path = PROJECTS_FOLDER + "\\" + PROJECT_NAME + "\\linked"
        attempts = re.compile(re.escape("Sync: create %s: " % path))
        peer = AgentPeer(self.runtime)
        try:
            self.control({"do": "announce", "file": "linked/server file.txt"})
            self.wait("the link in the way of the server's folder was not reported (sync_violation_error)",
                      lambda: path in [entry.get("file") for entry in peer.all("sync_violation_error")])
            reported = time.monotonic()
            tried = len(attempts.findall(self.service_log_text()))
            # Some other work goes on meanwhile; the folder is not tried again.
            self.write(os.path.join(self.server, "beside the link.txt"), b"beside the link\n")
            self.announce_in_batches(["beside the link.txt"])
            wait_until("the time of a few retries did not pass", lambda: time.monotonic() - reported >= LINK_QUIET_SECONDS,
                       LINK_QUIET_SECONDS + 5)
            again = len(attempts.findall(self.service_log_text())) - tried
            reports = [entry for entry in peer.all("sync_violation_error") if entry.get("file") == path]
        finally:
            peer.close()
        if again or len(reports) != 1:
            raise SyncFailure("the folder was tried again %d time(s) in %d s, reported %d time(s)" % (
                again, LINK_QUIET_SECONDS, len(reports)))
        if os.readlink(link) != elsewhere or os.listdir(elsewhere) != ["theirs.txt"] or \
                self.read(os.path.join(elsewhere, "theirs.txt")) != theirs:
            raise SyncFailure("the link or what lies behind it was changed")
        os.remove(link)
        self.wait("the folder did not arrive with its file once the link was gone", lambda: os.path.isdir(
            os.path.join(self.local, "linked")) and not os.path.islink(os.path.join(self.local, "linked")) and
            self.read(os.path.join(self.local, "linked", "server file.txt")) == data and self.same_bytes_everywhere())
        return "reported once (sync_violation_error), not tried again in %d s, the link and what lies behind it " \
               "untouched; once the link was removed the folder arrived with its file" % LINK_QUIET_SECONDS

    def run(self, which="all"):
        """Runs the steps: "all", or one of the parts "files", "conflict", "lock", "delete", "local", "long",
        "answer-lost", "resume", "race", "race-seen", "lost-db", "disk-full", "delete-race", "offline",
        "rewrite", "same-time", "mapped-names" and "linked-folder" (each starts with the project's arrival;
        "local" with files made in the new project's folder at once; "answer-lost", "resume", "disk-full" and
        the last six with the project's folder alone, without the server's files)."""
        arrival = [("the project %s arrives in the projects folder" % PROJECT_NAME, self.project_arrives)]
        early = [("files made in the new project's folder at once", self.files_in_the_first_seconds)]
        local = [("the files made at once reach the server", self.early_files_reach_the_server),
                 ("names other members cannot have are reported, not uploaded", self.names_others_cannot_make)]
        server_file = ("a file made on the server arrives", self.server_file_arrives)
        files = [("a file made locally reaches the server", self.local_file_reaches_the_server),
                 server_file,
                 ("a file changed on the server arrives", self.server_change_arrives),
                 ("a local rename reaches the server", self.local_rename),
                 ("a rename on the server reaches the projects folder", self.server_rename),
                 ("the desktop integration answers a shell extension's status query", self.shell_status)]
        conflict = [("the same file changed on both sides gives a conflict copy", self.conflict_copy)]
        long_name = [("a conflict on a 255-byte name gives a shortened conflict copy", self.long_name_conflict)]
        made = [("the project %s is made in the projects folder" % PROJECT_NAME, self.project_made)]
        answer_lost = [("an upload whose answer a dropped connection lost is not sent again", self.upload_answer_lost)]
        cut = [("an upload a dropped connection cut at half goes on from there", self.upload_cut_at_half)]
        lost = [("a lost sync database with a refused database status: the files aside, the project back",
                 self.lost_database)]
        race = [("a local rename racing a server edit ends with the edit at the new name", self.rename_races_a_server_edit),
                ("a local rename and edit racing a server edit keeps both edits",
                 self.rename_and_edit_race_a_server_edit)]
        race_seen = [("a local rename the agent saw before the server's edit landed ends with the edit at the new name",
                      lambda: self.rename_races_a_server_edit(seen_first=True)),
                     ("a local rename and edit the agent saw before the server's edit landed keeps both edits",
                      lambda: self.rename_and_edit_race_a_server_edit(seen_first=True))]
        delete_race = [("a folder deleted here while a colleague's file arrives in it keeps that file",
                        self.folder_deleted_while_a_file_arrives)]
        offline = [("edits on both sides while the server is unreachable keep both versions",
                    self.double_edits_made_offline)]
        rewrite = [("a file rewritten while its upload runs is uploaded again", self.file_rewritten_during_its_upload)]
        same_time = [("an edit that keeps the size and the old time is uploaded", self.edit_keeping_size_and_time)]
        mapped = [("a name mapped on download keeps the server's name when the file is edited here",
                   self.names_mapped_on_download)]
        linked = [("a server folder on a local link is reported once, the link left alone",
                   self.server_folder_on_a_local_link)]
        # The lock step uses the file the server made.
        lock = [("a lock taken on the server by another user", self.server_lock)]
        delete = [("a mass delete waits for the user's answer, a small one does not", self.mass_delete)]
        # Only where the projects folder has a volume of its own (tools/run_agent.py --part sync-disk-full).
        disk_full = [("a download into a full volume comes again once there is room", self.download_into_a_full_volume)]
        steps = (early if which in ("all", "local") else []) + \
            (made if which in MADE_PARTS else arrival) + {
            "all": local + files + conflict + long_name + answer_lost + cut + race + race_seen + delete_race + offline +
                   rewrite + same_time + mapped + linked + lock + delete + lost,
            "files": files,
            "conflict": conflict, "lock": [server_file] + lock, "delete": delete, "local": local, "long": long_name,
            "answer-lost": answer_lost, "resume": cut, "race": race, "race-seen": race_seen,
            "lost-db": lost, "disk-full": disk_full, "delete-race": delete_race, "offline": offline,
            "rewrite": rewrite, "same-time": same_time, "mapped-names": mapped, "linked-folder": linked}[which]
        self.total = len(steps)
        for title, action in steps:
            self.step(title, action)
        state = self.state()
        names = self.names(self.local)
        pages = [name for name in names if name.startswith(MASS_DELETE_FOLDER + "/")]
        shown = sorted(set(names) - set(pages)) + (["(%d files in %s)" % (len(pages), MASS_DELETE_FOLDER)] if pages else [])
        return {"names": shown, "requests": state["requests"]}
