// One codec on one image in jbig_compare: coded bytes, the median encode
// and decode time, the peak memory of one encode and one decode, and
// whether the decoded pixels equal the original. Ours through the module's
// buffer and file entry points (and the tuned encoder), the peers through
// libtiff's G4 and libpng.
#pragma once

#include <cstdint>
#include <string>

#include "compare/alloc_counter.h"
#include "compare/image_report.h"
#include "compare/peer_codecs.h"
#include "support/host_counters.h"
#include "support/jbig_runs.h"
#include "support/pnm_image.h"

namespace jbig::bench {

// "fltSave returned -3".
std::string failureText(const char* what, int32_t result);

// Peak memory of the codec: hostAlloc's peak for ours, the heap's for peers.
template <typename Fn>
int64_t peakOf(bool ours, Fn&& fn) {
    return ours ? codecPeakBytes(fn) : heapPeakBytes(fn);
}

// fltSaveBuffer and fltLoadBuffer, a single layer.
Result measureJbigBuffer(const PnmImage& image, int runs);
#if defined(JBIG_BENCH_HAVE_TUNED)
// The tuned encoder with its defaults (single layer, parameters searched for
// size); the module's own decoder reads its streams back, and Gray-coded
// planes are turned back into pixel values as part of the decode.
Result measureJbigTuned(const PnmImage& image, int runs);
#endif
// fltSave and fltLoad of a file of `layers` layers in dir; also times the
// decode stopped one and two halvings below the full size (report's
// progressive figures).
Result measureJbigFile(const PnmImage& image, int layers, int runs, const TempDir& dir, ImageReport& report);
Result measureG4(const PnmImage& image, int runs);
Result measurePng(const PnmImage& image, const PngSettings& settings, const std::string& label, int runs);
// Level 9, zlib memLevel 9, and the filter choice that gives the smallest file.
PngSettings bestPngSettings(const PnmImage& image, std::string& filterName);

}  // namespace jbig::bench
