#!/usr/bin/env bash
# The benchmarks of the agent's main road, each beside its reference in the same run, from the plain
# build (BUILD_DIR, default: build; configured as tools/build.sh build does):
#   push     - bench/agent_road_bench.py push: the agent program backing up PUSH_FILES (default 1000 10000)
#              small files, one agent each: its CPU per pushed file from /proc (and of the whole backup),
#              the log lines of the push list's arrival, the memory per waiting item and the CPU by
#              thread, beside cp -r, rsync -a and restic (where installed) on the same tree in the same
#              run, with the ratios and the growth from the smallest tree to the largest; before it the
#              components: bench/push_pipeline_bench's small-file backups of 1,000 and 10,000 files
#              (counter cpu_ms_per_file; each copy after the copier's own 1 s pause; beside cp -r,
#              cp_cpu_ms_per_file), a pass with nothing due and the storage report's tick with 1,000
#              and 10,000 waiting items (report and envelope, us_per_row)
#   scan     - bench/share_tree_bench: a scan of 10,000 files with its own pauses and the backup rules of
#              the service, its CPU beside find's (counters scan_cpu_ms, find_cpu_ms, find_stat_cpu_ms,
#              x_find, x_find_stat) and beside plain walks with one statx per entry, and with the entry's
#              extended-attribute list too (walk_stat_cpu_ms, walk_stat_list_cpu_ms, x_walk_stat_list);
#              the same scan without pauses beside them (scan_unpaused_cpu_ms, x_unpaused_walk_stat_list),
#              and the latter walk with the scan's pauses beside the scan (walk_paused_cpu_ms, x_walk_paused);
#              as many pauses with nothing between them (pauses_alone_cpu_ms) and the scan's CPU without
#              them over find's with stat (x_find_stat_net); the paced walk over find's with stat is the
#              floor of any scan that keeps the pauses (x_find_stat_floor)
#   send     - bench/chunked_send_bench: a 1 GiB file of noise sent in chunks with compression allowed,
#              beside a plain read+MD5+TLS sender (counter sender_cpu_ms)
#   restore  - bench/restore_bench: a 1 GiB restore through the session from the protocol test server
#              (counters cpu_ms and peak_rss_above_idle_mib) beside a plain TLS receive+MD5+write of the
#              same packets (TARVO_RESTORE_BENCH_MIB sets another size)
#   The agent program's data roads, run as a user runs it by bench/agent_data_bench.py (pinned to cores
#   0,1; AGENT_RUNS, default 1, repeats each), each figure beside its plain reference in the same run
#   and the ratio; the scan and restore parts run them after their components:
#     backup   - a whole backup of a BACKUP_MIB (default 1024) MiB delta candidate, then its delta backup:
#                the agent's CPU beside the plain read+MD5+TLS sender and the plain copy then sender,
#                and how many times the file's size it read
#     restore  - a restore of RESTORE_MIB (default 1024) MiB in 1 MiB chunks: the agent's CPU and peak
#                memory beside a plain TLS receive+MD5+write
#     scan     - the scan of SCAN_FILES (default 10000) files as the agent starts: its thread's CPU and
#                wake-ups beside a plain walk with the same calls and pauses, and the walk unpaced
#     download - the sync download of DOWNLOAD_FILES (default 2000) small files: the agent's CPU per file
#                beside cp -r
#   log      - bench/log_bench: one log line beside fputs+fflush and fopen+fputs+fclose
#   queue    - bench/request_queue_bench (8 workers beside 1, a plain mutex and condition variable
#              queue, and for the round trips' p99/p50 the machine's floor: a bare futex hand-off; the
#              repetitions of all of them interleaved, so that a drift of the machine's load weighs on
#              each side alike) and
#              bench/ambisync_pathcache (lookups through the path cache beside raw SQLite)
#   idle     - bench/agent_road_bench.py idle: the logged-in agent with nothing to do for IDLE_SECONDS
#              (default 600), its CPU from /proc and the threads that woke it, beside the test server;
#              the program runs from copies (run from the linker's own output it measured about twice
#              the CPU here)
#   change   - bench/agent_road_bench.py change: CHANGE_WRITES (default 20) files written in the sync
#              project, the time from each write to the server's commit (median, 90th percentile)
# Usage: tools/bench_main_road.sh [push|scan|send|restore|log|queue|idle|change ...] (none: all). JOBS (default 3)
# builds. BENCH_CPUS (e.g. 0,1) pins every benchmark and its references to those cores (taskset).
#
# A line that stands for what a user runs is a subcommand of bench/agent_road_bench.py (its docstring
# tells how to add one: a Trial with the server's steps, Meter for the agent's figures, reference_cpu
# for the references on the same data, compare to print them side by side); it gets its part here
# beside idle, change and push, building tarvo_run.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="$here/${BUILD_DIR:-build}"
jobs="${JOBS:-3}"
parts=("$@")
[ ${#parts[@]} -eq 0 ] && parts=(push scan send restore log queue idle change backup download)
if [ ! -f "$build_dir/build.ninja" ] && [ ! -f "$build_dir/Makefile" ]; then
  echo "no plain build in $build_dir: run tools/build.sh build first" >&2
  exit 2
fi
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$here" CCACHE_NOHASHDIR=1
fi
targets=()
for part in "${parts[@]}"; do
  case "$part" in
    push) targets+=(push_pipeline_bench tarvo_run) ;;
    scan) targets+=(share_tree_bench) ;;
    send) targets+=(chunked_send_bench) ;;
    restore) targets+=(restore_bench) ;;
    log) targets+=(log_bench) ;;
    queue) targets+=(request_queue_bench ambisync_pathcache) ;;
    idle|change) targets+=(tarvo_run) ;;
    backup|download) ;;
    *) echo "unknown part: $part" >&2; exit 2 ;;
  esac
