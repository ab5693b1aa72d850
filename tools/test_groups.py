#!/usr/bin/env python3
"""Which GoogleTest tests run together in one process, and the CTest registration of a test program.

Every test used to be a process of its own; under the sanitizers a process start costs a fair share of a
short test. Tests listed together in the groups file (tests/support/test_groups.txt) run as one CTest
test, one process, with a filter that names each of them; every other test runs alone. The file is
written from measured times, so a test it has never seen (a new one, a renamed one) runs alone until
the file is written again.

  discover  (run by the build after a test program is linked, and by CTest when the groups file is
            newer than what it wrote) lists the program's tests and writes the CTest file that
            registers them: each group of the file whose tests still exist as one test, the others
            alone.
  write     reads the JUnit reports of runs ("ctest --output-junit FILE"; of an ungrouped run, a build
            configured with -DTARVO_TEST_GROUPS=OFF, or of a grouped one, whose groups' output gives
            each member's time: CTest keeps only 1 KiB of a passed test's output unless
            --test-output-size-passed asks for more) and the build's test list, and writes the groups file:
            the tests of one program that passed, quickly, in every report, packed suite by suite
            into groups whose measured times add up to at most the budget. A suite stays alone when
            one of its tests starts processes (its source file forks, spawns or execs, itself or
            through a test header), or when the file of kept-alone suites names it.
  single-threaded
            runs the thread tests of a ThreadSanitizer build configured with -DTARVO_TEST_GROUPS=OFF
            (every test alone, none left out), counting the threads each test starts in the processes
            under the sanitizer (tools/threads_started.c, preloaded), and writes the list of the tests
            that passed without starting one (tests/support/single_thread_tests.txt). The thread
            checker finds nothing where only one thread runs: the ThreadSanitizer build leaves those
            tests out (discover --leave-out), the AddressSanitizer build runs them as before.
  thread-sources
            (run when a thread build is configured) names the sources of a thread test program that the
            ThreadSanitizer build compiles: a source whose every test that list names is left out, as
            nothing of it would run there. A source with no test of its own (helpers, fixtures), or with
            parameterised or typed tests (whose registered names the list spells otherwise), is kept.
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# A name the filter cannot spell exactly: the filter's own separators and wildcards.
FILTER_SPECIAL = re.compile(r"[-:*?]")

# What in a test source (or a test header it includes) starts another process.
PROCESS_MARKERS = re.compile(
    r"\bfork\s*\(|\bvfork\s*\(|\bexec[lv]p?e?\s*\(|\bposix_spawnp?\s*\(|\bpopen\s*\(|\bstd::system\s*\(|"
    r"(?<![\w.:>])system\s*\(\s*\"|\bCreateProcess[AW]?\s*\(|\bShellExecute(Ex)?[AW]?\s*\(|\bunshare\s*\(|"
    r"\bclone\s*\(|\bForkedChild\b")
TEST_MACRO = re.compile(r"^\s*(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\s*\(\s*(\w+)\s*,\s*(\w+)\s*\)", re.M)
LOCAL_INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def cmake_quote(text):
    """A CMake bracket argument holding text exactly."""
    level = 1
    while "]" + "=" * level + "]" in text + "]":
        level += 1
    return "[" + "=" * level + "[" + text + "]" + "=" * level + "]"


def read_groups(path, program):
    """The groups of one program in the groups file, as (name, [tests]) in the file's order."""
    groups = {}
    order = []
    if not path or not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            fields = line.split()
            if len(fields) != 3:
                raise SystemExit(f"{path}:{number}: expected '<program> <group> <test>', got: {line}")
            prog, group, test = fields
            if prog != program:
                continue
            if group not in groups:
                groups[group] = []
                order.append(group)
            groups[group].append(test)
    return [(g, groups[g]) for g in order]


