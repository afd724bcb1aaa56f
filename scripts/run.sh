#!/usr/bin/env bash
# Installs what is missing, builds Vell and starts the viewer: on the demo
# level without arguments, otherwise on the LEVEL given (a relative path is
# taken from the folder this command is run in) with the options that follow,
# starting at the level's own start unless a start option is given.
#   bash scripts/run.sh [LEVEL] [options]
set -euo pipefail
caller=$PWD
checkout=$(cd "$(dirname "$0")/.." && pwd)
cd "$checkout"

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target vell vell-mklevel
vell="$checkout/build/app/vell"

# Options alone (--help, --version) need no level.
if [ $# -gt 0 ] && [[ "$1" == -* ]]; then
    cd "$caller" && exec "$vell" "$@"
fi

if [ $# -eq 0 ]; then
    build/tools/mklevel/vell-mklevel build/demo
    cd build/demo && exec "$vell" start.bsp
fi

level=$1
shift
case "$level" in
    /*) ;;
    *) level="$caller/$level" ;;
esac
start=(--spawn)
for option in "$@"; do
    case "$option" in
        --spawn | --eye | --yaw | --pitch | --entity) start=() ;;
    esac
done
# The viewer looks for palette.lmp in the working folder, then in the level's
# folder, then for gfx/palette.lmp in the level's pack or a pack beside it,
# and names the places it tried when none has one; say how to give one then.
palette_given=no
for option in "$@"; do
    [ "$option" = --palette ] && palette_given=yes
done
is_pack() { [ -f "$1" ] && [ "$(head -c 4 "$1" 2>/dev/null)" = PACK ]; }
# The folder the viewer takes the palette from: a folder given is its own.
folder=$(dirname "$level")
[ -d "$level" ] && folder=$level
pack_near=no
if is_pack "$level"; then
    pack_near=yes
else
    for file in "$folder"/*; do
        if is_pack "$file"; then pack_near=yes; break; fi
    done
fi
cd "$caller"
if [ $palette_given = no ] && [ ! -f palette.lmp ] && [ ! -f "$folder/palette.lmp" ] &&
    [ $pack_near = no ]; then
    status=0
    "$vell" "$level" "${start[@]}" "$@" || status=$?
    echo "run.sh: no palette.lmp here or beside the level, and no pack there to hold one;" \
         "give one with --palette FILE" \
         "(the demo's is $checkout/build/demo/palette.lmp)"
    exit $status
fi
exec "$vell" "$level" "${start[@]}" "$@"
