#!/usr/bin/env python3
"""The test groups as CTest runs them: a stand-in test program (it lists and runs its tests as a
GoogleTest program does) registered by tools/test_groups.py, then run by CTest."""

import os
import subprocess
import sys
import tempfile
import textwrap

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "test_groups.py")

PROGRAM = textwrap.dedent('''\
    #!/usr/bin/env python3
    import sys
    SUITES = {"Alpha": ["One", "Two", "New"], "Beta": ["Fails", "Passes"], "Gamma": ["DISABLED_Off", "On"]}
    if "--gtest_list_tests" in sys.argv:
        for suite, cases in SUITES.items():
            print(suite + ".")
            for case in cases:
                print("  " + case)
        sys.exit(0)
    wanted = next(a for a in sys.argv if a.startswith("--gtest_filter=")).split("=", 1)[1].split(":")
    failed = False
    for name in wanted:
        print("[ RUN      ] " + name)
        if "Fails" in name:
            print("[  FAILED  ] " + name)
            failed = True
        else:
            print("[       OK ] " + name)
    sys.exit(1 if failed else 0)
''')

GROUPS = textwrap.dedent('''\
    # a comment
    fake fake:Alpha#1 Alpha.One
    fake fake:Alpha#1 Alpha.Two
    fake fake:Alpha#1 Alpha.Gone
    fake fake:Beta#2 Beta.Fails
    fake fake:Beta#2 Beta.Passes
    fake fake:Gamma#3 Gamma.DISABLED_Off
    fake fake:Gamma#3 Gamma.On
    other other:Alpha#4 Alpha.New
    other other:Alpha#4 Alpha.One
''')

# A test program under ThreadSanitizer whose tests start threads or not (a child process, the
# program again, for Child.Threads).
THREADS_PROGRAM = textwrap.dedent('''\
    #include <pthread.h>
    #include <stdio.h>
    #include <stdlib.h>
    #include <string.h>
    static void* nothing(void* argument) { return argument; }
    static void one_thread(void) { pthread_t t; pthread_create(&t, NULL, nothing, NULL); pthread_join(t, NULL); }
    int main(int argc, char** argv) {
      if (argc > 1 && strcmp(argv[1], "--gtest_list_tests") == 0) {
        puts("Plain.\\n  Alone\\n  AloneToo\\n  Fails\\nThreads.\\n  Start\\nChild.\\n  Threads");
        return 0;
      }
      if (argc > 1 && strcmp(argv[1], "child") == 0) { one_thread(); return 0; }
      const char* test = argc > 1 ? argv[1] + strlen("--gtest_filter=") : "";
      if (strcmp(test, "Threads.Start") == 0) one_thread();
      if (strcmp(test, "Child.Threads") == 0) {
        char command[4200];
        snprintf(command, sizeof command, "%s child", argv[0]);
        if (system(command) != 0) return 1;
      }
      return strcmp(test, "Plain.Fails") == 0;
    }
''')

# Test sources, some of whose tests start processes.
SOURCES = {
    "support/Run.h": textwrap.dedent('''\
        #pragma once
        // Output() runs a command: popen( in a comment is no call.
        #include <cstdio>
        #include <string>
        inline std::string Output(const std::string& command) {
          FILE* pipe = popen(command.c_str(), "r");
          pclose(pipe);
          return "";
        }
        inline std::string Twice(const std::string& c) { return Output(c) + Output(c); }
        inline int Quiet(int a) { return a + 1; }
        class RunsInSetUp : public ::testing::Test {
         protected:
          void SetUp() override { Twice("true"); }
        };
        class RunsOnRequest : public ::testing::Test {
         protected:
          RunsOnRequest() : value_(Quiet(1)) {}
          std::string Ask() { return Output("true"); }
          int value_;
        };
    '''),
    "a/a_test.cpp": textwrap.dedent('''\
        #include "Run.h"
        #include <unistd.h>
        static void Helper() { Twice("x"); }
        TEST(Plain, CallsTheHeadersFunction) { Output("true"); }
        TEST(Plain, CallsTheFilesHelper) { Helper(); }
        TEST(Plain, Forks) { if (fork() == 0) _exit(0); }
        TEST(Plain, Quiet) { EXPECT_EQ(Quiet(1), 2); }
        TEST_F(RunsInSetUp, Any) {}
        class Fixture : public RunsInSetUp {};
        TEST_F(Fixture, Any) {}
        class Derived : public Fixture {};
        TEST_F(Derived, Any) {}
        class Member : public RunsOnRequest {};
        TEST_F(Member, CallsTheMethod) { Ask(); }
        TEST_F(Member, DoesNot) { EXPECT_EQ(value_, 2); }
    '''),
    "b/b_test.cpp": textwrap.dedent('''\
        #include "Run.h"
        static const std::string kAtStart = Output("true");
        TEST(Static, Any) {}
    '''),
}

