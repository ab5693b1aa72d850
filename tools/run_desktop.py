#!/usr/bin/env python3
"""The interactive agent on this desktop, as a new installation meets it, against the protocol test server.

Starts the protocol test server on loopback with its web API (one account, ann@example.com with the
password "Tarvo-trial-1", in one team; the server's sync project "Plans"), puts the program, its brand and
the sync library into a sandbox's "C:\\Program Files\\Tarvo" and writes there only what an installation
brings before any account is linked (tarvo_run_setup --deployment: the server's pinned certificate and the
web API's address). Then it starts the agent on the display of this session (DISPLAY): with no account
yet, it opens the set-up wizard, where the account is signed in, its licence accepted and the options
chosen; the agent then runs the service role in its own process, logs in, says so in a notice and shows
its tray icon (its menu's "Open Tarvo" opens the main window). Everything the agent writes stays in the
sandbox (default: desktop-sandbox in the build folder, emptied at every start): its drive C: in C/, its
logs in C/ServiceFiles/ and C/ProgramData/.

The command ends when the agent ends (the tray menu's "Shutdown", or Cancel in the wizard) and then stops
the server; Ctrl-C ends the agent as a log-off does (SIGTERM), a second Ctrl-C kills it. Exits with the
agent's exit code, 1 when something could not be started.

Usage: run_desktop.py [--build BUILD_DIR] [--sandbox DIR]
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_agent  # noqa: E402
import run_sync  # noqa: E402

EMAIL = "ann@example.com"
PASSWORD = "Tarvo-trial-1"
# The account's one team and the identity the wizard is given for this computer; its key is the login
# exchange's, so that the agent set up here logs in to the same server.
ACCOUNT_KEY = "desktop-trial-key"
WEB_API = {"accounts": [{"email": EMAIL, "password": PASSWORD,
                         "teams": [{"userid": "trial", "companyname": "Trial Co", "email": EMAIL, "roles": [3]}]}],
           "grant": {"rcId": "trial-desktop-1", "backup": "Y", "quota": "10737418240"},
           "capabilities": {"sync_enabled": "Y", "sync_file_locking": "Y"},
           "eula": "<h3>Trial licence</h3><p>This is the protocol test server's licence for a trial on this desktop: "
                   "the account, its files and this agent's sandbox are for trying the agent out.</p>"}


def start_server(folder, drive):
    """The protocol test server with the web API and the sync project; (process, host, web API address)."""
    script = os.path.join(folder, "script.json")
    with open(script, "w", encoding="utf-8") as out:
        json.dump({"login": {"token": "desktop-token", "key": ACCOUNT_KEY,
                             "answers": [{"ok": run_agent.SYNC_ACCOUNT_REPLY}]},
                   "web_api": WEB_API}, out)
    sync = run_sync.make_server_project(folder)
    log = open(os.path.join(folder, "server.log"), "w", encoding="utf-8")
    server = subprocess.Popen([sys.executable, "-u", os.path.join(HERE, "protocol_test_server.py"), "--cert",
                               os.path.join(folder, "e.pem"), "--key", os.path.join(folder, "k.pem"), "--record",
                               os.path.join(folder, "record.jsonl"), "--script", script, "--host", "auto",
                               "--port", str(run_agent.TLS_PORT), "--also-port", "443", "--also-port", "80",
                               "--drive", "C=" + drive, "--sync", sync],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, text=True,
                              start_new_session=True)
    log.close()
    listening = server.stdout.readline().split()
    web_api = server.stdout.readline().split()
    if len(listening) != 2 or len(web_api) != 2 or web_api[0] != "web_api":
        run_agent.stop_group(server)
        raise run_agent.Failure("the protocol test server did not start (see %s)" % os.path.join(folder, "server.log"))
    host = listening[1]
    return server, host, "http://%s:%s/" % (host, web_api[1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    parser.add_argument("--sandbox", help="the sandbox folder (default: desktop-sandbox in the build folder)")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        print("run_desktop: no display (DISPLAY is not set): the agent's windows need one", file=sys.stderr)
        return 1
    build = os.path.abspath(args.build)
    (program, setup, library), missing = run_agent.built_programs(build)
    if missing:
        print("run_desktop: %s is not built (cmake --build %s --target tarvo_run)" % (missing, build),
              file=sys.stderr)
        return 1
    root = os.path.abspath(args.sandbox or os.path.join(build, "desktop-sandbox"))
    shutil.rmtree(root, ignore_errors=True)
    server_folder = os.path.join(root, "server")
    os.makedirs(server_folder)
    # The display's key stays where the session keeps it: the sandbox has a home of its own.
    xauthority = os.environ.get("XAUTHORITY") or os.path.join(os.path.expanduser("~"), ".Xauthority")
    env = run_agent.sandbox_environment(root)
    if os.path.isfile(xauthority):
        env["XAUTHORITY"] = xauthority
    drive = env["TARVO_DRIVE_C"]
    server = agent = None
    interrupted = []

    def end_agent(number, frame):
        # The first Ctrl-C ends the agent as a log-off does; a second one kills it.
        interrupted.append(number)
        if agent is not None and agent.poll() is None:
            agent.send_signal(signal.SIGTERM if len(interrupted) == 1 else signal.SIGKILL)

    signal.signal(signal.SIGINT, end_agent)
    signal.signal(signal.SIGTERM, end_agent)
    try:
        thumbprint = run_agent.make_certificate(server_folder)
        server, host, web_api = start_server(server_folder, drive)
        print("run_desktop: protocol test server on %s (web API %s)" % (host, web_api), flush=True)
        installed = run_agent.install_program(drive, program, library)
        run_agent.run([setup, "--deployment", thumbprint, web_api], env=env)
        output = open(os.path.join(root, "agent.log"), "w", encoding="utf-8")
        agent = subprocess.Popen([installed], stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                 env=env, cwd=root, start_new_session=True)
        output.close()
        print("run_desktop: the agent started (pid %d) on display %s; sign in as %s with the password %s" %
              (agent.pid, env["DISPLAY"], EMAIL, PASSWORD), flush=True)
        print("run_desktop: it ends with the tray menu's Shutdown (or Ctrl-C here); the sandbox is %s" % root,
              flush=True)
        while True:
            try:
                code = agent.wait()
                break
            except InterruptedError:
                continue
        print("run_desktop: the agent ended (exit code %d)%s" %
              (code, " after Ctrl-C" if interrupted else ""), flush=True)
        return code
    except run_agent.Failure as failure:
        print("run_desktop failed: %s" % failure, file=sys.stderr, flush=True)
        return 1
    finally:
        if agent is not None:
            run_agent.stop_group(agent)
        if server is not None:
            run_agent.stop_group(server)


if __name__ == "__main__":
    sys.exit(main())
