#!/usr/bin/env python3
"""A trial run of the agent's main job against the protocol test server, all on this machine.

Starts the protocol test server on loopback (a fresh self-signed certificate, one test account), writes
the account and a backup configuration that selects one folder into a sandbox (tarvo_run_setup), runs the
agent's service role in that sandbox ("Harrowmere console") and lets the server drive the scenario
(tools/agent_scenario.json): log in, report the shares, back the folder up, change its largest file in
the middle and back it up again as a delta, restore a file, get a file by its path and have a path
outside the shares refused; then keep the server's sync project in two-way sync (tools/run_sync.py: the
project created by the server's request and its files arriving, a local file reaching the server, a
server file arriving and a changed one, a rename on each side, a shell extension's status query on the
desktop-integration pipe, a conflict copy and a lock taken on the server). The program runs from the
sandbox's drive C: ("C:\\Program Files\\Tarvo", with the sync library it loads from there). It prints a
line per step as it happens, with a progress figure during large transfers and, for a folder of many
files, a line every few seconds with the files and bytes stored and the time left at the rate so far;
then stops both. It says at the start how long the backup takes at the push pipeline's pace (about
1.3 s a file: one file in flight, one copy at a time) and waits as long as the work keeps moving: it
fails only when nothing has moved for --timeout seconds (default 300; a step of the server's fails
after its own time without progress, 120 s for a backup). Exits 0
when every step succeeded (a step the built library cannot take yet is shown as skipped, with why);
otherwise names the failed step and the logs to read, and exits 1.

The folder backed up is a copy, in the sandbox, of the folder given (default: a generated sample folder
of a text file, a 5 MiB binary and a file in a sub-folder): nothing outside the sandbox is touched, and
the sandbox is emptied at the start of every run.

Usage: run_agent.py [--build BUILD_DIR] [--folder FOLDER] [--sandbox DIR] [--scenario FILE] [--sample-mib N]
                    [--timeout SECONDS] [--part all|backup|sync|sync-files|sync-conflict|sync-lock|sync-delete|sync-local|sync-long|
                    sync-answer-lost|sync-resume|sync-race|sync-race-seen|sync-lost-db|sync-disk-full|
                    sync-delete-race|sync-offline|sync-rewrite|sync-same-time|sync-mapped-names|sync-linked-folder]

The part sync-disk-full puts the projects folder on a small volume of its own (a tmpfs mounted on it in
a mount namespace of the run's own, so the mount ends with the run): it needs root and unshare, and
exits 77 (skipped) without them.
"""

