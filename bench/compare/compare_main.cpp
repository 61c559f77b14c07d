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
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compare/codec_runs.h"
#include "compare/codec_tables.h"
#include "compare/decode_limit.h"
#include "compare/encode_budget.h"
#include "compare/glance_tables.h"
#include "compare/image_report.h"
#include "compare/progressive.h"
#include "compare/whole_process.h"
#include "support/corpus.h"
#include "support/host_counters.h"
#include "support/jbig_runs.h"

namespace jbig::bench {
namespace {

// Settings from the command line. An empty only selects the whole corpus; otherwise an image is
// measured when its name contains that text. main keeps runs at 1 or more.
struct Options {
    int runs = 7;
    std::string only;
    bool progressive = false;  // the progressive tables (compare/progressive.cpp) instead
};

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
