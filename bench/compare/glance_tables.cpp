// jbig_compare's tables at a glance: see glance_tables.h.
#include "compare/glance_tables.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "compare/table_text.h"

namespace jbig::bench {
namespace {

// The module's single-layer encode and decode against the bare arithmetic
// loops of the same decisions (the module's own stream), or 0 when unknown.
struct BareLoopRatios {
    // Zero stands for unknown, which plainRatio prints as "-" and the goals table reports as not
    // measured.
    double encode = 0, decode = 0;
};

// Divides the whole call's time by the bare loop's, so 1.10 means ten percent above the arithmetic
// coding alone. If several rows qualify, the last one wins.
BareLoopRatios bareLoopRatios(const ImageReport& rep) {
    BareLoopRatios r;
    for (const LimitRow& row : rep.limits) {
        // The save time is filled in for the module's stream only, so a zero here marks the
        // reference stream's row.
        if (!row.failure.empty() || row.saveBufferSeconds <= 0) continue;  // the module's stream only
        if (row.encodeLoopSeconds > 0) r.encode = row.saveBufferSeconds / row.encodeLoopSeconds;
        if (row.inlineSeconds > 0) r.decode = row.loadBufferSeconds / row.inlineSeconds;
    }
    return r;
}

// Pages and line art: the corpus's document pages and its line-art image.
bool pageOrLineArt(const ImageReport& rep) {
    return rep.item->documentPage || rep.item->name.find("lineart") != std::string::npos;
}

}  // namespace

// Prints two tables from figures already gathered; nothing is measured here. The report's item
// must be set, because the image name is read through it.
void printProgramAtAGlance(const std::vector<ImageReport>& reports) {
    std::printf("\n### At a glance: in process against the peers and the bare loops\n\n");
    std::printf("JBIG single layer (fltSaveBuffer/fltLoadBuffer); ratios JBIG / peer. \"/ bare loop\" is the time "
                "against the bare arithmetic coding of the same decisions (`arithEncode` in a loop; the inline "
                "decoding loop).\n\n");
    std::printf("| image | bytes | / G4 | / PNG max | encode ms | / G4 | / PNG max | / bare loop | decode ms "
                "| / G4 | / PNG default | / bare loop |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const ImageReport& rep : reports) {
        // resultOf matches the start of the codec name and passes over failed results, so an image
        // without a successful single-layer run gets no row.
        const Result* o = resultOf(rep, "JBIG, 1 layer");
        if (!o || !o->failure.empty()) continue;
        const Result* g4 = resultOf(rep, "CCITT G4");
        const Result* pd = resultOf(rep, "PNG, default");
        const Result* pm = resultOf(rep, "PNG, maximum");
        // Gives "-" when the peer has no result, for example G4 on a grey image, while ratio gives
        // "n/a" when a value is zero or less. The arguments are evaluated before the call, so each
        // call below guards its own peer pointer.
        auto r = [](const Result* peer, double ours, double peerValue) {
            return peer && peer->failure.empty() ? ratio(ours, peerValue) : std::string("-");
        };
        const BareLoopRatios bare = bareLoopRatios(rep);
        // Size and encode time are set against PNG at maximum compression, but decode time against
        // default PNG, as the header says. The format takes twelve cells in the header's order, so
        // a new column needs a change in the header, the separator and here.
        std::printf("| %s | %" PRIu64 " | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
                    rep.item->name.c_str(), o->bytes, r(g4, double(o->bytes), g4 ? double(g4->bytes) : 0).c_str(),
                    r(pm, double(o->bytes), pm ? double(pm->bytes) : 0).c_str(), ms(o->encodeSeconds).c_str(),
                    r(g4, o->encodeSeconds, g4 ? g4->encodeSeconds : 0).c_str(),
                    r(pm, o->encodeSeconds, pm ? pm->encodeSeconds : 0).c_str(), plainRatio(bare.encode).c_str(),
                    ms(o->decodeSeconds).c_str(), r(g4, o->decodeSeconds, g4 ? g4->decodeSeconds : 0).c_str(),
                    r(pd, o->decodeSeconds, pd ? pd->decodeSeconds : 0).c_str(), plainRatio(bare.decode).c_str());
    }

    std::printf("\n### At a glance: the jbig program against a G4 program (whole process)\n\n");
    // This return leaves the whole function, so a table that does not depend on the programs has
    // to come before it.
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
        // The failure text takes the second cell and empty cells fill the rest, because the
        // figures of a failed run may be incomplete.
        if (!p.failure.empty()) {
            std::printf("| %s | %s | | | | | | | | | |\n", rep.item->name.c_str(), p.failure.c_str());
            continue;
        }
        // The ProcessStep values index both arrays, and they have to stay in the order in which
        // measureWholeProcess lists its commands.
        std::printf("| %s | %s | %s | %s | %ld | %ld | %s | %s | %s | %ld | %ld |\n", rep.item->name.c_str(),
                    ms(p.seconds[kJbigEncode]).c_str(), ms(p.seconds[kG4Encode]).c_str(),
                    ratio(p.seconds[kJbigEncode], p.seconds[kG4Encode]).c_str(), p.rssKib[kJbigEncode],
                    p.rssKib[kG4Encode], ms(p.seconds[kJbigDecode]).c_str(), ms(p.seconds[kG4Decode]).c_str(),
                    ratio(p.seconds[kJbigDecode], p.seconds[kG4Decode]).c_str(), p.rssKib[kJbigDecode],
                    p.rssKib[kG4Decode]);
    }
}

// Prints one verdict row for each goal that applies to an image: the bare loop goal for pages and
// line art, the G4 goal for pages, and the program goals where the processes were measured without
// failure.
void printProgramGoals(const std::vector<ImageReport>& reports) {
    std::printf("\n### Speed goals of the encoder and the program\n\n| goal | image | measured | outcome |\n"
                "|---|---|---|---|\n");
    for (const ImageReport& rep : reports) {
        const std::string& name = rep.item->name;
        const Result* ours = resultOf(rep, "JBIG, 1 layer");
        const Result* g4 = resultOf(rep, "CCITT G4");
        const BareLoopRatios bare = bareLoopRatios(rep);
        // An unknown ratio is 0 and would pass the <= 1.0 test, so the known argument has to carry
        // bare.encode > 0.
        if (pageOrLineArt(rep))
            verdict("encode <= 1.0 x its bare arithmetic loop", name, bare.encode > 0, bare.encode <= 1.0,
                    plainRatio(bare.encode) + " x");
        // All arguments are evaluated before verdict looks at known, so each one checks both
        // pointers itself before reading through them.
        if (rep.item->documentPage)
            verdict("in-process encode <= 1.2 x G4 encode (page)", name, ours && g4,
                    ours && g4 && ours->encodeSeconds <= 1.2 * g4->encodeSeconds,
                    ours && g4 ? ratio(ours->encodeSeconds, g4->encodeSeconds) + " x" : "");
        // The test uses the unrounded times while the figure has two decimals: 12.04 ms against 10
        // ms prints 1.20 x and still misses the 1.2 goal.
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

}  // namespace jbig::bench
