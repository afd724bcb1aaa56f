#!/usr/bin/env bash
# Builds and runs every test: the whole suite (GL suites in a real window under
# Xvfb), the detailed-listing build's listing suites, the whole suite again
# built with AddressSanitizer and UndefinedBehaviorSanitizer, and the fuzz
# targets for a bounded time.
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

echo "== Build and run every suite"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
(cd build && ctest --output-on-failure -j"$jobs")

echo "== Detailed listing build"
cmake -S . -B build-verbose -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELL_VERBOSE=ON -DVELL_BENCH=OFF >/dev/null
# Only the suites that check the listing are built and run here.
cmake --build build-verbose -j"$jobs" --target level_test geometry_test texture_conversion_test \
    textures_gl_test
(cd build-verbose && ctest --output-on-failure -j"$jobs" -L listing)

echo "== Sanitizer build"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVELL_SANITIZE=ON -DVELL_BENCH=OFF >/dev/null
cmake --build build-asan -j"$jobs"
# By design nothing is freed at exit, so leak detection is off.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-asan && ctest --output-on-failure -j"$jobs")

if [ -f fuzz/run.sh ]; then
    echo "== Fuzzing"
    bash fuzz/run.sh
fi
echo "All tests passed."
