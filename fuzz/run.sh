#!/usr/bin/env bash
# Fuzzes every target for a bounded time: configures a clang build with the
# fuzz targets (build-fuzz), builds them, writes the seed corpus (levels made
# by the level builder, plus the real levels of ../shared/levels when
# present, referenced where they lie; packs, point files and entities lumps
# for the targets of those readers), then runs the targets side by side,
# each starting from its corpus kept in the tree as well (fuzz/corpus/TARGET.tar.xz:
# a few built levels that libFuzzer found to add coverage over the seeds).
# Fails on any crash, sanitizer report, leak, time-out or out-of-memory, and
# when a target ran fewer inputs than VELL_FUZZ_MIN_RUNS (a target that
# cannot start its inputs would otherwise pass).
#
# VELL_FUZZ_SECONDS   seconds per level target (default 30)
# VELL_FUZZ_INPUT_SECONDS  seconds for each of the pack, point file and
#                     entities targets (default 5): small readers, covered
#                     in a few seconds
# VELL_FUZZ_MIN_RUNS  fewest inputs each target must run (default 200)
# VELL_FUZZ_BUILD     build folder (default build-fuzz beside the sources)
# VELL_FUZZ_GROW=1    a longer run made by hand to grow the tree's corpus:
#                     no real levels among the seeds (the tree never holds
#                     anything made from them); afterwards the inputs of the
#                     run and of the kept corpus that add coverage over the
#                     seeds are merged (libFuzzer's set cover) and the
#                     VELL_FUZZ_KEEP smallest (default 8) become the kept
#                     corpus. Commit the changed fuzz/corpus/*.tar.xz.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${VELL_FUZZ_BUILD:-$root/build-fuzz}
seconds=${VELL_FUZZ_SECONDS:-30}
min_runs=${VELL_FUZZ_MIN_RUNS:-200}
grow=${VELL_FUZZ_GROW:-0}
keep=${VELL_FUZZ_KEEP:-8}
jobs=$(nproc)
input_seconds=${VELL_FUZZ_INPUT_SECONDS:-5}
targets=(fuzz_load_level fuzz_scene fuzz_pack_file fuzz_point_file fuzz_entities)
# The viewer's budget for a file: its first frame within 5 s at under 1.5 GB.
# The instrumented targets run several times slower and carry the sanitizers'
# shadow memory, so an input gets four times the time and twice the memory.
budget_seconds=5
budget_mb=1536
timeout=$((budget_seconds * 4))
rss_limit_mb=$((budget_mb * 2))

build_started=$SECONDS
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELL_FUZZ=ON -DVELL_TESTS=OFF -DVELL_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]}" vell-fuzz-seeds vell-fuzz-input-seeds
echo "fuzz: build took $((SECONDS - build_started)) s"

# Seeds: built levels written afresh, real levels as links to where they lie.
seeds="$build/fuzz-seeds"
rm -rf "$seeds"
mkdir -p "$seeds/built" "$seeds/real" "$seeds/pack" "$seeds/point" "$seeds/entities"
"$build/fuzz/vell-fuzz-seeds" "$seeds/built"
"$build/fuzz/vell-fuzz-input-seeds" "$seeds/pack" "$seeds/point" "$seeds/entities"
shared=${VELL_SHARED_LEVELS:-$root/../shared/levels}
if [ "$grow" = 1 ]; then
    echo "fuzz: growing the tree's corpus: built levels only"