import argparse
import json
import os
import queue
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_sync  # noqa: E402
ACCOUNT = {"user": "trial", "password": "trial-password", "client_id": "trial-agent-1", "key": "trial-key"}
# A port the agent speaks TLS on; the test server takes it on a free loopback address, with the other
# two of the agent's port list (443, 80) where it has the rights to them: the agent tries the next port
# of its list after an attempt that ended (its own start-up asks for one disconnect once the network
# adapters are known), and backs off for minutes once the list is used up.
TLS_PORT = 4833
# The folder backed up, as the agent sees it (drive C: is the sandbox's folder "C").
BACKUP_PARENT = "C:\\Users\\trial"
RESTORE_TO = "C:\\Restored"
OUTSIDE = "C:\\Outside\\private.txt"
# The push manager's pacing in the run: a pass every 200 ms, a new request looked at at once (the agent
# waits 5 s and 10 s by default, for a server far away and files still being written).
PUSH_PACING = ("200", "0")
# The push pipeline's pace: one file in flight and one copy at a time, each copy starting a second after
# it is taken on, so about 1.3 s a file on this machine (what a run of the headers of g++ 12, 783 small
# files, measures), and the bytes at the account's bandwidth (100 Mbit/s).
SECONDS_PER_FILE = 1.3
BYTES_PER_SECOND = 100e6 / 8
# A step's per-file lines are shown for a folder of at most this many files; a larger one shows the
# backup's progress every few seconds instead.
FILE_LINES_UP_TO = 20
# From this many files on, the agent's log leaves out the push manager's list and the push items' state
# changes (its channels "FPM" and "CPI"): each pass over the list writes a line or more for every file
# waiting, which for thousands of files fills the log faster than the files go out and slows every pass.
QUIET_PUSH_LOG_FROM = 200
# The agent's log lines shown until it is logged in, and how each is shown.
STEPS = [
    (re.compile(r"StartCommThread$"), "the service starts its server link"),
    (re.compile(r" Com Connecting to (\S+)"), "connecting to {0}"),
    (re.compile(r"Certificate Authentication: (.*)"), "server certificate: {0}"),
    (re.compile(r"Agent connected to (\S+)"), "connected to {0}"),
    (re.compile(r"Requesting auth key upgrade"), "asking for an authorization key with the password"),
    (re.compile(r"Authentication ErrorCode: (\S+)"), "login refused: {0}"),
    (re.compile(r"Socket Disconnected \(ResetConnection\), reason: (.*)"), "connection reset: {0}"),
]
# The login's answer when the run syncs: the account's capabilities, those an account has when its reply
# names none (backup of every kind of drive, remote file access) and two-way sync; the server's time-out
# (300 s, as in a plain "OK;300" answer) and the account's bandwidth (100 Mbit/s each way: an answer that
# names none holds the agent to its lowest speed). Without sync the plain answer is given.
ACCOUNT_CAPABILITIES = ("backup_enabled", "backup_allowexter", "backup_allownetw", "backup_allowromfs",
                        "remote_file_access", "sync_enabled")
ACCOUNT_DESKTOP = (("timeout", "300"), ("upload_speed_kbps", "100000"), ("download_speed_kbps", "100000"))
SYNC_ACCOUNT_REPLY = ('<?xml version="1.0" encoding="utf-8"?><settings><account><properties>'
                      '<property name="fullname">%s</property></properties><capabilities>%s</capabilities>'
                      '</account><desktop>%s</desktop></settings>' %
                      (run_sync.FULL_NAME,
                       "".join('<property name="%s">Y</property>' % name for name in ACCOUNT_CAPABILITIES),
                       "".join('<property name="%s">%s</property>' % pair for pair in ACCOUNT_DESKTOP)))
# The sync steps of each part: every one, or one of the parts the tests run (each in a sandbox and agent
# of its own, within a test's time).
SYNC_STEPS = {"all": "all", "sync": "all", "sync-files": "files", "sync-conflict": "conflict", "sync-lock": "lock",
              "sync-delete": "delete", "sync-local": "local", "sync-long": "long",
              "sync-answer-lost": "answer-lost", "sync-resume": "resume", "sync-race": "race",
              "sync-race-seen": "race-seen", "sync-lost-db": "lost-db", "sync-disk-full": "disk-full",
              "sync-delete-race": "delete-race", "sync-offline": "offline", "sync-rewrite": "rewrite",
              "sync-same-time": "same-time", "sync-mapped-names": "mapped-names", "sync-linked-folder": "linked-folder"}
# The exit code of a run that cannot be made on this machine (CTest's skip).
SKIPPED = 77
# Set in the run's own mount namespace.
OWN_MOUNTS = "TARVO_RUN_OWN_MOUNTS"
SANITIZER = re.compile(r"ERROR: AddressSanitizer|runtime error:|WARNING: ThreadSanitizer|ERROR: LeakSanitizer")


class Failure(Exception):
    pass