def list_tests(executable, workdir, timeout):
    """The program's tests in its own order: (full name, disabled)."""
    try:
        run = subprocess.run([executable, "--gtest_list_tests"], cwd=workdir, capture_output=True, text=True,
                             timeout=timeout)
    except subprocess.TimeoutExpired:
        raise SystemExit(f"listing the tests of {executable} took more than {timeout} s")
    if run.returncode != 0:
        raise SystemExit(f"listing the tests of {executable} failed ({run.returncode}):\n{run.stdout}{run.stderr}")
    tests = []
    suite = None
    for line in run.stdout.splitlines():
        if not line.strip():
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip().rstrip(".")
        elif suite is not None:
            name = suite + "." + line.split("#")[0].strip()
            disabled = suite.startswith("DISABLED_") or suite.split("/")[-1].startswith("DISABLED_") or \
                line.strip().startswith("DISABLED_")
            tests.append((name, disabled))
    return tests


def read_program_tests(path, program):
    """The tests of one program that a list of "<program> <test>" lines names."""
    named = set()
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                fields = line.split("#")[0].split()
                if len(fields) == 2 and fields[0] == program:
                    named.add(fields[1])
    return named


def discover(args):
    args.executable = os.path.abspath(args.executable)
    tests = list_tests(args.executable, args.workdir, args.timeout)
    left_out = read_program_tests(args.leave_out, args.program)
    tests = [(name, off) for name, off in tests if name not in left_out]
    known = {name for name, _ in tests}
    disabled = {name for name, off in tests if off}
    groups = []
    grouped = set()
    for group, members in read_groups(args.groups, args.program):
        members = [t for t in members if t in known and t not in disabled and t not in grouped and
                   not FILTER_SPECIAL.search(t)]
        if len(members) > 1:
            groups.append((group, members))
            grouped.update(members)
    properties = " ".join(cmake_quote(p) for p in args.properties.split(",") if p) if args.properties else ""
    exe = cmake_quote(args.executable)
    skipped = cmake_quote(r"\[  SKIPPED \]")
    workdir = cmake_quote(args.workdir)
    lines = [f"# Written by tools/test_groups.py from the tests of {args.program}: do not edit."]
    if left_out:
        lines.append(f"# Not registered (they start no second thread): {len(left_out)} tests of {args.leave_out}")
    for name, off in tests:
        if name in grouped:
            continue
        test = cmake_quote(name)
        lines.append(f"add_test({test} {exe} {cmake_quote('--gtest_filter=' + name)} --gtest_also_run_disabled_tests)")
        lines.append(f"set_tests_properties({test} PROPERTIES WORKING_DIRECTORY {workdir} "
                     f"SKIP_REGULAR_EXPRESSION {skipped} {properties})")
        if off:
            lines.append(f"set_tests_properties({test} PROPERTIES DISABLED TRUE)")
    for group, members in groups:
        test = cmake_quote(group)
        # A failing member is named by the test program's own "[  FAILED  ]" lines in the output.
        lines.append(f"add_test({test} {exe} {cmake_quote('--gtest_filter=' + ':'.join(members))})")
        lines.append(f"set_tests_properties({test} PROPERTIES WORKING_DIRECTORY {workdir} {properties})")
    text = "\n".join(lines) + "\n"
    temporary = args.out + ".new"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temporary, args.out)


# --- writing the groups file ---------------------------------------------------------------------------

# A group's CTest name ("<program>:<suites>#<n>") and the result line GoogleTest prints for each of its
# members.
GROUP_NAME = re.compile(r"^[^\s:]+:\S+#\d+$")
MEMBER_RESULT = re.compile(r"^\[\s*(OK|FAILED|SKIPPED)\s*\] (\S+) \((\d+) ms\)", re.M)


def measured(junit_files):
    """Per test name: (seconds, passed) over every report: the longest time; passed only if it passed
    (not skipped, not failed) in each report that ran it. A report of a grouped run counts too: each
    member of a group with the time and result GoogleTest printed for it, passed only if the group
    passed as well (a finding at the process's end belongs to none of them)."""
    result = {}

    def record(name, seconds, ok):
        before = result.get(name)
        if before:
            result[name] = (max(before[0], seconds), before[1] and ok)
        else:
            result[name] = (seconds, ok)

    for path in junit_files:
        for case in ET.parse(path).getroot().iter("testcase"):
            name = case.get("name")
            seconds = float(case.get("time") or 0)
            ok = case.get("status") == "run" and case.find("failure") is None and case.find("skipped") is None \
                and case.find("error") is None
            out = case.findtext("system-out") or ""
            if GROUP_NAME.match(name):
                if "[This part of the test output was removed" in out:
                    print(f"{path}: CTest cut the output of {name} short: the members it does not show are not "
                          "measured (run ctest with --test-output-size-passed 1000000)", file=sys.stderr)
                for member_result, member, milliseconds in MEMBER_RESULT.findall(out):
                    record(member, int(milliseconds) / 1000, ok and member_result == "OK")
                continue
            if "[  SKIPPED ]" in out:
                ok = False
            record(name, seconds, ok)
    return result


