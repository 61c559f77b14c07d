#!/bin/sh
# Builds everything, then shows the jbig program on the bundled fax page:
# encode, info, decode, the sizes and the compression ratio, an exact round
# trip checked with cmp, a three-layer progressive file with its layers, a
# pipe, and a JBIG TIFF that keeps the stream byte for byte.
# Installs missing build packages first (apt-get, as root).
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
jbig=./build/jbig
page=samples/page-letter-fax-1728x2156.pbm
out=out/demo
rm -rf "$out"
mkdir -p "$out"

run() { echo "\$ $*"; "$@"; }

run $jbig encode $page $out/page.jbg
run $jbig info $out/page.jbg
run $jbig decode $out/page.jbg $out/page.pbm

in_bytes=$(wc -c < $page)
coded_bytes=$(wc -c < $out/page.jbg)
echo
echo "input  $page: $in_bytes bytes"
echo "JBIG   $out/page.jbg: $coded_bytes bytes"
awk -v a="$in_bytes" -v b="$coded_bytes" 'BEGIN { printf "ratio  %.1f : 1 (%.2f %% of the input)\n", a / b, 100 * b / a }'
run cmp $page $out/page.pbm
echo "round trip exact: the decoded page is byte for byte the input"

echo
run $jbig encode --layers 3 $page $out/page-3layers.jbg
run $jbig layers $out/page-3layers.jbg $out/page-layers.png
run $jbig decode --layer 0 $out/page-3layers.jbg $out/page-quarter.png
echo "progressive file: $(wc -c < $out/page-3layers.jbg) bytes; every layer side by side in $out/page-layers.png"

echo
echo "\$ $jbig encode - - < samples/crop-53x199.pbm > $out/crop.jbg"
$jbig encode - - < samples/crop-53x199.pbm > $out/crop.jbg
echo "\$ $jbig decode --to pbm $out/crop.jbg - | cmp - samples/crop-53x199.pbm"
$jbig decode --to pbm $out/crop.jbg - | cmp - samples/crop-53x199.pbm
run $jbig decode --tiff-compression jbig $out/page.jbg $out/page-jbig.tif
run $jbig encode $out/page-jbig.tif $out/page-again.jbg
run cmp $out/page.jbg $out/page-again.jbg
echo "JBIG TIFF round trip: the stream comes back byte for byte"
