#!/usr/bin/env python3
"""The agent program's data roads against the protocol test server, each beside a plain reference on the
same data in the same run (bench/road_references), measured on this machine.

Every benchmark starts the agent's service role ("Harrowmere console") in a sandbox as a user runs it,
logged in to the protocol test server as tools/run_agent.py does, with its own pacing, its storage
manager and its log at the agent's default level; the server plays the benchmark's scenario steps
(tools/protocol_scenario.py). The agent, the server and the references run pinned to --cores (default
0,1); the figures are CPU seconds from /proc (every process of the agent's session, the threads that
ended included), and every figure is printed beside its reference with the ratio. --runs repeats a
benchmark; --profile records the agent with perf over the measured work.

  backup    A whole backup of a --mib MiB file of noise that the server's delta filter names (a delta
            candidate: the copier makes its fresh signature for the next version), then the file changed
            in the middle and backed up as a delta: the agent's CPU and its reads and writes as multiples
            of the file's size; beside the plain read+MD5+TLS sender of the file, and the plain copy
            (read+MD5+write+sync) followed by that sender of the copy (the floor of a backup that copies
            the file before it sends it). Every benchmark runs the agent with its clock inside its
            speed-boost window (boost_window_zone), whatever the time of day.
  restore   A restore of a --mib MiB file the server holds, in chunks of --chunk-kib KiB: the agent's CPU
            and its peak memory above the memory it had before; beside a plain TLS receiver of the same
            packets (read, MD5, write).
  scan      The scan of a backup folder of --files files (100 folders of 100) that the agent makes as it
            starts: its thread's CPU and wake-ups between its first and last log lines; beside a plain walk
            with the same two calls per entry (statx, the list of extended attributes) and the scan's
            pauses (50 ms every 25 entries), and the same walk without pauses.
  download  The sync download of a project of --files small files: the agent's CPU per file, from the
            server's announcements to every file in the project's folder with the server's bytes;
            beside cp -r of the server's copy.

Usage: agent_data_bench.py [--build BUILD_DIR] [--sandbox DIR] [--cores LIST] KIND [--runs N] [--profile FILE]
       KIND: backup [--mib N] | restore [--mib N] [--chunk-kib N] | scan [--files N] | download [--files N]
"""

import argparse
import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from agent_road_bench import CLOCK_TICKS, TOOLS, built_programs, read_events, run_from_copies, snapshot  # noqa: E402
import run_agent  # noqa: E402
import run_sync  # noqa: E402

# The login's answer without the sync project: the account's capabilities but two-way sync, and its
# bandwidth (without one named the agent holds its transfers to its lowest speed).
BACKUP_ACCOUNT_REPLY = run_agent.SYNC_ACCOUNT_REPLY.replace('<property name="sync_enabled">Y</property>', "")


def boost_window_zone(now=None):
    """A time zone (Etc/GMT+N) in which the local time is 03:00-03:59 now: inside the agent's default
    daily speed-boost window (00:00-08:00 local), where its uploads go at the account's own speed, for
    hours to come. Outside it the network's default upload limit (1000 KB/s) holds and stretches a whole
    backup of 1 GiB to about 18 minutes, so that the benchmark would give other figures at another time
    of day. The agent's clock is the only thing the zone changes."""
    hour = time.gmtime(now).tm_hour
    # Etc/GMT+N is N hours behind UTC; its local hour is hour - N. N runs from -14 to 12.
    # The local hour nearest to 03:00 that a zone gives.
    behind = min(range(-14, 13), key=lambda n: abs((hour - n) % 24 - 3))
    return "Etc/GMT%+d" % behind if behind else "Etc/GMT"


class Discard:
    """A queue that keeps nothing (the agent's output is kept in its file only)."""

    def put(self, item):
        pass


