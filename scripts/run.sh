#!/usr/bin/env bash
# Installs what is missing, builds Vell, makes the demo level and starts the
# viewer on it. Any arguments are passed to vell in place of the demo level.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target vell vell-mklevel

build/tools/mklevel/vell-mklevel build/demo
if [ $# -gt 0 ]; then
    # A level of the user's: palette.lmp is read from the working directory,
    # so run from the demo folder unless the user's folder has its own.
    level=$(realpath "$1")
    dir=$(dirname "$level")
    [ -f "$dir/palette.lmp" ] || dir=build/demo
    cd "$dir" && exec "$OLDPWD/build/app/vell" "$level" "${@:2}"
fi
cd build/demo && exec ../app/vell start.bsp
