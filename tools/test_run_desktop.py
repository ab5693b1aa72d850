#!/usr/bin/env python3
"""tools/run_desktop.py as a person uses it, on a display of its own (Xvfb with openbox and trayer): the
new installation opens the set-up wizard; signed in, the licence accepted and the backup skipped, the
agent logs in to the protocol test server; Ctrl-C ends the agent as a log-off does, and then the server.

Usage: test_run_desktop.py BUILD_DIR SANDBOX_DIR. Exits 77 (skipped) when Xvfb, openbox or xdotool is
missing.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SKIPPED = 77

# Where the wizard's controls are in its window (its steps have one size: 600x543 pixels at the display's
# 96 dots per inch), from the steps' templates: the licence step's "I understand and accept" choice, the
# options step's "Skip for now" choice and the steps' Next button.
ACCEPT_THE_LICENCE = (50, 431)
SKIP_THE_BACKUP = (59, 238)
NEXT = (438, 524)


class Failure(Exception):
    pass


def wait_for(what, check, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = check()
        if found:
            return found
        time.sleep(0.25)
    raise Failure("%s did not happen within %d s" % (what, seconds))


class Display:
    """An X display of its own, with a window manager and a tray."""

    def __init__(self):
        self.processes = []
        read, write = os.pipe()
        self.processes.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))
        os.close(write)
        with os.fdopen(read) as number:
            self.name = ":" + number.readline().strip()
        if self.name == ":":
            raise Failure("Xvfb did not start")
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("XAUTHORITY", None)
        self.processes.append(self.start(["openbox", "--sm-disable"]))
        if shutil.which("trayer"):
            self.processes.append(self.start(["trayer", "--edge", "bottom", "--align", "right", "--SetDockType",
                                              "true", "--transparent", "false"]))

    def start(self, command):
        return subprocess.Popen(command, env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                start_new_session=True)

    def xdotool(self, *arguments):
        done = subprocess.run(["xdotool"] + list(arguments), env=self.env, capture_output=True, text=True)
        return done.stdout.split() if done.returncode == 0 else []

    def window(self, name):
        found = self.xdotool("search", "--onlyvisible", "--name", name)
        return found[0] if found else None

    def click(self, window, place):
        self.xdotool("mousemove", "--window", window, str(place[0]), str(place[1]), "click", "1")

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def recorded(record_path, text):
    try:
        with open(record_path, encoding="utf-8") as record:
            return text in record.read()
    except FileNotFoundError:
        return False


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, sandbox = (os.path.abspath(argument) for argument in sys.argv[1:])
    for program in ("Xvfb", "openbox", "xdotool"):
        if not shutil.which(program):
            print("test_run_desktop: skipped: %s is not installed" % program)
            return SKIPPED
    display = Display()
    desktop = None
    output = tempfile.TemporaryFile(mode="w+", encoding="utf-8")
    record = os.path.join(sandbox, "server", "record.jsonl")
    try:
        desktop = subprocess.Popen([sys.executable, "-u", os.path.join(HERE, "run_desktop.py"), "--build", build,
                                    "--sandbox", sandbox], env=display.env, stdin=subprocess.DEVNULL,
                                   stdout=output, stderr=subprocess.STDOUT)
        # A new installation: no account, so the set-up wizard, its first step with the user name's field
        # focused.
        wait_for("the set-up wizard's window", lambda: display.window("Tarvo Desktop Agent - Agent Setup"), 90)
        time.sleep(1)
        display.xdotool("type", "--delay", "20", "ann@example.com")
        display.xdotool("key", "Tab")
        display.xdotool("type", "--delay", "20", "Tarvo-trial-1")
        display.xdotool("key", "Return")
        wait_for("the licence's request", lambda: recorded(record, '"getEULA"'), 60)
        time.sleep(2)
        wizard = display.window("Agent Setup")
        display.click(wizard, ACCEPT_THE_LICENCE)
        time.sleep(0.5)
        display.click(wizard, NEXT)
        wait_for("the licence's acceptance and the computer's capabilities",
                 lambda: recorded(record, '"getComputerCapabilities"'), 60)
        time.sleep(2)
        wizard = display.window("Agent Setup")
        display.click(wizard, SKIP_THE_BACKUP)
        time.sleep(0.5)
        display.click(wizard, NEXT)
        wait_for("the agent's login to the server", lambda: recorded(record, "<login protocol="), 90)
        wait_for("the end of the wizard", lambda: display.window("Agent Setup") is None, 30)
        desktop.send_signal(signal.SIGINT)
        code = desktop.wait(60)
        output.seek(0)
        said = output.read()
        if code != 0 or "the agent ended (exit code 0) after Ctrl-C" not in said:
            raise Failure("run_desktop ended with %d after Ctrl-C:\n%s" % (code, said))
        server_gone = subprocess.run(["pgrep", "-f", os.path.join(sandbox, "server")], capture_output=True)
        if server_gone.returncode == 0:
            raise Failure("the protocol test server outlived run_desktop")
        print("test_run_desktop: the wizard signed in, the agent logged in and Ctrl-C ended both")
        return 0
    except (Failure, subprocess.TimeoutExpired) as failure:
        output.seek(0)
        print("test_run_desktop failed: %s\n%s" % (failure, output.read()), file=sys.stderr)
        return 1
    finally:
        # A second Ctrl-C kills the agent; run_desktop then stops the server.
        for _ in range(2):
            if desktop is None or desktop.poll() is not None:
                break
            desktop.send_signal(signal.SIGINT)
            try:
                desktop.wait(30)
            except subprocess.TimeoutExpired:
                pass
        display.close()
        output.close()


if __name__ == "__main__":
    sys.exit(main())
