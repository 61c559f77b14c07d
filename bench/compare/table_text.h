// The cells of jbig_compare's tables: milliseconds, KiB and ratios as text
// ("n/a" when unknown), and a row of a goals table.
#pragma once

#include <cstdint>
#include <string>

namespace jbig::bench {

std::string ms(double seconds);
std::string kib(int64_t bytes);
// ours / peer with two decimals.
std::string ratio(double ours, double peer);
// A ratio already taken, "-" when unknown.
std::string plainRatio(double r);
// "| goal | image | figure | met |" (or missed, not measured, reported).
void verdict(const std::string& goal, const std::string& image, bool known, bool met, const std::string& figure,
             bool reportOnly = false);

}  // namespace jbig::bench
