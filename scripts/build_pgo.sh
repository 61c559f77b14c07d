#!/bin/sh
# A release build of everything with profile-guided optimisation of the
# codec core (g++): an instrumented build, the jbig program run over
# training pages that are not the benchmark corpus (made text pages and the
# small sample of samples/), encoding and decoding at one and three layers
# with both compiled copies of the stripe loops, then the release build
# compiled with those profiles.
#   scripts/build_pgo.sh [BUILD_DIR]   (default build-pgo; the instrumented
#                                      build and the profiles sit beside it)
set -eu
cd "$(dirname "$0")/.."
OUT=${1:-build-pgo}
TRAIN_BUILD=$OUT-train
case $OUT in
  /*) PROFILES=$OUT-profiles ;;
  *) PROFILES=$(pwd)/$OUT-profiles ;;
esac
PAGES=$OUT-pages
OPTIONS="-G Ninja -DCMAKE_BUILD_TYPE=Release -DJBIG_BUILD_TESTS=OFF -DJBIG_BUILD_WEB=OFF -DJBIG_BUILD_PYTHON=OFF"
rm -rf "$PROFILES" "$PAGES"
# shellcheck disable=SC2086  # OPTIONS is a list of words
cmake -S . -B "$TRAIN_BUILD" $OPTIONS -DJBIG_PGO_GENERATE="$PROFILES" -DJBIG_PGO_USE= >/dev/null
cmake --build "$TRAIN_BUILD" --target jbig
python3 bench/pgo_training_pages.py "$PAGES"
cp samples/crop-53x199.pbm "$PAGES/"
for loops in auto baseline; do
  for page in "$PAGES"/*.pbm; do
    name=${page%.pbm}
    for layers in 1 3; do
      JBIG_STRIPE_LOOPS=$loops "$TRAIN_BUILD/jbig" encode -q -f --layers "$layers" "$page" "$name-$layers.jbg"
      JBIG_STRIPE_LOOPS=$loops "$TRAIN_BUILD/jbig" decode -q -f "$name-$layers.jbg" "$name-$layers.out.pbm"
    done
  done
done
# shellcheck disable=SC2086
cmake -S . -B "$OUT" $OPTIONS -DJBIG_PGO_USE="$PROFILES" -DJBIG_PGO_GENERATE= >/dev/null
cmake --build "$OUT"
echo "build_pgo: $OUT built with the profiles of $PROFILES"