elif [ -d "$shared" ]; then
    for level in "$shared"/*.bsp; do
        [ -e "$level" ] && ln -s "$(cd "$(dirname "$level")" && pwd)/$(basename "$level")" "$seeds/real/"
    done
else
    echo "fuzz: $shared absent; no real levels among the seeds"
fi
echo "fuzz: $(ls "$seeds/built" | wc -l) built and $(ls "$seeds/real" | wc -l) real seed levels"

# The seed folders, run time and options of a target.
target_seeds() {
    case $1 in
        fuzz_pack_file) echo "$seeds/pack" ;;
        fuzz_point_file) echo "$seeds/point" ;;
        fuzz_entities) echo "$seeds/entities" ;;
        *) echo "$seeds/built $seeds/real" ;;
    esac
}
target_seconds() {
    case $1 in
        fuzz_load_level | fuzz_scene) echo "$seconds" ;;
        *) echo "$input_seconds" ;;
    esac
}
target_options() {
    case $1 in
        fuzz_load_level | fuzz_scene) echo "-dict=$root/fuzz/level.dict -max_len=4194304" ;;
        *) echo "-max_len=131072" ;;
    esac
}

artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
# By design nothing is freed at exit, but each input's run frees what it
# made, so leaks are checked per input.
export ASAN_OPTIONS=abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

pids=()
for target in "${targets[@]}"; do
    corpus="$build/corpus-${target#fuzz_}"
    kept="$build/kept-${target#fuzz_}"
    rm -rf "$corpus" "$kept"
    mkdir -p "$corpus" "$kept"
    if [ -f "$root/fuzz/corpus/$target.tar.xz" ]; then
        tar -xJf "$root/fuzz/corpus/$target.tar.xz" -C "$kept"
    fi
    echo "fuzz: $target starts from $(ls "$kept" | wc -l) kept inputs"
    # shellcheck disable=SC2046
    "$build/fuzz/$target" "$corpus" "$kept" $(target_seeds "$target") $(target_options "$target") \
        -max_total_time="$(target_seconds "$target")" -timeout="$timeout" \
        -rss_limit_mb="$rss_limit_mb" -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
        >"$build/$target.log" 2>&1 &
    pids+=($!)
done

failed=0
for k in "${!targets[@]}"; do
    target=${targets[$k]}
    if wait "${pids[$k]}"; then
        runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$target.log" | grep -o '[0-9]*$' || true)
        cov=$(grep -o 'cov: [0-9]*' "$build/$target.log" | tail -1 || true)
        if [ -z "$runs" ] || [ "$runs" -lt "$min_runs" ]; then
            failed=1
            echo "fuzz: $target FAILED: ran ${runs:-no} inputs, fewer than $min_runs; the end of its log:"
            tail -n 30 "$build/$target.log"
            continue
        fi
        echo "fuzz: $target passed: $runs runs, ${cov:-no coverage line}, corpus $(ls "$build/corpus-${target#fuzz_}" | wc -l)"
    else
        failed=1
        echo "fuzz: $target FAILED; the end of its log ($build/$target.log):"
        tail -n 60 "$build/$target.log"
        ls -1 "$artifacts" | grep "^$target-" | sed 's/^/fuzz: reproducer: /' || true
    fi
done

if [ "$grow" = 1 ] && [ "$failed" = 0 ]; then
    # Kept: the inputs of this run and of the tree's corpus that add coverage
    # over the target's built seeds, which every run writes afresh anyway.
    mkdir -p "$root/fuzz/corpus"
    for target in "${targets[@]}"; do
        kept="$build/kept-${target#fuzz_}"
        merged="$build/merge-${target#fuzz_}"
        built=$(target_seeds "$target")
        built=${built%% *}
        rm -rf "$merged"
        mkdir -p "$merged"
        cp "$built"/* "$merged/"
        "$build/fuzz/$target" -set_cover_merge=1 "$merged" "$kept" "$build/corpus-${target#fuzz_}" \
            >"$build/$target-merge.log" 2>&1
        for seed in "$built"/*; do
            rm -f "$merged/$(basename "$seed")"
        done
        chosen=$(cd "$merged" && ls -S -r)
        chosen=$(echo "$chosen" | head -n "$keep" || true)
        if [ -z "$chosen" ]; then
            echo "fuzz: $target: nothing adds coverage over the seeds; kept corpus unchanged"
            continue
        fi
        # shellcheck disable=SC2086
        (cd "$merged" && tar --sort=name --mtime=@0 --owner=0 --group=0 -cJf \
            "$root/fuzz/corpus/$target.tar.xz" $chosen)
        echo "fuzz: $target: $(ls "$merged" | wc -l) inputs add coverage; kept" \
            "$(echo "$chosen" | wc -l), $(du -h "$root/fuzz/corpus/$target.tar.xz" | cut -f1)"
    done
fi
exit "$failed"
