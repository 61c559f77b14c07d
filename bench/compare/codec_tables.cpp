// jbig_compare's tables of the codecs: see codec_tables.h.
#include "compare/codec_tables.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "compare/table_text.h"

namespace jbig::bench {

// Prints one row per result, in the order the results were added to the report. Each row must fill
// the eleven columns of the header, whether the run worked or not.
void printResults(const std::vector<ImageReport>& reports) {
    std::printf("\n### Bytes, time and memory per image\n\n");
    std::printf("| image | codec | bytes | bits/pixel | encode ms | decode ms | encode MP/s | decode MP/s "
                "| encode peak KiB | decode peak KiB | lossless |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    for (const ImageReport& rep : reports) {
        const PnmImage& image = rep.item->image;
        for (const Result& r : rep.results) {
            // A failed run shows its failure text in the bytes column and leaves the other eight
            // cells blank, since its figures were not all measured.
            if (!r.failure.empty()) {
                std::printf("| %s | %s | %s | | | | | | | | |\n", rep.item->name.c_str(), r.codec.c_str(),
                            r.failure.c_str());
                continue;
            }
            // Widened to double before multiplying, so the pixel count cannot wrap. A page of 2480
            // by 3508 has 8,699,840 pixels: coded in 50,000 bytes that is 0.0460 bits per pixel,
            // and decoded in 20 ms it is 435.0 MP/s.
            const double px = double(image.width) * image.height;
            std::printf("| %s | %s | %" PRIu64 " | %.4f | %s | %s | %.1f | %.1f | %s | %s | %s |\n",
                        rep.item->name.c_str(), r.codec.c_str(), r.bytes, 8.0 * double(r.bytes) / px,
                        ms(r.encodeSeconds).c_str(), ms(r.decodeSeconds).c_str(),
                        px / 1e6 / r.encodeSeconds, px / 1e6 / r.decodeSeconds, kib(r.encodePeak).c_str(),
                        kib(r.decodePeak).c_str(), r.roundTrip ? "yes" : "NO");
        }
    }
}

// One line per image: the module's single-layer JBIG against G4 and PNG.
void printSummary(const std::vector<ImageReport>& reports) {
    std::printf("\n### Summary: JBIG single layer (module preset) against the peers\n\n");
    std::printf("Ratios are JBIG / peer: below 1 means JBIG is smaller or faster.\n\n");
    std::printf("| image | JBIG bytes | / G4 | / PNG max | JBIG encode ms | / G4 | / PNG max | JBIG decode ms "
                "| / G4 | / PNG default | JBIG decode KiB |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const ImageReport& rep : reports) {
        const Result* o = resultOf(rep, "JBIG, 1 layer");
        // Every ratio in the row is relative to this result, so an image without it gets no row.
        if (o == nullptr) continue;
        // These pointers may be null: G4, for example, is measured for bilevel images alone. The
        // two lambdas below then print a dash.
        const Result* g4 = resultOf(rep, "CCITT G4");
        const Result* pd = resultOf(rep, "PNG, default");
        const Result* pm = resultOf(rep, "PNG, maximum");
        // The pointer to member selects which time to compare, so one lambda serves both encode
        // and decode. The peer's field is read only after the null test.
        auto r = [](const Result* peer, double ours, double Result::*field) {
            return peer ? ratio(ours, peer->*field) : std::string("-");
        };
        // Byte counts are integers, so they need their own lambda and are converted before
        // dividing. For example, 50,000 bytes against a peer's 100,000 is a ratio of 0.5.
        auto rb = [](const Result* peer, uint64_t ours) {
            return peer ? ratio(double(ours), double(peer->bytes)) : std::string("-");
        };
        // Size and encode time are set against PNG at maximum compression, but decode time against
        // PNG with default settings. The argument order has to follow the header above.
        std::printf("| %s | %" PRIu64 " | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", rep.item->name.c_str(),
                    o->bytes, rb(g4, o->bytes).c_str(), rb(pm, o->bytes).c_str(), ms(o->encodeSeconds).c_str(),
                    r(g4, o->encodeSeconds, &Result::encodeSeconds).c_str(),
                    r(pm, o->encodeSeconds, &Result::encodeSeconds).c_str(), ms(o->decodeSeconds).c_str(),
                    r(g4, o->decodeSeconds, &Result::decodeSeconds).c_str(),
                    r(pd, o->decodeSeconds, &Result::decodeSeconds).c_str(), kib(o->decodePeak).c_str());
    }
}

// Pairs each of our completed results with each completed peer of the same image. With the tuned
// encoder built in, a bilevel image has three of ours and three peers, which gives nine rows when
// nothing failed.
void printRatios(const std::vector<ImageReport>& reports) {
    std::printf("\n### Ratios ours / peer (below 1: ours smaller or faster)\n\n");
    std::printf("| image | ours | peer | bytes | encode time | decode time | encode memory | decode memory |\n");
    std::printf("|---|---|---|---:|---:|---:|---:|---:|\n");
    for (const ImageReport& rep : reports) {
        for (const Result& o : rep.results) {
            // Both loops walk the same list, and the ours flag splits it into the two sides.
            // Failed runs are dropped on either side because their figures are incomplete.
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
            // The failure text takes the decisions column and seven blank cells complete the ten
            // columns.
            if (!row.failure.empty()) {
                std::printf("| %s | %s | %s | | | | | | | |\n", rep.item->name.c_str(), row.stream.c_str(),
                            row.failure.c_str());
                continue;
            }
            // All times in the row are divided by this one count, so they compare directly: 0.05 s
            // over 10,000,000 decisions is 5.00 ns each.
            const double n = double(row.decisions);
            // Stays an empty cell unless the minimal decoder was timed, which measureLimit does
            // for the reference stream alone.
            char minimal[32] = "";
            if (row.minimalSeconds > 0) std::snprintf(minimal, sizeof minimal, "%.2f", row.minimalSeconds * 1e9 / n);
            // The last two columns divide seconds by seconds. The decision count is the same on
            // both sides and would cancel out.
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
            // measureLimit times the encoder for the module's own stream but not for the reference
            // stream, so this test drops the reference row. Failed rows are already reported by
            // printLimit.
            if (!row.failure.empty() || row.saveBufferSeconds <= 0) continue;
            const double n = double(row.decisions);
            // The ratio sets the whole fltSaveBuffer call against the plain arithEncode loop, not
            // against the variant with the inline fast path.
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
        // The flag is set at the end of measureJbigFile, so an image whose file encode or decode
        // failed is left out.
        if (!rep.progressiveMeasured) continue;
        // The index is the number of halvings: t[0] is the whole file, t[1] half size and t[2]
        // quarter size. With 20 ms for the whole file and 5 ms at quarter size, the last ratio is
        // 0.25.
        const double* t = rep.progressiveSeconds;
        std::printf("| %s | %s | %s | %s | %s | %s |\n", rep.item->name.c_str(), ms(t[0]).c_str(), ms(t[1]).c_str(),
                    ms(t[2]).c_str(), ratio(t[1], t[0]).c_str(), ratio(t[2], t[0]).c_str());
    }
}

// Each verdict gets the goal, the image, whether the needed figures exist, whether the goal is
// met, and the measured text. All arguments are evaluated before the call, so each one that reads
// a result repeats the null test itself.
void printGoals(const std::vector<ImageReport>& reports) {
    std::printf("\n### Goals\n\n| goal | image | measured | outcome |\n|---|---|---|---|\n");
    for (const ImageReport& rep : reports) {
        const std::string& name = rep.item->name;
        const Result* ours = resultOf(rep, "JBIG, 1 layer");
        const Result* layered = resultOf(rep, "JBIG, 3 layers");
        const Result* g4 = resultOf(rep, "CCITT G4");
        const Result* pngDefault = resultOf(rep, "PNG, default");
        const Result* pngMax = resultOf(rep, "PNG, maximum");
        // One verdict per stream. The bound is inclusive: if the inline loop takes 40 ms,
        // fltLoadBuffer may take up to 50 ms. A row with a failure is passed as not measured.
        for (const LimitRow& row : rep.limits)
            verdict("decode <= 1.25 x bare arithmetic loop (" + row.stream + " stream)", name, row.failure.empty(),
                    row.loadBufferSeconds <= 1.25 * row.inlineSeconds,
                    ratio(row.loadBufferSeconds, row.inlineSeconds) + " x");
        // Asked of document pages only, and the limit is inclusive: a G4 decode of 10 ms allows 20
        // ms. If either result is missing, the condition is false and the text empty.
        if (rep.item->documentPage)
            verdict("decode <= 2 x G4 decode (document page)", name, ours && g4,
                    ours && g4 && ours->decodeSeconds <= 2 * g4->decodeSeconds,
                    ours && g4 ? ratio(ours->decodeSeconds, g4->decodeSeconds) + " x" : "");
        // No limit is tested here: the condition is the constant true and the ratio is what gets
        // reported. Without both results there is no line at all.
        if (ours && pngDefault)
            verdict("decode time ratio to libpng default", name, true, true,
                    ratio(ours->decodeSeconds, pngDefault->decodeSeconds) + " x", true);
        if (rep.item->documentPage)
            verdict("encode <= 3 x G4 encode (document page)", name, ours && g4,
                    ours && g4 && ours->encodeSeconds <= 3 * g4->encodeSeconds,
                    ours && g4 ? ratio(ours->encodeSeconds, g4->encodeSeconds) + " x" : "");
        // Applies to every image, not just document pages. The comparison is strict, so an equal
        // time does not meet the goal.
        verdict("encode faster than PNG at maximum compression", name, ours && pngMax,
                ours && pngMax && ours->encodeSeconds < pngMax->encodeSeconds,
                ours && pngMax ? ratio(ours->encodeSeconds, pngMax->encodeSeconds) + " x" : "");
        // The resolution is recognised from the image name alone, so a page has to carry "300dpi"
        // in its name to be checked. The peak must stay below 1,048,576 bytes; a negative peak is
        // treated as not measured, since it would otherwise pass as small.
        if (name.find("300dpi") != std::string::npos && rep.item->documentPage)
            verdict("single-layer decode of a 300 dpi page < 1 MiB codec memory", name, ours && ours->decodePeak >= 0,
                    ours && ours->decodePeak >= 0 && ours->decodePeak < (1 << 20),
                    ours ? kib(ours->decodePeak) + " KiB" : "");
        // The budget was worked out per image by the caller. The peak is tested for being
        // non-negative before the cast, because a negative value turned unsigned would become huge
        // and fail the comparison.
        verdict("single-layer encode <= one stripe window + fixed parts", name, ours && ours->encodePeak >= 0,
                ours && ours->encodePeak >= 0 && uint64_t(ours->encodePeak) <= rep.encodeBudgetSingle,
                ours ? kib(ours->encodePeak) + " KiB of " + kib(int64_t(rep.encodeBudgetSingle)) + " KiB" : "");
        // The same test for the 3-layer file result, against the budget computed for three layers.
        verdict("3-layer encode <= one stripe window + lower layers", name, layered && layered->encodePeak >= 0,
                layered && layered->encodePeak >= 0 && uint64_t(layered->encodePeak) <= rep.encodeBudgetLayered,
                layered ? kib(layered->encodePeak) + " KiB of " + kib(int64_t(rep.encodeBudgetLayered)) + " KiB"
                        : "");
    }
}

}  // namespace jbig::bench
