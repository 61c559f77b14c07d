#!/bin/sh
# Installs the build into a temporary prefix, then builds and runs the
# minimal host example against the installed copy: once with pkg-config,
# once with find_package(jbigfilter).
# usage: install_test.sh BUILD_DIR EXAMPLES_DIR C_COMPILER CMAKE [CFLAGS]
set -eu
build=$1 examples=$2 cc=$3 cmake=$4 cflags=${5:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$cmake" --install "$build" --prefix "$tmp/prefix" >/dev/null
for f in bin/jbig include/jbig_filter.h include/jbig_host_kernel.h share/man/man1/jbig.1 \
         share/bash-completion/completions/jbig; do
  [ -e "$tmp/prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
pc=$(find "$tmp/prefix" -name jbigfilter.pc)
[ -n "$pc" ] || { echo "no jbigfilter.pc installed" >&2; exit 1; }
libdir=$(dirname "$(dirname "$pc")")

# pkg-config
PKG_CONFIG_PATH=$(dirname "$pc") ; export PKG_CONFIG_PATH
"$cc" -Wall -Wextra -Werror $cflags -o "$tmp/host_pc" "$examples/minimal_host.c" $(pkg-config --cflags --libs jbigfilter)
LD_LIBRARY_PATH=$libdir "$tmp/host_pc" "$tmp/pc.jbg"

# find_package
gen=""
if command -v ninja >/dev/null 2>&1; then gen="-G Ninja"; fi
# shellcheck disable=SC2086
"$cmake" $gen -S "$examples" -B "$tmp/cm" -DCMAKE_PREFIX_PATH="$tmp/prefix" -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" >/dev/null
"$cmake" --build "$tmp/cm" >/dev/null
"$tmp/cm/minimal_host" "$tmp/cm.jbg"

# the installed program finds its module without help
"$tmp/prefix/bin/jbig" info "$tmp/cm.jbg" >/dev/null
# and its image plugins: a PBM, a PNG and a TIFF go through it and back
for plugin in jbig-png-io.so jbig-tiff-io.so; do
  [ -n "$(find "$tmp/prefix" -path "*/jbig/$plugin")" ] || { echo "not installed: plugin $plugin" >&2; exit 1; }
done
jbig="$tmp/prefix/bin/jbig"
printf 'P4\n9 3\n\377\200\000\000\252\000' > "$tmp/in.pbm"
"$jbig" encode "$tmp/in.pbm" "$tmp/in.jbg"
"$jbig" decode "$tmp/in.jbg" "$tmp/back.pbm"
cmp "$tmp/in.pbm" "$tmp/back.pbm"
for ext in png tif; do
  "$jbig" decode "$tmp/in.jbg" "$tmp/in.$ext"
  "$jbig" encode "$tmp/in.$ext" "$tmp/from-$ext.jbg"
  cmp "$tmp/in.jbg" "$tmp/from-$ext.jbg"
done
# the manual page formats without warnings, the completion loads and completes
if command -v man >/dev/null 2>&1; then
  MANWIDTH=80 man --warnings -l "$tmp/prefix/share/man/man1/jbig.1" >/dev/null 2>"$tmp/man.err" || true
  if [ -s "$tmp/man.err" ]; then cat "$tmp/man.err" >&2; exit 1; fi
fi
if command -v bash >/dev/null 2>&1; then
  words=$(bash -c '. "$1"; COMP_WORDS=(jbig decode --tiff-compression ""); COMP_CWORD=3; _jbig; echo "${COMPREPLY[*]}"' _ \
    "$tmp/prefix/share/bash-completion/completions/jbig")
  [ "$words" = "g4 g3 lzw deflate none jbig" ] || { echo "completion gave: $words" >&2; exit 1; }
  # file names too, without bash-completion's loader (which turns extglob on)
  words=$(cd "$tmp" && bash -c '. "$1"; COMP_WORDS=(jbig decode in.); COMP_CWORD=2; _jbig; echo "${COMPREPLY[*]}"' _ \
    "$tmp/prefix/share/bash-completion/completions/jbig")
  case " $words " in
    *" in.jbg "*) ;;
    *) echo "file completion gave: $words" >&2; exit 1 ;;
  esac
fi
echo "install test passed"
