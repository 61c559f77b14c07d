#!/bin/sh
# Installs the build into a temporary prefix, then builds the examples of the
# C library (jbig.h) against the installed copy, once with pkg-config
# (jbigcodec.pc) and once with find_package(jbigfilter), and runs them: a
# page streamed into a JBIG file with its height given at the end, decoded
# back to the same PBM, and transcoded. The programs link libjbigcodec alone.
# usage: api_install_test.sh BUILD_DIR SOURCE_DIR C_COMPILER CMAKE [CFLAGS]
set -eu
build=$1 src=$2 cc=$3 cmake=$4 cflags=${5:-}
examples=$src/examples
page=$src/samples/page-letter-fax-1728x2156.pbm
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$cmake" --install "$build" --prefix "$tmp/prefix" >/dev/null
for f in include/jbig.h; do
  [ -e "$tmp/prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
pc=$(find "$tmp/prefix" -name jbigcodec.pc)
[ -n "$pc" ] || { echo "no jbigcodec.pc installed" >&2; exit 1; }
libdir=$(dirname "$(dirname "$pc")")

# No installed library carries a test hook: the fault controls live in the
# host layer's test build only.
for lib in "$libdir"/lib*.so; do
  hooks=$(nm -D --defined-only "$lib" | grep -c ' hostTest' || true)
  [ "$hooks" = 0 ] || { echo "$lib exports $hooks test hooks" >&2; exit 1; }
done
ls "$libdir"/libjbighost.so >/dev/null

run() {  # dir: the three programs built there
  d=$1
  "$d/stream_encode" <"$page" >"$d/page.jbg"
  "$d/decode" "$d/page.jbg" "$d/page.pbm"
  cmp "$page" "$d/page.pbm"
  "$d/transcode" "$d/page.jbg" "$d/again.jbg"
  "$d/decode" "$d/again.jbg" "$d/again.pbm"
  cmp "$page" "$d/again.pbm"
}

# pkg-config
PKG_CONFIG_PATH=$(dirname "$pc") ; export PKG_CONFIG_PATH
# one version: jbig.h's numbers, jbigcodec.pc, the CMake package (the
# examples ask find_package for 2.0) and the installed program agree
h=$tmp/prefix/include/jbig.h
hv=$(sed -n 's/^#define JBIG_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' "$h" | paste -sd.)
pkg-config --exists 'jbigcodec >= 2.0' || { echo "jbigcodec.pc is not >= 2.0" >&2; exit 1; }
pv=$(pkg-config --modversion jbigcodec)
[ "$pv" = "$hv" ] || { echo "jbigcodec.pc says $pv, jbig.h $hv" >&2; exit 1; }
if [ -x "$tmp/prefix/bin/jbig" ]; then
  jv=$(LD_LIBRARY_PATH=$libdir "$tmp/prefix/bin/jbig" --version | sed -n '1s/^jbig //p')
  [ "$jv" = "$hv" ] || { echo "jbig --version says $jv, jbig.h $hv" >&2; exit 1; }
fi
mkdir "$tmp/pc"
for e in decode stream_encode transcode; do
  # shellcheck disable=SC2046
  "$cc" -Wall -Wextra -Werror $cflags -o "$tmp/pc/$e" "$examples/$e.c" $(pkg-config --cflags --libs jbigcodec)
done
if command -v readelf >/dev/null 2>&1; then
  needed=$(readelf -d "$tmp/pc/decode" | grep NEEDED | grep -c jbig || true)
  [ "$needed" = 1 ] || { echo "decode needs more than libjbigcodec" >&2; exit 1; }
fi
LD_LIBRARY_PATH=$libdir run "$tmp/pc"

# find_package
gen=""
if command -v ninja >/dev/null 2>&1; then gen="-G Ninja"; fi
# shellcheck disable=SC2086
"$cmake" $gen -S "$examples" -B "$tmp/cm" -DCMAKE_PREFIX_PATH="$tmp/prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$cflags" >/dev/null
"$cmake" --build "$tmp/cm" --target decode stream_encode transcode >/dev/null
run "$tmp/cm"
echo "C library install test passed"
