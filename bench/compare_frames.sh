#!/usr/bin/env bash
# Frame times of Vell against the grouped-drawing floor (bench/grouped) and,
# optionally, against an earlier build, in alternating runs.
#
#   bench/compare_frames.sh [options] BUILD [BASE_BUILD]
#     --levels "e1m1 lqdm1"       levels of the shared folder (default: every .bsp with a start)
#     --sizes "640x480 1280x960"  window sizes (default: both of these)
#     --rounds N                  alternating rounds per level and size (default 5)
#     --frames N                  frames per probe run (default 1000, about as many as
#                                 the grouped program draws in its 2 seconds)
#
# Each round runs, one after the other: BUILD's vell-probe --bench lit and
# unlit, BASE_BUILD's the same (when given), and BUILD's grouped_bench lit and
# unlit, all from the level's start (--spawn). A figure is the minimum frame
# time over every run of its program, so a run slowed by the rest of the
# machine counts only when all of them were. Ratios are taken of those
# minima: lit/grouped and unlit/grouped against the floor, and BUILD/BASE for
# lit, unlit and the startup total.
#
# Needs DISPLAY and the shared levels ($VELL_SHARED_LEVELS or
# ../shared/levels beside the checkout).
set -u
usage() {
  sed -n '4,10p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
}
levels="" sizes="640x480 1280x960" rounds=5 frames=1000
while [ $# -gt 0 ]; do
  case $1 in
    --levels) levels=$2; shift 2;;
    --sizes) sizes=$2; shift 2;;
    --rounds) rounds=$2; shift 2;;
    --frames) frames=$2; shift 2;;
    -h|--help) usage;;
    -*) echo "compare_frames.sh: unknown option $1"; usage;;
    *) break;;
  esac
done
[ $# -ge 1 ] && [ $# -le 2 ] || usage
build=$(cd "$1" && pwd) || exit 2
base=""
[ $# -eq 2 ] && { base=$(cd "$2" && pwd) || exit 2; }
if [ -z "${DISPLAY:-}" ]; then
  echo "compare_frames.sh: no display: set DISPLAY"
  exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
shared=${VELL_SHARED_LEVELS:-$here/../../shared/levels}
if [ ! -r "$shared/palette.lmp" ]; then
  echo "compare_frames.sh: real levels absent: $shared/palette.lmp not found"
  exit 77
fi
grouped=$build/bench/grouped/grouped_bench
for program in "$build/tools/probe/vell-probe" "$grouped" ${base:+"$base/tools/probe/vell-probe"}; do
  [ -x "$program" ] || { echo "compare_frames.sh: $program not built"; exit 2; }
done
if [ -z "$levels" ]; then
  for f in "$shared"/*.bsp; do
    grep -aq info_player_start "$f" && levels="$levels $(basename "$f" .bsp)"
  done
fi
work=$(mktemp -d /tmp/compare_frames.XXXX)

# min_of FILE: the smallest number of the file's lines ("" when none).
min_of() {
  sort -g "$1" 2>/dev/null | head -n 1
}
ratio() {
  if [ -n "$1" ] && [ -n "$2" ]; then awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; else echo "-"; fi
}

# probe NAME BUILD LEVEL SIZE LIT: appends the run's minimum frame and its
# startup total to NAME.frame and NAME.startup.
probe() {
  local out=$work/run.out
  (cd "$work" && timeout 300 "$2/tools/probe/vell-probe" "$shared/$3.bsp" --palette "$shared/palette.lmp" \
    --spawn --bench --frames "$frames" --size "$4" --lightmaps "$5" >"$out" 2>&1)
  sed -n 's/^frame ms over [0-9]* frames: min \([0-9.]*\),.*/\1/p' "$out" >>"$work/$1.frame"
  sed -n 's/^startup ms: .*total \([0-9.]*\)$/\1/p' "$out" >>"$work/$1.startup"
}

# floor NAME LEVEL SIZE ARG: appends the grouped program's fastest frame.
floor() {
  local out=$work/run.out
  (cd "$work" && VELL_SHARED_LEVELS=$shared VELL_BENCH_LEVEL=$2.bsp VELL_BENCH_SIZE=$3 timeout 300 "$grouped" \
    --benchmark_filter="BM_GroupedFrame/$4/" --benchmark_min_time=2 >"$out" 2>&1)
  sed -n 's/.*minMs=\([0-9.]*\).*/\1/p' "$out" >>"$work/$1.frame"
}

printf "%-8s %-9s | %8s %8s %5s | %8s %8s %5s" level size lit grouped ratio unlit grouped ratio
[ -n "$base" ] && printf " | %8s %5s %8s %5s %5s" "base lit" "new/b" "b unlit" "new/b" start
printf "\n"
for level in $levels; do
  for size in $sizes; do
    rm -f "$work"/*.frame "$work"/*.startup
    for ((r = 0; r < rounds; r++)); do
      probe lit "$build" "$level" "$size" on
      probe unlit "$build" "$level" "$size" off
      if [ -n "$base" ]; then
        probe baselit "$base" "$level" "$size" on
        probe baseunlit "$base" "$level" "$size" off
      fi
      floor glit "$level" "$size" 1
      floor gunlit "$level" "$size" 0
    done
    lit=$(min_of "$work/lit.frame") unlit=$(min_of "$work/unlit.frame")
    glit=$(min_of "$work/glit.frame") gunlit=$(min_of "$work/gunlit.frame")
    printf "%-8s %-9s | %8s %8s %5s | %8s %8s %5s" "$level" "$size" "${lit:--}" "${glit:--}" \
      "$(ratio "$lit" "$glit")" "${unlit:--}" "${gunlit:--}" "$(ratio "$unlit" "$gunlit")"
    if [ -n "$base" ]; then
      blit=$(min_of "$work/baselit.frame") bunlit=$(min_of "$work/baseunlit.frame")
      cat "$work/lit.startup" "$work/unlit.startup" >"$work/new.start" 2>/dev/null
      cat "$work/baselit.startup" "$work/baseunlit.startup" >"$work/base.start" 2>/dev/null
      printf " | %8s %5s %8s %5s %5s" "${blit:--}" "$(ratio "$lit" "$blit")" "${bunlit:--}" \
        "$(ratio "$unlit" "$bunlit")" "$(ratio "$(min_of "$work/new.start")" "$(min_of "$work/base.start")")"
    fi
    printf "\n"
  done
done
echo "(minimum frame ms over $rounds alternating rounds; runs kept in $work)"
