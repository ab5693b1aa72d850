#!/usr/bin/env python3
"""Keeps the seams of the tree where they belong.

1. System code calls the Windows names: outside src/platform no source calls POSIX or a stand-in
   library directly for a Windows facility (open, stat, lstat, statvfs, fork, flock, dlopen, getenv,
   localtime_r, and the pthread_, inotify_, curl_ and pcre2_ families). Only calls count: a name inside a
   longer identifier (fopen, _wopen, CreateFile, OpenProcess), a member call (stream.open(...)), a
   declaration, a comment or a string literal is not a call.
2. Includes never run upward: Core (with the engine bases, Core/engine) includes nothing above it; the
   scoreboard nothing but Core (it reaches the configuration through Core/ConfigurationReach.h);
   config (the settings store publishes through the scoreboard) nothing of the pipes, the protocol or
   app; the pipes (the engines' inter-process messaging) and the protocol (with its network side,
   protocol/network) nothing of each other, of the share index or of app; the backup configuration
   (below the share index, which asks it what to take, and above the protocol, through which it asks
   the server) nothing of the pipes, the storage side, the share index or app; the storage side of the
   file push (shadow copies) and the share index (FileSystem, with the share storage engine in
   FileSystem/share: volumes, node trees, scans) nothing of the file transfer or app; the file transfer
   (transfer: the delta library and records, document signatures) nothing of the file push pipeline
   (transfer/push), which builds on it, on the share index and on the storage side; neither of the two
   anything of app; app and the web API (account: on Core, config and the scoreboard and nothing else of
   the agent; the user interface's set-up wizard and the frame build on it) nothing of each other; the
   server request handlers (services: the service families and the file inbox, on everything below them) nothing of
   app or the web API, and nothing below them includes them; the desktop integration (desktop:
   the shell extension's and the Office add-in's side, on everything below it but the server request
   handlers) nothing of them, of app, the web API or the user interface, and nothing below it
   includes it; the sync-engine host (synchost: the library's host and the project-sync service and
   client, above the file push) nothing of the desktop integration, the request handlers, the user
   interface, the frame, app or the web API, and nothing below it includes it; the program's
   pictures (pictures) nothing of the agent, and neither Core nor the scoreboard includes them; the user
   interface (src/TarvoClient/ui, with its set-up and project-sync dialogs) nothing of the frame or app,
   and nothing below it includes it (it reaches the running agent through what it is handed); the sync
   library (src/Ambisync) and the shadow-copy library (src/Umbrakit) nothing of the agent
   (src/TarvoClient), nor of each other; the brand plug-in (src/TarvoBrand) nothing of the agent but the
   brand interface and the pictures, the shell restarter (src/Shellbounce) nothing of it; nothing else
   includes the libraries and programs of their own, but the agent the sync library's interface header
   (db/AmbisyncInterface.h). Inside the sync library the tiers run base <- windows <- db <- store <-
   command <- the engine and interface at its top: no file includes one of a tier above its own. Every
   folder under src/ but the Windows layer has its row in the table of folders (FOLDERS) and every
   subsystem its row of what it must not include (UPWARD): a folder or subsystem without one is a
   finding, so that a new folder takes its place among the floors before anything is built in it.
3. Qt is the layer's: outside src/platform no source includes a Qt header (<QWidget>, <QtCore/...>).
4. One definition per name: no two headers of src/ define a class, struct or union of one name at
   global scope (outside every namespace).

The check covers src/ only: tests set up their fixtures with POSIX calls on purpose.

Usage: check_layer_seams.py [--root DIR]   (DIR holds src/; default: the tree this script lies in)
Exit status 0 when the tree keeps its seams, 1 with one line per finding otherwise.
"""

import argparse
import os
import re
import sys

