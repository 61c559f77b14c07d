#!/bin/sh
# Builds the browser version into build/web/: jbig.wasm (the decoder: the C
# library's decoding path and the codec core, with the export layer of
# web/src/jbig_web.h), its loader jbig-wasm.js, the decoding worker,
# jbig-image.js (the <jbig-image> element) and the viewer page index.html.
# Needs Debian's emscripten (scripts/deps.sh installs it). Nothing the page
# uses comes from another site.
set -eu
cd "$(dirname "$0")/.."
OUT=${1:-build/web}
OBJ="$OUT-obj"
mkdir -p "$OUT" "$OBJ"
# Debian's emscripten runs its tools on Node, which needs acorn from here;
# its prebuilt system libraries are used as installed (EM_CACHE unset).
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"
unset EM_CACHE

# The exports: every function of the export layer. emmalloc: the decoder
# makes few, large allocations, and it is 8 KB smaller than dlmalloc.
EXPORTS=$(grep -o 'jbig_web_[a-z_]*(' web/src/jbig_web.h | tr -d '(' | sort -u | sed 's/^/_/' | paste -sd, -)
CXXFLAGS="-O3 -std=c++20 -fno-exceptions -fno-rtti -Wall -Wextra -Werror -Iinclude -Isrc -Iweb/src"

# One object per source, compiled in parallel; the linker keeps only what the
# exports reach (the encoder's sources are there for the library's own
# references and drop out).
SOURCES="web/src/jbig_web.cpp $(ls src/api/*.cpp src/format/*.cpp src/arith/*.cpp src/decoder/*.cpp \
  src/encoder/*.cpp src/tuned/*.cpp src/host/*.cpp src/parallel/*.cpp)"
OBJECTS=""
for s in $SOURCES; do
  OBJECTS="$OBJECTS $OBJ/$(echo "$s" | tr '/' '_').o"
done
# shellcheck disable=SC2086,SC2016  # $2, $1, $0 expand in the sh -c child
printf '%s\n' $SOURCES | xargs -P "$(nproc)" -I{} sh -c \
  'em++ $2 -c "$1" -o "$0/$(echo "$1" | tr / _).o"' \
  "$OBJ" {} "$CXXFLAGS"
# shellcheck disable=SC2086
em++ -O3 $OBJECTS -o "$OUT/jbig.wasm" --no-entry -sSTANDALONE_WASM -sFILESYSTEM=0 \
  -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2GB -sMALLOC=emmalloc -sEXPORTED_FUNCTIONS="$EXPORTS"

cp web/jbig-wasm.js web/jbig-image.js web/index.html web/viewer.js web/viewer.css "$OUT/"
# The worker is a classic script: the loader without its export keywords, then
# the worker's own code (a page can then start it from memory, offline).
{ sed 's/^export //' web/jbig-wasm.js; cat web/jbig-worker.js; } > "$OUT/jbig-worker.js"
size=$(wc -c < "$OUT/jbig.wasm")
gz=$(gzip -9c "$OUT/jbig.wasm" | wc -c)
echo "build_web.sh: $OUT/jbig.wasm $size bytes ($gz gzipped)"