def build_tests(build):
    """Per program: its tests in CTest's order, from the build's test list."""
    run = subprocess.run(["ctest", "--show-only=json-v1"], cwd=build, capture_output=True, text=True, check=True)
    programs = {}
    for test in json.loads(run.stdout).get("tests", []):
        command = test.get("command") or []
        if len(command) < 2 or not command[1].startswith("--gtest_filter="):
            continue
        program = os.path.basename(command[0])
        names = command[1][len("--gtest_filter="):].split(":")
        programs.setdefault(program, []).extend(names)
    return programs


def body_end(text, start):
    """Where the braced block opening at text[start] ("{") closes; strings, characters and comments
    skipped."""
    depth = 0
    i = start
    n = len(text)
    while i < n:
        c = text[i]
        if c == "/" and text.startswith("//", i):
            i = text.find("\n", i)
            if i < 0:
                return n
        elif c == "/" and text.startswith("/*", i):
            i = text.find("*/", i + 2)
            if i < 0:
                return n
            i += 1
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i)
            delimiter = ")" + text[i + 2:open_paren] + '"'
            i = text.find(delimiter, open_paren)
            if i < 0:
                return n
            i += len(delimiter) - 1
        elif c in "\"'":
            i += 1
            while i < n and text[i] != c:
                i += 2 if text[i] == "\\" else 1
        elif c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return i
        i += 1
    return n


# A name followed by "(": a function's definition or a call, and what is neither.
NAME_PAREN = re.compile(r"(?<![\w.>:~])(~?[A-Za-z_]\w*)\s*\(")
NOT_A_FUNCTION = {"if", "for", "while", "switch", "catch", "return", "sizeof", "decltype", "alignof",
                  "static_assert", "alignas", "noexcept", "throw", "new", "delete", "defined"}
# What may stand between a function's parameters and its body.
FUNCTION_TAIL = re.compile(r"^(?:\s|const\b|noexcept\b(?:\s*\([^)]*\))?|override\b|final\b|mutable\b|"
                           r"->\s*[\w:<>,*&\s]+|:[^;{}]*)*$")
CLASS_HEAD = re.compile(r"\b(?:class|struct)\s+(\w+)(?:\s+final)?\s*(?::[^;{}()]*)?\{")
# The fixture's own steps: a process started in one starts for every test of the fixture.
LIFECYCLE = {"SetUp", "TearDown", "SetUpTestSuite", "TearDownTestSuite", "SetUpTestCase", "TearDownTestCase"}


def closing_paren(text, start):
    """Where the parenthesis opening at text[start] closes (or -1)."""
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "(":
            depth += 1
        elif text[i] == ")":
            depth -= 1
            if depth == 0:
                return i
        elif text[i] in ";{}":
            return -1
    return -1


def definitions(text):
    """The functions, classes and tests defined in a source: (kind, name, head, brace, end), kind
    "class", "function" or "test" (name "Suite.Case"); head is where the definition's text starts, brace
    its opening brace, end its closing one. Members of classes are among the functions."""
    found = []
    tests = set()
    for macro in TEST_MACRO.finditer(text):
        brace = text.find("{", macro.end())
        if brace >= 0:
            found.append(("test", f"{macro.group(1)}.{macro.group(2)}", macro.start(), brace, body_end(text, brace)))
            tests.add(macro.start() + len(macro.group(0)) - len(macro.group(0).lstrip()))
    for head in CLASS_HEAD.finditer(text):
        brace = head.end() - 1
        found.append(("class", head.group(1), head.start(), brace, body_end(text, brace)))
    for call in NAME_PAREN.finditer(text):
        name = call.group(1)
        if name in NOT_A_FUNCTION or name.startswith(("TEST", "TYPED_TEST")):
            continue
        close = closing_paren(text, call.end() - 1)
        if close < 0:
            continue
        brace = text.find("{", close)
        if brace < 0 or not FUNCTION_TAIL.match(text[close + 1:brace]):
            continue
        found.append(("function", name, call.start(), brace, body_end(text, brace)))
    return found