class DataTrial:
    """The sandbox, the protocol test server and the logged-in agent, with every process it starts pinned
    to the cores. start() takes the backup folder's files (fill: a function of the folder on this
    machine), the scenario's steps after the login (steps; None: the login alone), and whether the
    server's sync project is there (sync: True, False or a function of the server's folder that makes a
    sync file of its own and gives its path)."""

    def __init__(self, build, sandbox, cores=None):
        self.build = os.path.abspath(build)
        self.root = os.path.abspath(sandbox or os.path.join(self.build, "bench-agent-sandbox"))
        self.cores = cores
        self.server = self.agent = None
        self.events = queue.Queue()
        # Called once the agent's process is there (before its login).
        self.on_agent_started = None

    def pinned(self, start):
        """Runs start() (which starts processes) with this process pinned to the cores, so that what it
        starts runs on them; this process itself goes back to every core."""
        if not self.cores:
            return start()
        everything = os.sched_getaffinity(0)
        os.sched_setaffinity(0, self.cores)
        try:
            return start()
        finally:
            os.sched_setaffinity(0, everything)

    def start(self, fill=None, steps=None, sync=True, folder_name="Empty", wait_project=True):
        program, setup, library = built_programs(self.build)
        shutil.rmtree(self.root, ignore_errors=True)
        self.server_folder = server_folder = os.path.join(self.root, "server")
        os.makedirs(server_folder)
        env = run_agent.sandbox_environment(self.root)
        env["TZ"] = boost_window_zone()
        self.env = env
        self.drive = env["TARVO_DRIVE_C"]
        self.folder = run_agent.BACKUP_PARENT + "\\" + folder_name
        self.local_folder = os.path.join(self.drive, *run_agent.BACKUP_PARENT[3:].split("\\"), folder_name)
        os.makedirs(self.local_folder)
        if fill is not None:
            fill(self.local_folder)
        scenario_path = os.path.join(server_folder, "scenario.json")
        template = os.path.join(TOOLS, "agent_scenario.json")
        if steps is None:
            run_agent.write_scenario(template, scenario_path, {}, login_only=True)
        else:
            with open(scenario_path, "w", encoding="utf-8") as out:
                json.dump({"steps": [{"do": "login", "title": "log in"}] + steps}, out, indent=1)
        self.thumbprint = thumbprint = run_agent.make_certificate(server_folder)
        self.certificate = (os.path.join(server_folder, "e.pem"), os.path.join(server_folder, "k.pem"))
        if sync is True:
            sync = run_sync.make_server_project(server_folder)
        elif callable(sync):
            sync = sync(server_folder)
        self.server, host, _ = self.pinned(
            lambda: run_agent.start_server(server_folder, scenario_path, self.drive, sync or None,
                                           None if sync else BACKUP_ACCOUNT_REPLY))
        projects = ["--projects-folder", run_sync.PROJECTS_FOLDER] if sync else []
        run_agent.run([setup, "--backup-folder", self.folder] + projects +
                      [host, "0", thumbprint, run_agent.ACCOUNT["user"], run_agent.ACCOUNT["client_id"]],
                      env=env, stdin=None, input=run_agent.ACCOUNT["password"] + "\n")
        if sync:
            run_sync.make_projects_folder(self.drive)
        installed = run_agent.install_program(self.drive, program, library)
        run_from_copies(installed)
        self.agent = self.pinned(lambda: subprocess.Popen(
            [installed, "console"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
            cwd=self.root, start_new_session=True))
        if self.on_agent_started is not None:
            self.on_agent_started()
        threading.Thread(target=run_agent.read_lines, args=(self.agent.stdout, Discard(), "agent",
                                                            os.path.join(self.root, "agent.log")), daemon=True).start()
        threading.Thread(target=read_events, args=(self.server.stdout, self.events), daemon=True).start()
        self.wait_event(lambda event: event.get("event") == "step" and event.get("step") == 1 and
                        event.get("status") in ("ok", "failed"), 120, "the agent did not log in within 120 s")
        self.steps = None
        if sync:
            self.steps = run_sync.SyncSteps(server_folder, self.drive, lambda text: None, env["TARVO_RUNTIME_DIR"])
            if wait_project:
                self.steps.project_arrives()

    def wait_event(self, test, timeout, failure):
        """The first event of the server's for which test is true (a failed step or the end of the
        scenario fails the wait); timeout counts from the last event, as long as the work moves."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                event = self.events.get(timeout=max(0.0, min(0.2, deadline - time.monotonic())))
            except queue.Empty:
                if time.monotonic() > deadline:
                    raise run_agent.Failure(failure)
                continue
            if event is None:
                raise run_agent.Failure("the server ended: " + failure)
            deadline = time.monotonic() + timeout
            if test(event):
                if event.get("status") == "failed":
                    raise run_agent.Failure("%s: %s" % (event.get("name"), event.get("text")))
                return event
            if event.get("event") == "step" and event.get("status") == "failed":
                raise run_agent.Failure("%s: %s" % (event.get("name"), event.get("text")))
            if event.get("event") == "done":
                raise run_agent.Failure("the scenario ended: " + failure)

    def wait_step(self, number, status, timeout=600):
        return self.wait_event(lambda event: event.get("event") == "step" and event.get("step") == number and
                               event.get("status") in (status, "failed"), timeout,
                               "step %d did not reach %s" % (number, status))

    def reference(self, *arguments):
        """Runs the references' program (bench/road_references) on the cores; its JSON line."""
        program = os.path.join(self.build, "bench", "road_references")
        output = self.pinned(lambda: subprocess.run([program] + [str(a) for a in arguments], stdout=subprocess.PIPE,
                                                    stderr=subprocess.PIPE, text=True))
        if output.returncode != 0:
            raise run_agent.Failure("road_references %s failed: %s" % (arguments[0], output.stderr.strip()))
        return json.loads(output.stdout.strip().splitlines()[-1])

    def command_cpu(self, command):
        """Runs the command on the cores; its user and system time in seconds."""
        process = self.pinned(lambda: subprocess.Popen(command, stdout=subprocess.DEVNULL))
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            raise run_agent.Failure("%s failed" % " ".join(command))
        return usage.ru_utime + usage.ru_stime

    def stop(self):
        if self.agent is not None:
            run_agent.stop_agent(self.agent)
        if self.server is not None:
            run_agent.stop_group(self.server)


def io_counters(pid):
    """The process's read and written bytes (rchar, wchar: every read and write, the page cache's too)."""
    values = {}
    with open("/proc/%d/io" % pid) as io:
        for line in io:
            name, value = line.split(":")
            values[name] = int(value)
    return values


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def write_noise(path, mib):
    """mib MiB of bytes that do not compress."""
    with open(path, "wb") as out:
        for _ in range(mib):
            out.write(os.urandom(1 << 20))


def ratio(agent, reference):
    return agent / reference if reference > 0 else float("inf")


class Measured:
    """The agent's CPU and its reads and writes between start() and stop(). The CPU is the user and
    system time of its processes, which counts the threads that ended meanwhile (a backup's copier
    threads come and go), to the clock tick (10 ms)."""

    def __init__(self, trial):
        self.trial = trial

    def start(self, profile=None):
        """With profile (a file name), perf records where the agent's time goes until stop()."""
        self.profiler = None
        if profile:
            self.profiler = subprocess.Popen(["perf", "record", "-e", "cpu-clock", "-F", "999", "-g", "-o", profile,
                                              "-p", str(self.trial.agent.pid)], stdout=subprocess.DEVNULL,
                                             stderr=subprocess.DEVNULL)
        self.io = io_counters(self.trial.agent.pid)
        self.before = snapshot(self.trial.agent.pid)
        return self

    def stop(self):
        self.after = snapshot(self.trial.agent.pid)
        if self.profiler is not None:
            self.profiler.send_signal(signal.SIGINT)
            self.profiler.wait()
        io = io_counters(self.trial.agent.pid)
        self.cpu = (self.after["ticks"] - self.before["ticks"]) / CLOCK_TICKS
        self.wall = self.after["time"] - self.before["time"]
        self.read = io["rchar"] - self.io["rchar"]
        self.written = io["wchar"] - self.io["wchar"]
        return self


def start_big_file(trial, mib, steps):
    """Starts the trial with big.bin, mib MiB of noise, in the backed-up folder "Big"; the server reports
    the shares (step 2), then plays the steps."""
    trial.start(fill=lambda folder: write_noise(os.path.join(folder, "big.bin"), mib), sync=False, folder_name="Big",
                steps=[{"do": "shares", "title": "report the shares"}] + steps)


def backup(args):
    """A whole backup of a file of noise that the server's delta filter names (a delta candidate: its
    fresh signature is made for the next version), then the file changed in the middle and backed up
    as a delta; beside the plain sender of the same file (read, MD5, TLS)."""
    size = args.mib << 20
    results = []
    floors = []
    for run in range(1, args.runs + 1):
        trial = DataTrial(args.build, args.sandbox, args.cores)
        try:
            start_big_file(trial, args.mib,
                           [{"do": "delta_configuration", "title": "send the delta configuration",
                             "method": "fast", "minimum_size": 65536, "expression": r"big\.bin$"},
                            {"do": "backup", "title": "back big.bin up whole", "files": ["big.bin"], "timeout": 600},
                            {"do": "change", "title": "change big.bin in the middle", "file": "big.bin",
                             "bytes": 4096},
                            {"do": "backup", "title": "back big.bin up as a delta", "files": ["big.bin"],
                             "expect": "delta", "timeout": 600}])
            trial.wait_step(4, "started")
            whole = Measured(trial).start(args.profile)
            trial.wait_step(4, "ok")
            whole.stop()
            trial.wait_step(6, "started")
            delta = Measured(trial).start()
            trial.wait_step(6, "ok")
            delta.stop()
            source = os.path.join(trial.local_folder, "big.bin")
            reference = trial.reference("send", source, trial.certificate[0], trial.certificate[1], 131072)
            copy = os.path.join(trial.root, "copied.bin")
            floor = trial.reference("send", source, trial.certificate[0], trial.certificate[1], 131072, copy)
            os.remove(copy)
        finally:
            trial.stop()
        sender = reference["cpu_ms"] / 1000
        results.append((whole.cpu, sender))
        floors.append((whole.cpu, floor["cpu_ms"] / 1000))
        print("backup run %d: whole backup of a %d MiB delta candidate: agent CPU %.2f s (%.1f s wall; read %.1fx, "
              "wrote %.1fx the file's size); the plain read+MD5+TLS sender %.2f s (%.1f s wall); %.2fx" %
              (run, args.mib, whole.cpu, whole.wall, whole.read / size, whole.written / size, sender,
               reference["seconds"], ratio(whole.cpu, sender)), flush=True)
        print("backup run %d: the plain copy (read+MD5+write+sync) then sender of the copy: %.2f s (the copy %.2f s); "
              "the agent %.2fx that" % (run, floor["cpu_ms"] / 1000, floor["copy_ms"] / 1000,
                                        ratio(whole.cpu, floor["cpu_ms"] / 1000)), flush=True)
        print("backup run %d: then the delta backup of the changed file: agent CPU %.2f s (%.1f s wall; read %.1fx the "
              "file's size); whole and delta together read %.1fx the file's size" %
              (run, delta.cpu, delta.wall, delta.read / size, (whole.read + delta.read) / size), flush=True)
    summary("backup", "agent CPU of a whole backup", "the plain sender's", results)
    summary("backup", "agent CPU of a whole backup", "the plain copy and sender's", floors)
    return 0


def summary(kind, what, reference, results):
    if len(results) < 2:
        return
    ratios = [ratio(agent, plain) for agent, plain in results]
    print("%s: %s %.2f-%.2f s, %s %.2f-%.2f s, ratio %.2f-%.2f over %d runs" %
          (kind, what, min(a for a, _ in results), max(a for a, _ in results), reference,
           min(p for _, p in results), max(p for _, p in results), min(ratios), max(ratios), len(results)), flush=True)


def restore(args):
    """A restore of a file of noise that the server holds, sent in chunks of --chunk-kib KiB; beside a plain
    receiver of the same packets (TLS read, MD5, write)."""
    size = args.mib << 20
    chunk = args.chunk_kib << 10
    results = []
    for run in range(1, args.runs + 1):
        trial = DataTrial(args.build, args.sandbox, args.cores)
        try:
            start_big_file(trial, args.mib,
                           [{"do": "hold", "title": "the server holds big.bin", "file": "big.bin"},
                            {"do": "restore", "title": "restore big.bin", "file": "big.bin",
                             "to": run_agent.RESTORE_TO, "chunk_size": chunk, "timeout": 1800}])
            trial.wait_step(3, "ok")
            pid = trial.agent.pid
            idle_kib = status_kib(pid, "VmRSS")
            with open("/proc/%d/clear_refs" % pid, "w") as clear:
                clear.write("5")
            trial.wait_step(4, "started")
            measured = Measured(trial).start(args.profile)
            trial.wait_step(4, "ok")
            measured.stop()
            peak_kib = status_kib(pid, "VmHWM")
            source = os.path.join(trial.local_folder, "big.bin")
            target = os.path.join(trial.root, "received.bin")
            reference = trial.reference("receive", source, target, trial.certificate[0], trial.certificate[1], chunk)
            os.remove(target)
        finally:
            trial.stop()
        receiver = reference["cpu_ms"] / 1000
        results.append((measured.cpu, receiver))
        print("restore run %d: a restore of %d MiB in chunks of %d KiB: agent CPU %.2f s (%.1f s wall; wrote %.1fx the "
              "file's size; peak memory %.1f MiB above its %.1f MiB before); the plain TLS receive+MD5+write %.2f s "
              "(%.1f s wall); %.2fx" %
              (run, args.mib, args.chunk_kib, measured.cpu, measured.wall, measured.written / size,
               (peak_kib - idle_kib) / 1024,
               idle_kib / 1024, receiver, reference["seconds"], ratio(measured.cpu, receiver)), flush=True)
    summary("restore", "agent CPU of a restore", "the plain receiver's", results)
    return 0


def fill_tree(folder, folders, files_per_folder, size=0):
    for number in range(folders):
        sub = os.path.join(folder, "folder%03d" % number)
        os.makedirs(sub)
        for file in range(files_per_folder):
            with open(os.path.join(sub, "file%03d.txt" % file), "wb") as out:
                if size:
                    out.write((("folder %d, file %d: " % (number, file)) * size).encode()[:size])


class ScanWatch:
    """Follows the agent's log from its start for the scan of the backup folder: the scan's thread (the
    one that logs " (1) Starting threaded scan on: "), its on-CPU time and wake-ups from just before that
    line to "(3) Scan Completed: ". The agent's threads are looked at every 2 ms until then."""

    started = re.compile(r"^\S+ \S+ \S+ ([0-9a-f]+) CFS\s+\(1\) Starting threaded scan on: (.*)$")

    def __init__(self, trial):
        self.trial = trial
        self.log = run_sync.FollowedLog(os.path.join(trial.drive, "ServiceFiles", "TarvoService.log"))
        self.done = threading.Event()
        self.result = None
        self.error = None

    def task(self, tid):
        pid = self.trial.agent.pid
        with open("/proc/%d/task/%d/schedstat" % (pid, tid)) as schedstat:
            on_cpu = int(schedstat.read().split()[0])
        with open("/proc/%d/task/%d/status" % (pid, tid)) as status:
            text = status.read()
        wakes = int(re.search(r"\nvoluntary_ctxt_switches:\s+(\d+)", text).group(1)) + \
            int(re.search(r"nonvoluntary_ctxt_switches:\s+(\d+)", text).group(1))
        return on_cpu, wakes

    def all_tasks(self):
        found = {}
        folder = "/proc/%d/task" % self.trial.agent.pid
        for name in os.listdir(folder):
            try:
                found[int(name)] = self.task(int(name))
            except (OSError, AttributeError):
                continue
        return found

    def run(self):
        try:
            previous = {}
            tid = None
            began = None
            seen = 0
            while not self.done.is_set():
                now = self.all_tasks() if tid is None else None
                text = self.log.read()
                lines = text[seen:text.rfind("\n") + 1]
                seen += len(lines)
                for line in lines.splitlines():
                    found = self.started.match(line)
                    if found and tid is None:
                        tid = int(found.group(1), 16)
                        # The line came after the previous look at the threads: the scan began after it.
                        began = previous.get(tid, (0, 0))
                        began_at = time.monotonic()
                    elif tid is not None and "(3) Scan Completed: " in line:
                        end = self.task(tid)
                        self.result = {"cpu": (end[0] - began[0]) / 1e9, "wakes": end[1] - began[1],
                                       "seconds": time.monotonic() - began_at, "tid": tid}
                    elif tid is not None and "CFS" in line and "(4) " in line:
                        self.result["counts"] = line.split("(4) ", 1)[1].strip()
                        return
                if now is not None:
                    previous = now
                time.sleep(0.002)
        except Exception as error:  # reported by the benchmark
            self.error = error


def scan(args):
    """The scan of a backup folder of 10,000 files (100 folders of 100), which the agent makes as it starts;
    beside a plain walk with the same two calls per entry (statx, the list of extended attributes) and the
    scan's pauses (50 ms every 25 entries), and the same walk without pauses."""
    results = []
    for run in range(1, args.runs + 1):
        trial = DataTrial(args.build, args.sandbox, args.cores)
        watch = None
        measured = None
        try:
            def fill(folder):
                fill_tree(folder, args.files // 100, 100)

            def started():
                nonlocal watch, measured
                watch = ScanWatch(trial)
                threading.Thread(target=watch.run, daemon=True).start()
                if args.profile:
                    measured = Measured(trial).start(args.profile)

            trial.on_agent_started = started
            trial.start(fill=fill, sync=False, folder_name="Tree", steps=[])
            deadline = time.monotonic() + 300
            while watch.result is None or "counts" not in watch.result:
                if watch.error is not None:
                    raise run_agent.Failure("following the scan: %s" % watch.error)
                if time.monotonic() > deadline:
                    raise run_agent.Failure("the agent's scan of %s did not complete within 300 s" % trial.folder)
                time.sleep(0.1)
            watch.done.set()
            if measured is not None:
                measured.stop()
            paced = trial.reference("walk", trial.local_folder, "paced")
            unpaced = trial.reference("walk", trial.local_folder)
        finally:
            if watch is not None:
                watch.done.set()
            trial.stop()
        found = watch.result
        results.append((found["cpu"] * 1000, paced["cpu_ms"]))
        print("scan run %d: the agent's scan of %s (%s): its thread's CPU %.1f ms, %d wake-ups, %.1f s; the paced "
              "walk %.1f ms, %d wake-ups (%d pauses), %.1f s: %.2fx; the unpaced walk %.1f ms" %
              (run, trial.folder, found.get("counts", "?"), found["cpu"] * 1000, found["wakes"], found["seconds"],
               paced["cpu_ms"], paced["wakes"], paced["pauses"], paced["seconds"], ratio(found["cpu"] * 1000,
                                                                                     paced["cpu_ms"]),
               unpaced["cpu_ms"]), flush=True)
    if len(results) > 1:
        ratios = [ratio(agent, plain) for agent, plain in results]
        print("scan: the agent's scan %.1f-%.1f ms, the paced walk %.1f-%.1f ms, ratio %.2f-%.2f over %d runs" %
              (min(a for a, _ in results), max(a for a, _ in results), min(p for _, p in results),
               max(p for _, p in results), min(ratios), max(ratios), len(results)), flush=True)
    return 0


def download_project(server_folder, files):
    """The server's sync project of files small text files (100 a folder) and its sync file; returns the
    sync file's path. The server announces each file once (an answer late for the agent's own pace is
    not a loss here)."""
    path = run_sync.make_server_project(server_folder)
    with open(path, encoding="utf-8") as source:
        config = json.load(source)
    folder = config["project"]["folder"]
    shutil.rmtree(folder)
    os.makedirs(folder)
    fill_tree(folder, (files + 99) // 100, 100, size=1500)
    config["retry_after"] = 3600
    with open(path, "w", encoding="utf-8") as out:
        json.dump(config, out, indent=1)
    return path


def download(args):
    """The sync download of a project of 2,000 files, from the server's announcements to every file in
    the local project folder with the server's bytes; beside cp -r of the server's copy."""
    results = []
    for run in range(1, args.runs + 1):
        trial = DataTrial(args.build, args.sandbox, args.cores)
        try:
            trial.start(sync=lambda server_folder: download_project(server_folder, args.files), steps=[],
                        wait_project=False)
            steps = trial.steps
            measured = Measured(trial).start(args.profile)
            steps.wait("the agent did not take the server's create-project request",
                       lambda: steps.state()["project"]["subscribed"], 120)
            announced = [item["path"] for item in steps.state()["items"].values() if not item["folder"]]
            if not announced:
                raise run_agent.Failure("the server's project holds no files")
            # Announced as the server's files arrive for the agent's own pace would be: all at once.
            if not any(entry.get("status") for entry in steps.state()["announcements"]):
                for relative in announced:
                    steps.control({"do": "announce", "file": relative})

            def arrived():
                count = 0
                for _, _, names in os.walk(steps.local):
                    count += sum(1 for name in names if name.endswith(".txt"))
                return count >= len(announced)

            steps.wait("the project's files did not all arrive", arrived, 120)
            measured.stop()
            for relative in announced:
                if steps.read(os.path.join(steps.local, *relative.split("/"))) != \
                        steps.read(os.path.join(steps.server, *relative.split("/"))):
                    raise run_agent.Failure("%s arrived with other bytes than the server's" % relative)
            copy = os.path.join(trial.root, "copy")
            cp = trial.command_cpu(["cp", "-r", steps.server, copy])
        finally:
            trial.stop()
        count = len(announced)
        results.append((measured.cpu * 1000 / count, cp * 1000 / count))
        print("download run %d: the sync download of %d files: agent CPU %.2f s = %.3f ms a file (%.1f s wall = "
              "%.1f ms a file); cp -r %.3f s = %.4f ms a file; %.0fx" %
              (run, count, measured.cpu, measured.cpu * 1000 / count, measured.wall, measured.wall * 1000 / count, cp,
               cp * 1000 / count, ratio(measured.cpu, cp)), flush=True)
    if len(results) > 1:
        print("download: agent CPU %.3f-%.3f ms a file, cp -r %.4f-%.4f ms a file over %d runs" %
              (min(a for a, _ in results), max(a for a, _ in results), min(p for _, p in results),
               max(p for _, p in results), len(results)), flush=True)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    parser.add_argument("--sandbox")
    parser.add_argument("--cores", default="0,1",
                        help="the cores the agent, the server and the references run on (empty: any)")
    kinds = parser.add_subparsers(dest="kind", required=True)
    for kind, option, default in (("backup", "--mib", 1024), ("restore", "--mib", 1024), ("scan", "--files", 10000),
                                  ("download", "--files", 2000)):
        kind_parser = kinds.add_parser(kind)
        kind_parser.add_argument(option, type=int, default=default)
        kind_parser.add_argument("--runs", type=int, default=1)
        kind_parser.add_argument("--profile", help="a file for perf's record of the agent during the measured work")
        if kind == "restore":
            kind_parser.add_argument("--chunk-kib", type=int, default=1024)
    args = parser.parse_args()
    args.cores = {int(core) for core in args.cores.split(",") if core.strip()}
    measures = {"backup": backup, "restore": restore, "scan": scan, "download": download}
    try:
        return measures[args.kind](args)
    except (run_agent.Failure, run_sync.SyncFailure, OSError) as failure:
        print("bench failed: %s (the sandbox is %s)" % (failure, args.sandbox or "bench-agent-sandbox in the build"),
              file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
