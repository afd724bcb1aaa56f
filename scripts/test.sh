#!/usr/bin/env bash
# Builds and runs every test: the whole suite (GL suites in a real window under
# Xvfb), the detailed-listing build's listing suites, the whole suite again
# built with AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz
# targets for a bounded time. Each stage prints its wall time at its end, and
# the command ends with every stage's time and, on its last line, how many
# tests were skipped because ../shared/levels (the real levels) is absent.
#
# --also-without-levels  before the whole suite, run it once with the real
#                        levels hidden (VELL_SHARED_LEVELS set to an empty
#                        folder), as on a clone without ../shared: every test
#                        that needs them must skip, and any failure fails the
#                        command. CI passes it.
set -euo pipefail
also_without_levels=0
for arg in "$@"; do
    case "$arg" in
    --also-without-levels) also_without_levels=1 ;;
    *)
        echo "test.sh: unknown argument $arg (known: --also-without-levels)" >&2
        exit 2
        ;;
    esac
done
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

# Stage times: stage_end NAME prints the wall time since the last stage ended
# and keeps it for the summary.
stage_names=()
stage_seconds=()
stage_started=$(date +%s.%N)
stage_end() {
    local now took
    now=$(date +%s.%N)
    took=$(awk -v a="$stage_started" -v b="$now" 'BEGIN { printf "%.1f", b - a }')
    stage_names+=("$1")
    stage_seconds+=("$took")
    echo "== $1: ${took} s"
    stage_started=$now
}
command_started=$stage_started

bash scripts/install-deps.sh

# One X server for every GL suite of this run.
xvfb_pid=""
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
display_number=$((90 + RANDOM % 100))
while [ -e "/tmp/.X${display_number}-lock" ]; do display_number=$((display_number + 1)); done
Xvfb ":${display_number}" -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":${display_number}"
for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X${display_number}" ] && break
    sleep 0.1
done

# Runs ctest in build folder $1 with the further arguments; every suite writes
# a report of its tests into $1/test-reports, and the tests skipped there for
# lack of the real levels are added to level_skips (benchmarks, which exit 77
# then, to bench_skips).
level_skips=0
bench_skips=0
run_suites() {
    local build=$1
    shift
    rm -rf "$build/test-reports"
    mkdir -p "$build/test-reports"
    (cd "$build" && GTEST_OUTPUT="xml:$build/test-reports/" \
        ctest --output-on-failure -j"$jobs" "$@") | tee "$build/test-reports/ctest.log"
    local skipped
    skipped=$(cat "$build"/test-reports/*.xml 2>/dev/null |
        grep -c '<skipped message="[^"]*shared/levels' || true)
    level_skips=$((level_skips + skipped))
    skipped=$(grep -c '\*\*\*Skipped' "$build/test-reports/ctest.log" || true)
    bench_skips=$((bench_skips + skipped))
}

stage_end "packages and X server"

echo "== Build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
stage_end "build"

if [ "$also_without_levels" = 1 ]; then
    echo "== Every suite with the real levels hidden"
    no_levels=$(mktemp -d /tmp/vell-no-levels-XXXXXX)
    kept_level_skips=$level_skips
    kept_bench_skips=$bench_skips
    VELL_SHARED_LEVELS=$no_levels run_suites "$root/build"
    echo "Without the real levels: every suite passed; $((level_skips - kept_level_skips)) tests" \
        "and $((bench_skips - kept_bench_skips)) benchmark programs skipped."
    level_skips=$kept_level_skips
    bench_skips=$kept_bench_skips
    rmdir "$no_levels"
    stage_end "suites without the real levels"
fi

echo "== Every suite"
run_suites "$root/build"
stage_end "suites"

echo "== Detailed listing build"
cmake -S . -B build-verbose -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELL_VERBOSE=ON -DVELL_BENCH=OFF >/dev/null
# Only the suites labelled "listing" check the listing; they are built and run here.
mapfile -t listing < <(cd build-verbose && ctest -N -L listing | sed -n 's/^ *Test *#[0-9]*: *//p')
if [ "${#listing[@]}" -eq 0 ]; then
    echo "no suite carries the label listing" >&2
    exit 1
fi
cmake --build build-verbose -j"$jobs" --target "${listing[@]}"
stage_end "listing build"
run_suites "$root/build-verbose" -L listing
stage_end "listing suites"

echo "== Sanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVELL_SANITIZE=ON -DVELL_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
stage_end "sanitizer build"
# Leaks fail a suite; what stays reachable at exit is not one. The GL driver's own blocks are suppressed.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 LSAN_OPTIONS=suppressions=$root/tests/lsan_suppressions.txt:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suites "$root/build-asan"
stage_end "sanitizer suites"

if [ -f fuzz/run.sh ]; then
    echo "== Fuzzing"
    bash fuzz/run.sh
    stage_end "fuzzing (build and run)"
fi

echo "== Stage times"
for k in "${!stage_names[@]}"; do
    printf '%8s s  %s\n' "${stage_seconds[$k]}" "${stage_names[$k]}"
done
printf '%8s s  %s\n' "$(awk -v a="$command_started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')" \
    "the whole command ($jobs jobs)"
if [ "$level_skips" -gt 0 ] || [ "$bench_skips" -gt 0 ]; then
    echo "All tests that ran passed, but $level_skips tests were skipped for lack of ../shared/levels" \
        "and $bench_skips benchmark programs were skipped (real levels or display absent)."
else
    echo "All tests passed (none skipped for lack of ../shared/levels)."
fi