def code_only(text):
    """The source with its comments and preprocessor lines blanked out (positions kept)."""
    def blank(match):
        return re.sub(r"[^\n]", " ", match.group(0))
    return re.sub(r"//[^\n]*|/\*.*?\*/|^[ \t]*#[^\n]*", blank, text, flags=re.S | re.M)


def process_findings(text, names):
    """What starts processes in a source, given the names (of functions and classes of the headers it
    includes) that do: (names, tests, whole). names: its own functions and classes that start processes
    (a function or method whose body does, a class whose constructor, fixture steps or members
    do); tests: the tests ("Suite.Case") whose body does, or whose fixture does; whole: something outside
    any definition does (a static initialiser), and the whole file's suites stay alone."""
    text = code_only(text)
    defs = definitions(text)
    known = set(names)
    own, tests = set(), set()
    whole = False
    classes = [d for d in defs if d[0] == "class"]
    while True:
        pattern = PROCESS_MARKERS.pattern
        if known:
            pattern += "|" + "|".join(r"\b" + re.escape(n) + r"\b" for n in sorted(known))
        grown = False
        for marker in re.finditer(pattern, text):
            at = marker.start()
            inner = [d for d in defs if d[2] <= at <= d[4]]
            if not inner:
                whole = True
                continue
            kind, name, head, brace, end = min(inner, key=lambda d: d[4] - d[2])
            if kind == "test":
                tests.add(name)
                continue
            if kind == "function" and at == head and marker.group(0).strip().startswith(name):
                continue  # the function's own name where it is defined
            if kind == "function":
                owner = [c for c in classes if c[3] < head < c[4]]
                before = text[:head].rstrip()
                # A constructor, a destructor or a fixture step runs for every test of its class; so does
                # what a constructor's initialiser list runs (a name after ":" or ",").
                if owner and (name.lstrip("~") == owner[-1][1] or name in LIFECYCLE or
                              (before.endswith((",", ":")) and not before.endswith("::"))):
                    target = owner[-1][1]
                else:
                    target = name
            else:
                target = name
            if target not in known:
                known.add(target)
                own.add(target)
                grown = True
        if not grown:
            break
    # A test whose fixture starts processes starts them too.
    for kind, name, head, brace, end in defs:
        if kind == "test" and name.split(".")[0] in known:
            tests.add(name)
    return own, tests, whole


def tests_starting_processes(tests_root):
    """What starts processes, from the test sources: (suites, tests). A test ("Suite.Case") is named when
    its body, or its fixture, starts one, itself or through a function or class of the file or of a test
    header it includes; a suite is named when its file starts processes outside any function (a static
    initialiser)."""
    exported = {}

    def header_names(path, seen):
        """The names of a header (and of the headers it includes) whose use starts processes, and whether
        including it does (a static initialiser)."""
        if path in exported:
            return exported[path]
        if path in seen:
            return set(), False
        seen.add(path)
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            return set(), False
        names, whole = set(), False
        for included in local_includes(path, text):
            more, starts = header_names(included, seen)
            names |= more
            whole = whole or starts
        own, _, starts = process_findings(text, names)
        exported[path] = (names | own, whole or starts)
        return exported[path]

    def local_includes(path, text):
        for include in LOCAL_INCLUDE.findall(text):
            for base in (os.path.dirname(path), os.path.join(tests_root, "support"), tests_root):
                candidate = os.path.normpath(os.path.join(base, include))
                if os.path.isfile(candidate):
                    yield candidate
                    break

    suites, tests = set(), set()
    for folder, _, files in os.walk(tests_root):
        for name in files:
            if not name.endswith(".cpp"):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            names, whole = set(), False
            for header in local_includes(path, text):
                more, starts = header_names(header, {path})
                names |= more
                whole = whole or starts
            _, file_tests, starts = process_findings(text, names)
            whole = whole or starts
            tests |= file_tests
            if whole:
                suites.update(m.group(1) for m in TEST_MACRO.finditer(text))
    return suites, tests


