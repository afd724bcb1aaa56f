#!/usr/bin/env bash
# Installs the Debian packages Vell needs to build, test and run, if any is
# missing. Uses sudo when not run as root.
set -euo pipefail

packages=(build-essential cmake clang libclang-rt-14-dev libgtest-dev libgmock-dev
          libbenchmark-dev freeglut3-dev libglu1-mesa-dev libgl1-mesa-dri libx11-dev libpng-dev
          libxdamage-dev xvfb xauth xdotool xz-utils)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q "${missing[@]}"
