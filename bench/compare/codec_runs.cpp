// One codec on one image in jbig_compare: see codec_runs.h.
#include "compare/codec_runs.h"

#include <cstdint>
#include <vector>

#include "jbig_filter.h"
#include "support/timing.h"

#if defined(JBIG_BENCH_HAVE_TUNED)
#include "jbig_tuned.h"
#endif

namespace jbig::bench {

// Each measure function below puts this text in Result::failure and returns early. The tables take
// an empty failure as a completed run, so a path that gives up must set it.
std::string failureText(const char* what, int32_t result) {
    return std::string(what) + " returned " + std::to_string(result);
}

// The first encode and the first decode each run once under peakOf, which yields their memory peak
// and, through the captured status, their outcome. The timed repeats ignore the status, so they
// come after that check.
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
    // Taken after the timed encodes, since they rewrite output and length. Cutting at length keeps
    // whatever output holds beyond the coded bytes away from the decoder.
    const std::vector<uint8_t> stream(output.begin(), output.begin() + length);
    const uint32_t rowBytes = deliveredRowBytes(image.bitsPerPixel, image.width);
    // The cast comes before the multiplication so that, with a 64-bit size_t, large images do not
    // wrap: 70,000 bytes by 70,000 rows is 4.9 billion, more than 32 bits hold.
    std::vector<uint8_t> rows(size_t(rowBytes) * image.height);
    r.decodePeak = peakOf(true, [&] { status = loadBuffer(stream, image.width, image.height, rows.data()); });
    if (status != fltSuccess) {
        r.failure = failureText("fltLoadBuffer", status);
        return r;
    }
    // A mismatch is not a failure: the decode is still timed and the results table shows NO in its
    // lossless column.
    r.roundTrip = samePixels(image, rows.data(), rowBytes);
    r.decodeSeconds = medianSeconds(runs, [&] { loadBuffer(stream, image.width, image.height, rows.data()); });
    return r;
}

#if defined(JBIG_BENCH_HAVE_TUNED)
Result measureJbigTuned(const PnmImage& image, int runs) {
    Result r;
    // The text "JBIG, 1 layer" does not occur in this label, so a lookup by that text cannot pick
    // the tuned result instead of the plain one.
    r.codec = "JBIG tuned, 1 layer (jbigTunedSaveBuffer/fltLoadBuffer)";
    r.ours = true;
    std::vector<uint8_t> output(saveBufferCapacity(image));
    uint32_t length = 0;
    JbigTunedReport choices{};
    // length goes in as the capacity of output and comes back as the coded size. It is reset on
    // each call, or the second run would offer just the size of the first result as capacity.
    auto encode = [&] {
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
    // Ungraying works in place, so each call first decodes into rows again, and it is skipped when
    // the load fails. choices comes from the encode, which therefore has to run first.
    auto decode = [&] {
        const int32_t result = loadBuffer(stream, image.width, image.height, rows.data());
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

Result measureJbigFile(const PnmImage& image, int layers, int runs, const TempDir& dir,
                       ImageReport& report) {
    Result r;
    // printGoals looks this result up by the text "JBIG, 3 layers", so the label and that lookup
    // must change together.
    r.codec = "JBIG, " + std::to_string(layers) + " layers (fltSave/fltLoad, files)";
    r.ours = true;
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
    // The row count is tested first, so a decode that delivered too few rows counts as a mismatch
    // without comparing pixels. This precedes the reduced-size loads below, which reuse out.
    r.roundTrip = out.rowsDelivered == image.height && samePixels(image, out.rows.data(), out.rowBytes);
    // h is the number of halvings. When fileLayers gives 3, h runs through 0, 1 and 2; when it
    // gives 2, the last entry is left as it was.
    for (uint32_t h = 0; h < 3 && h < fileLayers(file); ++h)
        report.progressiveSeconds[h] = medianSeconds(runs, [&] {
            loadFile(file, image.bitsPerPixel, image.width, image.height, h, out);
        });
    report.progressiveMeasured = true;
    // Zero halvings is the full-size decode, so it needs no timing of its own.
    r.decodeSeconds = report.progressiveSeconds[0];
    return r;
}

Result measureG4(const PnmImage& image, int runs) {
    Result r;
    r.codec = "CCITT G4 (libtiff " + tiffVersion() + ")";
    std::vector<uint8_t> tiff;
    // Reserved before the peak is taken, so that output growing within this room is not charged to
    // libtiff. For 1,000,000 pixel bytes the room is 2,048,576 bytes.
    tiff.reserve(image.pixels.size() + (1 << 20));
    bool ok = false;
    r.encodePeak = peakOf(false, [&] { ok = encodeG4(image, tiff); });
    if (!ok) {
        r.failure = "libtiff G4 encode failed";
        return r;
    }
    r.bytes = tiff.size();
    r.encodeSeconds = medianSeconds(runs, [&] { encodeG4(image, tiff); });
    std::vector<uint8_t> rows(image.pixels.size());
    r.decodePeak = peakOf(false, [&] { ok = decodeG4(tiff, image.height, image.stride, rows.data()); });
    if (!ok) {
        r.failure = "libtiff G4 decode failed";
        return r;
    }
    // Whole buffers are compared, row padding included. That works because the rows are decoded at
    // the image's own stride.
    r.roundTrip = rows == image.pixels;
    r.decodeSeconds = medianSeconds(runs, [&] { decodeG4(tiff, image.height, image.stride, rows.data()); });
    return r;
}

Result measurePng(const PnmImage& image, const PngSettings& settings, const std::string& label, int runs) {
    Result r;
    r.codec = label;
    std::vector<uint8_t> png;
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

// Encodes the image once per filter choice and keeps the smallest result. Failed encodes are
// passed over; if none succeeds, the initial settings are returned and filterName keeps the
// caller's text.
PngSettings bestPngSettings(const PnmImage& image, std::string& filterName) {
    PngSettings best{9, -1, true};
    uint64_t bestSize = UINT64_MAX;
    std::vector<uint8_t> png;
    for (const int filters : pngFilterChoices()) {
        const PngSettings s{9, filters, true};
        // The strict comparison keeps the earlier choice on a tie. It relies on encodePng
        // replacing what the previous try left in png.
        if (encodePng(image, s, png) && png.size() < bestSize) {
            bestSize = png.size();
            best = s;
            filterName = pngFilterName(filters);
        }
    }
    return best;
}

}  // namespace jbig::bench
