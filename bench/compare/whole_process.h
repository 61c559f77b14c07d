// Whole-process figures for jbig_compare: `jbig encode` and `jbig decode` of
// an image file against bench's G4 peer program, each run through the
// jbig_measure launcher (wall time and peak RSS of the child).
#pragma once

#include <string>
#include <vector>

namespace jbig::bench {

struct ProcessFigures {
    std::string failure;  // empty when measured
    // Best wall time in seconds and the largest peak RSS in KiB seen over
    // the runs, for: jbig encode, G4 peer encode, jbig decode, G4 peer decode.
    double seconds[4] = {0, 0, 0, 0};
    long rssKib[4] = {0, 0, 0, 0};
};
enum ProcessStep { kJbigEncode, kG4Encode, kJbigDecode, kG4Decode };

// True when the build knows where the programs are (the jbig program is
// built beside the benchmarks).
bool wholeProcessAvailable();

// The programs' paths as the build knows them ("" when it does not).
const char* jbigProgramPath();
const char* g4PeerPath();

// One run of `args` (program first) under the launcher: true with its wall
// time in seconds and peak RSS in KiB when it exited with 0.
bool measureCommand(const std::vector<std::string>& args, double* seconds, long* rssKib);

// Runs the four commands on the PBM at `imagePath` `runs` times, interleaved,
// with the coded files in directory `dir`; checks both decodes give the
// original file back.
ProcessFigures measureWholeProcess(const std::string& imagePath, const std::string& dir, int runs);

}  // namespace jbig::bench
