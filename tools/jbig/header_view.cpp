// Direct reading of the bi-level image header and the palette comment head.
#include "jbig/header_view.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "format/bih.h"
#include "format/markers.h"
#include "format/meta_comment.h"

namespace jbig::tools {
namespace {

// Appends a word, space-separated (appends in place: g++ 12 at -O3 warns
// falsely on a temporary string built from a conditional literal).
void appendWord(std::string& s, const char* word) {
    if (!s.empty()) s.push_back(' ');
    s.append(word);
}

// Lists the set bits in table order, then puts all bits missing from the table into one hex word.
// With the table of orderNames, 0x13 gives "ILEAVE SMID unknown:0x10", and 0 gives "none".
std::string flagNames(uint8_t value, const std::pair<uint8_t, const char*>* names, size_t count) {
    std::string s;
    for (size_t i = 0; i < count; ++i)
        if (value & names[i].first) appendWord(s, names[i].second);
    uint8_t known = 0;
    for (size_t i = 0; i < count; ++i) known |= names[i].first;
    if (value & ~known) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "unknown:0x%02X", unsigned(value & ~known));
        appendWord(s, buf);
    }
    return s.empty() ? "none" : s;
}

}  // namespace

// Reads only the fixed-size head and the file length, then leaves all parsing to headerViewOf, so
// both entry points report the same facts and errors.
bool readHeaderView(const std::string& path, HeaderView& v, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> b(kHeaderViewBytes, 0);
    size_t n = std::fread(b.data(), 1, b.size(), f);
    // A short read is no error by itself. An empty file also gives n == 0, but without the error
    // flag, and is left for headerViewOf to name.
    if (n == 0 && std::ferror(f)) {  // a directory, an I/O error
        error = std::string("cannot read: ") + std::strerror(errno);
        std::fclose(f);
        return false;
    }
    // The seek comes after the head has been read; if the length cannot be told, it is passed on
    // as 0.
    std::fseek(f, 0, SEEK_END);
    long size = std::ftell(f);
    std::fclose(f);
    return headerViewOf(b.data(), n, size < 0 ? 0 : uint64_t(size), v, error);
}

// On failure v is left untouched, because the length check comes before the first assignment to
// it.
bool headerViewOf(const uint8_t* head, size_t count, uint64_t fileSize, HeaderView& v, std::string& error) {
    // The bytes past count read as 0, as those of a short file do.
    std::vector<uint8_t> b(kHeaderViewBytes, 0);
    const size_t n = std::min(count, b.size());
    std::copy(head, head + n, b.begin());
    if (n < 20) {
        error = n == 0 ? std::string("the file is empty: no JBIG header")
                       : "cut off: " + std::to_string(n) + " bytes, shorter than a JBIG header (20 bytes)";
        return false;
    }
    // Clears the whole view first, so that a reused one keeps no palette or comment facts from an
    // earlier file.
    v = HeaderView{};
    v.fileSize = fileSize;
    // Assigns only the base part, which keeps the file size set just above.
    static_cast<Bih&>(v) = jbig::parseBih(b.data());
    jbig::PaletteCommentFacts palette{};
    // The entries start at byte 30, behind the 20-byte header and a 10-byte comment head, so fewer
    // bytes cannot hold a complete head.
    if (n >= 30 && v.P >= 1 && jbig::readPaletteCommentHead(&b[20], v.P, &palette)) {
        v.paletteComment = true;
        v.commentFlag = palette.flags;
        v.commentEntries = palette.declared;
        // Each entry takes 4 bytes, of which the first three are used and must be present. With n
        // = 40, entries 0 and 1 end at 33 and 37 and are kept, while entry 2 would need 41. The
        // palette can therefore be shorter than commentEntries.
        for (uint32_t i = 0; i < v.commentEntries && i < 256 && 30 + 4 * size_t(i) + 3 <= n; ++i)
            v.palette.push_back({b[30 + 4 * i], b[31 + 4 * i], b[32 + 4 * i]});
    }
    jbig::MetaComment meta;
    if (jbig::findMetaComment(b.data(), n, &meta)) {
        v.meta = true;
        v.metaPlanes = uint8_t(meta.planes);
        v.metaMaxval = meta.maxval;
        // The length is bounded by the array, so a name that fills it without a terminating zero
        // is still read correctly.
        v.metaPnmKind = std::string(meta.pnmKind, strnlen(meta.pnmKind, sizeof meta.pnmKind));
        v.metaDpiX = meta.dpiX;
        v.metaDpiY = meta.dpiY;
        v.metaAlpha = meta.alpha;
    }
    return true;
}

std::string orderNames(uint8_t order) {
    static constexpr std::pair<uint8_t, const char*> names[] = {{0x08, "HITOLO"}, {0x04, "SEQ"}, {0x02, "ILEAVE"}, {0x01, "SMID"}};
    return flagNames(order, names, 4);
}

std::string optionNames(uint8_t options) {
    static constexpr std::pair<uint8_t, const char*> names[] = {{0x40, "LRLTWO"}, {0x20, "VLENGTH"}, {0x10, "TPDON"},
                                                                {0x08, "TPBON"},  {0x04, "DPON"},    {0x02, "DPPRIV"},
                                                                {0x01, "DPLAST"}};
    return flagNames(options, names, 7);
}

// Rounding up once equals rounding up at each halving: 5 shifted by 2 is 1 with a remainder, so 2,
// just as 5 goes to 3 and then 2. The mask keeps the shift below 32, where C++ defines it.
uint32_t ceilShift(uint32_t value, uint32_t shift) {
    shift &= 31;
    uint32_t r = value >> shift;
    if (shift != 0 && (value & ((uint32_t(1) << shift) - 1)) != 0) ++r;
    return r;
}

}  // namespace jbig::tools
