// The cells of jbig_compare's tables: see table_text.h.
#include "compare/table_text.h"

#include <cstdio>

namespace jbig::bench {

// Turns measured numbers into table cells, with a placeholder for unknown values: zero or less for
// times and ratios, but only negative for byte counts.
std::string ms(double seconds) {
    if (seconds <= 0) return "n/a";
    char buf[32];
    const double v = seconds * 1e3;
    // Decimals shrink as values grow: 0.0005 s gives 0.500, 0.0125 s gives 12.50 and 0.25 s gives
    // 250.0.
    std::snprintf(buf, sizeof buf, v < 1 ? "%.3f" : v < 100 ? "%.2f" : "%.1f", v);
    return buf;
}

std::string kib(int64_t bytes) {
    if (bytes < 0) return "n/a";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", double(bytes) / 1024.0);
    return buf;
}

std::string ratio(double ours, double peer) {
    if (ours <= 0 || peer <= 0) return "n/a";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", ours / peer);
    return buf;
}

std::string plainRatio(double r) {
    if (r <= 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", r);
    return buf;
}

void verdict(const std::string& goal, const std::string& image, bool known, bool met, const std::string& figure,
             bool reportOnly) {
    // An unknown figure outranks reportOnly, which in turn outranks the met test.
    std::printf("| %s | %s | %s | %s |\n", goal.c_str(), image.c_str(), figure.c_str(),
                !known ? "not measured" : reportOnly ? "reported" : met ? "met" : "**missed**");
}

}  // namespace jbig::bench
