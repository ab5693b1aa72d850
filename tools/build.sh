#!/usr/bin/env bash
# One entry for a fresh machine: installs what is missing, configures, builds, then
#   run  - runs the agent program's command-line help (Harrowmere help)
#   test - runs every test
#   build - builds only
# BUILD_DIR (default: build) and JOBS (default: number of cores) may be set.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
what="${1:-build}"

bash tools/deps.sh

build_dir="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}" "${launcher[@]}" >/dev/null
cmake --build "$build_dir" -j "$jobs"

case "$what" in
  build) ;;
  run)
    # The help ends with "press [Enter]": fed from /dev/null. Without a terminal of its own (setsid) the
    # program's console is this script's output and input, so the run ends by itself.
    setsid -w "$build_dir/src/TarvoClient/Harrowmere" help </dev/null ;;
  test)
    cd "$build_dir"
    ctest --output-on-failure -j "$jobs" --timeout 300 ;;
  *)
    echo "usage: tools/build.sh [build|run|test]" >&2; exit 2 ;;
esac