done
for part in "${parts[@]}"; do
  case "$part" in
    backup|restore|scan|download) targets+=(tarvo_run road_references) ;;
  esac
done
cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}"
pin=()
[ -n "${BENCH_CPUS:-}" ] && pin=(taskset -c "$BENCH_CPUS")
for part in "${parts[@]}"; do
  case "$part" in
    push) "${pin[@]}" "$build_dir/bench/push_pipeline_bench" --benchmark_filter='PushPass|SmallFiles|StatusReport'
          # shellcheck disable=SC2086 # a list of counts
          "${pin[@]}" python3 "$here/bench/agent_road_bench.py" --build "$build_dir" push --files ${PUSH_FILES:-1000 10000} ;;
    scan) "${pin[@]}" "$build_dir/bench/share_tree_bench" --benchmark_filter='ScanOnly' ;;
    send) "${pin[@]}" "$build_dir/bench/chunked_send_bench" --benchmark_filter='PlainReadMd5|CompressionAllowed' ;;
    restore) "${pin[@]}" "$build_dir/bench/restore_bench" ;;
    log) "${pin[@]}" "$build_dir/bench/log_bench" ;;
    queue) "${pin[@]}" "$build_dir/bench/request_queue_bench" --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true \
             --benchmark_report_aggregates_only=true
           "${pin[@]}" "$build_dir/bench/ambisync_pathcache" ;;
    idle) "${pin[@]}" python3 "$here/bench/agent_road_bench.py" --build "$build_dir" idle --seconds "${IDLE_SECONDS:-600}" ;;
    change) "${pin[@]}" python3 "$here/bench/agent_road_bench.py" --build "$build_dir" change --writes "${CHANGE_WRITES:-20}" ;;
  esac
done
# The agent program's data roads (bench/agent_data_bench.py), after the components.
data=(python3 "$here/bench/agent_data_bench.py" --build "$build_dir")
for part in "${parts[@]}"; do
  case "$part" in
    backup) "${data[@]}" backup --mib "${BACKUP_MIB:-1024}" --runs "${AGENT_RUNS:-1}" ;;
    restore) "${data[@]}" restore --mib "${RESTORE_MIB:-1024}" --runs "${AGENT_RUNS:-1}" ;;
    scan) "${data[@]}" scan --files "${SCAN_FILES:-10000}" --runs "${AGENT_RUNS:-1}" ;;
    download) "${data[@]}" download --files "${DOWNLOAD_FILES:-2000}" --runs "${AGENT_RUNS:-1}" ;;
  esac
done
