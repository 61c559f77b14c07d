#!/bin/sh
# Builds the fuzz harnesses with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in their own directory and runs each one for a
# bounded time on its committed seeds, all at once. Exits nonzero when any
# harness finds a crash, a leak, a timeout or a memory blow-up; the input that
# did it is kept under <build dir>/artifacts/.
#   FUZZ_SECONDS   seconds per harness (default 60)
#   FUZZ_BUILD_DIR build directory (default build-fuzz-smoke)
#   JBIG_FUZZ_NO_BLOCKWISE  "markers" leaves fuzz_load_buffer's block-wise
#                  comparison out for streams with a COMMENT, ATMOVE or
#                  NEWLEN, any other value always (default: unset, compared)
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
SECONDS_EACH=${FUZZ_SECONDS:-60}
BUILD=${FUZZ_BUILD_DIR:-build-fuzz-smoke}
HARNESSES="load_buffer load_file roundtrip stream_decoder stream_encoder local_decoder"
HARNESSES="$HARNESSES read_pnm read_png read_tiff"  # the image readers of the program

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DJBIG_BUILD_FUZZ=ON -DJBIG_BUILD_TESTS=OFF -DJBIG_BUILD_TOOLS=OFF >/dev/null
targets=""
for h in $HARNESSES; do targets="$targets fuzz_$h"; done
# shellcheck disable=SC2086
cmake --build "$BUILD" --target $targets

mkdir -p "$BUILD/artifacts" "$BUILD/logs"
pids=""
for h in $HARNESSES; do
  work="$BUILD/work/$h"
  rm -rf "$work" && mkdir -p "$work"
  # New inputs go to the work directory; the committed seeds stay untouched.
  "$BUILD/fuzz/fuzz_$h" -max_total_time="$SECONDS_EACH" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
    -max_len=8192 -print_final_stats=1 -artifact_prefix="$BUILD/artifacts/$h-" \
    "$work" "fuzz/corpus/$h" >"$BUILD/logs/$h.log" 2>&1 &
  pids="$pids $!:$h"
done

status=0
for entry in $pids; do
  pid=${entry%%:*}
  h=${entry#*:}
  if wait "$pid"; then
    echo "fuzz $h: clean ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$BUILD/logs/$h.log" | grep -o '[0-9]*$') runs)"
  else
    status=1
    echo "fuzz $h: FAILED, log $BUILD/logs/$h.log" >&2
    tail -n 60 "$BUILD/logs/$h.log" >&2
  fi
done
if [ "$status" != 0 ]; then
  echo "crashing inputs:" >&2
  ls -l "$BUILD/artifacts" >&2
fi
exit "$status"
