// jbig_compare: the module against the codecs users would pick instead, on
// every corpus image, in one run. For each image and codec: coded bytes,
// encode and decode time (median of several runs), peak extra memory of one
// encode and one decode, and whether the decoded pixels equal the original.
// Then the ratios ours/peer, the cost of a decode above the bare arithmetic
// decoding of the same decisions, progressive decoding stopped at a lower
// layer, and the performance goals with their outcome; then both at a
// glance per image, with the jbig program's whole-process time and peak RSS
// beside a G4 program's (bench/programs), and the encoder's speed goals.
//
// Usage: jbig_compare [--runs N] [--only SUBSTRING] [--progressive]
#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compare/alloc_counter.h"
#include "compare/peer_codecs.h"
#include "compare/progressive.h"
#include "compare/whole_process.h"
#include "jbig_filter.h"
#include "support/corpus.h"
#include "support/decision_trace.h"
#include "support/host_counters.h"
#include "support/jbig_runs.h"
#include "support/timing.h"

#if defined(JBIG_BENCH_HAVE_TUNED)
#include "jbig_tuned.h"
#endif

namespace jbig::bench {
namespace {

// Settings from the command line. An empty only selects the whole corpus; otherwise an image is
// measured when its name contains that text. main keeps runs at 1 or more.
struct Options {
    int runs = 7;
    std::string only;
    bool progressive = false;  // the progressive tables (compare/progressive.cpp) instead
};

// A decode of one stream against the bare decoding of its decisions.
struct LimitRow {
    std::string stream;   // whose stream
    std::string failure;  // empty when measured
    uint64_t decisions = 0, typicalRows = 0;
    // A time of 0 means not measured. The printing code relies on this: a positive
    // saveBufferSeconds is how it tells the row of the module's stream from that of the reference
    // stream.
    double decodeDecisionSeconds = 0, inlineSeconds = 0, loadBufferSeconds = 0;
    double minimalSeconds = 0;  // minimal decoder (reference stream only)
    // Encoding of the same decisions (module stream only): arithEncode in a
    // loop, the same with its common case inline, and the whole fltSaveBuffer.
    double encodeLoopSeconds = 0, encodeFastPathSeconds = 0, saveBufferSeconds = 0;
};

// One codec on one image.
struct Result {
    // find() looks results up by the start of this label, so a changed label must keep the
    // prefixes that the print functions ask for, such as "JBIG, 1 layer" or "PNG, default".
    std::string codec;
    bool ours = false;
    std::string failure;  // empty when the codec ran
    uint64_t bytes = 0;
    double encodeSeconds = 0, decodeSeconds = 0;
    int64_t encodePeak = -1, decodePeak = -1;  // bytes; -1 unknown
    bool roundTrip = false;
};

// What was measured for one image. item points into the corpus vector held by run(), which
// therefore has to outlive the reports.
struct ImageReport {
    const CorpusImage* item = nullptr;
    std::vector<Result> results;
    // Decode above the bare arithmetic decoding (bi-level images), on the
    // module's stream and on the bench's own reference stream.
    std::vector<LimitRow> limits;
    // Progressive decode of the 3-layer file: the whole file, and stopped at
    // one and two halvings below the full size.
    double progressiveSeconds[3] = {0, 0, 0};
    // Set once the layered file has been saved and loaded with success. A slot above for a layer
    // that the file lacks stays 0 and is printed as n/a.
    bool progressiveMeasured = false;
    // Memory budget of an encode: one stripe window plus the lower layers.
    uint64_t encodeBudgetSingle = 0, encodeBudgetLayered = 0;

