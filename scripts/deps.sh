#!/bin/sh
# Installs the build and test dependencies on a Debian machine when any is missing.
# Needs root (or sudo) only when something has to be installed.
#
# libtiff's development package is deliberately absent: it depends on the
# development package of another JBIG library, which must never be installed
# here. The build takes libtiff's headers from that package's file unpacked
# into the build tree instead (cmake/TiffFromRuntime.cmake) and links the
# runtime libtiff.so.6.
set -eu
PKGS="cmake ninja-build g++ clang lld libclang-rt-14-dev libgtest-dev libbenchmark-dev libpng-dev zlib1g-dev pkg-config libtiff6 python3-dev python3-pil python3-pytest"
PKGS="$PKGS python3-setuptools python3-build python3-venv"  # pip install ./python and python3 -m build (offline)
PKGS="$PKGS clang-format shellcheck"  # the style checks CI runs (scripts/check_style.sh)
PKGS="$PKGS emscripten chromium"  # the browser build (scripts/build_web.sh) and its tests in headless Chromium
PKGS="$PKGS libglib2.0-dev python3-gi gir1.2-gdkpixbuf-2.0 libgdk-pixbuf2.0-bin shared-mime-info"  # gdk-pixbuf loader: GLib headers, its tests
# Dask for the archive converter's cluster engine and its tests (python3 -m
# jbig.archive), installed without its recommends (scipy, pandas, numba ...).
LEAN_PKGS="python3-dask python3-distributed"
missing=""
for p in $PKGS $LEAN_PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# The build fetches libtiff's development package file (not installing it),
# which needs the package lists.
if [ -n "$missing" ] || ! ls /var/lib/apt/lists/*_Packages* >/dev/null 2>&1; then
  $SUDO apt-get update -qq
fi
# The browser tests' npm package (playwright-core, pinned in
# web/package-lock.json; it downloads no browser: the tests drive chromium).
WEB="$(dirname "$0")/../web"
if [ -f "$WEB/package-lock.json" ] && [ ! -f "$WEB/node_modules/playwright-core/package.json" ]; then
  (cd "$WEB" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
[ -z "$missing" ] && exit 0
echo "installing:$missing" >&2
# Refuse to go on if anything to be installed would bring a JBIG library.
# shellcheck disable=SC2086
if $SUDO apt-get -s install -y $missing 2>/dev/null | grep -E '^Inst ' | grep -i jbig >&2; then
  echo "deps.sh: refusing: these packages would install a JBIG library" >&2
  exit 1
fi
lean=""
rest=""
for p in $missing; do
  case " $LEAN_PKGS " in *" $p "*) lean="$lean $p" ;; *) rest="$rest $p" ;; esac
done
# shellcheck disable=SC2086
[ -z "$rest" ] || $SUDO apt-get install -y -qq $rest >/dev/null
# shellcheck disable=SC2086
[ -z "$lean" ] || $SUDO apt-get install -y -qq --no-install-recommends $lean >/dev/null
