#!/usr/bin/env bash
# Installs what the build needs on a fresh Debian 12 machine. Safe to run again:
# it asks apt only for packages that are missing. With --bench it also installs
# the reference web server the control benchmark measures against, without
# letting its service start.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libicu-dev libsystemd-dev libasio-dev libplist-dev
  libfftw3-dev libsndfile1-dev libsamplerate0-dev
  libxcb1-dev libxau-dev libwayland-dev
  qt6-base-dev qt6-svg-dev qt6-qpa-plugins xvfb xauth x11-apps trayer xdotool
  valgrind
)
bench_packages=(nginx-light)

wanted=("${packages[@]}")
[ "${1:-}" = "--bench" ] && wanted=("${bench_packages[@]}")

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  # A Debian installed with a root password has no sudo: say what to do instead.
  if ! command -v sudo >/dev/null 2>&1; then
    script="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
    echo "install-deps: missing packages: ${missing[*]}" >&2
    echo "install-deps: installing them needs root, and there is no sudo here; run" >&2
    echo "    su -c '$script${1:+ $1}'" >&2
    echo "install-deps: (it asks for the root password), then run make again as yourself" >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
if [ "${1:-}" = "--bench" ]; then
  # The benchmark starts its own nginx on loopback; the system service stays off.
  policy=/usr/sbin/policy-rc.d
  had_policy=0
  [ -e "$policy" ] && had_policy=1
  [ $had_policy -eq 1 ] || { printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null; $sudo chmod +x "$policy"; }
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" || true
  [ $had_policy -eq 1 ] || $sudo rm -f "$policy"
else
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
