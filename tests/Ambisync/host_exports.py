#!/usr/bin/env python3
"""Fails when the sync library needs a function of the Windows layer that the program loading it does not
export: the module binds to the host's copy of the layer, so such a call would leave the module unloadable.

Usage: host_exports.py NM MODULE HOST LAYER (nm, the library, the program, the layer's archive).
The names are compared as sets: the layer's archive lists tens of thousands of symbols in a checking build.
"""
import re
import subprocess
import sys

LINE = re.compile(r"^[0-9a-f]* *[A-Za-z] ([^@ ]+)")


def symbols(nm, *args):
    """The symbol names nm lists with the given options, version suffixes cut off."""
    result = subprocess.run([nm, *args], capture_output=True, text=True)
    if result.returncode != 0:
        sys.exit(f"{nm} {' '.join(args)} failed: {result.stderr.strip()}")
    return {m.group(1) for m in map(LINE.match, result.stdout.splitlines()) if m}


def main():
    nm, module, host, layer = sys.argv[1:5]
    needed = symbols(nm, "-D", "--undefined-only", module)
    exported = symbols(nm, "-D", "--defined-only", host)
    ours = symbols(nm, "--defined-only", layer)
    missing = sorted((needed & ours) - exported)
    if missing:
        sys.exit("The host does not export these layer functions the module calls: " + ";".join(missing))


if __name__ == "__main__":
    main()
