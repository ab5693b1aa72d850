#!/usr/bin/env python3
"""The agent program itself against the protocol test server, measured on this machine, each figure
beside its reference in the same run.

Every benchmark starts the agent's service role ("Harrowmere console") in a sandbox as a user runs it:
logged in to the protocol test server as tools/run_agent.py does, with its storage manager, its report
and its log at the agent's default level (trace), from copies of the program. The server plays the
scenario steps the benchmark gives (tools/protocol_scenario.py).

  idle    The server's sync project, a backup of an empty folder (nothing to push): the agent has nothing
          to do for --seconds (600 for the figure): its CPU (every process of its session, from /proc)
          over that time as a share of one core, its resident memory, and the threads that woke most
          (voluntary context switches) and used most CPU. Beside it, in the same window: the protocol
          test server's CPU (a Python process that only waits on its sockets) and the machine's load.
  change  The same agent; --writes files written one after the other in the project's folder, each waited
          for until the server has committed it with the written bytes: the median and 90th percentile of
          the time from the write to the commit, and the agent's log lines about the first file with their
          times (where the wait goes).
  push    A backup of --files small files (4 KiB each, 100 to a folder; default 1,000 and 10,000, one
          agent each): the server asks for every file in one push list once the agent has reported them
          all and has settled, and confirms each push. Measured from /proc: the agent's CPU per pushed
          file over --window pushes once the pipeline runs (after --lead-in pushes), the one-off CPU of
          the push list's arrival and its first passes, and from both the CPU of the whole backup
          (measured whole with --whole); the log lines of the arrival, the resident memory the waiting
          items take, and the seconds per file. The agent keeps the pacing of tools/run_agent.py (a pass
          every 200 ms, a new request looked at at once; --default-pacing: the agent's own 5 s and
          10 s). Beside it, on the same tree in the same run: cp -r, rsync -a to a local folder and
          restic to a local repository (each where installed), their CPU per file; then the ratios, and
          the growth of the whole backup from the smallest to the largest tree.

A new line is a function like push(): it starts a Trial with the steps and the folder it needs, reads
the agent's figures with Meter (CPU, memory and log lines between two moments), runs its references
with reference_cpu() on the same data, and prints each figure beside its reference with compare().

Usage: agent_road_bench.py [--build BUILD_DIR] [--sandbox DIR] idle [--seconds N] [--settle N]
       agent_road_bench.py [--build BUILD_DIR] [--sandbox DIR] change [--writes N]
       agent_road_bench.py [--build BUILD_DIR] [--sandbox DIR] push [--files N ...] [--window N]
                           [--lead-in N] [--whole] [--default-pacing]
Run it pinned to the cores to measure on (taskset -c 0,1 ...): the references inherit the pinning.
"""

import argparse
import hashlib
import json
import os
import queue
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(HERE), "tools")
sys.path.insert(0, TOOLS)
import run_agent  # noqa: E402
import run_sync  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")
# Every trial started, stopped at the end however the benchmark ends.
TRIALS = []


def built_programs(build):
    """The agent program, the run's set-up tool and the sync library of the build; fails when one is not
    built."""
    program = os.path.join(build, "src", "TarvoClient", "Harrowmere")
    setup = os.path.join(build, "tools", "runsetup", "tarvo_run_setup")
    library = os.path.join(build, "src", "Ambisync", "Ambisync.dll")
    for needed in (program, setup, library):
        if not os.access(needed, os.X_OK):
            raise run_agent.Failure("%s is not built" % needed)
    return program, setup, library


def read_events(stream, events):
    """The server's JSON lines (its scenario's events) into the event queue; None at its end."""
    for line in stream:
        try:
            event = json.loads(line)
        except ValueError:
            continue
        events.put(event)
    events.put(None)


def run_from_copies(installed):
    """Replaces the installed program's files by copies of their own: run from the linker's output files
    (the hard links install_program makes), the same program measured about twice the CPU on this
    machine, so two builds compared would differ by where their files came from."""
    folder = os.path.dirname(installed)
    for name in os.listdir(folder):
        path = os.path.join(folder, name)
        copy = path + ".copy"
        shutil.copy2(path, copy)
        os.replace(copy, path)


def session_processes(leader):
    """The processes of the agent's session (its process group: it was started in a session of its own)."""
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == leader:  # pgrp
            found.append(int(name))
    return found


