#!/usr/bin/env bash
# One entry for a fresh machine: installs what is missing, configures, builds, then
#   run   - builds the agent program and what the run needs (target tarvo_run: no tests, no benchmarks)
#           and runs the agent's main job against the protocol test server on loopback
#           (tools/run_agent.py: log in, report the shares, back a folder up with a delta, restore a
#           file, list the folder, send a file by its path, refuse a path outside the shares, keep a
#           sync project in two-way sync and answer the desktop integration's status query; each step
#           as it happens)
#   desktop - builds what "run" builds and starts the interactive agent on this session's display as a
#           new installation, against the protocol test server (tools/run_desktop.py: the set-up
#           wizard first; ends when the agent does)
#   test  - builds the tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test,
#           then builds the thread-heavy test programs with ThreadSanitizer and runs them
#   build - builds the plain build only
# The plain build lies in BUILD_DIR (default: build); the checking builds of "test" beside it, in
# <BUILD_DIR>-asan and <BUILD_DIR>-tsan. JOBS (default: number of cores) and BUILD_TYPE (of the plain
# build, default: RelWithDebInfo) may be set.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
what="${1:-build}"
case "$what" in
  build|run|desktop|test) ;;
  *) echo "usage: tools/build.sh [build|run|desktop|test]" >&2; exit 2 ;;
esac

bash tools/deps.sh

build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"

# ccache, set up so that another clone of the tree (in another folder) hits the same cache: paths under
# the source root are hashed relative to it, and the build folder's own path is left out of the hash.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="$here"
  export CCACHE_NOHASHDIR=1
fi

# configure <folder> <cmake options...>: Ninja when it is there, for a folder not configured before (a
# folder keeps the generator it was made with).
configure() {
  local dir="$1"
  shift
  local generator=()
  if [ ! -f "$dir/CMakeCache.txt" ] && command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
  cmake -S . -B "$dir" "${generator[@]}" "${launcher[@]}" "$@" >/dev/null
}

# checking_build <folder> [cmake --build options...]: builds a checking build. Its libraries are
# compiled sixteen files to a unit (the top CMakeLists.txt); when that fails because two files of one
# library define the same file-local name, the compiler's error names the unit, so the cure is said too.
checking_build() {
  local dir="$1"
  shift
  local log="$dir/build-output.log"
  if cmake --build "$dir" "$@" 2>&1 | tee "$log"; then return 0; fi
  if grep -q 'Unity/unity_[0-9]*_cxx\.cxx' "$log" &&
     grep -qE 'redefinition of|conflicting declaration|ambiguating new declaration|is ambiguous' "$log"; then
    echo "build.sh: a merged unit (Unity/unity_N_cxx.cxx) failed: two files of one library define the same" \
      "file-local name (the error above names both). Make it one shared definition where it is the same" \
      "logic, give it a name of its own otherwise, or list the file in src/UnityExclusions.cmake." >&2
  fi
  return 1
}

case "$what" in
  build|run|desktop)
    configure "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
    if [ "$what" = run ]; then
      cmake --build "$build_dir" -j "$jobs" --target tarvo_run
      python3 tools/run_agent.py --build "$build_dir"
    elif [ "$what" = desktop ]; then
      cmake --build "$build_dir" -j "$jobs" --target tarvo_run
      exec python3 tools/run_desktop.py --build "$build_dir"
    else
      cmake --build "$build_dir" -j "$jobs"
    fi ;;
  test)
    # The checking builds are unoptimised (Debug): with the sanitizers' instrumentation an optimised
    # build costs several times as much to compile, and the tests are short. Both runs happen even when
    # the first one fails; the command fails when either does.
    failed=0
    # An undefined-behaviour report shows the stack that reached it.
    export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1"
    # Each stage says what it cost (wall, and the CPU time of everything it ran).
    TIMEFORMAT="stage %R s wall, %U s user, %S s sys"
    # The undefined-behaviour checks of null and misaligned pointers run in the thread build, not beside
    # AddressSanitizer: there every member access carries a check record of its own, which the address
    # checker pads and registers as a global of its own: with both sanitizers the test programs' data
    # grows about thirteen-fold (some 50 MB each, scanned by the leak checker at every process's end) and
    # their compile takes about a third longer. A null dereference the address build still reports as the
    # fault it causes.
    asan_dir="$build_dir-asan"
    echo "stage: ASan+UBSan build" >&2
    time {
      configure "$asan_dir" -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=address,undefined -DTARVO_NO_SANITIZE=null,alignment
      checking_build "$asan_dir" -j "$jobs"
    }
    echo "stage: ASan+UBSan tests" >&2
    time { (cd "$asan_dir" && ctest --output-on-failure -j "$jobs" --timeout 300) || failed=1; }

    tsan_dir="$build_dir-tsan"
    echo "stage: TSan build" >&2
    time {
      configure "$tsan_dir" -DCMAKE_BUILD_TYPE=Debug -DTARVO_SANITIZE=thread,null,alignment
      checking_build "$tsan_dir" -j "$jobs" --target tarvo_thread_tests
    }
    echo "stage: TSan tests" >&2
    time { (cd "$tsan_dir" && ctest --output-on-failure -j "$jobs" --timeout 300 -L threads) || failed=1; }
    exit "$failed" ;;
esac
