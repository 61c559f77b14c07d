/*
 * Picks the image directory and reads its .pbm and .pgm files into one list, sorted by file name
 * because directory iteration has no fixed order.
 */
#include "support/corpus.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace jbig::bench {

std::string corpusDirectory() {
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("JBIG_CORPUS_DIR"); env != nullptr && *env != '\0') return env;
    return JBIG_CORPUS_DIR;
}

std::vector<CorpusImage> loadCorpus() {
    namespace fs = std::filesystem;
    std::vector<CorpusImage> images;
    std::error_code ec;
    const fs::path dir = corpusDirectory();
    if (!fs::is_directory(dir, ec)) return images;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".pbm" && ext != ".pgm") continue;
        CorpusImage item;
        item.name = entry.path().filename().string();
        // Searching back from position 0 can match only at the start, so this is a prefix test:
        // my-page-1.pbm does not count.
        item.documentPage = item.name.rfind("page-", 0) == 0;
        std::string error;
        if (!readPnm(entry.path().string(), item.image, error)) {
            std::fprintf(stderr, "corpus: %s\n", error.c_str());
            continue;
        }
        images.push_back(std::move(item));
    }
    std::sort(images.begin(), images.end(),
              [](const CorpusImage& a, const CorpusImage& b) { return a.name < b.name; });
    return images;
}

}  // namespace jbig::bench