def sandbox_environment(root):
    drive = os.path.join(root, "C")
    folders = {"TARVO_DRIVE_C": drive, "TARVO_STATE_DIR": os.path.join(root, "state"),
               "TARVO_RUNTIME_DIR": os.path.join(root, "run"), "TARVO_WINDOWS_DIR": os.path.join(drive, "Windows"),
               "HOME": os.path.join(drive, "home"), "XDG_CONFIG_HOME": os.path.join(drive, "home", ".config"),
               "XDG_STATE_HOME": os.path.join(drive, "home", ".local", "state"),
               "XDG_DATA_HOME": os.path.join(drive, "home", ".local", "share"),
               "XDG_CACHE_HOME": os.path.join(drive, "home", ".cache"), "TMPDIR": os.path.join(drive, "tmp")}
    for folder in folders.values():
        os.makedirs(folder, exist_ok=True)
    env = dict(os.environ)
    env.update(folders)
    for name in ("TARVO_ELEVATED", "https_proxy", "all_proxy", "TEST_BRAND_CODE", "TEST_BRAND_VAR"):
        env.pop(name, None)
    return env


def run(command, **options):
    options.setdefault("stdin", subprocess.DEVNULL)
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **options)
    if result.returncode != 0:
        raise Failure("%s failed: %s" % (os.path.basename(command[0]), result.stdout.strip()))
    return result.stdout


def make_certificate(folder):
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=trial.server",
         "-keyout", os.path.join(folder, "k.pem"), "-out", os.path.join(folder, "e.pem")])
    text = run(["openssl", "x509", "-in", os.path.join(folder, "e.pem"), "-noout", "-fingerprint", "-sha1"])
    return text.split("=", 1)[1].strip().replace(":", "").lower()


def make_sample(folder, large_mib):
    """The sample folder: a text file, a binary of large_mib MiB and a photo in a sub-folder, the same every
    run."""
    generator = random.Random(61)
    os.makedirs(os.path.join(folder, "sub"))
    with open(os.path.join(folder, "notes.txt"), "w", encoding="utf-8") as notes:
        for line in range(400):
            notes.write("Line %d of the notes: what to keep, and where it went.\n" % line)
    with open(os.path.join(folder, "big.bin"), "wb") as big:
        big.write(generator.randbytes(large_mib << 20))
    with open(os.path.join(folder, "sub", "photo.jpg"), "wb") as photo:
        photo.write(b"\xff\xd8\xff\xe0" + generator.randbytes(40000) + b"\xff\xd9")


def choose_files(folder):
    """The files the scenario names: the largest, a text file and one in a sub-folder (relative, with
    backslashes)."""
    files = []
    for parent, folders, names in os.walk(folder):
        folders.sort()
        for name in sorted(names):
            path = os.path.join(parent, name)
            if os.path.isfile(path) and not os.path.islink(path) and not name.startswith("."):
                files.append((os.path.relpath(path, folder).replace(os.sep, "\\"), os.path.getsize(path)))
    if not files:
        raise Failure("%s holds no file to back up" % folder)
    large = max(files, key=lambda entry: entry[1])
    if large[1] < 65536:
        raise Failure("%s needs a file of at least 64 KiB for the delta step" % folder)
    others = [entry for entry in files if entry != large] or [large]
    text = next((name for name, _ in others if name.lower().endswith((".txt", ".md", ".csv"))), others[0][0])
    nested = next((name for name, _ in others if "\\" in name), others[-1][0])
    return large[0], text, nested


def write_scenario(template, path, values, login_only=False):
    with open(template, encoding="utf-8") as source:
        scenario = json.load(source)
    if login_only:
        scenario["steps"] = [step for step in scenario["steps"] if step.get("do") == "login"]

    def fill(item):
        if isinstance(item, str):
            return re.sub(r"\{(\w+)\}", lambda found: values.get(found.group(1), found.group(0)), item)
        if isinstance(item, list):
            return [fill(entry) for entry in item]
        if isinstance(item, dict):
            return {key: fill(entry) for key, entry in item.items()}
        return item

    with open(path, "w", encoding="utf-8") as out:
        json.dump(fill(scenario), out, indent=1)
    return scenario