# A JUnit report of a grouped run of the program above.
REPORT = textwrap.dedent('''\
    <?xml version="1.0" encoding="UTF-8"?>
    <testsuite name="fake" tests="4">
    <testcase name="fake:Alpha#1" status="run" time="4.3"><system-out>[ RUN      ] Alpha.One
    [       OK ] Alpha.One (120 ms)
    [ RUN      ] Alpha.Two
    [       OK ] Alpha.Two (4000 ms)
    </system-out></testcase>
    <testcase name="fake:Beta#2" status="fail" time="0.2"><failure message="Failed"/><system-out>[       OK ] Beta.Passes (5 ms)
    [  FAILED  ] Beta.Fails (3 ms)
    </system-out></testcase>
    <testcase name="Alpha.New" status="run" time="0.3"/>
    <testcase name="Gamma.On" status="run" time="0.1"/>
    </testsuite>
''')


def main():
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory() as folder:
        program = os.path.join(folder, "fake")
        with open(program, "w") as f:
            f.write(PROGRAM)
        os.chmod(program, 0o755)
        groups = os.path.join(folder, "groups.txt")
        with open(groups, "w") as f:
            f.write(GROUPS)
        registration = os.path.join(folder, "fake_tests.cmake")
        subprocess.run([sys.executable, TOOL, "discover", "--executable", program, "--program", "fake",
                        "--workdir", folder, "--groups=" + groups, "--properties=TIMEOUT,30,LABELS,threads",
                        "--out", registration], check=True)
        with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as f:
            f.write(f"include([=[{registration}]=])\n")

        listed = subprocess.run(["ctest", "-N"], cwd=folder, capture_output=True, text=True).stdout
        names = [line.split(":", 1)[1].strip() for line in listed.splitlines() if line.strip().startswith("Test")
                 and ":" in line]
        # The groups of this program whose tests exist, less a test gone from the program and a disabled
        # one; every test the file does not group runs alone, under its own name.
        check(sorted(names) == sorted(["fake:Alpha#1", "fake:Beta#2", "Alpha.New", "Gamma.DISABLED_Off (Disabled)",
                                       "Gamma.On"]), f"registered: {names}")
        labelled = subprocess.run(["ctest", "-N", "-L", "threads"], cwd=folder, capture_output=True,
                                  text=True).stdout
        check("fake:Alpha#1" in labelled and "Alpha.New" in labelled, "the properties reach every test")

        run = subprocess.run(["ctest", "--output-on-failure"], cwd=folder, capture_output=True, text=True)
        out = run.stdout
        check(run.returncode != 0, "a failing group fails the run")
        # The failing member is named in what CTest shows of the failed group.
        check("[  FAILED  ] Beta.Fails" in out, "the failing test is named:\n" + out)
        check("Passed" in next((l for l in out.splitlines() if "Test #" in l and "fake:Alpha#1" in l), ""), "the passing group")

        # The list written again from a report of this grouped run: a group's members are measured by
        # the times GoogleTest printed for them; a member over the longest time, or of a group that
        # failed, stays alone.
        report = os.path.join(folder, "report.xml")
        with open(report, "w") as f:
            f.write(REPORT)
        sources = os.path.join(folder, "sources")
        os.mkdir(sources)
        written = os.path.join(folder, "written.txt")
        subprocess.run([sys.executable, TOOL, "write", "--build", folder, "--junit", report, "--tests", sources, "--longest", "3",
                        "--out", written], check=True, capture_output=True)
        with open(written) as f:
            rows = [line.split() for line in f if not line.startswith("#")]
        check(sorted(row[2] for row in rows) == ["Alpha.New", "Alpha.One", "Gamma.On"]
              and len({row[1] for row in rows}) == 1, f"written from a grouped report: {rows}")

        # Without a groups file every test runs alone.
        subprocess.run([sys.executable, TOOL, "discover", "--executable", program, "--program", "fake",
                        "--workdir", folder, "--groups=", "--out", registration], check=True)
        listed = subprocess.run(["ctest", "-N"], cwd=folder, capture_output=True, text=True).stdout
        check("Total Tests: 7" in listed and "fake:" not in listed, "ungrouped:\n" + listed)

        # A list of tests left out: each is registered neither alone nor in its group; a group left with
        # one member registers it alone.
        left_out = os.path.join(folder, "left_out.txt")
        with open(left_out, "w") as f:
            f.write("fake Alpha.Two\nfake Gamma.On\nother Alpha.New\n")
        subprocess.run([sys.executable, TOOL, "discover", "--executable", program, "--program", "fake",
                        "--workdir", folder, "--groups=" + groups, "--leave-out=" + left_out,
                        "--out", registration], check=True)
        listed = subprocess.run(["ctest", "-N"], cwd=folder, capture_output=True, text=True).stdout
        names = [line.split(":", 1)[1].strip() for line in listed.splitlines() if line.strip().startswith("Test")
                 and ":" in line]
        check(sorted(names) == sorted(["Alpha.One", "fake:Beta#2", "Alpha.New", "Gamma.DISABLED_Off (Disabled)"]),
              f"registered with tests left out: {names}")

    # The list of tests that start no thread, measured in a run of a program under ThreadSanitizer: a test
    # that starts a thread, or whose child process (the program again) does, stays; one that fails or
    # does not report stays; a test that starts none is listed.
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "threads.c")
        with open(source, "w") as f:
            f.write(THREADS_PROGRAM)
        program = os.path.join(folder, "threads")
        subprocess.run(["cc", "-fsanitize=thread", "-o", program, source, "-lpthread"], check=True)
        registration = os.path.join(folder, "threads_tests.cmake")
        subprocess.run([sys.executable, TOOL, "discover", "--executable", program, "--program", "threads",
                        "--workdir", folder, "--properties=LABELS,threads", "--out", registration], check=True)
        with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as f:
            f.write(f"include([=[{registration}]=])\n")
        written = os.path.join(folder, "single.txt")
        subprocess.run([sys.executable, TOOL, "single-threaded", "--build", folder, "--out", written], check=True,
                       capture_output=True)
        with open(written) as f:
            rows = [line.split() for line in f if not line.startswith("#")]
        check(rows == [["threads", "Plain.Alone"], ["threads", "Plain.AloneToo"]], f"single-threaded: {rows}")

    # Which tests start processes, from their sources: through a helper of a test header (a function,
    # a method, a fixture whose set-up does), a helper of the file, or in the body; a static initialiser
    # that does keeps the whole file alone. A test that only includes such a header starts none.
    with tempfile.TemporaryDirectory() as folder:
        for name, text in SOURCES.items():
            os.makedirs(os.path.dirname(os.path.join(folder, name)), exist_ok=True)
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        sys.path.insert(0, HERE)
        import test_groups
        suites, tests = test_groups.tests_starting_processes(folder)
        check(suites == {"Static"}, f"suites kept alone: {suites}")
        check(tests == {"Plain.CallsTheHeadersFunction", "Plain.CallsTheFilesHelper", "Plain.Forks",
                        "RunsInSetUp.Any", "Fixture.Any", "Derived.Any", "Member.CallsTheMethod"}, f"tests kept alone: {sorted(tests)}")

    # The thread build's sources of a program: a file whose every test the list names goes; a file with
    # one test it does not name, a file of helpers only, a file of parameterised tests, and the tests of
    # another program of the same names do not make a file go; a commented-out test is no test.
    with tempfile.TemporaryDirectory() as folder:
        files = {
            "all_listed.cpp": "TEST(Quiet, One) {}\nTEST_F(QuietFixture,\n       Two) {}\n/*\nTEST(Loud, Commented) {}\n*/\n",
            "one_not.cpp": "TEST(Quiet, Three) {}\nTEST(Loud, Four) {}\n",
            "helpers.cpp": "int Helper() { return 1; }\n",
            "param.cpp": "TEST_P(Quiet, One) {}\n",
            "other_program.cpp": "TEST(Elsewhere, Five) {}\n",
        }
        for name, text in files.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        listed = os.path.join(folder, "single.txt")
        with open(listed, "w") as f:
            f.write("# comment\nprog Quiet.One\nprog QuietFixture.Two\nprog Quiet.Three\nother Elsewhere.Five\n")
        paths = [os.path.join(folder, name) for name in files]
        kept = subprocess.run([sys.executable, TOOL, "thread-sources", "--program", "prog", "--leave-out", listed]
                              + paths, capture_output=True, text=True, check=True).stdout.split(";")
        check(sorted(os.path.basename(p) for p in kept) == ["helpers.cpp", "one_not.cpp", "other_program.cpp", "param.cpp"],
              f"thread build's sources: {kept}")
        every = subprocess.run([sys.executable, TOOL, "thread-sources", "--program", "prog", "--leave-out", listed,
                                paths[0]], capture_output=True, text=True, check=True).stdout.split(";")
        check(every == [paths[0]], f"a program all of whose files would go keeps them: {every}")

    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
