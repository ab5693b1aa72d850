#!/usr/bin/env python3
"""The agent program itself against the protocol test server, measured on this machine.

Both benchmarks start the agent's service role ("Harrowmere console") in a sandbox, logged in to the
protocol test server as tools/run_agent.py does, with a backup of an empty folder (nothing to push) and
the server's sync project, and wait until the project's files have arrived. The agent keeps its own
pacing (the push manager's defaults; no trial values).

  idle    The agent has nothing to do for --seconds (600 for the figure): its CPU (every process of its
          session, from /proc) over that time as a share of one core, its resident memory, and the
          threads that woke most (voluntary context switches) and used most CPU. Beside it, in the same
          window: the protocol test server's CPU (a Python process that only waits on its sockets) and
          the machine's load.
  change  --writes files written one after the other in the project's folder, each waited for until the
          server has committed it with the written bytes: the median and 90th percentile of the time
          from the write to the commit, and the agent's log lines about the first file with their times
          (where the wait goes).

Usage: agent_road_bench.py [--build BUILD_DIR] [--sandbox DIR] idle [--seconds N] [--settle N]
       agent_road_bench.py [--build BUILD_DIR] [--sandbox DIR] change [--writes N]
"""

import argparse
import hashlib
import json
import os
import queue
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(HERE), "tools")
sys.path.insert(0, TOOLS)
import run_agent  # noqa: E402
import run_sync  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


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


class Trial:
    """The sandbox, the protocol test server with the sync project and the logged-in agent."""

    def __init__(self, build, sandbox):
        self.build = os.path.abspath(build)
        self.root = os.path.abspath(sandbox or os.path.join(self.build, "bench-agent-sandbox"))
        self.server = self.agent = None

    def start(self):
        program = os.path.join(self.build, "src", "TarvoClient", "Harrowmere")
        setup = os.path.join(self.build, "tools", "runsetup", "tarvo_run_setup")
        library = os.path.join(self.build, "src", "Ambisync", "Ambisync.dll")
        for needed in (program, setup, library):
            if not os.access(needed, os.X_OK):
                raise run_agent.Failure("%s is not built" % needed)
        shutil.rmtree(self.root, ignore_errors=True)
        server_folder = os.path.join(self.root, "server")
        os.makedirs(server_folder)
        env = run_agent.sandbox_environment(self.root)
        self.drive = env["TARVO_DRIVE_C"]
        folder = run_agent.BACKUP_PARENT + "\\Empty"
        os.makedirs(os.path.join(self.drive, *run_agent.BACKUP_PARENT[3:].split("\\"), "Empty"))
        scenario_path = os.path.join(server_folder, "scenario.json")
        run_agent.write_scenario(os.path.join(TOOLS, "agent_scenario.json"), scenario_path, {}, login_only=True)
        thumbprint = run_agent.make_certificate(server_folder)
        sync = run_sync.make_server_project(server_folder)
        self.server, host, _ = run_agent.start_server(server_folder, scenario_path, self.drive, sync)
        run_agent.run([setup, "--backup-folder", folder, "--projects-folder", run_sync.PROJECTS_FOLDER,
                       host, "0", thumbprint, run_agent.ACCOUNT["user"], run_agent.ACCOUNT["client_id"]],
                      env=env, stdin=None, input=run_agent.ACCOUNT["password"] + "\n")
        run_sync.make_projects_folder(self.drive)
        installed = run_agent.install_program(self.drive, program, library)
        # The program runs from copies of its own: run from the linker's output files (the hard links
        # install_program makes), the same program measured about twice the CPU on this machine, so two
        # builds compared would differ by where their files came from.
        for name in os.listdir(os.path.dirname(installed)):
            path = os.path.join(os.path.dirname(installed), name)
            copy = path + ".copy"
            shutil.copy2(path, copy)
            os.replace(copy, path)
        self.agent = subprocess.Popen([installed, "console"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, env=env, cwd=self.root, start_new_session=True)
        lines = queue.Queue()
        threading.Thread(target=run_agent.read_lines, args=(self.agent.stdout, lines, "agent",
                                                            os.path.join(self.root, "agent.log")), daemon=True).start()
        threading.Thread(target=run_agent.read_lines, args=(self.server.stdout, lines, "server"), daemon=True).start()
        deadline = time.monotonic() + 120
        while True:
            if time.monotonic() > deadline:
                raise run_agent.Failure("the agent did not log in within 120 s")
            try:
                tag, line = lines.get(timeout=0.2)
            except queue.Empty:
                continue
            if line is None:
                raise run_agent.Failure("the %s ended before the login" % tag)
            if tag != "server":
                continue
            try:
                event = json.loads(line)
            except ValueError:
                continue
            if event.get("event") == "done":
                if not event.get("ok"):
                    raise run_agent.Failure("the login failed: %s" % line)
                break
        self.steps = run_sync.SyncSteps(server_folder, self.drive, lambda text: None, env["TARVO_RUNTIME_DIR"])
        self.steps.project_arrives()

    def stop(self):
        if self.agent is not None:
            run_agent.stop_agent(self.agent)
        if self.server is not None:
            run_agent.stop_group(self.server)


def thread_names(drive):
    """The agent's thread names by thread id, from its log's "Starting thread: <name> <id in hex>" lines
    (the threads do not name themselves to the kernel); the main thread is the one that starts the first."""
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


def idle(trial, seconds, settle):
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
    rows = [(voluntary, involuntary, cpu, names.get(tid, name), tid) for voluntary, involuntary, cpu, name, tid in rows]
    print("idle: the threads that woke most (wake-ups per minute, CPU s):")
    for voluntary, involuntary, cpu, name, tid in rows[:12]:
        print("    %-22s tid %-7d %8.1f /min  %6.2f s" % (name, tid, (voluntary + involuntary) * 60 / wall, cpu))
    return 0


def change(trial, writes):
    local = trial.steps.local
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
            commits = trial.steps.state()["commits"]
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
    return 0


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
    args = parser.parse_args()
    trial = Trial(args.build, args.sandbox)
    try:
        trial.start()
        if args.kind == "idle":
            return idle(trial, args.seconds, args.settle)
        return change(trial, args.writes)
    except (run_agent.Failure, run_sync.SyncFailure, OSError) as failure:
        print("bench failed: %s (the sandbox is %s)" % (failure, trial.root), file=sys.stderr)
        return 1
    finally:
        trial.stop()


if __name__ == "__main__":
    sys.exit(main())