def start_server(folder, scenario, drive, sync=None, answer=None):
    """The protocol test server with the scenario, and with the sync file (tools/protocol_sync.py) when
    one is given; the login's answer is answer when given (the account's settings document), else the
    sync account's with a sync file and the plain one without."""
    script = os.path.join(folder, "script.json")
    login = {"token": "trial-token", "password": ACCOUNT["password"], "key": ACCOUNT["key"]}
    if sync or answer:
        login["answers"] = [{"ok": answer or SYNC_ACCOUNT_REPLY}]
    with open(script, "w", encoding="utf-8") as out:
        json.dump({"login": login}, out)
    record = os.path.join(folder, "record.jsonl")
    log = open(os.path.join(folder, "server.log"), "w", encoding="utf-8")
    server = subprocess.Popen([sys.executable, "-u", os.path.join(HERE, "protocol_test_server.py"), "--cert",
                               os.path.join(folder, "e.pem"), "--key", os.path.join(folder, "k.pem"), "--record",
                               record, "--script", script, "--host", "auto", "--port", str(TLS_PORT),
                               "--also-port", "443", "--also-port", "80", "--scenario", scenario,
                               "--drive", "C=" + drive] + (["--sync", sync] if sync else []),
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, text=True,
                              start_new_session=True)
    log.close()
    line = server.stdout.readline().split()
    if len(line) != 2:
        stop_group(server)
        raise Failure("the protocol test server did not start: %s" % " ".join(line))
    return server, line[1], int(line[0])


def read_lines(stream, lines, tag, copy_path=None):
    copy = open(copy_path, "w", encoding="utf-8") if copy_path else None
    try:
        for line in stream:
            text = line.decode("utf-8", "replace") if isinstance(line, bytes) else line
            text = text.rstrip("\r\n")
            if copy:
                copy.write(text + "\n")
                copy.flush()
            lines.put((tag, text))
    finally:
        if copy:
            copy.close()
        lines.put((tag, None))


def stop_agent(agent):
    if agent.poll() is None:
        try:
            agent.stdin.write(b"\x00" + bytes([107]))  # Alt-F4 as the console reads it: the agent shuts down
            agent.stdin.flush()
        except OSError:
            pass
        try:
            agent.wait(30)
        except subprocess.TimeoutExpired:
            pass
    stop_group(agent)


def built_programs(build):
    """The agent program, the set-up program and the sync library in the build folder, and the first of
    them not built (None when all are)."""
    paths = (os.path.join(build, "src", "TarvoClient", "Harrowmere"),
             os.path.join(build, "tools", "runsetup", "tarvo_run_setup"),
             os.path.join(build, "src", "Ambisync", "Ambisync.dll"))
    return paths, next((path for path in paths if not os.access(path, os.X_OK)), None)


def stop_group(process):
    """Ends the process and everything it started in its session (its process group)."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            break
        try:
            process.wait(5)
            # The group may outlive its leader: the second signal goes to what is left of it.
        except subprocess.TimeoutExpired:
            continue
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        pass


def install_program(drive, program, library):
    """Puts the agent program, its brand ("tarvo.brand", built beside it) and the sync library, which the
    program loads from its own folder, into the sandbox's "C:\\Program Files\\Tarvo" (hard links where the
    file system allows, else copies): the program's folder is then on the agent's drive C:, as in an
    installation. Returns the program's path."""
    folder = os.path.join(drive, "Program Files", "Tarvo")
    os.makedirs(folder, exist_ok=True)
    brand = os.path.join(os.path.dirname(program), "tarvo.brand")
    for source in (program, library) + ((brand,) if os.path.isfile(brand) else ()):
        target = os.path.join(folder, os.path.basename(source))
        try:
            os.link(source, target)
        except OSError:
            shutil.copy2(source, target)
    return os.path.join(folder, os.path.basename(program))


def mib(count):
    return "%.1f MiB" % (count / 1048576.0)