    // Whole process (bi-level images): the jbig program against the G4 peer.
    ProcessFigures process;
    // True once the measurement was tried, even if it failed; process.failure then holds the
    // reason.
    bool processMeasured = false;
};

std::string failureText(const char* what, int32_t result) {
    return std::string(what) + " returned " + std::to_string(result);
}

// Peak memory of the codec: hostAlloc's peak for ours, the heap's for peers.
template <typename Fn>
int64_t peakOf(bool ours, Fn&& fn) {
    // The two figures come from different meters, so a memory ratio sets hostAlloc bytes of the
    // module against heap bytes of a peer. Callers take the status out of fn by reference, so fn
    // has to run even where the memory is not counted.
    return ours ? codecPeakBytes(fn) : heapPeakBytes(fn);
}

// The first encode and the first decode run under the memory meter and also supply the status, the
// size and the pixels to check. The timed runs follow after that, so a codec that fails returns
// early with its reason and no times.
Result measureJbigBuffer(const PnmImage& image, int runs) {
    Result r;
    r.codec = "JBIG, 1 layer (fltSaveBuffer/fltLoadBuffer)";
    r.ours = true;
    const std::vector<uint8_t> padded = paddedRows(image);
    std::vector<uint8_t> output;
    uint32_t length = 0;
    int32_t status = 0;
    r.encodePeak = peakOf(true, [&] { status = saveBufferInto(image, padded, output, length); });
    if (status != fltSuccess) {
        r.failure = failureText("fltSaveBuffer", status);
        return r;
    }
    r.bytes = length;
    r.encodeSeconds = medianSeconds(runs, [&] { saveBufferInto(image, padded, output, length); });
    // The first length bytes of output are the coded data. They are copied into a vector of
    // exactly that size because loadBuffer gets no separate length.
    const std::vector<uint8_t> stream(output.begin(), output.begin() + length);
    const uint32_t rowBytes = deliveredRowBytes(image.bitsPerPixel, image.width);
    std::vector<uint8_t> rows(size_t(rowBytes) * image.height);
    r.decodePeak = peakOf(true, [&] { status = loadBuffer(stream, image.width, image.height, rows.data()); });
    if (status != fltSuccess) {
        r.failure = failureText("fltLoadBuffer", status);
        return r;
    }
    // Checked on the rows of the metered decode, before the timed decodes write to the same
    // buffer.
    r.roundTrip = samePixels(image, rows.data(), rowBytes);
    r.decodeSeconds = medianSeconds(runs, [&] { loadBuffer(stream, image.width, image.height, rows.data()); });
    return r;
}

#if defined(JBIG_BENCH_HAVE_TUNED)
// The tuned encoder with its defaults (single layer, parameters searched for
// size); the module's own decoder reads its streams back, and Gray-coded
// planes are turned back into pixel values as part of the decode.
Result measureJbigTuned(const PnmImage& image, int runs) {
    Result r;
    r.codec = "JBIG tuned, 1 layer (jbigTunedSaveBuffer/fltLoadBuffer)";
    r.ours = true;
    std::vector<uint8_t> output(saveBufferCapacity(image));
    uint32_t length = 0;
    JbigTunedReport choices{};
    auto encode = [&] {
        // length carries the capacity in and the coded size out, so it must be set again before
        // each run. Otherwise a second encode would be offered just the size of the first result
        // as its room.
        length = uint32_t(output.size());
        return jbigTunedSaveBuffer(image.pixels.data(), image.width, image.height, image.bitsPerPixel,
                                   image.stride, nullptr, output.data(), &length, &choices);
    };
    int32_t status = 0;
    r.encodePeak = peakOf(true, [&] { status = encode(); });
    if (status != fltSuccess) {
        r.failure = failureText("jbigTunedSaveBuffer", status);
        return r;
    }
    r.bytes = length;
    r.encodeSeconds = medianSeconds(runs, encode);
    const std::vector<uint8_t> stream(output.begin(), output.begin() + length);
    const uint32_t rowBytes = deliveredRowBytes(image.bitsPerPixel, image.width);
    std::vector<uint8_t> rows(size_t(rowBytes) * image.height);
    auto decode = [&] {
        const int32_t result = loadBuffer(stream, image.width, image.height, rows.data());
        // choices is filled in by the encoder, so decode may run only after encode. The conversion
        // works in place on rows and is skipped when the encoder used no Gray planes or the decode
        // failed.
        if (result == fltSuccess && choices.grayPlanes != 0)
            jbigTunedUngray(rows.data(), image.width, image.height, image.bitsPerPixel, rowBytes);
        return result;
    };
    r.decodePeak = peakOf(true, [&] { status = decode(); });
    if (status != fltSuccess) {
        r.failure = failureText("fltLoadBuffer", status);
        return r;
    }
    r.roundTrip = samePixels(image, rows.data(), rowBytes);
    r.decodeSeconds = medianSeconds(runs, decode);
    return r;
}
#endif

// Besides its own Result this fills the progressive times of the report, since both come from the
// same file.
Result measureJbigFile(const PnmImage& image, int layers, int runs, const TempDir& dir,
                       ImageReport& report) {
    Result r;
    r.codec = "JBIG, " + std::to_string(layers) + " layers (fltSave/fltLoad, files)";
    r.ours = true;
    // The name is the same for each image, so a later image overwrites the file of an earlier one.
    // That works because images are measured one after another.
    const std::string file = dir.file("image.jbg");
    int32_t status = 0;
    r.encodePeak = peakOf(true, [&] { status = saveFile(image, file, layers); });
    if (status != fltSuccess) {
        r.failure = failureText("fltSave", status);
        return r;
    }
    r.bytes = fileSize(file);
    r.encodeSeconds = medianSeconds(runs, [&] { saveFile(image, file, layers); });
    LoadedImage out;
    r.decodePeak = peakOf(true, [&] {
        status = loadFile(file, image.bitsPerPixel, image.width, image.height, 0, out);
    });
    if (status != fltSuccess) {
        r.failure = failureText("fltLoad", status);
        return r;
    }
    // This must come before the loop below, which reuses out for the reduced layers and leaves the
    // rows of the last one in it.
    r.roundTrip = out.rowsDelivered == image.height && samePixels(image, out.rows.data(), out.rowBytes);
    // The loop ends at the layers that the file really has: with 2 layers it fills slots 0 and 1,
    // and slot 2 stays 0.
    for (uint32_t h = 0; h < 3 && h < fileLayers(file); ++h)
        report.progressiveSeconds[h] = medianSeconds(runs, [&] {
            loadFile(file, image.bitsPerPixel, image.width, image.height, h, out);
        });
    report.progressiveMeasured = true;
    // Slot 0 is the decode with no halvings, which is the full image, so it serves as the decode
    // time without another round of runs.
    r.decodeSeconds = report.progressiveSeconds[0];
    return r;
}

Result measureG4(const PnmImage& image, int runs) {
    Result r;
    r.codec = "CCITT G4 (libtiff " + tiffVersion() + ")";
    std::vector<uint8_t> tiff;
    // Reserved before the metered call, so this storage already counts as live and is not charged
    // to the encode. There is room for the raw pixel bytes plus 1 MiB.
    tiff.reserve(image.pixels.size() + (1 << 20));
    bool ok = false;
    r.encodePeak = peakOf(false, [&] { ok = encodeG4(image, tiff); });
    if (!ok) {
        r.failure = "libtiff G4 encode failed";
        return r;
    }
    r.bytes = tiff.size();
    r.encodeSeconds = medianSeconds(runs, [&] { encodeG4(image, tiff); });
    // The row buffer is also allocated outside the metered call, so decodePeak leaves out the
    // decoded image itself.
    std::vector<uint8_t> rows(image.pixels.size());
    r.decodePeak = peakOf(false, [&] { ok = decodeG4(tiff, image.height, image.stride, rows.data()); });
    if (!ok) {
        r.failure = "libtiff G4 decode failed";
        return r;
    }
    // The comparison covers whole rows, including the padding bits at the end of each row.
    r.roundTrip = rows == image.pixels;
    r.decodeSeconds = medianSeconds(runs, [&] { decodeG4(tiff, image.height, image.stride, rows.data()); });
    return r;
}

Result measurePng(const PnmImage& image, const PngSettings& settings, const std::string& label, int runs) {
    Result r;
    r.codec = label;
    std::vector<uint8_t> png;
    // Room for twice the pixel bytes plus 1 MiB is set aside before metering, so that the growth
    // of the output does not show up as memory of the codec.
    png.reserve(image.pixels.size() * 2 + (1 << 20));
    bool ok = false;
    r.encodePeak = peakOf(false, [&] { ok = encodePng(image, settings, png); });
    if (!ok) {
        r.failure = "libpng encode failed";
        return r;
    }
    r.bytes = png.size();
    r.encodeSeconds = medianSeconds(runs, [&] { encodePng(image, settings, png); });
    std::vector<uint8_t> rows(image.pixels.size());
    r.decodePeak = peakOf(false, [&] { ok = decodePng(png, image.height, image.stride, rows.data()); });
    if (!ok) {
        r.failure = "libpng decode failed";
        return r;
    }
    r.roundTrip = rows == image.pixels;
    r.decodeSeconds = medianSeconds(runs, [&] { decodePng(png, image.height, image.stride, rows.data()); });
    return r;
}

// Level 9, zlib memLevel 9, and the filter choice that gives the smallest file.
PngSettings bestPngSettings(const PnmImage& image, std::string& filterName) {
    // This starting value is returned if no filter choice encodes with success; filterName then
    // keeps what the caller put in it.
    PngSettings best{9, -1, true};
    uint64_t bestSize = UINT64_MAX;
    std::vector<uint8_t> png;
    for (const int filters : pngFilterChoices()) {
        const PngSettings s{9, filters, true};
        // The strict comparison keeps the first of several choices with equal size. Starting from
        // UINT64_MAX lets the first successful encode win.
        if (encodePng(image, s, png) && png.size() < bestSize) {
            bestSize = png.size();
            best = s;
            filterName = pngFilterName(filters);
        }
    }
    return best;
}

// Checks the stream with fltLoadBuffer and with both bare loops before it times anything, so that
// the times compared belong to decoders that agree on the result. The row comes in by value with
// its label, and the first check that fails ends the work with a reason in it.
LimitRow measureLimit(const PnmImage& image, const std::vector<uint8_t>& stream, const DecisionTrace& trace,
                      int runs, LimitRow row, bool referenceStream) {
    // A failure from making the stream or the trace passes straight through. The code below would
    // otherwise work on an empty or partial stream.
    if (!row.failure.empty()) return row;
    std::vector<uint8_t> rows(size_t(image.stride) * image.height);
    const int32_t status = loadBuffer(stream, image.width, image.height, rows.data());
    if (status != fltSuccess) {
        row.failure = failureText("fltLoadBuffer", status);
        return row;
    }
    if (!samePixels(image, rows.data(), image.stride)) {
        row.failure = "fltLoadBuffer decoded other pixels";
        return row;
    }
    // Both loops return 0 when each decoded decision matches the trace.
    if (runDecodeDecisionLoop(stream, trace) != 0 || runInlineDecisionLoop(stream, trace) != 0) {
        row.failure = "the bare loops disagree with the decisions re-derived from the image";
        return row;
    }
    row.decisions = trace.contexts.size();
    row.typicalRows = trace.typicalRows;
    row.decodeDecisionSeconds = medianSeconds(runs, [&] { runDecodeDecisionLoop(stream, trace); });
    row.inlineSeconds = medianSeconds(runs, [&] { runInlineDecisionLoop(stream, trace); });
    row.loadBufferSeconds = medianSeconds(runs, [&] { loadBuffer(stream, image.width, image.height, rows.data()); });
    // The stripe height is stored in bytes 12 to 15 with the most significant byte first, so 0, 0,
    // 0, 32 gives 32. The minimal decoder takes it as an argument.
    const uint32_t L0 = (uint32_t(stream[12]) << 24) | (uint32_t(stream[13]) << 16) | (uint32_t(stream[14]) << 8) | stream[15];
    if (referenceStream) {
        // The minimal decoder is checked against the image once, and just its timed runs after
        // that count.
        std::vector<uint8_t> decoded;
        runMinimalDecoder(stream, trace, image.width, image.height, L0, decoded);
        if (decoded != image.pixels) {
            row.failure = "the minimal decoder decoded other pixels";
            return row;
        }
        row.minimalSeconds = medianSeconds(runs, [&] {
            runMinimalDecoder(stream, trace, image.width, image.height, L0, decoded);
        });
    } else {
        std::vector<uint8_t> coded;
        std::vector<TraceStripe> placed;
        // The decisions are encoded again and must give the module's own coded data stripe by
        // stripe. This shows that the encode loop timed below does the same coding work as
        // fltSaveBuffer.
        encodeTrace(trace, coded, &placed);
        for (size_t i = 0; i < placed.size(); ++i) {
            const TraceStripe& a = trace.stripes[i];
            const TraceStripe& b = placed[i];
            // The offsets may differ between the two buffers, so lengths and bytes are compared,
            // not positions: 20 to 120 in one matches 0 to 100 in the other. The length test must
            // come first, because std::equal reads as many bytes from coded as the module's stripe
            // has.
            if (a.dataEnd - a.dataBegin != b.dataEnd - b.dataBegin ||
                !std::equal(stream.begin() + a.dataBegin, stream.begin() + a.dataEnd, coded.begin() + b.dataBegin)) {
                row.failure = "arithEncode over the decisions does not give the module's coded data";
                return row;
            }
        }
        // The null pointer leaves out the stripe positions, which were needed just for the
        // comparison above.
        row.encodeLoopSeconds = medianSeconds(runs, [&] { encodeTrace(trace, coded, nullptr); });
        row.encodeFastPathSeconds = medianSeconds(runs, [&] { encodeTraceInlineFastPath(trace, coded); });
        const std::vector<uint8_t> padded = paddedRows(image);
        std::vector<uint8_t> output;
        uint32_t length = 0;
        // This value also marks the row as the module's stream for the encode table and the bare
        // loop ratios.
        row.saveBufferSeconds = medianSeconds(runs, [&] { saveBufferInto(image, padded, output, length); });
    }
    return row;
}

// Adds two rows, first for the module's stream and then for the reference stream. A stream that
// could not be made still gets a row, so that the table can show why.
void measureLimits(const PnmImage& image, int runs, ImageReport& report) {
    {
        LimitRow row;
        row.stream = "fltSaveBuffer";
        std::vector<uint8_t> stream;
        DecisionTrace trace;
        const int32_t status = saveBuffer(image, paddedRows(image), stream);
        if (status != fltSuccess)
            row.failure = failureText("fltSaveBuffer", status);
        else
            buildDecisionTrace(stream, image, trace, row.failure);
        // row.failure may already be set here, in which case measureLimit hands the row back
        // unchanged.
        report.limits.push_back(measureLimit(image, stream, trace, runs, row, false));
    }
    {
        LimitRow row;
        row.stream = "bench reference (AT fixed)";
        std::vector<uint8_t> stream;
        DecisionTrace trace;
        // Stripes of the height the module picks for a single layer.
        writeReferenceStream(image, std::min<uint32_t>(32, std::max<uint32_t>(3, image.height / 35)), stream,
                             trace);
        // An empty stream is the sign that the writer did not succeed; setting the failure keeps
        // measureLimit from decoding it.
        if (stream.empty()) row.failure = "reference stream not made";
        report.limits.push_back(measureLimit(image, stream, trace, runs, row, true));
    }
}

// What an encode is meant to hold at most: one stripe window of every plane
// (plus the packed rows of a multi-plane window and the row cache), the two
// lower-layer image sets, the context memories and the small fixed parts.
uint64_t encodeBudget(const PnmImage& image, int layers, bool fileSave) {
    // The number of halvings between the full size and the lowest layer: 3 layers give 2, and a
    // single layer gives 0.
    const uint32_t H = layers > 1 ? uint32_t(layers - 1) : 0;
    const uint64_t P = image.bitsPerPixel;
    uint32_t L0 = std::min<uint32_t>(32, std::max<uint32_t>(3, image.height / 35));
    // The full-size stripe is L0 doubled once per halving and may not exceed 128 rows. With L0 at
    // 32, 2 halvings give exactly 128 and are kept; 3 would give 256, so L0 falls back to 3 and
    // the stripe is 24 rows.
    if ((uint64_t(L0) << H) > 128) L0 = 3;
    const uint64_t S = uint64_t(L0) << H;
    const uint64_t bpr = (image.width + 7) / 8;
    // Three rows are added to the stripe for each plane. For 8 planes, a width of 1000 and a
    // stripe of 32 rows this is 8 x 125 x 35 = 35000 bytes, which the next step doubles to 70000.
    uint64_t window = P * bpr * (S + 3);
    if (P > 1) window *= 2;                               // packed rows beside the planes
    if (fileSave) window += uint64_t(image.stride) * (S + 3);  // row cache
    uint64_t lower = 0;
    // At most two reduced sizes are counted, however many layers there are: 5 layers add the same
    // two sets as 3, and a single layer adds none.
    for (uint32_t d = 1; d <= std::min<uint32_t>(H, 2); ++d)
        lower += P * ((halvedSize(image.width, d) + 7) / 8) * halvedSize(image.height, d);
    return window + lower + P * 4096 + halvedSize(image.width, 1) + 8192;
}

// ---- printing ----------------------------------------------------------------

std::string ms(double seconds) {
    // Formats seconds as milliseconds with fewer decimals for larger values: 0.0005 s gives 0.500,
    // 0.01234 s gives 12.34 and 0.25 s gives 250.0. Zero is the mark of a time not measured.
    if (seconds <= 0) return "n/a";
    char buf[32];
    const double v = seconds * 1e3;
    std::snprintf(buf, sizeof buf, v < 1 ? "%.3f" : v < 100 ? "%.2f" : "%.1f", v);
    return buf;
}

std::string kib(int64_t bytes) {
    // Peaks use -1 for unknown, while 0 is a real figure and is printed as 0.
    if (bytes < 0) return "n/a";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", double(bytes) / 1024.0);
    return buf;
}

std::string ratio(double ours, double peer) {
    // Zero and negative values on either side give n/a, which covers times not measured and peaks
    // of -1 and also avoids a division by zero. 3 against 4 gives 0.75.
    if (ours <= 0 || peer <= 0) return "n/a";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", ours / peer);
    return buf;
}

// One row per image and codec. A codec that failed still gets its row, with the reason in the
// bytes column and the other cells empty, so that the table keeps its 11 columns.
void printResults(const std::vector<ImageReport>& reports) {
    std::printf("\n### Bytes, time and memory per image\n\n");
    std::printf("| image | codec | bytes | bits/pixel | encode ms | decode ms | encode MP/s | decode MP/s "
                "| encode peak KiB | decode peak KiB | lossless |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    for (const ImageReport& rep : reports) {
        const PnmImage& image = rep.item->image;
        for (const Result& r : rep.results) {
            if (!r.failure.empty()) {
                std::printf("| %s | %s | %s | | | | | | | | |\n", rep.item->name.c_str(), r.codec.c_str(),
                            r.failure.c_str());
                continue;
            }
            const double px = double(image.width) * image.height;
            // Bits per pixel come from the whole coded size: 25000 bytes for 1000000 pixels give
            // 0.2000. The speeds divide megapixels by the median time.
            std::printf("| %s | %s | %" PRIu64 " | %.4f | %s | %s | %.1f | %.1f | %s | %s | %s |\n",
                        rep.item->name.c_str(), r.codec.c_str(), r.bytes, 8.0 * double(r.bytes) / px,
                        ms(r.encodeSeconds).c_str(), ms(r.decodeSeconds).c_str(),
                        px / 1e6 / r.encodeSeconds, px / 1e6 / r.decodeSeconds, kib(r.encodePeak).c_str(),
                        kib(r.decodePeak).c_str(), r.roundTrip ? "yes" : "NO");
        }
    }
}

// Returns the first successful result whose label starts with prefix, or null when that codec was
// not run or failed. Matching at the start keeps "JBIG, 1 layer" from finding the tuned encoder,
// whose label begins "JBIG tuned". The pointer refers into rep.results and holds while that vector
// is unchanged.
const Result* find(const ImageReport& rep, const char* prefix) {
    for (const Result& r : rep.results)
        if (r.codec.rfind(prefix, 0) == 0 && r.failure.empty()) return &r;
    return nullptr;
}

// One line per image: the module's single-layer JBIG against G4 and PNG.
void printSummary(const std::vector<ImageReport>& reports) {
    // Encoding is set against PNG at maximum compression but decoding against PNG with default
    // settings, so the two PNG columns come from different results.
    std::printf("\n### Summary: JBIG single layer (module preset) against the peers\n\n");
    std::printf("Ratios are JBIG / peer: below 1 means JBIG is smaller or faster.\n\n");
    std::printf("| image | JBIG bytes | / G4 | / PNG max | JBIG encode ms | / G4 | / PNG max | JBIG decode ms "
                "| / G4 | / PNG default | JBIG decode KiB |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const ImageReport& rep : reports) {
        const Result* o = find(rep, "JBIG, 1 layer");
        // An image on which the module's own codec failed has nothing to compare and is left out;
        // printResults still shows the failure.
        if (o == nullptr) continue;
        const Result* g4 = find(rep, "CCITT G4");
        const Result* pd = find(rep, "PNG, default");
        const Result* pm = find(rep, "PNG, maximum");
        // The member pointer picks the time to compare, so one lambda serves encode and decode. A
        // dash stands for a missing peer, such as G4 on an image that is not bi-level.
        auto r = [](const Result* peer, double ours, double Result::*field) {
            return peer ? ratio(ours, peer->*field) : std::string("-");
        };
        // Sizes need their own lambda because bytes is an integer field, which a pointer to a
        // double member cannot name.
        auto rb = [](const Result* peer, uint64_t ours) {
            return peer ? ratio(double(ours), double(peer->bytes)) : std::string("-");
        };
        std::printf("| %s | %" PRIu64 " | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", rep.item->name.c_str(),
                    o->bytes, rb(g4, o->bytes).c_str(), rb(pm, o->bytes).c_str(), ms(o->encodeSeconds).c_str(),
                    r(g4, o->encodeSeconds, &Result::encodeSeconds).c_str(),
                    r(pm, o->encodeSeconds, &Result::encodeSeconds).c_str(), ms(o->decodeSeconds).c_str(),
                    r(g4, o->decodeSeconds, &Result::decodeSeconds).c_str(),
                    r(pd, o->decodeSeconds, &Result::decodeSeconds).c_str(), kib(o->decodePeak).c_str());
    }
}

void printRatios(const std::vector<ImageReport>& reports) {
    std::printf("\n### Ratios ours / peer (below 1: ours smaller or faster)\n\n");
    std::printf("| image | ours | peer | bytes | encode time | decode time | encode memory | decode memory |\n");
    std::printf("|---|---|---|---:|---:|---:|---:|---:|\n");
    for (const ImageReport& rep : reports) {
        for (const Result& o : rep.results) {
            // Each successful result of the module is paired with each successful peer on the same
            // image: 2 of ours and 3 peers give 6 rows.
            if (!o.ours || !o.failure.empty()) continue;
            for (const Result& p : rep.results) {
                if (p.ours || !p.failure.empty()) continue;
                std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", rep.item->name.c_str(), o.codec.c_str(),
                            p.codec.c_str(), ratio(double(o.bytes), double(p.bytes)).c_str(),
                            ratio(o.encodeSeconds, p.encodeSeconds).c_str(),
                            ratio(o.decodeSeconds, p.decodeSeconds).c_str(),
                            ratio(double(o.encodePeak), double(p.encodePeak)).c_str(),
                            ratio(double(o.decodePeak), double(p.decodePeak)).c_str());
            }
        }
    }
}

void printLimit(const std::vector<ImageReport>& reports) {
    std::printf("\n### Decode against the bare arithmetic decoding of the same decisions\n\n");
    std::printf("Same stream, same contexts, same order: `decodeDecision` called in a loop; an inline decision on "
                "local registers over the recorded contexts (\"inline\", the limit); and a minimal decoder of the "
                "module's structure (contexts formed from the decoded rows, no suspension, no input checks) on the "
                "bench's reference stream.\n\n");
    std::printf("| image | stream | decisions | typical rows | inline ns/decision | decodeDecision ns/decision "
                "| minimal decoder ns/decision | fltLoadBuffer ns/decision | fltLoadBuffer / inline "
                "| fltLoadBuffer / decodeDecision |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const ImageReport& rep : reports) {
        for (const LimitRow& row : rep.limits) {
            if (!row.failure.empty()) {
                std::printf("| %s | %s | %s | | | | | | | |\n", rep.item->name.c_str(), row.stream.c_str(),
                            row.failure.c_str());
                continue;
            }
            const double n = double(row.decisions);
            // The cell stays empty for the module's stream, on which the minimal decoder is not
            // run.
            char minimal[32] = "";
            if (row.minimalSeconds > 0) std::snprintf(minimal, sizeof minimal, "%.2f", row.minimalSeconds * 1e9 / n);
            std::printf("| %s | %s | %" PRIu64 " | %" PRIu64 " | %.2f | %.2f | %s | %.2f | %s | %s |\n",
                        rep.item->name.c_str(), row.stream.c_str(), row.decisions, row.typicalRows,
                        row.inlineSeconds * 1e9 / n, row.decodeDecisionSeconds * 1e9 / n, minimal,
                        row.loadBufferSeconds * 1e9 / n, ratio(row.loadBufferSeconds, row.inlineSeconds).c_str(),
                        ratio(row.loadBufferSeconds, row.decodeDecisionSeconds).c_str());
        }
    }
}

void printEncodeLimit(const std::vector<ImageReport>& reports) {
    std::printf("\n### Encode against the bare arithmetic encoding of the same decisions\n\n");
    std::printf("| image | decisions | arithEncode loop ns/decision | with inline fast path ns/decision "
                "| fltSaveBuffer ns/decision | fltSaveBuffer / arithEncode loop |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    for (const ImageReport& rep : reports)
        for (const LimitRow& row : rep.limits) {
            // The encode times are taken on the module's stream alone, so the reference row, with
            // its saveBufferSeconds of 0, is passed over here.
            if (!row.failure.empty() || row.saveBufferSeconds <= 0) continue;
            const double n = double(row.decisions);
            std::printf("| %s | %" PRIu64 " | %.2f | %.2f | %.2f | %s |\n", rep.item->name.c_str(), row.decisions,
                        row.encodeLoopSeconds * 1e9 / n, row.encodeFastPathSeconds * 1e9 / n,
                        row.saveBufferSeconds * 1e9 / n, ratio(row.saveBufferSeconds, row.encodeLoopSeconds).c_str());
        }
}

void printProgressive(const std::vector<ImageReport>& reports) {
    std::printf("\n### Progressive file (3 layers): decoding the target layer only against all of it\n\n");
    std::printf("| image | whole file ms | stop at 1/2 size ms | stop at 1/4 size ms | 1/2 : whole | 1/4 : whole |\n");
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    for (const ImageReport& rep : reports) {
        if (!rep.progressiveMeasured) continue;
        // The index is the number of halvings, so t[0] is the whole image. A ratio of 0.25 in the
        // last column means that stopping at a quarter of the size takes a quarter of the time.
        const double* t = rep.progressiveSeconds;
        std::printf("| %s | %s | %s | %s | %s | %s |\n", rep.item->name.c_str(), ms(t[0]).c_str(), ms(t[1]).c_str(),
                    ms(t[2]).c_str(), ratio(t[1], t[0]).c_str(), ratio(t[2], t[0]).c_str());
    }
}


// Prints one row of a goals table. An unknown figure wins over the other two flags, and reportOnly
// wins over met, so callers may pass a met value computed from zeros as long as known is false.
void verdict(const std::string& goal, const std::string& image, bool known, bool met, const std::string& figure,
             bool reportOnly = false) {
    std::printf("| %s | %s | %s | %s |\n", goal.c_str(), image.c_str(), figure.c_str(),
                !known ? "not measured" : reportOnly ? "reported" : met ? "met" : "**missed**");
}

void printGoals(const std::vector<ImageReport>& reports) {
    std::printf("\n### Goals\n\n| goal | image | measured | outcome |\n|---|---|---|---|\n");
    for (const ImageReport& rep : reports) {
        const std::string& name = rep.item->name;
        const Result* ours = find(rep, "JBIG, 1 layer");
        const Result* layered = find(rep, "JBIG, 3 layers");
        const Result* g4 = find(rep, "CCITT G4");
        const Result* pngDefault = find(rep, "PNG, default");
        const Result* pngMax = find(rep, "PNG, maximum");
        // A failed row has zero times, for which the comparison 0 <= 0 holds; passing
        // failure.empty() as known keeps it from being printed as met.
        for (const LimitRow& row : rep.limits)
            verdict("decode <= 1.25 x bare arithmetic loop (" + row.stream + " stream)", name, row.failure.empty(),
                    row.loadBufferSeconds <= 1.25 * row.inlineSeconds,
                    ratio(row.loadBufferSeconds, row.inlineSeconds) + " x");
        // The tests on ours and g4 come first in each condition, since find returns null for a
        // codec without a successful result. Page goals appear just for document pages.
        if (rep.item->documentPage)
            verdict("decode <= 2 x G4 decode (document page)", name, ours && g4,
                    ours && g4 && ours->decodeSeconds <= 2 * g4->decodeSeconds,
                    ours && g4 ? ratio(ours->decodeSeconds, g4->decodeSeconds) + " x" : "");
        // This ratio has no limit to reach, so the last argument makes the outcome read
        // "reported". Without both results the row is left out.
        if (ours && pngDefault)
            verdict("decode time ratio to libpng default", name, true, true,
                    ratio(ours->decodeSeconds, pngDefault->decodeSeconds) + " x", true);
        if (rep.item->documentPage)
            verdict("encode <= 3 x G4 encode (document page)", name, ours && g4,
                    ours && g4 && ours->encodeSeconds <= 3 * g4->encodeSeconds,
                    ours && g4 ? ratio(ours->encodeSeconds, g4->encodeSeconds) + " x" : "");
        verdict("encode faster than PNG at maximum compression", name, ours && pngMax,
                ours && pngMax && ours->encodeSeconds < pngMax->encodeSeconds,
                ours && pngMax ? ratio(ours->encodeSeconds, pngMax->encodeSeconds) + " x" : "");
        // The resolution is recognised by the text "300dpi" in the image name, so a page with
        // another name does not get this row. 1 << 20 is the limit in bytes.
        if (name.find("300dpi") != std::string::npos && rep.item->documentPage)
            verdict("single-layer decode of a 300 dpi page < 1 MiB codec memory", name, ours && ours->decodePeak >= 0,
                    ours && ours->decodePeak >= 0 && ours->decodePeak < (1 << 20),
                    ours ? kib(ours->decodePeak) + " KiB" : "");
        // The test for a peak of 0 or more must come before the cast: -1 as an unsigned number
        // would be huge and would look like a missed budget.
        verdict("single-layer encode <= one stripe window + fixed parts", name, ours && ours->encodePeak >= 0,
                ours && ours->encodePeak >= 0 && uint64_t(ours->encodePeak) <= rep.encodeBudgetSingle,
                ours ? kib(ours->encodePeak) + " KiB of " + kib(int64_t(rep.encodeBudgetSingle)) + " KiB" : "");
        // The layered budget was computed for a save to a file, which adds the row cache, so it
        // belongs with the fltSave result.
        verdict("3-layer encode <= one stripe window + lower layers", name, layered && layered->encodePeak >= 0,
                layered && layered->encodePeak >= 0 && uint64_t(layered->encodePeak) <= rep.encodeBudgetLayered,
                layered ? kib(layered->encodePeak) + " KiB of " + kib(int64_t(rep.encodeBudgetLayered)) + " KiB"
                        : "");
    }
}

// ---- the codec and the program at a glance, and their speed goals --------

// The module's single-layer encode and decode against the bare arithmetic
// loops of the same decisions (the module's own stream), or 0 when unknown.
struct BareLoopRatios {
    double encode = 0, decode = 0;
};

// Takes both ratios from the row of the module's stream, so numerator and denominator cover the
// same decisions. An encode of 0.03 s against a loop of 0.04 s gives 0.75. Without a usable row
// both stay 0, which callers must treat as unknown.
BareLoopRatios bareLoopRatios(const ImageReport& rep) {
    BareLoopRatios r;
    for (const LimitRow& row : rep.limits) {
        if (!row.failure.empty() || row.saveBufferSeconds <= 0) continue;  // the module's stream only
        if (row.encodeLoopSeconds > 0) r.encode = row.saveBufferSeconds / row.encodeLoopSeconds;
        if (row.inlineSeconds > 0) r.decode = row.loadBufferSeconds / row.inlineSeconds;
    }
    return r;
}

// For a ratio that has already been divided, where 0 means unknown and becomes a dash.
std::string plainRatio(double r) {
    if (r <= 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", r);
    return buf;
}

void printProgramAtAGlance(const std::vector<ImageReport>& reports) {
    std::printf("\n### At a glance: in process against the peers and the bare loops\n\n");
    std::printf("JBIG single layer (fltSaveBuffer/fltLoadBuffer); ratios JBIG / peer. \"/ bare loop\" is the time "
                "against the bare arithmetic coding of the same decisions (`arithEncode` in a loop; the inline "
                "decoding loop).\n\n");
    std::printf("| image | bytes | / G4 | / PNG max | encode ms | / G4 | / PNG max | / bare loop | decode ms "
                "| / G4 | / PNG default | / bare loop |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const ImageReport& rep : reports) {
        const Result* o = find(rep, "JBIG, 1 layer");
        if (!o || !o->failure.empty()) continue;
        const Result* g4 = find(rep, "CCITT G4");
        const Result* pd = find(rep, "PNG, default");
        const Result* pm = find(rep, "PNG, maximum");
        // The arguments are evaluated before the lambda can test peer, so the calls below guard
        // each access themselves and pass 0 for a missing peer.
        auto r = [](const Result* peer, double ours, double peerValue) {
            return peer && peer->failure.empty() ? ratio(ours, peerValue) : std::string("-");
        };
        const BareLoopRatios bare = bareLoopRatios(rep);
        std::printf("| %s | %" PRIu64 " | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                    rep.item->name.c_str(), o->bytes, r(g4, double(o->bytes), g4 ? double(g4->bytes) : 0).c_str(),
                    r(pm, double(o->bytes), pm ? double(pm->bytes) : 0).c_str(), ms(o->encodeSeconds).c_str(),
                    r(g4, o->encodeSeconds, g4 ? g4->encodeSeconds : 0).c_str(),
                    r(pm, o->encodeSeconds, pm ? pm->encodeSeconds : 0).c_str(), plainRatio(bare.encode).c_str(),
                    ms(o->decodeSeconds).c_str(), r(g4, o->decodeSeconds, g4 ? g4->decodeSeconds : 0).c_str(),
                    r(pd, o->decodeSeconds, pd ? pd->decodeSeconds : 0).c_str(), plainRatio(bare.decode).c_str());
    }

    std::printf("\n### At a glance: the jbig program against a G4 program (whole process)\n\n");
    // Leaving here skips just the second table; the one above needs no external program and is
    // already printed.
    if (!wholeProcessAvailable()) {
        std::printf("Not measured: the jbig program is not built beside the benchmarks.\n");
        return;
    }
    std::printf("`jbig encode` / `jbig decode` against `jbig_g4_peer` (PBM to G4 TIFF and back through libtiff), "
                "files in the bench's temporary directory; best of 9 interleaved runs, peak RSS from wait4. "
                "`bench/whole_process.py` measures the same and adds start-up and a 20000 x 20000 page.\n\n");
    std::printf("| image | jbig encode ms | G4 encode ms | / G4 | jbig encode RSS KiB | G4 encode RSS KiB "
                "| jbig decode ms | G4 decode ms | / G4 | jbig decode RSS KiB | G4 decode RSS KiB |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const ImageReport& rep : reports) {
        if (!rep.processMeasured) continue;
        const ProcessFigures& p = rep.process;
        // The reason takes the place of the first figure and the rest of the row stays empty.
        if (!p.failure.empty()) {
            std::printf("| %s | %s | | | | | | | | | |\n", rep.item->name.c_str(), p.failure.c_str());
            continue;
        }
        std::printf("| %s | %s | %s | %s | %ld | %ld | %s | %s | %s | %ld | %ld |\n", rep.item->name.c_str(),
                    ms(p.seconds[kJbigEncode]).c_str(), ms(p.seconds[kG4Encode]).c_str(),
                    ratio(p.seconds[kJbigEncode], p.seconds[kG4Encode]).c_str(), p.rssKib[kJbigEncode],
                    p.rssKib[kG4Encode], ms(p.seconds[kJbigDecode]).c_str(), ms(p.seconds[kG4Decode]).c_str(),
                    ratio(p.seconds[kJbigDecode], p.seconds[kG4Decode]).c_str(), p.rssKib[kJbigDecode],
                    p.rssKib[kG4Decode]);
    }
}

// Pages and line art: the corpus's document pages and its line-art image.
bool pageOrLineArt(const ImageReport& rep) {
    // The line-art image is found by "lineart" in its name, so renaming it in the corpus would
    // drop it from the goal that uses this test.
    return rep.item->documentPage || rep.item->name.find("lineart") != std::string::npos;
}

void printProgramGoals(const std::vector<ImageReport>& reports) {
    std::printf("\n### Speed goals of the encoder and the program\n\n| goal | image | measured | outcome |\n"
                "|---|---|---|---|\n");
    for (const ImageReport& rep : reports) {
        const std::string& name = rep.item->name;
        const Result* ours = find(rep, "JBIG, 1 layer");
        const Result* g4 = find(rep, "CCITT G4");
        const BareLoopRatios bare = bareLoopRatios(rep);
        // The ratio must be above 0 to count as known, since an unknown 0 would otherwise satisfy
        // the limit of 1.0.
        if (pageOrLineArt(rep))
            verdict("encode <= 1.0 x its bare arithmetic loop", name, bare.encode > 0, bare.encode <= 1.0,
                    plainRatio(bare.encode) + " x");
        if (rep.item->documentPage)
            verdict("in-process encode <= 1.2 x G4 encode (page)", name, ours && g4,
                    ours && g4 && ours->encodeSeconds <= 1.2 * g4->encodeSeconds,
                    ours && g4 ? ratio(ours->encodeSeconds, g4->encodeSeconds) + " x" : "");
        // Images without whole-process figures get no rows here at all, unlike the in-process
        // goals, which print "not measured".
        if (rep.processMeasured && rep.process.failure.empty()) {
            const ProcessFigures& p = rep.process;
            verdict("jbig encode <= 1.2 x G4 program encode (whole process)", name, true,
                    p.seconds[kJbigEncode] <= 1.2 * p.seconds[kG4Encode],
                    ratio(p.seconds[kJbigEncode], p.seconds[kG4Encode]) + " x");
            verdict("jbig decode <= 1.5 x G4 program decode (whole process)", name, true,
                    p.seconds[kJbigDecode] <= 1.5 * p.seconds[kG4Decode],
                    ratio(p.seconds[kJbigDecode], p.seconds[kG4Decode]) + " x");
        }
    }
}

// Measures the images one at a time, gathers the reports and prints the tables at the end.
// Progress goes to stderr, so stdout carries just the report and can be redirected to a file.
int run(const Options& options) {
    const std::vector<CorpusImage> corpus = loadCorpus();
    // A missing corpus is not treated as an error: the message is printed and the exit code is 0.
    if (corpus.empty()) {
        std::printf("jbig_compare: no corpus images in %s; nothing measured\n", corpusDirectory().c_str());
        return 0;
    }
    // The run goes on without the counters; times and sizes do not depend on them.
    if (!hostCountersAvailable())
        std::fprintf(stderr, "jbig_compare: the host kernel has no allocation counters; codec memory is n/a\n");
    // Holds the coded files of the whole run and is also the work directory of the whole-process
    // measurement.
    const TempDir dir;
    std::vector<ImageReport> reports;
    for (const CorpusImage& item : corpus) {
        if (!options.only.empty() && item.name.find(options.only) == std::string::npos) continue;
        std::fprintf(stderr, "measuring %s\n", item.name.c_str());
        const PnmImage& image = item.image;
        ImageReport rep;
        rep.item = &item;
        rep.results.push_back(measureJbigBuffer(image, options.runs));
        // Also writes the progressive times into rep, so rep must exist before this call and must
        // not be replaced after it.
        rep.results.push_back(measureJbigFile(image, 3, options.runs, dir, rep));
#if defined(JBIG_BENCH_HAVE_TUNED)
        rep.results.push_back(measureJbigTuned(image, options.runs));
#endif
        if (image.bilevel()) rep.results.push_back(measureG4(image, options.runs));
        rep.results.push_back(measurePng(image, PngSettings{}, "PNG, default (libpng " + pngVersion() + ")",
                                         options.runs));
        // The question mark stays in the label if no filter choice could be encoded.
        std::string filterName = "?";
        // The search for the best filter happens before measurePng, so its encodes are not part of
        // the encode time shown for maximum compression.
        const PngSettings best = bestPngSettings(image, filterName);
        rep.results.push_back(measurePng(image, best, "PNG, maximum (level 9, filter " + filterName + ")",
                                         options.runs));
        if (image.bilevel()) measureLimits(image, options.runs, rep);

        // Whole process: best of 9 runs of each command, interleaved.
        if (image.bilevel() && wholeProcessAvailable() && item.name.ends_with(".pbm")) {
            rep.process = measureWholeProcess(corpusDirectory() + "/" + item.name, dir.path(), 9);
            rep.processMeasured = true;
        }

        // The single-layer budget is for fltSaveBuffer, without a row cache; the 3-layer one is
        // for fltSave to a file.
        rep.encodeBudgetSingle = encodeBudget(image, 1, false);
        rep.encodeBudgetLayered = encodeBudget(image, 3, true);
        // The report is moved, so rep must not be read after this line.
        reports.push_back(std::move(rep));
    }
    std::printf("Median of %d runs each (after one warm-up run).\n", options.runs);
    printSummary(reports);
    printResults(reports);
    printRatios(reports);
    printLimit(reports);
    printEncodeLimit(reports);
    printProgressive(reports);
    printGoals(reports);
    printProgramAtAGlance(reports);
    printProgramGoals(reports);
    return 0;
}

}  // namespace
}  // namespace jbig::bench

// Reads the options and starts either the comparison or the progressive tables. An unknown
// argument prints the usage and ends with code 2, and so does --runs or --only as the last
// argument without a value.
int main(int argc, char** argv) {
    jbig::bench::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            // atoi gives 0 for text that is not a number, and max turns this and negative counts
            // into 1.
            options.runs = std::max(1, std::atoi(argv[++i]));
        } else if (arg == "--only" && i + 1 < argc) {
            options.only = argv[++i];
        } else if (arg == "--progressive") {
            options.progressive = true;
        } else {
            std::fprintf(stderr, "usage: %s [--runs N] [--only SUBSTRING] [--progressive]\n", argv[0]);
            return 2;
        }
    }
    // The progressive mode replaces the normal run: it gets the same run count and name filter,
    // and none of the tables of run() are printed.
    if (options.progressive) return jbig::bench::runProgressive(options.runs, options.only);
    return jbig::bench::run(options);
}
