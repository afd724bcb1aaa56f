#!/usr/bin/env bash
# Builds and runs every test: the whole suite (GL suites in a real window under
# Xvfb), the detailed-listing build's listing suites, the whole suite again
# built with AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz
# targets for a bounded time. Ends by saying how many tests were skipped
# because ../shared/levels (the real levels) is absent.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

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

echo "== Build and run every suite"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
run_suites "$root/build"

echo "== Detailed listing build"
cmake -S . -B build-verbose -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELL_VERBOSE=ON -DVELL_BENCH=OFF >/dev/null
# Only the suites labelled "listing" check the listing; they are built and run here.
mapfile -t listing < <(cd build-verbose && ctest -N -L listing | sed -n 's/^ *Test *#[0-9]*: *//p')
if [ "${#listing[@]}" -eq 0 ]; then
    echo "no suite carries the label listing" >&2
    exit 1
fi
cmake --build build-verbose -j"$jobs" --target "${listing[@]}"
run_suites "$root/build-verbose" -L listing

echo "== Sanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVELL_SANITIZE=ON -DVELL_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
# By design nothing is freed at exit, so leak detection is off.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suites "$root/build-asan"

if [ -f fuzz/run.sh ]; then
    echo "== Fuzzing"
    bash fuzz/run.sh
fi
if [ "$level_skips" -gt 0 ] || [ "$bench_skips" -gt 0 ]; then
    echo "All tests that ran passed, but $level_skips tests were skipped for lack of ../shared/levels" \
        "and $bench_skips benchmark programs were skipped (real levels or display absent)."
else
    echo "All tests passed (none skipped for lack of ../shared/levels)."
fi