# Calls that only the Windows layer makes: exact names, and families by prefix.
FORBIDDEN_CALLS = {"open", "stat", "lstat", "statvfs", "fork", "flock", "dlopen", "getenv", "localtime_r"}
FORBIDDEN_PREFIXES = ("pthread_", "inotify_", "curl_", "pcre2_")

# Known findings that are allowed, each with its reason: (path under the root, call name or family
# prefix, reason). A reason starting "TEMPORARY: being moved" marks a call that another change removes;
# the exception goes with it.
EXCEPTIONS = []  # none at present

SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp")
HEADER_SUFFIXES = (".h", ".hh", ".hpp")

# Words after which a name followed by "(" is still a call rather than a declaration.
CALL_CONTEXT_WORDS = {"return", "else", "do", "case", "throw", "co_return", "co_await", "co_yield",
                      "not", "and", "or"}

IDENTIFIER = re.compile(r"[A-Za-z_][A-Za-z0-9_]*")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)
QT_INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*<((?:Q[A-Z][A-Za-z0-9_]*|Qt[A-Za-z0-9_]*/[^>]*))>', re.MULTILINE)


def strip_comments_and_literals(text):
    """The text with comments, string and character literals blanked out; line breaks are kept, so
    positions keep their line numbers. Preprocessor include names survive (they are matched on the
    original text)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        nxt = text[i + 1] if i + 1 < n else ""
        if c == "/" and nxt == "/":
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":  # a continued comment line
                    out.append(" \n")
                    i += 2
                    continue
                out.append(" ")
                i += 1
            continue
        if c == "/" and nxt == "*":
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append("".join("\n" if ch == "\n" else " " for ch in text[i:end]))
            i = end
            continue
        raw = re.match(r'(?:u8|u|U|L)?R"([^()\\ ]{0,16})\(', text[i:i + 24])
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            close = text.find(")" + raw.group(1) + '"', i + raw.end())
            end = n if close < 0 else close + len(raw.group(1)) + 2
            out.append("".join("\n" if ch == "\n" else " " for ch in text[i:end]))
            i = end
            continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            end = min(j + 1, n)
            out.append(" " * (end - i))
            i = end
            continue
        out.append(c)
        i += 1
    return "".join(out)


def forbidden_name(name):
    if name in FORBIDDEN_CALLS:
        return name
    for prefix in FORBIDDEN_PREFIXES:
        if name.startswith(prefix):
            return prefix
    return None


def calls_in(code):
    """(line, name, family) of each forbidden call in comment-free code."""
    found = []
    for match in IDENTIFIER.finditer(code):
        family = forbidden_name(match.group(0))
        if not family:
            continue
        after = code[match.end():].lstrip()
        if not after.startswith("("):
            continue
        before = code[:match.start()].rstrip()
        if before.endswith(".") or before.endswith("->"):
            continue  # a member of some object
        if before.endswith("::"):
            word = re.search(r"([A-Za-z_][A-Za-z0-9_]*)$", before[:-2].rstrip())
            if word and word.group(1) != "std":
                continue  # another class's or namespace's function of that name
        else:
            word = re.search(r"([A-Za-z_][A-Za-z0-9_]*)$", before)
            if word and word.group(1) not in CALL_CONTEXT_WORDS:
                continue  # a declaration: "int open(...)"
        line = code.count("\n", 0, match.start()) + 1
        found.append((line, match.group(0), family))
    return found


def folder_of(relative):
    """The folder of a path under the root, as the table names it (under src/, without "src/")."""
    parts = relative.split("/")
    return "/".join(parts[1:-1]) if parts[:1] == ["src"] else None


def subsystem_of(relative):
    """The subsystem of a file (or of a file an include names) by its folder's row in FOLDERS; None for the
    Windows layer, for a path outside src/ and for a folder the table does not know (check() reports such a
    folder itself)."""
    folder = folder_of(relative)
    return FOLDERS.get(folder) if folder is not None else None


def sync_tier_of(relative):
    """The tier of a file of the sync library (base, windows, db, store, command or top for the engine and
    interface at the library's top), or None outside the library."""
    parts = relative.split("/")
    if parts[:2] != ["src", "Ambisync"]:
        return None
    return parts[2] if len(parts) > 3 and parts[2] in SYNC_TIERS else "top"


# Every folder under src/ but the Windows layer (src/platform, which every folder may include) and the
# subsystem it is. A folder with no row is a finding: a new folder gets its row, and its place among the
# floors, before anything in it is built.
FOLDERS = {
    "TarvoClient": "program",
    "TarvoClient/Core": "core", "TarvoClient/Core/engine": "core",
    "TarvoClient/pictures": "pictures",
    "TarvoClient/scoreboard": "scoreboard",
    "TarvoClient/config": "config",
    "TarvoClient/pipes": "pipes",
    "TarvoClient/protocol": "protocol", "TarvoClient/protocol/network": "protocol",
    "TarvoClient/backup": "backup",
    "TarvoClient/storage": "storage",
    "TarvoClient/FileSystem": "filesystem", "TarvoClient/FileSystem/share": "filesystem",
    "TarvoClient/transfer": "transfer",
    "TarvoClient/transfer/push": "push",
    "TarvoClient/synchost": "synchost",
    "TarvoClient/services": "services",
    "TarvoClient/desktop": "desktop",
    "TarvoClient/account": "account",
    "TarvoClient/ui": "ui", "TarvoClient/ui/setup": "ui", "TarvoClient/ui/sync": "ui",
    "TarvoClient/frame": "frame",
    "TarvoClient/app": "app",
    "Ambisync": "sync", "Ambisync/base": "sync", "Ambisync/windows": "sync", "Ambisync/db": "sync",
    "Ambisync/store": "sync", "Ambisync/command": "sync", "Ambisync/engine": "sync",
    "Umbrakit": "umbrakit",
    "TarvoBrand": "brand",
    "Shellbounce": "shellbounce",
}
AGENT = {subsystem for folder, subsystem in FOLDERS.items() if folder.startswith("TarvoClient")}
# The programs and plug-ins of their own: nothing of another part of the tree includes them, but the
# agent the interface header of the sync library, which its host loads at run time and drives through it.
SEPARATE = {"sync", "umbrakit", "brand", "shellbounce"}
LIBRARY_INTERFACES = {"src/Ambisync/db/AmbisyncInterface.h"}

# The sync library's tiers from the bottom: a file includes nothing of a tier above its own.
SYNC_TIERS = ["base", "windows", "db", "store", "command", "top"]

# Which subsystems a subsystem must not include; every subsystem has its row.
UPWARD = {
    "core": {"frame", "desktop", "services", "config", "scoreboard", "pipes", "protocol", "storage", "app", "program", "filesystem", "account",
             "transfer", "push", "backup", "ui", "synchost", "pictures"},
    "pictures": AGENT - {"pictures"},
    "config": {"frame", "desktop", "services", "pipes", "protocol", "storage", "app", "program", "filesystem", "account", "transfer", "push",
               "backup", "ui", "synchost"},
    "scoreboard": {"frame", "desktop", "services", "config", "pipes", "protocol", "storage", "app", "program", "filesystem", "account", "transfer",
                   "push", "backup", "ui", "synchost", "pictures"},
    "pipes": {"frame", "desktop", "services", "protocol", "storage", "app", "program", "filesystem", "account", "transfer", "push",
              "backup", "ui", "synchost"},
    "protocol": {"frame", "desktop", "services", "pipes", "storage", "app", "program", "filesystem", "account", "transfer", "push", "backup", "ui",
                 "synchost"},
    "backup": {"frame", "desktop", "services", "pipes", "storage", "app", "program", "filesystem", "account", "transfer", "push", "ui",
               "synchost"},
    "storage": {"frame", "desktop", "services", "app", "program", "account", "transfer", "push", "ui", "synchost"},
    "filesystem": {"frame", "desktop", "services", "app", "program", "account", "transfer", "push", "ui", "synchost"},
    "transfer": {"frame", "desktop", "services", "app", "program", "account", "push", "ui", "synchost"},
    "push": {"frame", "desktop", "services", "app", "program", "account", "ui", "synchost"},
    "synchost": {"frame", "desktop", "services", "app", "program", "account", "ui"},
    "services": {"frame", "desktop", "app", "program", "account", "ui"},
    "desktop": {"frame", "services", "app", "program", "account", "ui"},
    "account": AGENT - {"core", "scoreboard", "config", "account"},
    "ui": {"frame", "program", "app"},
    "frame": {"app", "program"},
    "app": {"program", "account"},
    "program": set(),
    "sync": AGENT | {"umbrakit"},
    "umbrakit": AGENT | {"sync"},
    "brand": AGENT - {"config", "pictures"},
    "shellbounce": set(AGENT),
}
for _subsystem, _above in UPWARD.items():
    _above |= SEPARATE - {_subsystem}


def include_target(root, relative, name):
    """The subsystem an include names and the file it finds (None when none): resolved beside the
    including file, then against the include roots of the tree; by its folders when no file is found."""
    here = os.path.dirname(os.path.join(root, relative))
    for base in (here, os.path.join(root, "src", "TarvoClient"), os.path.join(root, "src", "Ambisync"),
                 os.path.join(root, "src", "Umbrakit"), os.path.join(root, "src", "platform", "include")):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            found = os.path.relpath(candidate, root).replace(os.sep, "/")
            return subsystem_of(found), found
    return subsystem_of("src/TarvoClient/" + name) if "/" in name else None, None


# The head of a class, struct or union definition (what stands before its "{"): its name is the last
# word before a base clause, a template argument list or the brace, after any export macro.
CLASS_HEAD = re.compile(r"^(?:typedef\s+)?(?:template\s*<[^{};]*>\s*)?(?:class|struct|union)\s+"
                        r"(?:alignas\s*\([^)]*\)\s*)?(?:\[\[[^\]]*\]\]\s*)*((?:[A-Za-z_]\w*\s*)+)(?::(?!:)|$|<)")


def blank_preprocessor_lines(code):
    """The code with its preprocessor lines (and their continuations) emptied; line breaks are kept."""
    out = []
    continued = False
    for line in code.split("\n"):
        if continued or line.lstrip().startswith("#"):
            continued = line.rstrip().endswith("\\")
            out.append("")
        else:
            out.append(line)
    return "\n".join(out)


def global_classes(text):
    """(name, line) of each class, struct or union the text defines at global scope: outside every
    namespace, class and function (an extern "C" block is global too). Declarations without a body and
    enums do not count."""
    code = blank_preprocessor_lines(strip_comments_and_literals(text))
    scopes = []
    head_start = 0
    found = []
    for i, c in enumerate(code):
        if c == ";":
            head_start = i + 1
        elif c == "{":
            head = " ".join(code[head_start:i].split())
            kind = "other"
            if re.match(r"^(?:inline\s+)?namespace\b", head):
                kind = "namespace"
            elif re.match(r"^extern\s*$", head):  # extern "C", its literal blanked
                kind = "extern"
            elif not head.startswith("enum"):
                match = CLASS_HEAD.match(head)
                if match:
                    kind = "class"
                    words = [word for word in match.group(1).split() if word != "final"]
                    if words and all(scope == "extern" for scope in scopes):
                        found.append((words[-1], code.count("\n", 0, i) + 1))
            scopes.append(kind)
            head_start = i + 1
        elif c == "}":
            if scopes:
                scopes.pop()
            head_start = i + 1
    return found


def duplicate_definitions(root):
    """One finding for each further header of src/ that defines a global class name another header
    defines: two classes of one name in one program break the one-definition rule."""
    first = {}
    findings = []
    for folder, dirs, files in os.walk(os.path.join(root, "src")):
        dirs.sort()
        for file in sorted(files):
            if not file.endswith(HEADER_SUFFIXES):
                continue
            relative = os.path.relpath(os.path.join(folder, file), root).replace(os.sep, "/")
            with open(os.path.join(folder, file), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for name, line in global_classes(text):
                if name in first:
                    findings.append(f"{relative}:{line}: class {name} is defined here and in {first[name]}; "
                                    f"one global name has one definition (rename one or put it in a namespace)")
                else:
                    first[name] = f"{relative}:{line}"
    return findings


def excepted(relative, family, used):
    for index, (path, name, _reason) in enumerate(EXCEPTIONS):
        if path == relative and name == family:
            used.add(index)
            return True
    return False


def table_findings():
    """The faults of the tables themselves: a subsystem with no row of its own in UPWARD."""
    return [f"check_layer_seams.py: subsystem {subsystem} has no row in UPWARD; give it the subsystems it must "
            f"not include" for subsystem in sorted(set(FOLDERS.values()) - set(UPWARD))]


def check(root):
    findings = table_findings()
    used = set()
    source_root = os.path.join(root, "src")
    for folder, dirs, files in os.walk(source_root):
        dirs.sort()
        relative_folder = os.path.relpath(folder, root).replace(os.sep, "/")
        if relative_folder == "src/platform" or relative_folder.startswith("src/platform/"):
            dirs[:] = []
            continue
        if relative_folder != "src" and folder_of(relative_folder + "/-") not in FOLDERS:
            findings.append(f"{relative_folder}/: the folder is in no row of the seam table (FOLDERS in "
                            f"tools/check_layer_seams.py); give it its subsystem")
        for file in sorted(files):
            if not file.endswith(SOURCE_SUFFIXES):
                continue
            relative = relative_folder + "/" + file
            with open(os.path.join(folder, file), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for line, name, family in calls_in(strip_comments_and_literals(text)):
                if not excepted(relative, family, used):
                    findings.append(f"{relative}:{line}: {name}() is called outside the Windows layer; "
                                    f"call the Windows function instead")
            for match in QT_INCLUDE.finditer(text):
                line = text.count("\n", 0, match.start()) + 1
                findings.append(f"{relative}:{line}: #include <{match.group(1)}> is Qt, which only the Windows "
                                f"layer uses")
            own = subsystem_of(relative)
            own_tier = sync_tier_of(relative)
            for match in INCLUDE.finditer(text):
                target, found = include_target(root, relative, match.group(1))
                line = text.count("\n", 0, match.start()) + 1
                if own in AGENT and found in LIBRARY_INTERFACES:
                    continue
                if own in UPWARD and target in UPWARD[own]:
                    findings.append(f'{relative}:{line}: #include "{match.group(1)}" runs upward '
                                    f"({own} must not include {target})")
                    continue
                target_tier = sync_tier_of(found) if found else None
                if own_tier and target_tier and SYNC_TIERS.index(target_tier) > SYNC_TIERS.index(own_tier):
                    findings.append(f'{relative}:{line}: #include "{match.group(1)}" runs upward '
                                    f"(sync {own_tier} must not include sync {target_tier})")
    findings.extend(duplicate_definitions(root))
    stale = [EXCEPTIONS[i] for i in range(len(EXCEPTIONS)) if i not in used]
    return findings, stale


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    args = parser.parse_args(argv)
    if not os.path.isdir(os.path.join(args.root, "src")):
        print(f"check_layer_seams: no src/ under {args.root}", file=sys.stderr)
        return 2
    findings, stale = check(args.root)
    for path, name, reason in stale:
        print(f"note: the exception for {name} in {path} matches nothing any more ({reason})", file=sys.stderr)
    for finding in findings:
        print(finding)
    if findings:
        print(f"check_layer_seams: {len(findings)} finding(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