def suite_of(test):
    """The fixture's name of a test ("Prefix/Suite.Case/3" -> "Suite")."""
    return test.split(".")[0].split("/")[-1]


def case_of(test):
    """A test as its source names it ("Prefix/Suite.Case/3" -> "Suite.Case")."""
    return suite_of(test) + "." + test.split(".", 1)[1].split("/")[0]


def read_kept_alone(path):
    alone = set()
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.split("#")[0].strip()
                if line:
                    alone.add(line)
    return alone


def write(args):
    times = measured(args.junit)
    programs = build_tests(args.build)
    alone_suites, alone_tests = tests_starting_processes(args.tests)
    alone_suites |= read_kept_alone(args.kept_alone)
    lines = [
        "# Tests that run together, one process per group: <program> <group> <test>.",
        "# Written by tools/test_groups.py write from measured times: do not edit by hand; a test not",
        "# listed here runs alone. See that script for how to write it again.",
    ]
    count = 0
    for program in sorted(programs):
        # Suites in the program's order, each with its tests that may join a group.
        suites = []
        for test in programs[program]:
            seconds, ok = times.get(test, (None, False))
            fit = ok and seconds is not None and seconds <= args.longest and suite_of(test) not in alone_suites \
                and case_of(test) not in alone_tests and not FILTER_SPECIAL.search(test)
            suite = test.split(".")[0]
            if not suites or suites[-1][0] != suite:
                suites.append((suite, []))
            if fit:
                suites[-1][1].append((test, seconds))
        groups = []
        current, total = [], 0.0

        def close():
            nonlocal current, total
            if len(current) > 1:
                groups.append(current)
            current, total = [], 0.0

        for suite, members in suites:
            # A suite that fits no more into the open group starts its own; a suite longer than the
            # budget is cut into pieces.
            suite_total = sum(s for _, s in members)
            if current and total + suite_total > args.budget:
                close()
            for test, seconds in members:
                if current and total + seconds > args.budget:
                    close()
                current.append(test)
                total += seconds
        close()
        for group in groups:
            names = []
            for test in group:
                suite = test.split(".")[0]
                if suite not in names:
                    names.append(suite)
            label = "+".join(names)
            if len(label) > 80:
                label = f"{names[0]}+{len(names) - 1}more"
            count += 1
            label = f"{program}:{label}#{count}"
            lines.extend(f"{program} {label} {test}" for test in group)
    temporary = args.out + ".new"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(temporary, args.out)
    print(f"{count} groups written to {args.out}")