def duration(seconds):
    """A time span as a person reads it: "45 s", "2 min 5 s", "17 min", "1 h 40 min"."""
    seconds = int(round(seconds))
    if seconds < 60:
        return "%d s" % seconds
    if seconds < 600:
        return "%d min %d s" % (seconds // 60, seconds % 60)
    if seconds < 3600:
        return "%d min" % ((seconds + 30) // 60)
    minutes = (seconds + 30) // 60
    return "%d h %d min" % (minutes // 60, minutes % 60)


def folder_size(folder):
    """The files (not links) below the folder and their bytes."""
    files = size = 0
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            if os.path.isfile(path) and not os.path.islink(path):
                files += 1
                size += os.path.getsize(path)
    return files, size


def backup_estimate(files, size):
    return files * SECONDS_PER_FILE + size / BYTES_PER_SECOND


def show(event, totals, names):
    kind = event.get("event")
    if kind == "step":
        status = event["status"]
        head = "step %d/%d: %s" % (event["step"], totals["steps"], event["name"])
        if status == "started":
            return
        if status == "ok":
            print("%s: ok%s" % (head, " (%s)" % event["text"] if event.get("text") else ""), flush=True)
        elif status == "skipped":
            print("%s: skipped (%s)" % (head, event.get("text", "")), flush=True)
        else:
            totals["failed"] = event
            print("%s: FAILED: %s" % (head, event.get("text", "")), flush=True)
    elif kind == "progress":
        percent = event["bytes"] * 100 // max(1, event["total"])
        print("    %s: %3d%% (%s of %s)" % (names.get(event["file"], event["file"]), percent, mib(event["bytes"]),
                                            mib(event["total"])), flush=True)
    elif kind == "file":
        if totals["folder_files"] <= FILE_LINES_UP_TO or event["file"] == totals["large"]:
            print("    pushed %s: %d bytes, %s, %d bytes of file data sent (%d on the wire)" %
                  (event["file"], event["size"], "whole" if event["how"] == "whole" else "as a delta", event["sent"],
                   event["wire"]), flush=True)
        totals["files"].append(event)
    elif kind == "backup_progress":
        if event["of_files"] <= FILE_LINES_UP_TO:
            return
        rate = event["files"] / event["seconds"] if event["seconds"] > 0 else 0
        left = ("about %s left at %.2f files/s" % (duration(event["left"]), rate) if event["left"] is not None
                else "no file stored yet")
        print("    stored %d of %d files, %s of %s, in %s; %s" %
              (event["files"], event["of_files"], mib(event["bytes"]), mib(event["of_bytes"]),
               duration(event["seconds"]), left), flush=True)
    elif kind == "restored":
        totals["restored"] = event
    elif kind == "note":
        print("    " + event["text"], flush=True)
    elif kind == "done":
        totals["done"] = event["ok"]


def stop_on_signal(number, frame):
    # A run told to stop still stops the agent and the server (the finally clause of main).
    raise Failure("stopped by signal %d" % number)


def main():
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop_on_signal)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    parser.add_argument("--folder", help="the folder to back up (a copy of it goes into the sandbox)")
    parser.add_argument("--sandbox", help="the sandbox folder (default: run-sandbox in the build folder)")
    parser.add_argument("--scenario", default=os.path.join(HERE, "agent_scenario.json"))
    parser.add_argument("--sample-mib", type=int, default=5,
                        help="the size of the generated sample's binary in MiB (default 5; at least 1)")
    # The seconds the run waits while nothing moves (no step's work reaches the server) before it fails;
    # a run that keeps moving takes as long as its work needs. Long enough for one back-off of the agent
    # (at most 199 s) when the privileged ports are not served.
    parser.add_argument("--timeout", type=int, default=300,
                        help="seconds without progress before the run fails (default 300)")
    # The main job's two halves can run on their own (the tests run each as a test of its own).
    # The mass delete's size and the threshold from which the agent asks (its own default when not given):
    # the tests use a smaller batch above a lower threshold, within a test's time.
    parser.add_argument("--mass-delete-files", type=int, default=run_sync.MASS_DELETE_FILES)
    parser.add_argument("--delete-threshold", type=int)
    # The library's quiet period of local deletes, 10 s unless given (a trial value of the agent's registry):
    # a batch of deletes taken in slower than that is counted in parts.
    parser.add_argument("--delete-quiet-seconds", type=int, default=0)
    # How long a project download refused for want of room waits before the agent looks for room again,
    # 30 s unless given (a trial value of the agent's registry).
    parser.add_argument("--room-wait-seconds", type=int, default=0)
    # How long a project's recovery check waits for the scanner (10 s on a wake, 20 s between looks)
    # unless given (a trial value of the agent's registry).
    parser.add_argument("--recovery-wait-seconds", type=int, default=0)
    parser.add_argument("--part", choices=["backup"] + sorted(SYNC_STEPS),
                        default="all",
                        help="backup: the scenario's steps only; sync: the login and the two-way sync steps only")
    args = parser.parse_args()
    if args.sample_mib < 1:
        print("run: --sample-mib must be at least 1", file=sys.stderr)
        return 2
    threshold = args.delete_threshold if args.delete_threshold is not None else run_sync.DEFAULT_DELETE_THRESHOLD
    if not run_sync.SMALL_DELETE_FILES < threshold <= args.mass_delete_files:
        print("run: the delete threshold must lie above %d files and below the mass delete's" %
              run_sync.SMALL_DELETE_FILES, file=sys.stderr)
        return 2
    if args.part == "sync-disk-full" and os.environ.get(OWN_MOUNTS) != "1":
        # The small volume is mounted in a mount namespace of the run's own: it goes when the run ends,
        # however it ends.
        if os.geteuid() != 0 or shutil.which("unshare") is None:
            print("run: skipped: a volume of the projects folder's own needs root and unshare", flush=True)
            return SKIPPED
        probe = subprocess.run(["unshare", "--mount", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if probe.returncode != 0:
            print("run: skipped: this machine gives no mount namespace", flush=True)
            return SKIPPED
        return subprocess.call(["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv,
                               env=dict(os.environ, **{OWN_MOUNTS: "1"}))
    began = time.monotonic()
    build = os.path.abspath(args.build)
    (program, setup, library), missing = built_programs(build)
    if missing:
        print("run: %s is not built" % missing, file=sys.stderr)
        return 1
    if args.folder and not os.path.isdir(args.folder):
        print("run: %s is not a folder" % args.folder, file=sys.stderr)
        return 1
    root = os.path.abspath(args.sandbox or os.path.join(build, "run-sandbox"))
    shutil.rmtree(root, ignore_errors=True)
    server_folder = os.path.join(root, "server")
    os.makedirs(server_folder)
    env = sandbox_environment(root)
    drive = env["TARVO_DRIVE_C"]
    agent_log = os.path.join(root, "agent.log")
    server = agent = None
    totals = {"steps": 0, "files": [], "failed": None, "done": None, "restored": None, "folder_files": 0,
              "large": None}
    try:
        name = os.path.basename(os.path.normpath(args.folder)) if args.folder else "Sample"
        folder = BACKUP_PARENT + "\\" + name
        local_folder = os.path.join(drive, *BACKUP_PARENT[3:].split("\\"), name)
        if args.folder:
            shutil.copytree(args.folder, local_folder, symlinks=True)
            print("step: %s copied to the sandbox as %s" % (args.folder, folder), flush=True)
        else:
            make_sample(local_folder, args.sample_mib)
            print("step: sample folder %s made (notes.txt, big.bin of %d MiB, sub\\photo.jpg)" % (folder, args.sample_mib),
                  flush=True)
        outside = os.path.join(drive, *OUTSIDE[3:].split("\\"))
        os.makedirs(os.path.dirname(outside))
        with open(outside, "w", encoding="utf-8") as private:
            private.write("not shared\n")
        large, text, nested = choose_files(local_folder)
        totals["large"] = large
        if not args.part.startswith("sync"):
            count, size = folder_size(local_folder)
            totals["folder_files"] = count
            print("step: the backup of %d files (%s) takes about %s at the push pipeline's pace (one file copied "
                  "and sent at a time, about %.1f s a file); the run waits while files keep arriving and fails "
                  "when nothing has moved for %d s" % (count, mib(size), duration(backup_estimate(count, size)),
                                                       SECONDS_PER_FILE, args.timeout), flush=True)
        scenario_path = os.path.join(server_folder, "scenario.json")
        scenario = write_scenario(args.scenario, scenario_path,
                                  {"large": large, "text": text, "nested": nested, "restore_to": RESTORE_TO,
                                   "outside": OUTSIDE, "large_pattern": re.escape(large.split("\\")[-1]) + "$"},
                                  login_only=args.part.startswith("sync"))
        totals["steps"] = len(scenario["steps"])
        thumbprint = make_certificate(server_folder)
        syncing = args.part != "backup"
        sync = run_sync.make_server_project(server_folder, SYNC_STEPS[args.part] not in run_sync.MADE_PARTS) \
            if syncing else None
        server, host, port = start_server(server_folder, scenario_path, drive, sync)
        print("step: protocol test server listens on %s:%d (certificate %s)" % (host, port, thumbprint), flush=True)
        # The password goes in on standard input: the arguments of a process are seen by every local user.
        projects = ["--projects-folder", run_sync.PROJECTS_FOLDER, "--sync-deletes",
                    "" if args.delete_threshold is None else str(args.delete_threshold),
                    str(args.delete_quiet_seconds)] if syncing else []
        if syncing and args.room_wait_seconds > 0:
            projects += ["--room-wait", str(args.room_wait_seconds)]
        if syncing and args.recovery_wait_seconds > 0:
            projects += ["--recovery-wait", str(args.recovery_wait_seconds)]
        quiet = ["--logging-filter", "FPM,CPI"] if totals["folder_files"] >= QUIET_PUSH_LOG_FROM else []
        if quiet:
            print("step: the agent's log leaves out the push list and the push items' states (channels FPM and "
                  "CPI): with %d files they would fill it at every pass" % totals["folder_files"], flush=True)
        run([setup, "--backup-folder", folder, "--push-pacing", PUSH_PACING[0], PUSH_PACING[1]] + quiet + projects +
            [host, "0", thumbprint, ACCOUNT["user"], ACCOUNT["client_id"]], env=env, stdin=None,
            input=ACCOUNT["password"] + "\n")
        print("step: account %s (client id %s) and the backup of %s written to %s" %
              (ACCOUNT["user"], ACCOUNT["client_id"], folder, root), flush=True)
        if syncing:
            kind = run_sync.make_projects_folder(drive)
            if args.part == "sync-disk-full":
                made = run_sync.mount_small_volume(drive)
                if made is not None:
                    print("run: skipped: %s" % made, flush=True)
                    return SKIPPED
                kind = "a tmpfs of %d MiB of its own" % (run_sync.SMALL_VOLUME_BYTES // (1024 * 1024))
            print("step: projects folder %s, %s; the server's sync project %s (id %s) is created by the server's"
                  " request after the login" %
                  (run_sync.PROJECTS_FOLDER, kind, run_sync.PROJECT_NAME, run_sync.PROJECT_ID), flush=True)
            print("step: case-only renames are not shown: %s" % (
                "the run has no step for them" if kind.startswith("an ext4 casefold") else
                "they need a casefold folder, which this machine cannot make"), flush=True)
        installed = install_program(drive, program, library)

        def start_agent(log):
            started = subprocess.Popen([installed, "console"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, env=env, cwd=root, start_new_session=True)
            agent_logs.append(log)
            return started

        agent_logs = []
        agent = start_agent(agent_log)
        print("step: agent started (service role, pid %d)" % agent.pid, flush=True)
        lines = queue.Queue()
        threading.Thread(target=read_lines, args=(agent.stdout, lines, "agent", agent_log), daemon=True).start()

        def restart_agent(between):
            """Stops the agent, runs between() and starts it again (its output in a log of its own)."""
            nonlocal agent
            stop_agent(agent)
            between()
            agent = start_agent(os.path.join(root, "agent-%d.log" % (len(agent_logs) + 1)))
            threading.Thread(target=read_lines, args=(agent.stdout, queue.Queue(), "agent", agent_logs[-1]),
                             daemon=True).start()
            print("    the agent started again (pid %d)" % agent.pid, flush=True)
        threading.Thread(target=read_lines, args=(server.stdout, lines, "server"), daemon=True).start()
        # Every report of the server's is the scenario moving on: the wait starts again with each.
        deadline = time.monotonic() + args.timeout
        names = {}
        logged_in = False
        while totals["done"] is None:
            if time.monotonic() > deadline:
                raise Failure("nothing moved for %d s: the server reported no step's progress" % args.timeout)
            try:
                tag, line = lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if line is None:
                raise Failure("the %s ended before the scenario did" % ("agent (exit code %s)" % agent.wait()
                                                                      if tag == "agent" else "server"))
            if tag == "agent":
                if not logged_in:
                    for pattern, shown in STEPS:
                        found = pattern.search(line)
                        if found:
                            print("    " + shown.format(*found.groups()), flush=True)
                continue
            try:
                event = json.loads(line)
            except ValueError:
                continue
            deadline = time.monotonic() + args.timeout
            if event.get("event") == "step" and event.get("step") == 1 and event.get("status") == "ok":
                logged_in = True
            show(event, totals, names)
        synced = None
        if totals["done"] and syncing:
            try:
                synced = run_sync.SyncSteps(server_folder, drive, lambda text: print(text, flush=True),
                                            env["TARVO_RUNTIME_DIR"], args.mass_delete_files,
                                            restart_agent).run(SYNC_STEPS[args.part])
            except (run_sync.SyncFailure, OSError, ValueError) as failure:
                raise Failure(str(failure))
        stop_agent(agent)
        print("step: agent stopped (exit code %d)" % agent.returncode, flush=True)
        finding = None
        for log in agent_logs:
            with open(log, encoding="utf-8", errors="replace") as output:
                finding = finding or next((line.strip() for line in output if SANITIZER.search(line)), None)
        if finding:
            raise Failure("the agent's sanitizer reported: %s" % finding)
        if not totals["done"]:
            failed = totals["failed"] or {}
            raise Failure("step %s (%s) failed: %s" % (failed.get("step", "?"), failed.get("name", "?"),
                                                        failed.get("text", "")))
        restored = totals["restored"]
        if restored:
            print("run: the restored copy of %s is %s (%s)" % (restored["file"], restored["path"], restored["local"]),
                  flush=True)
        for pushed in totals["files"]:
            if pushed["file"] == large:
                print("run: %s: %d bytes of file data sent %s (%d bytes on the wire)" %
                      (large, pushed["sent"], "whole" if pushed["how"] == "whole" else "as a delta", pushed["wire"]),
                      flush=True)
        if synced:
            print("run: the project's names on both sides: %s; sync requests the server received by type: %s" %
                  (", ".join(synced["names"]), json.dumps(synced["requests"])), flush=True)
        print("run: every step succeeded in %.1f s; the sandbox, its logs and the server's record are in %s" %
              (time.monotonic() - began, root), flush=True)
        return 0
    except Failure as failure:
        print("run failed: %s" % failure, file=sys.stderr, flush=True)
        print("run: the agent's output is in %s, its log files in %s; the server's log and record in %s" %
              (agent_log, os.path.join(drive, "ServiceFiles"), server_folder), file=sys.stderr, flush=True)
        return 1
    finally:
        if agent is not None:
            stop_agent(agent)
        if server is not None:
            stop_group(server)


if __name__ == "__main__":
    sys.exit(main())
