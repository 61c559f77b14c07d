// The real-image corpus beside the repository (JBIG_CORPUS_DIR): every PBM
// and PGM file in it, read into memory, in name order.
#pragma once

#include <string>
#include <vector>

#include "support/pnm_image.h"

namespace jbig::bench {

struct CorpusImage {
    std::string name;  // file name without directory
    PnmImage image;
    bool documentPage;  // a scanned or faxed text page ("page-..." files)
};

// The directory in use: $JBIG_CORPUS_DIR when set, else the build's default.
std::string corpusDirectory();

// Reads every *.pbm and *.pgm of the corpus directory. An absent directory
// gives an empty list (callers skip); an unreadable image is reported on
// stderr and left out.
std::vector<CorpusImage> loadCorpus();

}  // namespace jbig::bench
