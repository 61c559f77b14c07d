#!/bin/sh
# Installs the build and test dependencies on a Debian machine when any is missing.
# Needs root (or sudo) only when something has to be installed.
set -eu
PKGS="cmake ninja-build g++ clang lld libclang-rt-14-dev libgtest-dev libbenchmark-dev libpng-dev libtiff-dev zlib1g-dev pkg-config"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing" >&2
SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq $missing >/dev/null
