#!/usr/bin/env python3
"""A trial run of the agent against the protocol test server, all on this machine.

Starts the protocol test server on loopback (a fresh self-signed certificate, one test account), writes
the account into a sandbox under the build folder (tarvo_run_setup), runs the agent's service role in
that sandbox ("Harrowmere console") until it has logged in and exchanged its first messages, printing
the steps and the online status as they happen, then stops both. Exits 0 on success; otherwise says why
and exits 1.

Usage: run_agent.py [--build BUILD_DIR] [--timeout SECONDS]
"""

import argparse
import json
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ACCOUNT = {"user": "trial", "password": "trial-password", "client_id": "trial-agent-1", "key": "trial-key"}
# A port the agent speaks TLS on; the test server takes it on a free loopback address, with the other
# two of the agent's port list (443, 80) where it has the rights to them: the agent tries the next port
# of its list after an attempt that ended (its own start-up asks for one disconnect once the network
# adapters are known), and backs off for minutes once the list is used up.
TLS_PORT = 4833
# The agent's log lines worth showing, and how each is shown.
STEPS = [
    (re.compile(r"StartCommThread$"), "the service starts its server link"),
    (re.compile(r" Com Connecting to (\S+)"), "connecting to {0}"),
    (re.compile(r"Certificate Authentication: (.*)"), "server certificate: {0}"),
    (re.compile(r"Agent connected to (\S+)"), "connected to {0}"),
    (re.compile(r"--send-> (\S+)"), "sent {0}"),
    (re.compile(r"<-recv-- (\S+)"), "received {0}"),
    (re.compile(r"Requesting auth key upgrade"), "asking for an authorization key with the password"),
    (re.compile(r"Authentication ErrorCode: (\S+)"), "login refused: {0}"),
    (re.compile(r"Socket Disconnected \(ResetConnection\), reason: (.*)"), "connection reset: {0}"),
]
ONLINE = {0: "disconnected", 1: "connecting", 2: "logging in", 3: "online", 4: "waiting to retry", 5: "on hold"}
ONLINE_LINE = re.compile(r"Online status: (\d)")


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


def start_server(folder):
    script = os.path.join(folder, "script.json")
    with open(script, "w", encoding="utf-8") as out:
        json.dump({"login": {"token": "trial-token", "password": ACCOUNT["password"], "key": ACCOUNT["key"]}}, out)
    record = os.path.join(folder, "record.jsonl")
    server = subprocess.Popen([sys.executable, "-u", os.path.join(HERE, "protocol_test_server.py"), "--cert",
                               os.path.join(folder, "e.pem"), "--key", os.path.join(folder, "k.pem"), "--record",
                               record, "--script", script, "--host", "auto", "--port", str(TLS_PORT),
                               "--also-port", "443", "--also-port", "80"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    line = server.stdout.readline().split()
    if len(line) != 2:
        server.kill()
        raise Failure("the protocol test server did not start: %s" % " ".join(line))
    return server, line[1], int(line[0]), record


def received_types(record):
    types = []
    try:
        with open(record, encoding="utf-8") as lines:
            for line in lines:
                entry = json.loads(line)
                if "type" in entry:
                    types.append(entry["type"])
    except FileNotFoundError:
        pass
    return types


def read_lines(stream, lines, copy_path):
    with open(copy_path, "w", encoding="utf-8") as copy:
        for line in stream:
            text = line.decode("utf-8", "replace").rstrip("\r\n")
            copy.write(text + "\n")
            copy.flush()
            lines.put(text)
    lines.put(None)


def stop_agent(agent):
    if agent.poll() is not None:
        return
    try:
        agent.stdin.write(b"\x00" + bytes([107]))  # Alt-F4 as the console reads it: the agent shuts down
        agent.stdin.flush()
    except OSError:
        pass
    try:
        agent.wait(30)
    except subprocess.TimeoutExpired:
        agent.kill()
        agent.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    # Long enough for one back-off of the agent (at most 199 s) when the privileged ports are not served.
    parser.add_argument("--timeout", type=int, default=300)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    program = os.path.join(build, "src", "TarvoClient", "Harrowmere")
    setup = os.path.join(build, "tools", "runsetup", "tarvo_run_setup")
    for needed in (program, setup):
        if not os.access(needed, os.X_OK):
            print("run: %s is not built" % needed, file=sys.stderr)
            return 1
    root = os.path.join(build, "run-sandbox")
    shutil.rmtree(root, ignore_errors=True)
    server_folder = os.path.join(root, "server")
    os.makedirs(server_folder)
    env = sandbox_environment(root)
    server = agent = None
    try:
        thumbprint = make_certificate(server_folder)
        server, host, port, record = start_server(server_folder)
        print("step: protocol test server listens on %s:%d (certificate %s)" % (host, port, thumbprint), flush=True)
        # The password goes in on standard input: the arguments of a process are seen by every local user.
        run([setup, host, "0", thumbprint, ACCOUNT["user"], ACCOUNT["client_id"]], env=env, stdin=None,
            input=ACCOUNT["password"] + "\n")
        print("step: account %s (client id %s) written to %s" % (ACCOUNT["user"], ACCOUNT["client_id"], root),
              flush=True)
        agent = subprocess.Popen([program, "console"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, env=env, cwd=root, start_new_session=True)
        print("step: agent started (service role, pid %d)" % agent.pid, flush=True)
        lines = queue.Queue()
        agent_log = os.path.join(root, "agent.log")
        threading.Thread(target=read_lines, args=(agent.stdout, lines, agent_log), daemon=True).start()
        deadline = time.monotonic() + args.timeout
        online_since = None
        status = None
        while True:
            if time.monotonic() > deadline:
                raise Failure("the agent was not online with its first exchanges within %d s" % args.timeout)
            try:
                raw = lines.get(timeout=0.2)
            except queue.Empty:
                raw = ""
            if raw is None:
                raise Failure("the agent ended (exit code %s) before it was online" % agent.wait())
            line = raw
            for pattern, text in STEPS:
                found = pattern.search(line)
                if found:
                    print("step: " + text.format(*found.groups()), flush=True)
            found = ONLINE_LINE.search(line)
            if found and int(found.group(1)) != status:
                status = int(found.group(1))
                print("online status: %d (%s)" % (status, ONLINE.get(status, "?")), flush=True)
                if status == 3 and online_since is None:
                    online_since = time.monotonic()
            types = received_types(record)
            # Online, and the server has had a message after the login request (or 5 s went by).
            if online_since is not None and ((139 in types and types.index(139) < len(types) - 1) or
                                             time.monotonic() - online_since > 5):
                print("step: the server received %s" % ", ".join(str(t) for t in types), flush=True)
                break
        stop_agent(agent)
        print("step: agent stopped (exit code %d)" % agent.returncode, flush=True)
        return 0
    except Failure as failure:
        print("run failed: %s" % failure, file=sys.stderr, flush=True)
        print("run: the agent's output is in %s" % os.path.join(root, "agent.log"), file=sys.stderr)
        return 1
    finally:
        if agent is not None:
            stop_agent(agent)
        if server is not None:
            server.terminate()
            server.wait()


if __name__ == "__main__":
    sys.exit(main())