def single_threaded(args):
    """Writes the list of the tests that start no thread in the thread build (see the module's text)."""
    build = os.path.abspath(args.build)
    registered = build_tests(build)
    here = os.path.dirname(os.path.abspath(__file__))
    with tempfile.TemporaryDirectory() as folder:
        counter = os.path.join(folder, "threads_started.so")
        subprocess.run(["cc", "-shared", "-fPIC", "-O1", "-o", counter, os.path.join(here, "threads_started.c"),
                        "-ldl"], check=True)
        reports = os.path.join(folder, "reports")
        os.mkdir(reports)
        junit = os.path.abspath(args.junit) if args.junit else os.path.join(folder, "run.xml")
        environment = dict(os.environ, TARVO_THREADS_STARTED=reports,
                           LD_PRELOAD=" ".join(filter(None, [os.environ.get("LD_PRELOAD"), counter])))
        subprocess.run(["ctest", "-L", "threads", "-j", str(args.jobs), "--timeout", "300",
                        "--test-output-size-passed", "1000000", "--output-junit", junit],
                       cwd=build, env=environment, stdout=subprocess.DEVNULL)
        started = {}
        for name in os.listdir(reports):
            with open(os.path.join(reports, name), encoding="utf-8", errors="replace") as f:
                for line in f:
                    fields = line.rsplit(None, 1)
                    if len(fields) == 2 and fields[1].isdigit():
                        started[fields[0]] = started.get(fields[0], 0) + int(fields[1])
        passed = {name for name, (_, ok) in measured([junit]).items() if ok}
    lines = [
        "# Tests that start no second thread: the ThreadSanitizer build leaves them out: <program> <test>.",
        "# Written by tools/test_groups.py single-threaded: do not edit by hand; a test not listed here",
        "# runs in that build. See that script for how to write it again.",
    ]
    count = 0
    for program in sorted(registered):
        for test in registered[program]:
            # Only a test measured alone, passed, and reported by its process: one that failed may not have
            # reached its threads, and one whose process wrote nothing is not known to start none.
            if test in passed and started.get(test) == 0:
                lines.append(f"{program} {test}")
                count += 1
    kept = sum(len(tests) for tests in registered.values()) - count
    temporary = args.out + ".new"
    with open(temporary, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(temporary, args.out)
    print(f"{count} tests start no thread ({kept} do, or were not measured), written to {args.out}")


def thread_sources(args):
    """Prints the sources of a thread test program that the thread build compiles (see the module's
    text), separated by semicolons, a CMake list."""
    left_out = read_program_tests(args.leave_out, args.program)
    kept = []
    for path in args.sources:
        with open(path, encoding="utf-8", errors="replace") as f:
            text = code_only(f.read())
        macros = list(TEST_MACRO.finditer(text))
        plain = all(re.match(r"\s*TEST(_F)?\s*\(", m.group(0)) for m in macros)
        if not macros or not plain or any(f"{m.group(1)}.{m.group(2)}" not in left_out for m in macros):
            kept.append(path)
    # A program none of whose tests would run keeps its sources: it still builds, and runs nothing.
    print(";".join(kept or args.sources), end="")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    d = sub.add_parser("discover", help="write the CTest file of one test program")
    d.add_argument("--executable", required=True)
    d.add_argument("--program", required=True, help="the program's name in the groups file")
    d.add_argument("--workdir", required=True)
    d.add_argument("--groups", default="", help="the groups file (none: every test alone)")
    d.add_argument("--properties", default="", help="CTest properties of every test, separated by commas")
    d.add_argument("--leave-out", default="", help="a list of tests not to register (<program> <test> lines)")
    d.add_argument("--timeout", type=float, default=60)
    d.add_argument("--out", required=True)
    w = sub.add_parser("write", help="write the groups file from measured runs")
    w.add_argument("--build", required=True, help="the build folder whose tests the reports measured")
    w.add_argument("--junit", action="append", required=True, help="a JUnit report of a run (ungrouped or grouped)")
    w.add_argument("--tests", required=True, help="the tests' source folder")
    w.add_argument("--kept-alone", default="", help="a file of suites that must run alone, one a line")
    # The times are CTest's of tests run alone (each with its process's start and end, 2-3 s of a test
    # under the sanitizers at a load of 3 a core) or GoogleTest's of the members of a group.
    w.add_argument("--budget", type=float, default=15.0, help="seconds the times of one group add up to")
    w.add_argument("--longest", type=float, default=5.0, help="a test measured longer runs alone")
    w.add_argument("--out", required=True)
    t = sub.add_parser("single-threaded", help="write the list of the tests that start no thread")
    t.add_argument("--build", required=True, help="a ThreadSanitizer build configured with -DTARVO_TEST_GROUPS=OFF")
    t.add_argument("--jobs", type=int, default=4)
    t.add_argument("--junit", default="", help="keep the run's JUnit report here (its times serve write)")
    t.add_argument("--out", required=True)
    s = sub.add_parser("thread-sources", help="name the sources of a thread test program the thread build compiles")
    s.add_argument("--program", required=True)
    s.add_argument("--leave-out", required=True, help="the list of tests the thread build leaves out")
    s.add_argument("sources", nargs="+")
    args = parser.parse_args()
    {"discover": discover, "write": write, "single-threaded": single_threaded,
     "thread-sources": thread_sources}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