def process_ticks(pid):
    """utime + stime of the process (all its threads), in clock ticks."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def threads(pid):
    """Per thread of the process: (name, voluntary switches, involuntary switches, CPU ticks, nanoseconds
    on a CPU as the scheduler counts them)."""
    result = {}
    folder = "/proc/%d/task" % pid
    for tid in os.listdir(folder):
        try:
            with open(os.path.join(folder, tid, "comm")) as comm:
                name = comm.read().strip()
            with open(os.path.join(folder, tid, "status")) as status:
                text = status.read()
            with open(os.path.join(folder, tid, "stat")) as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            with open(os.path.join(folder, tid, "schedstat")) as schedstat:
                on_cpu_ns = int(schedstat.read().split()[0])
        except OSError:
            continue
        voluntary = int(re.search(r"voluntary_ctxt_switches:\s+(\d+)", text).group(1))
        involuntary = int(re.search(r"nonvoluntary_ctxt_switches:\s+(\d+)", text).group(1))
        result[(pid, int(tid))] = (name, voluntary, involuntary, int(fields[11]) + int(fields[12]), on_cpu_ns)
    return result


def resident_kib(pid):
    with open("/proc/%d/statm" % pid) as statm:
        return int(statm.read().split()[1]) * PAGE // 1024


def snapshot(leader):
    pids = session_processes(leader)
    ticks = 0
    per_thread = {}
    for pid in pids:
        try:
            ticks += process_ticks(pid)
            per_thread.update(threads(pid))
        except OSError:
            continue
    return {"time": time.monotonic(), "ticks": ticks, "threads": per_thread, "pids": pids}


def on_cpu_seconds(before, after):
    """The scheduler's on-CPU time of the threads between two snapshots (a thread that started meanwhile
    counts from 0; one that ended meanwhile is not counted)."""
    total = 0
    for key, fields in after["threads"].items():
        total += fields[4] - (before["threads"][key][4] if key in before["threads"] else 0)
    return total / 1e9


class Meter:
    """The agent's figures at one moment: its CPU, its resident memory and the lines of its log so far.
    Two of them give what happened between. The CPU is the processes' utime + stime, which counts the
    threads that ended meanwhile too (a push's copier thread) and which the kernel scales to the
    scheduler's exact run time, in clock ticks (10 ms); the threads' own on-CPU times (thread_cpu) show
    where it went, without the threads that ended."""

    def __init__(self, trial):
        self.snapshot = snapshot(trial.agent.pid)
        self.rss_kib = sum(resident_kib(pid) for pid in self.snapshot["pids"] if os.path.exists("/proc/%d" % pid))
        self.log_lines = trial.log_lines()

    def cpu_since(self, before):
        return (self.snapshot["ticks"] - before.snapshot["ticks"]) / CLOCK_TICKS

    def seconds_since(self, before):
        return self.snapshot["time"] - before.snapshot["time"]


def reference_cpu(command, cwd=None, env=None):
    """Runs the command to its end (pinned as this program is) and gives the CPU seconds it and every
    process it waited for used, user and system time."""
    process = subprocess.Popen(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    process.returncode = os.waitstatus_to_exitcode(status)
    error = process.stderr.read().decode("utf-8", "replace").strip()
    process.stderr.close()
    if process.returncode != 0:
        raise run_agent.Failure("%s failed (%d): %s" % (" ".join(command), process.returncode, error))
    return usage.ru_utime + usage.ru_stime


def compare(line, figure, unit, references):
    """Prints the figure beside each reference (name, value) and the ratio to it."""
    parts = ["%s: agent %s %s" % (line, figure_text(figure), unit)]
    for name, value in references:
        ratio = "%.1fx" % (figure / value) if value > 0 else "-"
        parts.append("%s %s (%s)" % (name, figure_text(value), ratio))
    print("; ".join(parts), flush=True)


def figure_text(value):
    return "%.3f" % value if abs(value) < 1 else "%.2f" % value if abs(value) < 100 else "%.0f" % value


class Trial:
    """The sandbox, the protocol test server and the logged-in agent.

    steps: the scenario's steps after the login (tools/protocol_scenario.py); the server reports them as
    events (Trial.events). make_folder(folder): fills the backed-up folder (default: left empty). sync:
    the server's sync project too, waited for until its files have arrived. pacing: the push pacing of
    tools/run_agent.py, or None for the agent's own."""

    def __init__(self, build, sandbox, steps=(), make_folder=None, sync=True, pacing=None):
        self.build = os.path.abspath(build)
        self.root = os.path.abspath(sandbox or os.path.join(self.build, "bench-agent-sandbox"))
        self.server = self.agent = None
        self.steps = list(steps)
        self.make_folder = make_folder
        self.sync = sync
        self.pacing = pacing
        self.events = queue.Queue()
        self.log = None

    def start(self):
        TRIALS.append(self)
        program, setup, library = built_programs(self.build)
        shutil.rmtree(self.root, ignore_errors=True)
        server_folder = os.path.join(self.root, "server")
        os.makedirs(server_folder)
        env = run_agent.sandbox_environment(self.root)
        self.drive = env["TARVO_DRIVE_C"]
        folder = run_agent.BACKUP_PARENT + "\\Folder"
        self.folder = os.path.join(self.drive, *run_agent.BACKUP_PARENT[3:].split("\\"), "Folder")
        os.makedirs(self.folder)
        if self.make_folder:
            self.make_folder(self.folder)
        scenario_path = os.path.join(server_folder, "scenario.json")
        run_agent.write_scenario(os.path.join(TOOLS, "agent_scenario.json"), scenario_path, {}, login_only=True)
        with open(scenario_path, encoding="utf-8") as source:
            scenario = json.load(source)
        scenario["steps"] += self.steps
        with open(scenario_path, "w", encoding="utf-8") as out:
            json.dump(scenario, out, indent=1)
        thumbprint = run_agent.make_certificate(server_folder)
        sync = run_sync.make_server_project(server_folder) if self.sync else None
        self.server, host, _ = run_agent.start_server(server_folder, scenario_path, self.drive, sync)
        options = ["--backup-folder", folder]
        if self.pacing:
            options += ["--push-pacing", self.pacing[0], self.pacing[1]]
        if self.sync:
            options += ["--projects-folder", run_sync.PROJECTS_FOLDER]
        run_agent.run([setup] + options + [host, "0", thumbprint, run_agent.ACCOUNT["user"],
                                           run_agent.ACCOUNT["client_id"]],
                      env=env, stdin=None, input=run_agent.ACCOUNT["password"] + "\n")
        if self.sync:
            run_sync.make_projects_folder(self.drive)
        installed = run_agent.install_program(self.drive, program, library)
        run_from_copies(installed)
        self.log = run_sync.FollowedLog(os.path.join(self.drive, "ServiceFiles", "TarvoService.log"))
        self.agent = subprocess.Popen([installed, "console"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, env=env, cwd=self.root, start_new_session=True)
        lines = queue.Queue()
        threading.Thread(target=run_agent.read_lines, args=(self.agent.stdout, lines, "agent",
                                                            os.path.join(self.root, "agent.log")), daemon=True).start()
        threading.Thread(target=read_events, args=(self.server.stdout, self.events), daemon=True).start()
        self.wait_event(lambda event: event.get("event") == "step" and event.get("step") == 1 and
                        event.get("status") == "ok", 120, "the agent did not log in within 120 s")
        if self.sync:
            self.steps_of_sync = run_sync.SyncSteps(server_folder, self.drive, lambda text: None,
                                                    env["TARVO_RUNTIME_DIR"])
            self.steps_of_sync.project_arrives()

    def wait_event(self, wanted, timeout, failure):
        """The next event of the server's for which wanted(event) is true; fails on a failed step, the
        server's end or after timeout seconds without such an event."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise run_agent.Failure(failure)
            try:
                event = self.events.get(timeout=min(left, 1.0))
            except queue.Empty:
                if self.agent.poll() is not None:
                    raise run_agent.Failure("the agent ended (exit code %d)" % self.agent.returncode)
                continue
            if event is None:
                raise run_agent.Failure("the server ended")
            if event.get("event") == "step" and event.get("status") == "failed":
                raise run_agent.Failure("step %s (%s) failed: %s" % (event["step"], event["name"], event.get("text")))
            if wanted(event):
                return event

    def log_lines(self):
        return self.log.read().count("\n") if self.log else 0

    def stop(self):
        if self.agent is not None:
            run_agent.stop_agent(self.agent)
            self.agent = None
        if self.server is not None:
            run_agent.stop_group(self.server)
            self.server = None


def thread_names(drive):
    """The agent's thread names by thread id, from its log's "Starting thread: <name> <id in hex>" lines
    (for a thread the kernel knows by the program's name only); the main thread is the one that starts
    the first."""
    names = {}
    started = re.compile(r"^\S+ \S+ \S+ ([0-9a-f]+) RFT Starting thread: (.*) ([0-9a-f]+)$")
    for log in ("TarvoService.log", "TarvoClient.log"):
        try:
            with open(os.path.join(drive, "ServiceFiles", log), encoding="utf-8", errors="replace") as text:
                for line in text:
                    found = started.match(line.rstrip("\n"))
                    if found:
                        names.setdefault(int(found.group(1), 16), "(main)")
                        names[int(found.group(3), 16)] = found.group(2)
        except OSError:
            continue
    return names


def load_average():
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


def idle(args):
    trial = Trial(args.build, args.sandbox)
    trial.start()
    seconds, settle = args.seconds, args.settle
    print("idle: the agent (pid %d) is logged in with its project in sync; %d s to settle, then %d s measured" %
          (trial.agent.pid, settle, seconds), flush=True)
    time.sleep(settle)
    load_before = load_average()
    before = snapshot(trial.agent.pid)
    server_before = {"threads": threads(trial.server.pid)}
    time.sleep(seconds)
    after = snapshot(trial.agent.pid)
    server_after = {"threads": threads(trial.server.pid)}
    wall = after["time"] - before["time"]
    # The scheduler's count is exact; utime + stime is sampled at the clock tick, which a thread that
    # wakes briefly and often can be charged for far more (or less) than it ran.
    agent_cpu = on_cpu_seconds(before, after)
    agent_ticks = (after["ticks"] - before["ticks"]) / CLOCK_TICKS
    server_cpu = on_cpu_seconds(server_before, server_after)
    rss = sum(resident_kib(pid) for pid in after["pids"] if os.path.exists("/proc/%d" % pid))
    print("idle: agent CPU %.2f s in %.0f s = %.3f %% of a core (utime+stime, sampled at the tick: %.2f s = %.3f %%); "
          "resident %.1f MiB (%d process(es), %d threads)" %
          (agent_cpu, wall, 100 * agent_cpu / wall, agent_ticks, 100 * agent_ticks / wall, rss / 1024,
           len(after["pids"]), len(after["threads"])))
    print("idle: reference, the protocol test server in the same window: CPU %.2f s = %.3f %% of a core" %
          (server_cpu, 100 * server_cpu / wall))
    print("idle: load average %s before, %s after" % (load_before, load_average()))
    rows = []
    for key, (name, voluntary, involuntary, _, on_cpu) in after["threads"].items():
        old = before["threads"].get(key, (name, 0, 0, 0, 0))
        rows.append((voluntary - old[1], involuntary - old[2], (on_cpu - old[4]) / 1e9, name, key[1]))
    rows.sort(reverse=True)
    names = thread_names(trial.drive)
    rows = [(voluntary, involuntary, cpu, names.get(tid, name) if name == "Harrowmere" else name, tid)
            for voluntary, involuntary, cpu, name, tid in rows]
    print("idle: the threads that woke most (wake-ups per minute, CPU s):")
    for voluntary, involuntary, cpu, name, tid in rows[:12]:
        print("    %-22s tid %-7d %8.1f /min  %6.2f s" % (name, tid, (voluntary + involuntary) * 60 / wall, cpu))


def change(args):
    trial = Trial(args.build, args.sandbox)
    trial.start()
    writes = args.writes
    local = trial.steps_of_sync.local
    latencies = []
    first_name = None
    print("change: %d files written one after the other in %s, each waited for until the server commits it" %
          (writes, local), flush=True)
    for number in range(writes):
        name = "change %03d.txt" % number
        data = ("written by the benchmark, file %d\n" % number).encode() * 20
        digest = hashlib.md5(data).hexdigest()
        began = time.monotonic()
        wall_began = time.time()
        with open(os.path.join(local, name), "wb") as out:
            out.write(data)
        deadline = began + 120
        while True:
            commits = trial.steps_of_sync.state()["commits"]
            if any(entry["file"] == name and entry["md5"] == digest for entry in commits):
                break
            if time.monotonic() > deadline:
                raise run_agent.Failure("the server did not commit %s within 120 s" % name)
            time.sleep(0.01)
        latencies.append(time.monotonic() - began)
        if first_name is None:
            first_name, first_began = name, wall_began
        print("    %s: %.2f s" % (name, latencies[-1]), flush=True)
    ordered = sorted(latencies)
    p90 = ordered[min(len(ordered) - 1, (len(ordered) * 9 + 9) // 10 - 1)]
    print("change: write to server commit: median %.2f s, 90th percentile %.2f s, fastest %.2f s, slowest %.2f s "
          "(%d writes); load average %s" % (statistics.median(latencies), p90, ordered[0], ordered[-1], writes,
                                           load_average()))
    print("change: the agent's log about %s (written at %s):" %
          (first_name, time.strftime("%H:%M:%S", time.localtime(first_began)) + ".%03d" % (first_began % 1 * 1000)))
    logs = [os.path.join(trial.drive, "ServiceFiles", "TarvoService.log")]
    for log in logs:
        try:
            with open(log, encoding="utf-8", errors="replace") as text:
                for line in text:
                    if first_name in line or first_name.replace(" ", "%20") in line:
                        print("    " + line.rstrip()[:220])
        except OSError:
            continue


# ---------------------------------------------------------------------------------------------------
# push

SMALL_FILE_BYTES = 4096
FILES_PER_FOLDER = 100


def make_small_files(count):
    """A filler of the backed-up folder: count files of 4 KiB of noise, 100 to a sub-folder, the same
    every run."""
    def fill(folder):
        generator = random.Random(109)
        for number in range(count):
            sub = os.path.join(folder, "part%03d" % (number // FILES_PER_FOLDER))
            if number % FILES_PER_FOLDER == 0:
                os.makedirs(sub)
            with open(os.path.join(sub, "file%05d.dat" % number), "wb") as out:
                out.write(generator.randbytes(SMALL_FILE_BYTES))
    return fill


def references_per_file(tree, count):
    """CPU per file, in ms, of what a user would back the tree up with instead, on this machine now: cp -r,
    and rsync -a and restic (to a local repository) where installed."""
    results = []
    scratch = tempfile.mkdtemp(prefix="push-references-", dir=os.path.dirname(tree))
    try:
        results.append(("cp -r", 1000 * reference_cpu(["cp", "-r", tree, os.path.join(scratch, "cp")]) / count))
        if shutil.which("rsync"):
            seconds = reference_cpu(["rsync", "-a", tree + "/", os.path.join(scratch, "rsync")])
            results.append(("rsync -a", 1000 * seconds / count))
        if shutil.which("restic"):
            env = dict(os.environ, RESTIC_PASSWORD="bench", RESTIC_REPOSITORY=os.path.join(scratch, "restic"),
                       RESTIC_CACHE_DIR=os.path.join(scratch, "restic-cache"))
            reference_cpu(["restic", "init", "-q"], env=env)
            seconds = reference_cpu(["restic", "backup", "-q", tree], env=env)
            results.append(("restic backup", 1000 * seconds / count))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return results


def push_once(args, count):
    """One agent backing up count small files; returns its figures."""
    steps = [{"do": "shares", "title": "report the %d files" % count, "files": count, "timeout": 600},
             {"do": "pause", "title": "let the agent settle", "seconds": args.settle},
             {"do": "backup", "title": "back the folder up", "timeout": 300}]
    trial = Trial(args.build, args.sandbox, steps, make_small_files(count), sync=False,
                  pacing=None if args.default_pacing else run_agent.PUSH_PACING)
    try:
        trial.start()
        print("push %d: the agent (pid %d) is logged in; the scan and the share report of %d files" %
              (count, trial.agent.pid, count), flush=True)
        trial.wait_event(lambda e: e.get("event") == "step" and e.get("status") == "ok" and e["step"] == 2, 900,
                         "the agent did not report its %d files" % count)
        trial.wait_event(lambda e: e.get("event") == "step" and e.get("status") == "started" and e["step"] == 3, 60,
                         "the pause did not begin")
        settle_start = Meter(trial)
        # The last moment before the push list goes out (the server sends it when the pause ends).
        time.sleep(max(0, args.settle - 1))
        before = Meter(trial)
        trial.wait_event(lambda e: e.get("event") == "step" and e.get("status") == "started" and e["step"] == 4, 300,
                         "the backup did not begin")
        settled_rate = before.cpu_since(settle_start) / before.seconds_since(settle_start)
        pushed = 0
        lead_in = min(args.lead_in, count)
        window = min(args.window, count - lead_in)
        last = count if args.whole else lead_in + window

        def next_file():
            return trial.wait_event(lambda e: e.get("event") == "file", 300, "no push within 300 s (%d of %d files)" %
                                    (pushed, count))

        while pushed < lead_in:
            next_file()
            pushed += 1
        started = Meter(trial)
        while pushed < lead_in + window:
            next_file()
            pushed += 1
        ended = Meter(trial)
        while pushed < last:
            next_file()
            pushed += 1
        final = Meter(trial) if args.whole else ended
        per_file = ended.cpu_since(started) / window
        lines_per_file = (ended.log_lines - started.log_lines) / window
        arrival = started.cpu_since(before) - lead_in * per_file
        result = {
            "count": count,
            "per_file_ms": 1000 * per_file,
            "seconds_per_file": ended.seconds_since(started) / window,
            "arrival_s": arrival,
            "arrival_lines": started.log_lines - before.log_lines - lead_in * lines_per_file,
            "lines_per_file": lines_per_file,
            "kib_per_item": (started.rss_kib - before.rss_kib) / count,
            "rss_mib": started.rss_kib / 1024,
            "settled_ms_per_s": 1000 * settled_rate,
            "whole_s": final.cpu_since(before) if args.whole else arrival + count * per_file,
            "whole_measured": args.whole,
            "threads": thread_cpu(started.snapshot, ended.snapshot),
            "window": window,
        }
    finally:
        trial.stop()
    result["references"] = references_per_file(trial.folder, count)
    return result


def thread_cpu(before, after):
    """The on-CPU seconds between two snapshots by thread name (threads of one name added up), most first."""
    by_name = {}
    for key, fields in after["threads"].items():
        used = fields[4] - (before["threads"][key][4] if key in before["threads"] else 0)
        by_name[fields[0]] = by_name.get(fields[0], 0) + used / 1e9
    return sorted(by_name.items(), key=lambda entry: -entry[1])


def push(args):
    results = []
    for count in args.files:
        result = push_once(args, count)
        results.append(result)
        line = "push %d" % count
        compare(line + ", CPU per pushed file (ms)", result["per_file_ms"], "ms", result["references"])
        whole_per_file = 1000 * result["whole_s"] / count
        compare(line + ", CPU of the whole backup per file (ms, %s)" %
                ("measured" if result["whole_measured"] else "the arrival plus the files at the rate above"),
                whole_per_file, "ms", result["references"])
        print("%s: the push list's arrival and first passes %.2f s of CPU and %d log lines (%.1f a pushed file "
              "after); %.2f KiB resident per waiting item (%.1f MiB in all); %.2f s a file; settled before "
              "the push list %.1f ms of CPU a second" %
              (line, result["arrival_s"], result["arrival_lines"], result["lines_per_file"], result["kib_per_item"],
               result["rss_mib"], result["seconds_per_file"], result["settled_ms_per_s"]), flush=True)
        print("%s: CPU per pushed file by thread: %s" % (line, ", ".join(
            "%s %.2f ms" % (name, 1000 * seconds / result["window"]) for name, seconds in result["threads"][:8])),
              flush=True)
    if len(results) > 1:
        small, large = results[0], results[-1]
        growth = large["whole_s"] / small["whole_s"] if small["whole_s"] > 0 else float("inf")
        per_file = large["per_file_ms"] / small["per_file_ms"] if small["per_file_ms"] > 0 else float("inf")
        print("push: %d files against %d: the whole backup's CPU grows %.1fx, the CPU per pushed file %.2fx" %
              (large["count"], small["count"], growth, per_file), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    parser.add_argument("--sandbox")
    kinds = parser.add_subparsers(dest="kind", required=True)
    idle_parser = kinds.add_parser("idle")
    idle_parser.add_argument("--seconds", type=int, default=600)
    idle_parser.add_argument("--settle", type=int, default=30)
    change_parser = kinds.add_parser("change")
    change_parser.add_argument("--writes", type=int, default=20)
    push_parser = kinds.add_parser("push")
    push_parser.add_argument("--files", type=int, nargs="+", default=[1000, 10000])
    push_parser.add_argument("--window", type=int, default=60, help="pushes measured (default 60)")
    push_parser.add_argument("--lead-in", type=int, default=10, help="pushes before the window (default 10)")
    push_parser.add_argument("--settle", type=int, default=15, help="seconds of rest before the push list")
    push_parser.add_argument("--whole", action="store_true", help="measure the whole backup")
    push_parser.add_argument("--default-pacing", action="store_true", help="the agent's own push pacing")
    args = parser.parse_args()
    kind = {"idle": idle, "change": change, "push": push}[args.kind]
    try:
        kind(args)
        return 0
    except (run_agent.Failure, run_sync.SyncFailure, OSError) as failure:
        print("bench failed: %s (the sandbox is %s)" % (failure, TRIALS[-1].root if TRIALS else "not made"),
              file=sys.stderr)
        return 1
    finally:
        for trial in TRIALS:
            trial.stop()


if __name__ == "__main__":
    sys.exit(main())
