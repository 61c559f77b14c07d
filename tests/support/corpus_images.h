// The bi-level and grey pages of the test corpus, by file name, sorted.
#pragma once

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

namespace jbig::test {

inline std::vector<std::string> corpusImages() {
    std::vector<std::string> names;
    if (DIR* d = opendir(JBIG_CORPUS_DIR)) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && (n.ends_with(".pbm") || n.ends_with(".pgm"))) names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace jbig::test
