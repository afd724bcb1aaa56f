#!/usr/bin/env bash
# Fuzzes every target for a bounded time: configures a clang build with the
# fuzz targets (build-fuzz), builds them, writes the seed corpus (levels made
# by the level builder, plus the real levels of ../shared/levels when
# present, referenced where they lie), then runs the targets side by side.
# Fails on any crash, sanitizer report, leak, time-out or out-of-memory.
#
# VELL_FUZZ_SECONDS  seconds per target (default 30)
# VELL_FUZZ_BUILD    build folder (default build-fuzz beside the sources)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${VELL_FUZZ_BUILD:-$root/build-fuzz}
seconds=${VELL_FUZZ_SECONDS:-30}
jobs=$(nproc)
targets=(fuzz_load_level fuzz_scene)

cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELL_FUZZ=ON -DVELL_TESTS=OFF -DVELL_BENCH=OFF >/dev/null
build_targets=("${targets[@]}")
have_seeder=0
if cmake --build "$build" --target help | grep 'vell-fuzz-seeds' >/dev/null; then
    build_targets+=(vell-fuzz-seeds)
    have_seeder=1
fi
cmake --build "$build" -j"$jobs" --target "${build_targets[@]}"

# Seeds: built levels written afresh, real levels as links to where they lie.
seeds="$build/fuzz-seeds"
rm -rf "$seeds"
mkdir -p "$seeds/built" "$seeds/real"
if [ "$have_seeder" = 1 ]; then
    "$build/fuzz/vell-fuzz-seeds" "$seeds/built"
else
    echo "fuzz: no level builder in this build; seeding from real levels only"
fi
shared=${VELL_SHARED_LEVELS:-$root/../shared/levels}
if [ -d "$shared" ]; then
    for level in "$shared"/*.bsp; do
        [ -e "$level" ] && ln -s "$(cd "$(dirname "$level")" && pwd)/$(basename "$level")" "$seeds/real/"
    done
else
    echo "fuzz: $shared absent; no real levels among the seeds"
fi
echo "fuzz: $(ls "$seeds/built" | wc -l) built and $(ls "$seeds/real" | wc -l) real seed levels"

artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
# By design nothing is freed at exit, but each input's run frees what it
# made, so leaks are checked per input.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

pids=()
for target in "${targets[@]}"; do
    corpus="$build/corpus-${target#fuzz_}"
    mkdir -p "$corpus"
    "$build/fuzz/$target" "$corpus" "$seeds/built" "$seeds/real" \
        -dict="$root/fuzz/level.dict" -max_total_time="$seconds" -timeout=20 -max_len=4194304 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
        >"$build/$target.log" 2>&1 &
    pids+=($!)
done

failed=0
for k in "${!targets[@]}"; do
    target=${targets[$k]}
    if wait "${pids[$k]}"; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$target.log" | grep -o '[0-9]*$' || true)
        cov=$(grep -o 'cov: [0-9]*' "$build/$target.log" | tail -1 || true)
        echo "fuzz: $target passed: ${runs:-?} runs, ${cov:-no coverage line}, corpus $(ls "$build/corpus-${target#fuzz_}" | wc -l)"
    else
        failed=1
        echo "fuzz: $target FAILED; the end of its log ($build/$target.log):"
        tail -n 60 "$build/$target.log"
        ls -1 "$artifacts" | grep "^$target-" | sed 's/^/fuzz: reproducer: /' || true
    fi
done
exit "$failed"
